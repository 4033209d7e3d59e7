/*
 * Works with UTF-8 text: decodes one code point with a replacement for bad bytes, encodes one,
 * finds the first invalid byte, and quotes text for messages. space_at and space_before measure
 * one Unicode space at a byte position with the help of next_code_point and is_unicode_space.
 * ltrim_slow and rtrim_slow repeat those steps to strip spaces from either end, and they stop at
 * the first byte that does not begin or end a space.
 */
#include "orvlib/core/text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace orv {

// Returns the byte length of a space starting at i, or 0. i must be below s.size().
// next_code_point moves j past the decoded sequence, so j - i is its length.
std::size_t space_at(std::string_view s, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;  // lead bytes of the spaces
  std::size_t j = i;
  const char32_t c = next_code_point(s, j);
  return is_unicode_space(c) ? j - i : 0;
}

// Returns the byte length of a space that ends exactly at end, or 0. For U+00A0 (C2 A0) before
// end, the try with len 2 finds space_at(end-2) equal to 2.
std::size_t space_before(std::string_view s, std::size_t end) noexcept {
  if (end == 0) return 0;
  const auto b = static_cast<unsigned char>(s[end - 1]);
  if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
  // Every non-ASCII space is two or three bytes long.
  for (std::size_t len = 2; len <= 3 && len <= end; ++len) {
    // Requiring an exact length match means the space must end at end, not merely start somewhere
    // before it.
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view detail::ltrim_slow(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_unicode_space(b)) break;
      ++i;
      continue;
    }
    const std::size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view detail::rtrim_slow(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_unicode_space(b)) break;
      --end;
      continue;
    }
    const std::size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

// i must be below s.size(). On success i moves by the sequence length. On any fault (bad lead
// byte, truncation, stray byte, overlong form, surrogate, or a value past U+10FFFF) i moves by one
// byte and U+FFFD is returned, so decoding starts again at the next byte. Example: C0 80 decodes
// to 0, which is below min 0x80, so it gives U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

// Picks the length from the value: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4. The
// value is not checked.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Returns the offset of the first byte that starts an invalid or truncated sequence, or npos when
// all is valid. C0, C1, F5 to FF and stray continuation bytes fail at the final else.
std::size_t first_invalid_utf8(std::string_view s) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Plant texts are nearly all ASCII: eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // memcpy reads eight bytes with no alignment demand. If no high bit is set, all eight are
      // ASCII.
      std::memcpy(&word, in + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned b = in[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The second byte's range carries the rules against overlong forms,
    // surrogates and code points past U+10FFFF.
    const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
      // Checks the bounds first, so a sequence cut off at the end fails here.
      return i + k < n && in[i + k] >= lo && in[i + k] <= hi;
    };
    if (b >= 0xC2 && b <= 0xDF) {
      if (!cont(1)) return i;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!cont(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) || !cont(2)) return i;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (!cont(1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) || !cont(2) || !cont(3))
        return i;
      i += 4;
    } else {
      return i;
    }
  }
  return std::string_view::npos;
}

// Wraps text in single quotes. It escapes quote, backslash, \n, \r and \t, and writes other
// control bytes and DEL as \xNN. Bytes from 0x80 up are copied as they are, so UTF-8 passes
// through: it's becomes 'it\'s'.
std::string quote(std::string_view s) {
  std::string out = "'";
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\'' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

}  // namespace orv
