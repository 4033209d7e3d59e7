/*
 * Checks that parse_int and parse_real accept the strict decimal forms listed here and reject the
 * others shown. Results are compared by bit pattern, so signed zeros and infinities must match
 * exactly. The integer cases cover signs, leading zeros and both int64 limits, and reject one past
 * each limit. The real cases cover a missing integer or fraction part, exponents, inf, infinity
 * and nan in any case, and overflow or underflow to a signed infinity or zero. The last test feeds
 * format_real output back through parse_real, tying the two modules together.
 */
#include "orvlib/core/numparse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "orvlib/core/realfmt.hpp"

namespace orv {
namespace {

// Expected value for the inf spellings and for texts whose magnitude overflows.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseInt, Valid) {
  // Each pair is an input text and the int64 it must give. The last case has far more than 19
  // digits yet is accepted, so the range check rests on the value and not on the digit count.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {"+0000", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"000000000000000000000000042", 42},
  };
  // ASSERT_TRUE ends the test on the first rejected text, so *v is never read from an empty
  // optional.
  for (const auto& [text, expected] : cases) {
    const auto v = parse_int(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, expected) << text;
  }
}

// Rejected forms: a lone or doubled sign, surrounding or non-ASCII bytes, other bases, digit
// separators, exponents, and values one beyond either int64 limit.
TEST(ParseInt, Invalid) {
  for (const char* text :
       {"", "+", "-", "5.0", " 5", "5 ", "+-5", "-+5", "--5", "0x10", "1_000", "1,000", "1e3",
        "9223372036854775808", "-9223372036854775809", "99999999999999999999", "five", "5a",
        "\xC2\xA0"
        "5"}) {
    // The text is quoted in the message so the empty and space-edged cases can be told apart in a
    // failure.
    EXPECT_FALSE(parse_int(text).has_value()) << "'" << text << "'";
  }
  // The length is respected: nothing past the view is read.
  EXPECT_EQ(parse_int(std::string_view("123", 2)), 12);
}

// Includes the smallest normal, the largest finite double and the smallest subnormal, whose long
// decimal form must land on the same double as 5e-324. An exponent far too large for any integer
// type must still give infinity rather than fail.
TEST(ParseReal, Valid) {
  const std::pair<const char*, double> cases[] = {
      {"0", 0.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"+1.5", 1.5},
      {"-1.5", -1.5},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"1e+2", 100.0},
      {"-.5e1", -5.0},
      {"007.250", 7.25},
      {"0.1", 0.1},
      {"123456.789", 123456.789},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"inf", kInf},
      {"INF", kInf},
      {"+Inf", kInf},
      {"-inf", -kInf},
      {"infinity", kInf},
      {"-Infinity", -kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e99999999999999999999", kInf},
  };
  for (const auto& [text, expected] : cases) {
    const auto v = parse_real(text);
    ASSERT_TRUE(v.has_value()) << text;
    // Bit patterns are compared instead of doubles, because operator== treats -0.0 and 0.0 as
    // equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

// Magnitudes out of range become a zero or an infinity carrying the sign written in the text,
// instead of a parse failure.
TEST(ParseReal, OutOfRangeKeepsTheSign) {
  struct Case {
    std::string text;
    double expected;
  };
  // The point's position is weighed together with the exponent. For example, 1 followed by 400
  // zeros is 1e400 and overflows, but the same digits with e-400 give exactly 1.0. Likewise 0.(400
  // zeros)1 is 1e-401, times 1e400 gives 0.1. The value 1e-10 times 1e-320 is below the smallest
  // subnormal and becomes 0. The value 1e5 times 1e304 is 1e309 and becomes infinity.
  const Case cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999999999999999999", 0.0},
      {"-0", -0.0},
      {"0e999999", 0.0},
      // Many digits: the leading digit's place decides, not the exponent alone.
      {"1" + std::string(400, '0'), kInf},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      {"1" + std::string(400, '0') + "e-400", 1.0},
      {"0.0000000001e-320", 0.0},
      {"100000e304", kInf},
  };
  for (const auto& c : cases) {
    const auto v = parse_real(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(c.expected))
        << c.text << " gave " << *v;
  }
}

// Only isnan is checked, so the sign written in "-NAN" is not tested.
TEST(ParseReal, NotANumber) {
  for (const char* text : {"nan", "NaN", "+nan", "-NAN"}) {
    const auto v = parse_real(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(std::isnan(*v)) << text;
  }
}

// Rejected forms: a sign or point with no digit, an exponent with no digits, truncated or extended
// inf/infinity words, nan with parentheses, hex floats, C suffixes, and repeated points, exponents
// or signs.
TEST(ParseReal, Invalid) {
  for (const char* text : {"",
                           "+",
                           "-",
                           ".",
                           "+.",
                           "e5",
                           ".e5",
                           "1e",
                           "1e+",
                           "1e-",
                           "1,5",
                           " 1",
                           "1 ",
                           "0x10",
                           "0x1p3",
                           "1_000",
                           "infinit",
                           "infinityy",
                           "inf.",
                           "in",
                           "nan(1)",
                           "nan()",
                           "1.5.2",
                           "1..5",
                           "1e5.0",
                           "1e5e5",
                           "--1",
                           "+-1",
                           "e",
                           "abc",
                           "1f",
                           "1d",
                           "\xC2\xA0"
                           "1"}) {
    EXPECT_FALSE(parse_real(text).has_value()) << "'" << text << "'";
  }
}

TEST(ParseReal, ReadsBackEveryFormattedReal) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 100000; ++i) {
    // Every 64-bit pattern is a valid double, so this reaches subnormals, both zeros and
    // infinities. NaNs are skipped because only their class, not their bits, is expected to
    // survive text.
    const double d = std::bit_cast<double>(rng());
    if (std::isnan(d)) continue;
    const std::string text = format_real(d);
    const auto v = parse_real(text);
    ASSERT_TRUE(v.has_value()) << text;
    // Exact bit equality is required, so format_real must write enough digits to identify the
    // double uniquely.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

}  // namespace
}  // namespace orv
