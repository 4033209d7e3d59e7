#include "orvlib/core/numparse.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orv {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_nocase(std::string_view s, std::string_view lower_word) noexcept {
  if (s.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lower_word[i]) return false;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_int(std::string_view s) noexcept {
  // from_chars takes a '-' but no '+', and nothing else but digits after the
  // sign; check the shape here so that "+-5" cannot slip through.
  std::size_t start = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) start = 1;
  if (start == s.size()) return std::nullopt;
  for (std::size_t i = start; i < s.size(); ++i)
    if (!is_digit(s[i])) return std::nullopt;

  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

std::optional<double> parse_real(std::string_view s) noexcept {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;

  if (!is_digit(s[0]) && s[0] != '.') {
    // from_chars would also take "nan(...)"; only the plain words are numbers here.
    if (equals_nocase(s, "inf") || equals_nocase(s, "infinity"))
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    if (equals_nocase(s, "nan"))
      return negative ? -std::numeric_limits<double>::quiet_NaN()
                      : std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }

  // Check the shape and note the decimal exponent of the leading non-zero
  // digit, which tells overflow from underflow when from_chars gives up.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  long long lead_exp = 0;
  bool nonzero = false;
  for (; i < s.size() && is_digit(s[i]); ++i, ++int_digits) {
    if (!nonzero && s[i] != '0') nonzero = true;
    if (nonzero) ++lead_exp;
  }
  if (nonzero) --lead_exp;  // position of the leading digit: d.ddd x 10^lead_exp
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && is_digit(s[i]); ++i, ++frac_digits) {
      if (!nonzero) {
        --lead_exp;
        if (s[i] != '0') nonzero = true;
      }
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    for (; i < s.size() && is_digit(s[i]); ++i)
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');  // saturates far past any double
    if (exp_negative) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;

  double v = 0;
  const auto [ptr, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    v = (nonzero && lead_exp + exp > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace orv
