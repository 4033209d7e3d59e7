/*
 * Tests printf_format, which applies a C-style format string to a vector of Value, and the sprintf
 * helper that takes plain C++ arguments. run_cases drives the success tables and turns any
 * OrvError into a failure naming the format. The error tests separate wrong argument kinds or
 * counts (OrvTypeError) from malformed formats or out-of-range character codes (OrvValueError),
 * and both require the quoted format in the message. The expected texts show where the output
 * departs from C: %s and %r render Values in a Python-like form, %#o gives 0o, a negative %x keeps
 * a minus sign, and widths count characters rather than bytes.
 */
#include "orvlib/core/printf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "orvlib/core/text.hpp"

namespace orv {
namespace {

// Used to check that infinities print as words and are refused by %d.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN must print as nan or NAN and must also be refused by integer conversions.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// One success case: the format, the Values it consumes in order, and the exact text expected.
struct Case {
  const char* format;
  std::vector<Value> args;
  const char* expected;
};

// The catch keeps a throwing case from ending the loop, so every case in the table is reported.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(printf_format(c.format, c.args), c.expected) << "format " << c.format;
    } catch (const OrvError& e) {
      ADD_FAILURE() << "format " << c.format << " threw " << e.what();
    }
  }
}

// Integer conversions also take booleans and reals. A real is truncated toward zero, so -0.5 gives
// an unsigned 0, and 1e20 prints in full even though it exceeds int64.
TEST(Printf, IntegerConversions) {
  // The flags follow C: minus beats zero padding, plus beats space, and a precision pads digits
  // after the sign (-5 at %6.3d gives two spaces then -005). A negative * width left-justifies,
  // and # adds 0x, 0X or 0o before any zero padding.
  run_cases({
      {"%d", {42}, "42"},
      {"%i", {-7}, "-7"},
      {"%u", {5}, "5"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<std::int64_t>::max()}, "9223372036854775807"},
      {"%d", {true}, "1"},
      {"%d", {false}, "0"},
      // reals: integer part, truncated toward zero
      {"%d", {7.9}, "7"},
      {"%d", {-7.9}, "-7"},
      {"%i", {-0.5}, "0"},
      {"%d", {1e20}, "100000000000000000000"},
      // width, flags, precision
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%05d", {-42}, "-0042"},
      {"%-05d|", {42}, "42   |"},
      {"%+d", {5}, "+5"},
      {"%+d", {-5}, "-5"},
      {"% d", {5}, " 5"},
      {"%+ d", {5}, "+5"},
      {"%.3d", {5}, "005"},
      {"%6.3d", {-5}, "  -005"},
      {"%ld", {5}, "5"},
      {"%*d", {5, 42}, "   42"},
      {"%*d|", {-4, 1}, "1   |"},
      {"%x", {255}, "ff"},
      {"%X", {255}, "FF"},
      {"%o", {8}, "10"},
      {"%x", {-255}, "-ff"},
      {"%#x", {255}, "0xff"},
      {"%#X", {255}, "0XFF"},
      {"%#o", {8}, "0o10"},
      {"%#06x", {255}, "0x00ff"},
      {"%4x|", {10}, "   a|"},
      {"%x", {true}, "1"},
  });
}

// %s renders any Value: reals in the format_real layout, booleans as True/False, null as None, and
// lists and records as JSON with non-ASCII escaped. The zero flag is ignored for text, and
// precision cuts by characters. %r single-quotes strings, and %c takes a code point or a
// one-character string.
TEST(Printf, TextConversions) {
  run_cases({
      {"%s", {"abc"}, "abc"},
      {"%s", {""}, ""},
      {"%s", {"\u010Das"}, "\u010Das"},
      {"%s", {42}, "42"},
      {"%s", {-3}, "-3"},
      {"%s", {12.0}, "12.0"},
      {"%s", {7.5}, "7.5"},
      {"%s", {1e-05}, "1e-05"},
      {"%s", {1e16}, "1e+16"},
      {"%s", {kInf}, "inf"},
      {"%s", {true}, "True"},
      {"%s", {false}, "False"},
      {"%s", {nullptr}, "None"},
      {"%s", {List{1, "a", 2.0, nullptr}}, "[1, \"a\", 2.0, null]"},
      {"%s", {Record{{"k", 1}, {"t", "\u010D"}}}, "{\"k\": 1, \"t\": \"\\u010d\"}"},
      {"%5s", {"ab"}, "   ab"},
      {"%-5s|", {"ab"}, "ab   |"},
      {"%05s", {"ab"}, "   ab"},
      {"%.2s", {"abcd"}, "ab"},
      {"%.0s|", {"abcd"}, "|"},
      {"%4s", {"\u010D\u0159"}, "  \u010D\u0159"},  // width counts characters
      {"%.1s", {"\u010D\u0159"}, "\u010D"},
      {"%7s", {2.5}, "    2.5"},
      {"%r", {"it"}, "'it'"},
      {"%r", {"a'b"}, "'a\\'b'"},
      {"%r", {5}, "5"},
      {"%r", {nullptr}, "None"},
      {"%r", {2.0}, "2.0"},
      {"%c", {65}, "A"},
      {"%c", {0x10D}, "\u010D"},
      {"%c", {0x1F600}, "\U0001F600"},
      {"%c", {"\u0159"}, "\u0159"},
      {"%3c", {"x"}, "  x"},
      {"%-3c|", {"x"}, "x  |"},
  });
}

// Rounding follows the exact binary value: 2.5 and 2.25 are exact and round to even, while 0.05 is
// stored slightly above and rounds up to 0.1. %g uses exponent form when the exponent is below -4
// or at least the precision. That is why 1234567 becomes 1.23457e+06 but 100000 stays fixed;
// trailing zeros are dropped unless # is given. Infinities and NaN ignore zero padding, so nan at
// %05f gives two spaces before nan.
TEST(Printf, RealConversions) {
  run_cases({
      {"%f", {1.5}, "1.500000"},
      {"%f", {5}, "5.000000"},
      {"%f", {true}, "1.000000"},
      {"%.2f", {3.14159}, "3.14"},
      {"%.0f", {2.5}, "2"},
      {"%.0f", {3.5}, "4"},
      {"%#.0f", {3.0}, "3."},
      {"%.1f", {0.05}, "0.1"},
      {"%.3f", {1e20}, "100000000000000000000.000"},
      {"%f", {-0.0}, "-0.000000"},
      {"%10.3f", {-1.5}, "    -1.500"},
      {"%-10.1f|", {2.25}, "2.2       |"},
      {"%010.2f", {-1.5}, "-000001.50"},
      {"%+.1f", {1.0}, "+1.0"},
      {"% .1f", {1.0}, " 1.0"},
      {"%.*f", {2, 3.14159}, "3.14"},
      {"%e", {12345.678}, "1.234568e+04"},
      {"%E", {0.5}, "5.000000E-01"},
      {"%.2e", {0}, "0.00e+00"},
      {"%.0e", {12345.0}, "1e+04"},
      {"%#.0e", {12345.0}, "1.e+04"},
      {"%e", {1e-300}, "1.000000e-300"},
      {"%g", {0.0001}, "0.0001"},
      {"%g", {0.00001}, "1e-05"},
      {"%g", {1234567.0}, "1.23457e+06"},
      {"%g", {100000}, "100000"},
      {"%g", {1e6}, "1e+06"},
      {"%g", {0.0}, "0"},
      {"%g", {-2.5}, "-2.5"},
      {"%G", {1e-10}, "1E-10"},
      {"%#g", {1.0}, "1.00000"},
      {"%#g", {1e6}, "1.00000e+06"},
      {"%.3g", {2.0}, "2"},
      {"%.3g", {999.9}, "1e+03"},
      {"%.0g", {15}, "2e+01"},
      {"%.10g", {0.1}, "0.1"},
      {"%.17g", {0.1}, "0.10000000000000001"},
      {"%08.3g", {-3.14159}, "-0003.14"},
      {"%f", {kInf}, "inf"},
      {"%F", {-kInf}, "-INF"},
      {"%+f", {kInf}, "+inf"},
      {"%05f", {kNan}, "  nan"},
      {"%E", {kNan}, "NAN"},
      {"%g", {-kInf}, "-inf"},
  });
}

// %% writes one percent sign without consuming an argument. Text outside conversions, including
// multi-byte characters, is copied unchanged.
TEST(Printf, LiteralTextAndSequences) {
  run_cases({
      {"", {}, ""},
      {"no conversions", {}, "no conversions"},
      {"100%%", {}, "100%"},
      {"%%%d%%", {5}, "%5%"},
      {"%s=%d (%s)", {"a", 1, 2.0}, "a=1 (2.0)"},
      {"\u010Das %s: %.1f %%", {"\u0159", 0.25}, "\u010Das \u0159: 0.2 %"},
      {"%s%s%s", {1, "b", nullptr}, "1bNone"},
  });
}

TEST(Printf, VariadicHelper) {
  EXPECT_EQ(sprintf("%s %d %s", "x", 5, 2.5), "x 5 2.5");
  EXPECT_EQ(sprintf("plain"), "plain");
  EXPECT_EQ(sprintf("%s", std::string("s")), "s");
  // Too few arguments through the helper raise the same error kind as through printf_format.
  EXPECT_THROW(sprintf("%d"), OrvTypeError);
}

// Error cases carry no expected text; only the exception class and its message are checked.
struct ErrorCase {
  const char* format;
  std::vector<Value> args;
};

// Wrong kinds include strings, null, containers, and non-finite or fractional reals for integer
// conversions. A %c argument must be a string of exactly one character, not a real. A count
// mismatch in either direction is also a type error.
TEST(Printf, MismatchedArgumentsAreTypeErrorsNamingTheFormat) {
  const ErrorCase cases[] = {
      {"%d", {"5"}},
      {"%i", {nullptr}},
      {"%d", {List{1}}},
      {"%u", {Record{}}},
      {"%d", {kInf}},
      {"%d", {kNan}},
      {"%x", {1.5}},
      {"%o", {"8"}},
      {"%f", {"1.5"}},
      {"%e", {nullptr}},
      {"%c", {"ab"}},
      {"%c", {""}},
      {"%c", {1.0}},
      {"%d %d", {1}},          // too few
      {"%s", {}},              // too few
      {"%d", {1, 2}},          // too many
      {"no conversion", {1}},  // too many
      {"%*d", {"x", 1}},
  };
  for (const auto& c : cases) {
    try {
      printf_format(c.format, c.args);
      ADD_FAILURE() << "no error for " << c.format;
    } catch (const OrvTypeError& e) {
      // The message must contain the format in the form quote gives, so the failing call can be
      // traced from the error alone.
      EXPECT_NE(std::string(e.what()).find(quote(c.format)), std::string::npos) << e.what();
    }
  }
}

// Value errors come from the format itself: a trailing or incomplete spec, an unknown letter, a
// mapping key, and a width too large. They also come from %c codes outside Unicode or in the
// surrogate range.
TEST(Printf, MalformedFormatsAreValueErrors) {
  const ErrorCase cases[] = {
      {"%", {}},        {"abc %", {}}, {"%5", {1}},        {"%-.", {1}},     {"%y", {1}},
      {"%(key)s", {1}}, {"%c", {-1}},  {"%c", {0x110000}}, {"%c", {0xD800}}, {"%99999999999d", {1}},
  };
  for (const auto& c : cases) {
    try {
      printf_format(c.format, c.args);
      ADD_FAILURE() << "no error for " << c.format;
    } catch (const OrvValueError& e) {
      EXPECT_NE(std::string(e.what()).find(quote(c.format)), std::string::npos) << e.what();
    } catch (const OrvError& e) {
      ADD_FAILURE() << c.format << ": wrong error type: " << e.what();
    }
  }
}

}  // namespace
}  // namespace orv
