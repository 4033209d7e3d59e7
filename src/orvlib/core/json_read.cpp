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
#include "orvlib/core/value_builder.hpp"

namespace orv {

namespace {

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

bool ValueBuilder::refuse_number(std::string_view text) {
  refusal_ = fmt::format("not a number: '{}'", text);
  return false;
}

bool ValueBuilder::too_many_values() {
  refusal_ = fmt::format("a record of more than {} values", max_values_);
  return false;
}

bool ValueBuilder::too_deep() {
  refusal_ = fmt::format("objects and arrays nested deeper than {} levels", kMaxJsonDepth);
  return false;
}

bool ValueBuilder::lone_low_surrogate() {
  refusal_ = "\\u escape of a low surrogate without a high one";
  return false;
}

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
    builder.reset();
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
