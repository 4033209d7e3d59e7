/*
 * Writes a Value as JSON text. append_value recurses through lists and records and separates items
 * with ", " and keys with ": ". Reals go through append_real, except NaN and the infinities. Every
 * text and key goes through append_json_string, which escapes each non-ASCII code point, so the
 * output is pure ASCII. Text that is not valid UTF-8 raises OrvEncodeError at the offending byte.
 */
#include "orvlib/core/json.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

// For each ASCII byte: 0 when it is written as is, else the letter of its
// short escape, or 'u' for a \u escape.
constexpr std::array<char, 128> make_escape_table() {
  std::array<char, 128> t{};
  // Every control gets 'u' first; the assignments after it then replace that for the five controls
  // with a short escape, so their order matters.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t[0x7F] = 'u';
  return t;
}
constexpr auto kEscape = make_escape_table();

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  const char esc[6] = {'\\',
                       'u',
                       kHex[(unit >> 12) & 0xF],
                       kHex[(unit >> 8) & 0xF],
                       kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
  out.append(esc, sizeof esc);
}

void append_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Int: {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, static_cast<std::size_t>(res.ptr - buf));
      return;
    }
    case Value::Kind::Real: {
      const double d = v.as_real();
      // JSON has no number for these, so they are written as the words NaN, Infinity and
      // -Infinity.
      if (std::isnan(d))
        out += "NaN";
      else if (std::isinf(d))
        out += d < 0 ? "-Infinity" : "Infinity";
      else
        append_real(out, d);
      return;
    }
    case Value::Kind::Text:
      append_json_string(out, v.as_text());
      return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::Record: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_record()) {
        if (!first) out += ", ";
        first = false;
        append_json_string(out, key);
        out += ": ";
        append_value(out, item);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy the longest run that needs no escape in one go.
    std::size_t run = i;
    while (run < n) {
      const auto b = static_cast<unsigned char>(text[run]);
      // A byte of 0x80 or more ends the run, because every non-ASCII code point is escaped below.
      if (b >= 0x80 || kEscape[b] != 0) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == n) break;

    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const char e = kEscape[b];
      if (e == 'u') {
        append_u_escape(out, b);
      } else {
        const char esc[2] = {'\\', e};
        out.append(esc, 2);
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    // Advances i past the whole sequence, so the loop resumes after it.
    const char32_t c = next_code_point(text, i);
    // An invalid sequence decodes to U+FFFD advancing one byte; a genuine
    // U+FFFD takes three.
    if (c == 0xFFFD && i - start != 3)
      raise_at<OrvEncodeError>(start, "text is not valid UTF-8 at byte offset {} (byte 0x{:02X})",
                               start, b);
    if (c >= 0x10000) {
      const char32_t u = c - 0x10000;
      append_u_escape(out, 0xD800 | (u >> 10));
      append_u_escape(out, 0xDC00 | (u & 0x3FF));
    } else {
      append_u_escape(out, c);
    }
  }
  out += '"';
}

void append_json(std::string& out, const Value& v) { append_value(out, v); }

std::string to_json(const Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

}  // namespace orv
