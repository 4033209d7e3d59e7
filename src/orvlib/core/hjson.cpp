#include "orvlib/core/hjson.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

using uchar = unsigned char;

constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Blanks that do not end a line.
constexpr bool is_inline_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Bytes that end a quoteless key: blanks and the punctuators.
constexpr std::array<bool, 256> make_key_stop() {
  std::array<bool, 256> t{};
  for (const char c : {' ', '\t', '\r', '\n', '{', '}', '[', ']', ',', ':'})
    t[static_cast<uchar>(c)] = true;
  return t;
}
constexpr auto kKeyStop = make_key_stop();

// Bytes that interrupt the copy of a quoted string: both quotes, the
// backslash and the control characters other than tab.
constexpr std::array<bool, 256> make_string_stop() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = c != '\t';
  t[static_cast<uchar>('"')] = true;
  t[static_cast<uchar>('\'')] = true;
  t[static_cast<uchar>('\\')] = true;
  return t;
}
constexpr auto kStringStop = make_string_stop();

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end of a JSON number starting at s, or nullptr when none starts there.
// `real` tells whether it has a fraction or an exponent.
const char* scan_number(const char* s, const char* e, bool& real) noexcept {
  const char* q = s;
  real = false;
  if (q < e && *q == '-') ++q;
  if (q == e) return nullptr;
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    while (q < e && is_digit(*q)) ++q;
  } else {
    return nullptr;
  }
  if (q < e && *q == '.') {
    ++q;
    if (q == e || !is_digit(*q)) return nullptr;
    while (q < e && is_digit(*q)) ++q;
    real = true;
  }
  if (q < e && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < e && (*q == '+' || *q == '-')) ++q;
    if (q == e || !is_digit(*q)) return nullptr;
    while (q < e && is_digit(*q)) ++q;
    real = true;
  }
  return q;
}

Value real_value(const char* s, const char* e) {
  double d = 0;
  const auto [ptr, ec] = std::from_chars(s, e, d, std::chars_format::general);
  if (ec == std::errc() && ptr == e) return Value(d);
  // Out of the double range: parse_real saturates to an infinity or zero.
  return Value(*parse_real(std::string_view(s, static_cast<std::size_t>(e - s))));
}

class HjsonParser {
 public:
  HjsonParser(std::string_view text, std::string_view source)
      : data_(text.data()), begin_(data_), end_(data_ + text.size()), p_(begin_), source_(source) {}

  Value parse_document() {
    const std::size_t bad = first_invalid_utf8({begin_, static_cast<std::size_t>(end_ - begin_)});
    if (bad != std::string_view::npos)
      fail_at(begin_ + bad,
              fmt::format("invalid UTF-8 (byte 0x{:02X})", static_cast<uchar>(begin_[bad])));
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) begin_ = p_ = p_ + 3;

    skip();
    if (p_ == end_) return Value(Record{});
    Value root;
    if (*p_ == '{' || *p_ == '[' || !starts_member()) {
      parse_value(root);
      expect_end();
      return root;
    }
    // An object without braces. Should it fail, the input may still be a
    // single quoteless text that merely contains a colon ("note: see below");
    // if that fails too, the object's error is the one that explains.
    const char* start = p_;
    std::optional<OrvHjsonError> object_error;
    try {
      return Value(parse_members(nullptr));
    } catch (const OrvHjsonError& e) {
      object_error = e;
    }
    p_ = start;
    depth_ = 0;
    members_.clear();
    items_.clear();
    try {
      parse_value(root);
      expect_end();
      return root;
    } catch (const OrvHjsonError&) {
      throw *object_error;
    }
  }

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };

  Position position(const char* at) const noexcept {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    std::size_t column = 1;
    for (const char* q = line_start; q < at; ++q)
      if ((static_cast<uchar>(*q) & 0xC0) != 0x80) ++column;
    return {line, column};
  }

  [[noreturn]] void fail_at(const char* at, std::string_view what) const {
    const Position pos = position(at);
    throw OrvHjsonError(
        fmt::format("{}: line {}, column {}: {}", source_, pos.line, pos.column, what),
        static_cast<std::size_t>(at - data_), pos.line, pos.column);
  }

  // What stands at `at`, for "expected ..., found ..." messages.
  std::string found(const char* at) const {
    if (at >= end_) return "end of input";
    if (*at == '\n' || *at == '\r') return "end of line";
    const std::string_view rest(at, static_cast<std::size_t>(end_ - at));
    std::size_t len = 0;
    next_code_point(rest, len);
    return quote(rest.substr(0, len));
  }

  std::string where(const char* at) const {
    const Position pos = position(at);
    return fmt::format("line {}, column {}", pos.line, pos.column);
  }

  void enter(const char* at) {
    if (++depth_ > kMaxHjsonDepth)
      fail_at(at, fmt::format("objects and arrays nested deeper than {} levels", kMaxHjsonDepth));
  }

  const char* line_end(const char* from) const noexcept {
    const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(end_ - from));
    return nl ? static_cast<const char*>(nl) : end_;
  }

  // Blanks and comments.
  void skip() {
    while (p_ < end_) {
      const char c = *p_;
      if (is_blank(c)) {
        ++p_;
      } else if (c == '#') {
        p_ = line_end(p_);
      } else if (c == '/' && p_ + 1 < end_ && p_[1] == '/') {
        p_ = line_end(p_);
      } else if (c == '/' && p_ + 1 < end_ && p_[1] == '*') {
        const char* q = p_ + 2;
        for (;;) {
          const void* star = std::memchr(q, '*', static_cast<std::size_t>(end_ - q));
          if (!star) fail_at(p_, "unterminated /* comment");
          q = static_cast<const char*>(star) + 1;
          if (q < end_ && *q == '/') break;
        }
        p_ = q + 1;
      } else {
        return;
      }
    }
  }

  void expect_end() {
    skip();
    if (p_ != end_) fail_at(p_, fmt::format("unexpected {} after the root value", found(p_)));
  }

  bool at_multiline_quotes() const noexcept {
    return end_ - p_ >= 3 && p_[0] == '\'' && p_[1] == '\'' && p_[2] == '\'';
  }

  // Whether a key and its colon come next (the text is then an object
  // whose braces are omitted).
  bool starts_member() {
    const char* start = p_;
    bool member = false;
    try {
      std::string scratch;
      parse_key(scratch);
      skip();
      member = p_ < end_ && *p_ == ':';
    } catch (const OrvHjsonError&) {
      member = false;
    }
    p_ = start;
    return member;
  }

  // A key, quoted or not; a view into the input or into `scratch`.
  std::string_view parse_key(std::string& scratch) {
    if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
      if (at_multiline_quotes()) fail_at(p_, "a multi-line string cannot be a key");
      return parse_quoted(scratch);
    }
    const char* s = p_;
    while (p_ < end_ && !kKeyStop[static_cast<uchar>(*p_)]) ++p_;
    if (p_ == s) fail_at(p_, fmt::format("expected a key, found {}", found(p_)));
    return {s, static_cast<std::size_t>(p_ - s)};
  }

  // Members up to the closing brace, or up to the end of the input for the
  // root object without braces (`open` is then null). They gather on a
  // stack shared by all levels, so that each record is allocated once at
  // its final size: a structure description holds thousands of records.
  Record parse_members(const char* open) {
    const std::size_t base = members_.size();
    std::string scratch;
    skip();
    for (;;) {
      if (p_ == end_) {
        if (!open) break;
        fail_at(p_,
                fmt::format("expected '}}' to close the object opened at {}, found end of input",
                            where(open)));
      }
      if (*p_ == '}') {
        if (!open) fail_at(p_, "unexpected '}': the root object has no opening brace");
        ++p_;
        break;
      }
      const std::string_view key = parse_key(scratch);
      skip();
      if (p_ == end_ || *p_ != ':')
        fail_at(p_, fmt::format("expected ':' after key {}, found {}", quote(key), found(p_)));
      ++p_;
      skip();
      std::string name(key);
      Value value;
      parse_value(value);
      members_.emplace_back(std::move(name), std::move(value));
      skip();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip();
      }
    }
    Record record;
    record.reserve(members_.size() - base);
    for (std::size_t i = base; i < members_.size(); ++i) {
      auto& [key, value] = members_[i];
      // A repeated key: the last value wins, the first place stays.
      if (Value* existing = record.find(key))
        *existing = std::move(value);
      else
        record.append(std::move(key), std::move(value));
    }
    members_.resize(base);
    return record;
  }

  List parse_items(const char* open) {
    const std::size_t base = items_.size();
    skip();
    for (;;) {
      if (p_ == end_)
        fail_at(p_, fmt::format("expected ']' to close the array opened at {}, found end of input",
                                where(open)));
      if (*p_ == ']') {
        ++p_;
        break;
      }
      Value value;
      parse_value(value);
      items_.push_back(std::move(value));
      skip();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip();
      }
    }
    List list(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
              std::make_move_iterator(items_.end()));
    items_.resize(base);
    return list;
  }

  void parse_value(Value& out) {
    if (p_ == end_) fail_at(p_, "expected a value, found end of input");
    const char* at = p_;
    switch (*p_) {
      case '{': {
        enter(at);
        ++p_;
        out = Value(parse_members(at));
        --depth_;
        return;
      }
      case '[': {
        enter(at);
        ++p_;
        out = Value(parse_items(at));
        --depth_;
        return;
      }
      case '"': {
        std::string scratch;
        out = Value(std::string(parse_quoted(scratch)));
        return;
      }
      case '\'': {
        if (at_multiline_quotes()) {
          std::string text;
          parse_multiline(text);
          out = Value(std::move(text));
        } else {
          std::string scratch;
          out = Value(std::string(parse_quoted(scratch)));
        }
        return;
      }
      case '}':
      case ']':
      case ',':
      case ':':
        fail_at(p_, fmt::format("expected a value, found {}", found(p_)));
      default:
        parse_quoteless(out);
        return;
    }
  }

  // Whether a number or keyword ending at q stands alone: only blanks, a
  // comma, a closing bracket or a comment may follow it on its line.
  bool ends_value(const char* q) const noexcept {
    while (q < end_ && is_inline_blank(*q)) ++q;
    if (q == end_) return true;
    switch (*q) {
      case '\n':
      case ',':
      case ']':
      case '}':
      case '#':
        return true;
      case '/':
        return q + 1 < end_ && (q[1] == '/' || q[1] == '*');
      default:
        return false;
    }
  }

  bool keyword(std::string_view word) const noexcept {
    return static_cast<std::size_t>(end_ - p_) >= word.size() &&
           std::memcmp(p_, word.data(), word.size()) == 0 && ends_value(p_ + word.size());
  }

  void parse_quoteless(Value& out) {
    const char c = *p_;
    if (c == '-' || is_digit(c)) {
      bool real = false;
      const char* q = scan_number(p_, end_, real);
      if (q && ends_value(q)) {
        if (!real) {
          std::int64_t i = 0;
          const auto [ptr, ec] = std::from_chars(p_, q, i);
          // Beyond 64 bits an integer is kept as the nearest real.
          out = (ec == std::errc() && ptr == q) ? Value(i) : real_value(p_, q);
        } else {
          out = real_value(p_, q);
        }
        p_ = q;
        return;
      }
    } else if (c == 't' && keyword("true")) {
      out = Value(true);
      p_ += 4;
      return;
    } else if (c == 'f' && keyword("false")) {
      out = Value(false);
      p_ += 5;
      return;
    } else if (c == 'n' && keyword("null")) {
      out = Value();
      p_ += 4;
      return;
    }
    // A quoteless text: the rest of the line, trimmed.
    const char* eol = line_end(p_);
    const char* e = eol;
    while (e > p_ && is_inline_blank(e[-1])) --e;
    out = Value(std::string(p_, static_cast<std::size_t>(e - p_)));
    p_ = eol;
  }

  // A string in double or single quotes, with JSON escapes (and \').
  std::string_view parse_quoted(std::string& scratch) {
    const char quote_char = *p_;
    const char* open = p_;
    ++p_;
    const char* run = p_;
    bool copied = false;
    for (;;) {
      while (p_ < end_ && !kStringStop[static_cast<uchar>(*p_)]) ++p_;
      if (p_ == end_) fail_at(open, "unterminated string");
      const char c = *p_;
      if (c == quote_char) {
        std::string_view text;
        if (copied) {
          scratch.append(run, p_);
          text = scratch;
        } else {
          text = {run, static_cast<std::size_t>(p_ - run)};
        }
        ++p_;
        return text;
      }
      if (c == '"' || c == '\'') {
        ++p_;
        continue;
      }
      if (c == '\\') {
        if (!copied) {
          scratch.clear();
          copied = true;
        }
        scratch.append(run, p_);
        parse_escape(scratch);
        run = p_;
        continue;
      }
      if (c == '\n' || c == '\r')
        fail_at(p_, "line break in a quoted string (write \\n, or use a ''' multi-line string)");
      fail_at(p_,
              fmt::format("control character U+{:04X} in a quoted string (write it as \\u{:04x})",
                          static_cast<unsigned>(c), static_cast<unsigned>(c)));
    }
  }

  unsigned parse_hex4(const char* escape) {
    // p_ is just past "\u".
    if (end_ - p_ < 4) fail_at(escape, "\\u must be followed by four hex digits");
    unsigned unit = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(p_[k]);
      if (d < 0) fail_at(escape, "\\u must be followed by four hex digits");
      unit = unit * 16 + static_cast<unsigned>(d);
    }
    p_ += 4;
    return unit;
  }

  // p_ is at the backslash.
  void parse_escape(std::string& out) {
    const char* escape = p_;
    ++p_;
    if (p_ == end_) fail_at(escape, "unterminated string");
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\'':
      case '\\':
      case '/':
        out += c;
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u': {
        char32_t cp = parse_hex4(escape);
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          fail_at(escape, "\\u escape of a low surrogate without a high one");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
            fail_at(escape, "\\u escape of a high surrogate without a low one after it");
          const char* second = p_;
          p_ += 2;
          const unsigned low = parse_hex4(second);
          if (low < 0xDC00 || low > 0xDFFF)
            fail_at(escape, "\\u escape of a high surrogate without a low one after it");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return;
      }
      default: {
        if (c == '\n' || c == '\r')
          fail_at(escape,
                  "invalid escape: '\\' at the end of a line (a quoted string cannot span lines)");
        if (is_blank(c))
          fail_at(escape, "invalid escape: '\\' followed by a blank (write \\\\ for a backslash)");
        const std::string_view rest(escape + 1, static_cast<std::size_t>(end_ - escape - 1));
        std::size_t len = 0;
        const char32_t bad = next_code_point(rest, len);
        if (bad < 0x20 || bad == 0x7F)
          fail_at(escape, fmt::format("invalid escape: '\\' followed by U+{:04X}",
                                      static_cast<unsigned>(bad)));
        fail_at(escape, fmt::format("invalid escape '\\{}'", rest.substr(0, len)));
      }
    }
  }

  // A ''' string: no escapes; the indentation of the opening quotes' column
  // is removed from each line.
  void parse_multiline(std::string& out) {
    const char* open = p_;
    const std::size_t indent = column_of(open);
    p_ += 3;

    bool at_line_start = false;
    const char* q = p_;
    while (q < end_ && is_inline_blank(*q)) ++q;
    if (q < end_ && *q == '\n') {
      p_ = q + 1;
      at_line_start = true;
    }
    for (;;) {
      if (at_line_start) {
        for (std::size_t n = 0; n < indent && p_ < end_ && (*p_ == ' ' || *p_ == '\t'); ++n) ++p_;
        at_line_start = false;
      }
      const char* run = p_;
      for (;;) {
        if (p_ == end_) fail_at(open, "unterminated ''' string");
        if (*p_ == '\n') {
          const char* e = (p_ > run && p_[-1] == '\r') ? p_ - 1 : p_;
          out.append(run, e);
          out += '\n';
          ++p_;
          at_line_start = true;
          break;
        }
        if (*p_ == '\'' && end_ - p_ >= 3 && p_[1] == '\'' && p_[2] == '\'') {
          out.append(run, p_);
          p_ += 3;
          // The line break before the closing quotes, and the blanks that
          // indent them, belong to the layout and not to the text.
          const std::size_t nl = out.rfind('\n');
          if (nl != std::string::npos && out.find_first_not_of(" \t", nl + 1) == std::string::npos)
            out.erase(nl);
          return;
        }
        ++p_;
      }
    }
  }

  // The column (code points before it on its line) of `at`. Strings ask in
  // the order of the input, so the count goes on from the last answer rather
  // than from the start of the line: a long line of ''' strings would cost
  // its length for each of them.
  std::size_t column_of(const char* at) noexcept {
    if (column_at_ == nullptr || at < column_at_) {
      column_at_ = begin_;
      column_ = 0;
    }
    for (const char* q = column_at_; q < at; ++q) {
      if (*q == '\n')
        column_ = 0;
      else if ((static_cast<uchar>(*q) & 0xC0) != 0x80)
        ++column_;
    }
    column_at_ = at;
    return column_;
  }

  const char* data_;   // the input as given
  const char* begin_;  // the text after a byte order mark
  const char* end_;
  const char* p_;
  std::string_view source_;
  std::size_t depth_ = 0;
  std::vector<std::pair<std::string, Value>> members_;
  std::vector<Value> items_;
  const char* column_at_ = nullptr;  // where column_of last counted to
  std::size_t column_ = 0;           // the column there
};

}  // namespace

Value parse_hjson(std::string_view text, std::string_view source) {
  return HjsonParser(text, source).parse_document();
}

Value read_hjson_file(const std::filesystem::path& file) {
  const std::optional<std::string> bytes = read_file_bytes(file);
  if (!bytes) raise<OrvFileError>("{}: cannot open the file", file.string());
  std::string text;
  try {
    text = decode_platform_text(*bytes);
  } catch (const OrvDecodeError& e) {
    // Placed the way the parser places its errors; in a code page that the
    // file is not valid in, a byte is as good a column as any.
    const std::size_t at = e.offset();
    const std::string_view before(bytes->data(), at);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t line_end = before.rfind('\n');
    const std::size_t column = line_end == std::string_view::npos ? at + 1 : at - line_end;
    throw OrvHjsonError(fmt::format("{}: line {}, column {}: {} (the system's text encoding)",
                                    file.string(), line, column, e.what()),
                        at, line, column);
  }
  return parse_hjson(text, file.string());
}

}  // namespace orv
