/*
 * Tests format_real and append_real, which write a double with the fewest digits that read back to
 * it. Fixed notation, always with a fractional digit, is used when the decimal exponent is in [-4,
 * 15]; otherwise exponent notation with a signed exponent of at least two digits. The Layout table
 * pins exact texts. The random tests use std::to_chars scientific output (decompose) as the
 * reference for shortest digits and exponent, and std::from_chars (parse) to check that each text
 * reads back bit for bit.
 */
#include "orvlib/core/realfmt.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace orv {
namespace {

// 9999999999999998.0 has exponent 15 and stays fixed, while 1e16 has exponent 16 and switches. NaN
// prints as nan whatever its sign.
TEST(FormatReal, Layout) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      // fixed notation, at least one digit after the point
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {123456.789, "123456.789"},
      {1000000000000000.0, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.0, "100.0"},
      {12.0, "12.0"},
      {7.5, "7.5"},
      {-1.25, "-1.25"},
      // exponent notation outside [1e-4, 1e16)
      {1e-05, "1e-05"},
      {0.000099, "9.9e-05"},
      {-1e-05, "-1e-05"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-1.5e16, "-1.5e+16"},
      {1.2345678901234567e19, "1.2345678901234567e+19"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      // special values
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.expected);
}

// append_real adds to the end of the string and keeps what is already there, choosing the notation
// per value.
TEST(FormatReal, AppendKeepsExistingText) {
  std::string out = "x=";
  append_real(out, 2.5);
  out += ", y=";
  append_real(out, 1e20);
  EXPECT_EQ(out, "x=2.5, y=1e+20");
}

// The significant digits and decimal exponent of a format_real text.
struct Decomposed {
  // Significant digits with the point removed, e.g. "12345" for 1234.5.
  std::string digits;
  // Power of ten of the first digit, e.g. 3 for 1234.5.
  int exponent = 0;
};

// to_chars in scientific form without a precision writes the shortest digits that read back
// exactly. For 1234.5 it gives "1.2345e+03", split into digits "12345" and exponent 3. fabs keeps
// a minus sign out of the digits.
Decomposed decompose(double d) {
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  Decomposed out;
  const std::size_t e = sci.find('e');
  for (std::size_t i = 0; i < e; ++i)
    if (sci[i] != '.') out.digits += sci[i];
  out.exponent = std::stoi(sci.substr(e + 1));
  return out;
}

// EXPECT is used instead of ASSERT because ASSERT cannot return a double. The value is returned
// even on failure, and the caller's bit comparison then fails too.
double parse(const std::string& text) {
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_EQ(res.ec, std::errc()) << text;
  EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
  return v;
}

TEST(FormatReal, RandomDoublesRoundTripAndUseTheRightNotation) {
  std::mt19937_64 rng(20240611);
  // Powers of ten between 1e-20 and 1e20 cluster values around both notation borders, 1e-4 and
  // 1e16.
  std::uniform_real_distribution<double> exponent(-20.0, 20.0);
  for (int i = 0; i < 200000; ++i) {
    // Half arbitrary bit patterns (all magnitudes), half values near the
    // fixed/exponent borders.
    double d = (i % 2) ? std::bit_cast<double>(rng())
                       : std::pow(10.0, exponent(rng)) * ((rng() & 1) ? 1 : -1);
    // Infinities from raw bits have fixed texts already pinned by Layout and are skipped here.
    if (!std::isfinite(d)) continue;
    const std::string text = format_real(d);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(parse(text)), std::bit_cast<std::uint64_t>(d)) << text;

    const double mag = std::fabs(d);
    const bool fixed = text.find('e') == std::string::npos;
    const int exp = decompose(d).exponent;
    // Fixed notation must be used exactly when the exponent of the first significant digit lies in
    // [-4, 15].
    ASSERT_EQ(fixed, d == 0 || (exp >= -4 && exp <= 15)) << text;
    if (fixed) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
      // A fixed text has a point and ends in a digit, as in "2.0" rather than "2." or "2".
      ASSERT_NE(text.back(), '.') << text;
    } else {
      // e, sign, at least two digits; a point only with several digits
      const std::size_t e = text.find('e');
      ASSERT_TRUE(text[e + 1] == '+' || text[e + 1] == '-') << text;
      // This counts the exponent digits after e and its sign. For "1e-05" the size is 5 and e is
      // at 1, giving 5-1-2 = 2.
      ASSERT_GE(text.size() - e - 2, 2u) << text;
      // A point appears only with more than one significant digit, as in "1e+16" against
      // "1.5e+16".
      ASSERT_EQ(text.find('.') != std::string::npos, decompose(d).digits.size() > 1) << text;
      ASSERT_TRUE(mag < 1e-4 || mag >= 1e15) << text;
    }
  }
}

TEST(FormatReal, NoShorterDigitsRoundTrip) {
  // For a sample, neither neighbour with one digit less reads back as the
  // same double, so the digits written are the shortest.
  std::mt19937_64 rng(7);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    // The mask clears the sign bit, so only non-negative patterns are drawn.
    const double d = std::bit_cast<double>(rng() & 0x7FFFFFFFFFFFFFFFULL);
    if (!std::isfinite(d) || d == 0) continue;
    const Decomposed dec = decompose(d);
    const std::string text = format_real(d);
    std::string written;
    // Digits before any e are collected. For fixed text they include leading zeros such as those
    // of 0.00012 and the trailing zero of "2.0", which trim_zeros removes before comparing.
    for (const char c : text)
      if (c >= '0' && c <= '9')
        written += c;
      else if (c == 'e')
        break;
    // The written digits, leading and trailing zeros aside, are the shortest digits.
    const auto trim_zeros = [](std::string s) {
      s.erase(0, s.find_first_not_of('0'));
      s.erase(s.find_last_not_of('0') + 1);
      return s;
    };
    ASSERT_EQ(trim_zeros(written), trim_zeros(dec.digits)) << text;
    if (dec.digits.size() < 2) continue;
    // Dropping the last digit and moving the exponent keeps the first digit's place. For 1234.5,
    // digits "12345" with exponent 3 give "1234" with 3-4+1 = 0, so the candidates are 1234e0 and
    // 1235e0, the two four-digit neighbours.
    const std::string shorter = dec.digits.substr(0, dec.digits.size() - 1);
    const int exp = dec.exponent - static_cast<int>(shorter.size()) + 1;
    const std::uint64_t down = std::stoull(shorter);
    for (const std::uint64_t m : {down, down + 1}) {
      const std::string candidate = std::to_string(m) + "e" + std::to_string(exp);
      // If either shorter candidate read back as d, format_real would not be writing the fewest
      // digits.
      ASSERT_NE(std::bit_cast<std::uint64_t>(parse(candidate)), std::bit_cast<std::uint64_t>(d))
          << text << " could be written as " << candidate;
    }
    ++checked;
  }
  // Samples that are not finite or have a single digit are skipped; this guards that most of the
  // sample was still checked.
  EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace orv
