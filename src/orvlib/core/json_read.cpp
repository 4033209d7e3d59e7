#include "orvlib/core/json_read.hpp"

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/realfmt.hpp"

namespace orv {

namespace {

// Builds the Value from the reader's events. Finished values wait on a stack
// until their container closes and takes them, so that each record and list
// is allocated once at its final size.
class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
 public:
  bool Null() { return put(Value()); }
  bool Bool(bool b) { return put(Value(b)); }
  // Numbers come as their text and are converted here: RapidJSON's own
  // conversion misbehaves on a zero with an exponent ("0e+71").
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    if (std::optional<Value> v = json_number(std::string_view(s, n))) return put(std::move(*v));
    refusal_ = fmt::format("not a number: '{}'", std::string_view(s, n));
    return false;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!valid_text(s, n)) return false;
    return put(Value(std::string(s, n)));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!valid_text(s, n)) return false;
    keys_.emplace_back(s, n);
    return true;
  }
  bool StartObject() { return open(); }
  bool StartArray() { return open(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    const std::size_t base = values_.size() - n;
    const std::size_t key_base = keys_.size() - n;
    Record record;
    record.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::string& key = keys_[key_base + i];
      Value& value = values_[base + i];
      // A repeated key: the last value wins, the first place stays.
      if (Value* existing = record.find(key))
        *existing = std::move(value);
      else
        record.append(std::move(key), std::move(value));
    }
    keys_.resize(key_base);
    values_.resize(base);
    values_.emplace_back(std::move(record));
    return true;
  }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    const auto base = values_.end() - static_cast<std::ptrdiff_t>(n);
    List list(std::make_move_iterator(base), std::make_move_iterator(values_.end()));
    values_.erase(base, values_.end());
    values_.emplace_back(std::move(list));
    return true;
  }

  Value take_root() { return std::move(values_.back()); }
  const std::string& refusal() const { return refusal_; }

 private:
  bool put(Value v) {
    values_.push_back(std::move(v));
    return true;
  }

  bool open() {
    if (++depth_ > kMaxJsonDepth) {
      refusal_ = fmt::format("objects and arrays nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    return true;
  }

  // The reader checks the UTF-8 of the input but lets an escaped lone low
  // surrogate (\udc00) through as the bytes ED B0..BF.
  bool valid_text(const char* s, std::size_t n) {
    for (const void* hit = std::memchr(s, '\xED', n); hit;) {
      const auto* p = static_cast<const char*>(hit);
      const std::size_t i = static_cast<std::size_t>(p - s);
      if (i + 1 < n && static_cast<unsigned char>(p[1]) >= 0xA0) {
        refusal_ = "\\u escape of a low surrogate without a high one";
        return false;
      }
      hit = std::memchr(p + 1, '\xED', n - i - 1);
    }
    return true;
  }

  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::size_t depth_ = 0;
  std::string refusal_;
};

// A view of the text as RapidJSON's input stream; the text needs no
// terminating NUL, so a string_view into a larger buffer works.
class ViewStream {
 public:
  using Ch = char;
  explicit ViewStream(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
  Ch Peek() const { return p_ < end_ ? *p_ : '\0'; }
  Ch Take() { return p_ < end_ ? *p_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(p_ - begin_); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Value> json_number(std::string_view text) {
  const char* s = text.data();
  const char* e = s + text.size();
  // The reader also lets "Inf", "-Inf" and "-NaN" through; the words that a
  // JSON line may hold are only these three.
  if (const char* first = s + (s != e && *s == '-'); first != e && *first >= 'A')
    return text == "NaN" || text == "Infinity" || text == "-Infinity"
               ? std::optional<Value>(parse_real(text).value())
               : std::nullopt;
  const bool real =
      std::find_if(s, e, [](char c) { return c == '.' || c == 'e' || c == 'E' || c > '9'; }) != e;
  if (!real) {
    std::int64_t i = 0;
    const auto [ptr, ec] = std::from_chars(s, e, i);
    // Beyond 64 bits an integer is kept as the nearest real.
    if (ec == std::errc() && ptr == e) return Value(i);
  }
  double d = 0;
  const auto [ptr, ec] = std::from_chars(s, e, d, std::chars_format::general);
  if (ec == std::errc() && ptr == e) return Value(d);
  // NaN and the infinities, and magnitudes that from_chars reports out of
  // range (it does so for underflow too).
  if (const std::optional<double> r = parse_real(text)) return Value(*r);
  return std::nullopt;
}

bool tame_big_json_number(std::string& text, std::size_t at) {
  // The number's extent: sign, digits, fraction, exponent.
  std::size_t end = at;
  const auto digits = [&] {
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  };
  if (end < text.size() && text[end] == '-') ++end;
  digits();
  if (end < text.size() && text[end] == '.') {
    ++end;
    digits();
  }
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    ++end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    digits();
  }
  const std::string_view number = std::string_view(text).substr(at, end - at);
  const std::optional<double> d = parse_real(number);
  if (!d || number.find_first_not_of("-") == std::string_view::npos) return false;
  // An overflow becomes a number just beyond the double range, which the
  // reader takes and from_chars reads as an infinity.
  const std::string same = std::isinf(*d) ? (*d < 0 ? "-9e308" : "9e308") : format_real(*d);
  if (same.size() > number.size()) return false;
  text.replace(at, number.size(), same + std::string(number.size() - same.size(), ' '));
  return true;
}

Value parse_json(std::string_view text, std::string_view source) {
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
  std::string tamed;  // the text with its numbers beyond the double range rewritten
  std::string_view input = text;
  ValueBuilder builder;
  rapidjson::ParseResult result;
  for (;;) {
    builder = ValueBuilder();
    ViewStream stream(input);
    rapidjson::Reader reader;
    result = reader.Parse<kFlags>(stream, builder);
    // The reader takes a NUL byte for the end of the input.
    if (result && stream.Tell() < text.size())
      result.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    if (result || result.Code() != rapidjson::kParseErrorNumberTooBig) break;
    if (tamed.empty()) tamed.assign(text);
    if (!tame_big_json_number(tamed, result.Offset())) break;
    input = tamed;
  }
  if (!result) {
    const std::size_t offset = std::min(result.Offset(), text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    const std::string what =
        result.Code() == rapidjson::kParseErrorTermination && !builder.refusal().empty()
            ? builder.refusal()
            : std::string(rapidjson::GetParseError_En(result.Code()));
    throw OrvJsonError(
        fmt::format("{}: line {}, column {} (byte {}): {}", source, line, column, offset, what),
        offset, line, column);
  }
  return builder.take_root();
}

}  // namespace orv
