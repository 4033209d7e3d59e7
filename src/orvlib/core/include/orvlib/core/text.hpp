#pragma once
// Small UTF-8 text helpers shared by the readers: Unicode white space (the
// no-break space included, as the INI dialect and the number readers trim it),
// code point stepping, and quoting of texts inside one-line error messages.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

/// White space as Unicode defines it (the White_Space property): the space,
/// the controls 09-0D, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
/// U+202F, U+205F and U+3000. The separators 1C-1F are not white space,
/// although some libraries' "is space" counts them.
constexpr bool is_unicode_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// Length in bytes of the Unicode white-space character that starts at s[i]
/// (UTF-8), or 0 when s[i] does not start one.
std::size_t space_at(std::string_view s, std::size_t i) noexcept;

/// Length in bytes of the Unicode white-space character that ends just before
/// s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) noexcept;

namespace detail {
std::string_view ltrim_slow(std::string_view s) noexcept;
std::string_view rtrim_slow(std::string_view s) noexcept;
}  // namespace detail

// Trimming is on every reader's hot path, and almost every text starts and
// ends with a printable ASCII character: that case costs one comparison.
inline std::string_view ltrim(std::string_view s) noexcept {
  if (s.empty()) return s;
  const auto b = static_cast<unsigned char>(s.front());
  if (b > 0x20 && b < 0x80) return s;
  return detail::ltrim_slow(s);
}
inline std::string_view rtrim(std::string_view s) noexcept {
  if (s.empty()) return s;
  const auto b = static_cast<unsigned char>(s.back());
  if (b > 0x20 && b < 0x80) return s;
  return detail::rtrim_slow(s);
}
inline std::string_view trim(std::string_view s) noexcept { return rtrim(ltrim(s)); }

/// Decodes the code point at s[i] and advances i. Invalid UTF-8 yields
/// U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;

/// Appends the UTF-8 form of c.
void append_utf8(std::string& out, char32_t c);

/// Offset of the first byte at which s stops being well-formed UTF-8 (an
/// overlong form, a surrogate, a code point past U+10FFFF, a cut or stray
/// byte), or npos when all of it is. The one UTF-8 check of the project.
std::size_t first_invalid_utf8(std::string_view s) noexcept;

/// Whether s is well-formed UTF-8 (no surrogates, no overlong forms).
inline bool is_valid_utf8(std::string_view s) noexcept {
  return first_invalid_utf8(s) == std::string_view::npos;
}

/// The text in single quotes for an error message, kept on one line: quotes,
/// backslashes and control characters are escaped.
std::string quote(std::string_view s);

}  // namespace orv
