#include "orvlib/core/realfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace orv {

namespace {

// Fixed notation for decimal exponents -4..15, i.e. magnitudes from 1e-4 up
// to (not including) 1e16, judged on the shortest digits.
constexpr int kMinFixedExp = -4;
constexpr int kMaxFixedExp = 15;

}  // namespace

void append_real(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }

  // Shortest round-trip digits in scientific form: [-]D[.DDD]e(+|-)XX[X].
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* end = res.ptr;
  const char* e =
      static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(end - sci)));

  int exp = 0;
  {
    const char* p = e + 1;
    const bool neg = *p == '-';
    ++p;  // to_chars always writes the exponent sign
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (neg) exp = -exp;
  }
  if (exp < kMinFixedExp || exp > kMaxFixedExp) {
    out.append(sci, static_cast<std::size_t>(end - sci));
    return;
  }

  // Gather the significant digits without sign and point.
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int nd = 0;
  for (; p < e; ++p)
    if (*p != '.') digits[nd++] = *p;

  if (exp >= 0) {
    const int int_len = exp + 1;
    if (nd <= int_len) {
      out.append(digits, static_cast<std::size_t>(nd));
      out.append(static_cast<std::size_t>(int_len - nd), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(int_len));
      out += '.';
      out.append(digits + int_len, static_cast<std::size_t>(nd - int_len));
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, static_cast<std::size_t>(nd));
  }
}

std::string format_real(double d) {
  std::string out;
  append_real(out, d);
  return out;
}

}  // namespace orv
