// The JSON-lines reader: the signal recorder's text logs, one record a line.
//
// Bytes come from the source in large chunks into one buffer, which is split
// into lines here, so that memory stays at one chunk (or the longest line,
// which the limit bounds) whatever the file size. The search for a line's
// end goes on from where it stopped, so a long line costs one pass, however
// many reads it takes. Each line is parsed twice over at most:
//
//   simdjson (DOM)       strict JSON, fast; takes most recorder lines
//     | refuses, or the line holds what only the other reads right
//     v
//   RapidJSON (SAX)      NaN, Infinity and -Infinity; the one that reports
//                        failures, with the position at fault
//
// RapidJSON's events go to the builder of the project's JSON reader
// (ValueBuilder), and the simdjson path builds the same Records: the numbers
// follow that reader (an integer that fits 64 bits is an integer, anything
// else the nearest double), and a repeated key keeps its first place and its
// last value. A recorder writes the same keys in the same order line after line;
// the keys of the last record are kept, and a key found at its place there
// needs no search for an earlier duplicate.
#include <fmt/format.h>
// The reader's scans of texts and blanks, sixteen bytes at a time; the text
// it reads is padded so that no load leaves the buffer.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/json_read.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/core/value_builder.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv {

namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 16;
constexpr std::size_t kPadding = 16;
// Longer lines go to RapidJSON alone: simdjson's document takes some
// fifteen bytes of memory for each byte of the line, RapidJSON's events
// none. A recorder's line is a few kilobytes. Such a line holds fewer
// values than a record may, so only RapidJSON needs to count them.
constexpr std::size_t kDomLineMax = std::size_t{1} << 20;
static_assert(kDomLineMax / 2 <= kMaxRecordValues);

// Where the text escapes a low surrogate with no high one before it
// ("\udc00" alone), which the reader lets through as bytes that are not
// UTF-8; npos when nowhere. Only for a text that parsed, in which every
// backslash begins a well-formed escape.
std::size_t lone_low_surrogate_at(std::string_view json) noexcept {
  for (std::size_t i = json.find('\\'); i != std::string_view::npos; i = json.find('\\', i)) {
    if (json[i + 1] != 'u') {
      i += 2;
      continue;
    }
    unsigned code = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = json[k];
      code = code * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (code >= 0xD800 && code <= 0xDBFF)
      i += 12;  // the reader takes a high surrogate only with its low half right after
    else if (code >= 0xDC00 && code <= 0xDFFF)
      return i;
    else
      i += 6;
  }
  return std::string_view::npos;
}

// Whether the text holds a zero written with an exponent ("0e400",
// "-0.00E+5"): RapidJSON refuses some of them, so the fast path leaves them
// to it. Inside a text such a run only costs the fast path for that line.
bool has_zero_with_exponent(std::string_view s) noexcept {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 1; i < s.size(); ++i) {
    if ((s[i] | 0x20) != 'e' || !digit(s[i - 1])) continue;
    bool zero = true;
    for (std::size_t j = i; j > 0 && (digit(s[j - 1]) || s[j - 1] == '.'); --j)
      if (s[j - 1] >= '1' && s[j - 1] <= '9') zero = false;
    if (zero) return true;
  }
  return false;
}

// Builds the record of one line from simdjson's document, or gives up on
// what RapidJSON has to judge: nesting past the limit, and zeros written with
// an exponent.
class DomBuilder {
 public:
  explicit DomBuilder(KeyOrder& order) : order_(order) {}

  std::optional<Value> record(simdjson::dom::element root, std::string_view json) {
    zero_real_ = false;
    given_up_ = false;
    const simdjson::dom::object members = root.get_object().value_unsafe();
    Record r;
    r.reserve(members.size());
    order_.start();
    for (const simdjson::dom::key_value_pair member : members) {
      Value v = value(member.value, 1);
      if (given_up_) return std::nullopt;
      order_.add(r, member.key, std::move(v));
    }
    if (zero_real_ && has_zero_with_exponent(json)) return std::nullopt;
    order_.finish(r);
    return Value(std::move(r));
  }

 private:
  // The value of an element nested `depth` levels inside the record; scalars
  // inline, containers out of line.
  Value value(simdjson::dom::element e, std::size_t depth) {
    using Type = simdjson::dom::element_type;
    switch (e.type()) {
      case Type::INT64:
        return Value(e.get_int64().value_unsafe());
      case Type::UINT64:  // past int64: the nearest real, as from the text
        return Value(static_cast<double>(e.get_uint64().value_unsafe()));
      case Type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        if (d == 0) zero_real_ = true;
        return Value(d);
      }
      case Type::STRING:
        return Value(std::string(e.get_string().value_unsafe()));
      case Type::BOOL:
        return Value(e.get_bool().value_unsafe());
      case Type::NULL_VALUE:
        return Value();
      case Type::OBJECT:
      case Type::ARRAY:
        break;
    }
    return container(e, depth);
  }

  [[gnu::noinline]] Value container(simdjson::dom::element e, std::size_t depth) {
    if (depth >= kMaxJsonDepth) {
      given_up_ = true;
      return Value();
    }
    if (e.type() == simdjson::dom::element_type::OBJECT) {
      const simdjson::dom::object members = e.get_object().value_unsafe();
      Record r;
      r.reserve(members.size());
      for (const simdjson::dom::key_value_pair member : members) {
        Value v = value(member.value, depth + 1);
        if (given_up_) return Value();
        add_member(r, member.key, std::move(v));
      }
      return Value(std::move(r));
    }
    const simdjson::dom::array items = e.get_array().value_unsafe();
    List list;
    list.reserve(items.size());
    for (const simdjson::dom::element item : items) {
      list.push_back(value(item, depth + 1));
      if (given_up_) return Value();
    }
    return Value(std::move(list));
  }

  KeyOrder& order_;
  bool zero_real_ = false;
  bool given_up_ = false;
};

// A size for messages: "64 MiB" or "100 bytes".
std::string size_text(std::size_t n) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return n >= kMiB && n % kMiB == 0 ? fmt::format("{} MiB", n / kMiB) : fmt::format("{} bytes", n);
}

class JsonLinesReader final : public RecordSource {
 public:
  JsonLinesReader(std::unique_ptr<ByteSource> bytes, std::size_t chunk_size, std::size_t max_line)
      : bytes_(std::move(bytes)),
        name_(bytes_->name()),
        chunk_size_(chunk_size),
        max_line_(std::max<std::size_t>(max_line, 1)) {}

  std::optional<Value> next() override {
    try {
      return next_item();
    } catch (const std::bad_alloc&) {
      raise<OrvMemoryError>("{}: line {}: out of memory while reading it", name_,
                            line_no_ + (in_line_search_ ? 1 : 0));
    }
  }

  std::string name() const override { return name_; }
  std::string position() const override { return fmt::format("line {}", line_no_); }

 private:
  std::optional<Value> next_item() {
    switch (step_) {
      case Step::Record:
        return parse_pending();
      case Step::EndMarker:
        step_ = Step::Line;
        return Value();
      case Step::Line:
        break;
    }
    for (;;) {
      if (!next_line()) return std::nullopt;
      if (const std::size_t bad = first_invalid_utf8(line_); bad != std::string_view::npos) {
        const std::size_t offset = line_offset_ + bad;
        raise_at<OrvDecodeError>(offset,
                                 "{}: line {}: byte 0x{:02X} at offset {} is not valid UTF-8",
                                 name_, line_no_, static_cast<unsigned char>(line_[bad]), offset);
      }
      const std::string_view trimmed = trim(line_);
      if (trimmed.empty()) continue;
      const std::size_t start = static_cast<std::size_t>(trimmed.data() - line_.data());
      const std::size_t open = trimmed.find('{');
      const std::size_t close = trimmed.rfind('}');
      if (open == std::string_view::npos) {
        json_begin_ = json_end_ = start;
        cut_end_ = false;
      } else if (close == std::string_view::npos || close < open) {
        // No "}" closes the record: what is left after cutting is nothing, and
        // fails; the text from the "{" on says where the record breaks off.
        json_begin_ = start + open;
        json_end_ = start + trimmed.size();
        cut_end_ = false;
      } else {
        json_begin_ = start + open;
        json_end_ = start + close + 1;
        cut_end_ = close + 1 != trimmed.size();
      }
      if (open != 0) {
        step_ = Step::Record;
        return Value();
      }
      return parse_pending();
    }
  }

  enum class Step { Line, Record, EndMarker };

  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

  // The next line into line_ (without its line end), false at the end of the
  // bytes. line_ stays valid until the next call.
  bool next_line() {
    in_line_search_ = true;
    for (;;) {
      if (skip_lf_ && pos_ < end_) {
        // The last line ended in CR at the end of the bytes then at hand.
        skip_lf_ = false;
        if (buffer_[pos_] == '\n') ++pos_;
      }
      if (pos_ < end_) {
        const std::size_t eol = find_line_end();
        if (eol - pos_ > max_line_) too_long();
        if (eol < end_ || eof_) {
          in_line_search_ = false;
          line_ = std::string_view(buffer_.get() + pos_, eol - pos_);
          line_offset_ = base_ + pos_;
          ++line_no_;
          pos_ = eol;
          if (eol < end_) {
            ++pos_;
            if (buffer_[eol] == '\r') {
              if (pos_ < end_) {
                if (buffer_[pos_] == '\n') ++pos_;
              } else {
                skip_lf_ = true;
              }
            }
          }
          return true;
        }
      }
      if (eof_) return false;
      fill();
    }
  }

  [[noreturn]] void too_long() {
    const std::size_t offset = base_ + pos_;
    raise_at<OrvDecodeError>(offset,
                             "{}: line {} (byte {}): longer than {}, the most a record line may "
                             "take; not read further",
                             name_, line_no_ + 1, offset, size_text(max_line_));
  }

  // Position of the first CR or LF at or after pos_, or end_. Each byte is
  // searched once for each, so CR-only files cost no more than LF ones, and
  // a line that takes many reads costs no more than a short one.
  std::size_t find_line_end() noexcept {
    return std::min(next_of('\n', lf_, lf_searched_), next_of('\r', cr_, cr_searched_));
  }

  // The next `c` at or after pos_ (end_ for none so far): `hit` is the one
  // found last, `searched` the end of a search that found none.
  std::size_t next_of(char c, std::size_t& hit, std::size_t& searched) noexcept {
    if (hit != kUnknown && hit >= pos_) return hit;
    const std::size_t from = std::max(searched, pos_);
    const char* b = buffer_.get();
    if (const void* found = std::memchr(b + from, c, end_ - from)) {
      hit = static_cast<std::size_t>(static_cast<const char*>(found) - b);
      return hit;
    }
    hit = kUnknown;
    searched = end_;
    return end_;
  }

  // More bytes after the incomplete line at pos_; the buffer grows only for a
  // line longer than itself, and never past the longest line allowed (and
  // the byte that ends it).
  void fill() {
    if (!buffer_) {
      capacity_ = std::min(chunk_size_, max_line_ + 1);
      buffer_ = std::make_unique<char[]>(capacity_ + simdjson::SIMDJSON_PADDING);
    }
    if (pos_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
      base_ += pos_;
      end_ -= pos_;
      // What the searches found stays found, in the moved bytes.
      lf_ = lf_ != kUnknown && lf_ >= pos_ ? lf_ - pos_ : kUnknown;
      cr_ = cr_ != kUnknown && cr_ >= pos_ ? cr_ - pos_ : kUnknown;
      lf_searched_ = lf_searched_ > pos_ ? lf_searched_ - pos_ : 0;
      cr_searched_ = cr_searched_ > pos_ ? cr_searched_ - pos_ : 0;
      pos_ = 0;
    }
    if (end_ == capacity_) {
      // The line so far is no longer than max_line_ (next_line checks), so
      // this is more room.
      const std::size_t capacity = std::min(capacity_ * 2, max_line_ + 1);
      auto bigger = std::make_unique<char[]>(capacity + simdjson::SIMDJSON_PADDING);
      std::memcpy(bigger.get(), buffer_.get(), end_);
      buffer_ = std::move(bigger);
      capacity_ = capacity;
    }
    const std::size_t n = bytes_->read(buffer_.get() + end_, capacity_ - end_);
    if (n == 0) {
      eof_ = true;
      bytes_.reset();  // closes the file now, not when the stream goes
    }
    end_ += n;
  }

  // The record of the pending line, between its markers.
  Value parse_pending() {
    step_ = Step::Line;
    Value record = parse(line_.substr(json_begin_, json_end_ - json_begin_));
    if (cut_end_) step_ = Step::EndMarker;
    return record;
  }

  Value parse(std::string_view json) {
    // The text lies in buffer_, which has simdjson's padding after its end.
    simdjson::dom::element root;
    if (!json.empty() && json.size() <= kDomLineMax &&
        !dom_parser_.parse(json.data(), json.size(), false).get(root)) {
      if (std::optional<Value> record = dom_builder_.record(root, json)) return std::move(*record);
    }
    return parse_careful(json);
  }

  Value parse_careful(std::string_view json) {
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag |
                                rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseNanAndInfFlag;
    if (json.empty()) fail(json, 0, "no '{' begins a record");
    // In-situ parsing takes the text apart; it works on a copy so that the
    // line stays whole for the message of a failure.
    std::string tamed;  // the text with its numbers beyond the double range rewritten
    std::string_view input = json;
    rapidjson::ParseResult result;
    std::size_t parsed = 0;
    for (;;) {
      scratch_.assign(input);
      scratch_.append(kPadding, '\0');
      rapidjson::InsituStringStream stream(scratch_.data());
      builder_.reset();
      result = reader_.Parse<kFlags>(stream, builder_);
      parsed = stream.Tell();
      if (result || result.Code() != rapidjson::kParseErrorNumberTooBig) break;
      if (tamed.empty()) tamed.assign(json);
      if (!tame_big_json_number(tamed, result.Offset())) break;
      input = tamed;
    }
    if (!result) {
      fail(json, result.Offset(),
           result.Code() == rapidjson::kParseErrorTermination && !builder_.refusal().empty()
               ? builder_.refusal()
               : rapidjson::GetParseError_En(result.Code()));
    }
    // The reader takes a NUL byte for the end of the text.
    if (parsed < json.size())
      fail(json, parsed,
           rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
    if (const std::size_t at = lone_low_surrogate_at(json); at != std::string_view::npos)
      fail(json, at, "\\u escape of a low surrogate without a high one");
    return builder_.take_root();
  }

  // Fails the stream at a byte of the record's text.
  [[noreturn]] void fail(std::string_view json, std::size_t at, std::string_view what) {
    const std::size_t in_line =
        static_cast<std::size_t>(json.data() - line_.data()) + std::min(at, json.size());
    std::size_t column = 1;
    for (std::size_t i = 0; i < in_line; ++i)
      if ((static_cast<unsigned char>(line_[i]) & 0xC0) != 0x80) ++column;
    const std::size_t offset = line_offset_ + in_line;
    throw OrvJsonError(
        fmt::format("{}: line {}, column {} (byte {}): {}", name_, line_no_, column, offset, what),
        offset, line_no_, column);
  }

  std::unique_ptr<ByteSource> bytes_;  // released at the end of the bytes
  std::string name_;
  std::size_t chunk_size_;
  std::size_t max_line_;

  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;                            // start of the unread bytes
  std::size_t end_ = 0;                            // end of the bytes at hand
  std::size_t lf_ = kUnknown, cr_ = kUnknown;      // next LF and CR at or after pos_
  std::size_t lf_searched_ = 0, cr_searched_ = 0;  // none of them before these, from pos_
  std::size_t base_ = 0;                           // offset in the source of buffer_[0]
  bool eof_ = false;
  bool skip_lf_ = false;
  bool in_line_search_ = false;  // between lines: the next line is being read

  std::string_view line_;
  std::size_t line_offset_ = 0;
  std::size_t line_no_ = 0;
  std::size_t json_begin_ = 0, json_end_ = 0;  // the record's text in line_
  bool cut_end_ = false;
  Step step_ = Step::Line;

  KeyOrder order_;
  simdjson::dom::parser dom_parser_;
  DomBuilder dom_builder_{order_};
  std::string scratch_;
  rapidjson::Reader reader_;
  ValueBuilder builder_{
      {.key_order = &order_, .max_values = kMaxRecordValues, .refuse_lone_low_surrogates = false}};
};

}  // namespace

RecordStream read_jsons_raw(std::unique_ptr<ByteSource> bytes, std::size_t max_line_bytes) {
  return RecordStream(
      std::make_unique<JsonLinesReader>(std::move(bytes), kChunkSize, max_line_bytes));
}

RecordStream read_jsons_raw(std::unique_ptr<ByteSource> bytes) {
  return read_jsons_raw(std::move(bytes), kMaxRecordBytes);
}

RecordStream read_jsons_raw(std::istream& in) { return read_jsons_raw(istream_bytes(in)); }

RecordStream read_jsons(const std::filesystem::path& fn) { return read_jsons_raw(file_bytes(fn)); }

RecordStream read_jsons_xz(const std::filesystem::path& fn) {
  return read_jsons_raw(xz_bytes(file_bytes(fn)));
}

}  // namespace orv
