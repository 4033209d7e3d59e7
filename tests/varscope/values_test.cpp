// The viewer's value conversions, without a window: cell texts, the lenient
// display decoding, value equality and the conversion of edited texts.
#include "values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "orvlib/core/errors.hpp"

namespace varscope {
namespace {

// NaN is kept apart from the case tables: it never compares equal, not even to itself, so any
// check that expects NaN must test for it directly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// All six integer codes give the same "int" text, so the text shows the value's kind and not the
// variable's width.
TEST(ValueKinds, TypeCodesAndTypeTexts) {
  struct Case {
    char code;
    const char* text;
  };
  const Case cases[] = {{'B', "int"}, {'O', "int"}, {'H', "int"},   {'M', "int"},
                        {'W', "int"}, {'L', "int"}, {'D', "float"}, {'$', "str"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(type_text(kind_of_type(c.code)), c.text);
  }
  // kind_of goes by which alternative the ShValue holds: a 64-bit integer, a double or a string.
  EXPECT_EQ(kind_of(orv::ShValue(std::int64_t{3})), ValueKind::Int);
  EXPECT_EQ(kind_of(orv::ShValue(3.0)), ValueKind::Real);
  EXPECT_EQ(kind_of(orv::ShValue(std::string("3"))), ValueKind::Text);
}

// Each real shows a decimal point or an exponent, so 100.0 never reads like the integer 100. Its
// digits are the shortest that read back to the same double, which is why 0.1 + 0.2 shows all
// seventeen. 0.0001 stays plain while 1e-05 and 1e16 switch to exponent form.
TEST(ValueText, IntegersRealsAndTexts) {
  struct Case {
    orv::ShValue value;
    const char* text;
  };
  const Case cases[] = {
      {std::int64_t{44}, "44"},
      {std::int64_t{-25536}, "-25536"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {2.5, "2.5"},
      {100.0, "100.0"},
      {0.0001, "0.0001"},
      {-0.0, "-0.0"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
      {std::string("M\xc3\xad"
                   "cha\xc4\x8dka 1"),
       "M\xc3\xad"
       "cha\xc4\x8dka 1"},
      {std::string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_text(c.value), c.text);
  }
}

// Each undefined byte becomes its own replacement character, so three undefined bytes give three
// of them. Defined bytes around them still decode.
TEST(DecodeTextLenient, UndefinedBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {"", ""},
      {"Kamenivo 0/4", "Kamenivo 0/4"},
      {"P\xedsek \x9a\xe8", "P\xc3\xadsek \xc5\xa1\xc4\x8d"},  // í š č
      {"\x80", "\xe2\x82\xac"},                                // the euro sign is defined
      {"\x81", fffd},
      {"a\x83"
       "b",
       "a" + fffd + "b"},
      {"\x88\x90\x98", fffd + fffd + fffd},
      {"\x98\xe8", fffd + "\xc4\x8d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_text_lenient(c.bytes), c.utf8);
  }
  // shown_value decodes only texts; an integer passes through unchanged.
  EXPECT_EQ(shown_value(orv::ShValue(std::string("\x8a"))), orv::ShValue(std::string("\xc5\xa0")));
  EXPECT_EQ(shown_value(orv::ShValue(std::int64_t{5})), orv::ShValue(std::int64_t{5}));
}

// Equality follows the numbers, not their bits. 0.0 equals -0.0, so a sign flip on zero is no
// change, while NaN never equals NaN, so a NaN always counts as new.
TEST(SameValue, FollowsNumberAndTextEquality) {
  EXPECT_TRUE(same_value(std::int64_t{7}, std::int64_t{7}));
  EXPECT_FALSE(same_value(std::int64_t{7}, std::int64_t{-7}));
  EXPECT_TRUE(same_value(2.5, 2.5));
  EXPECT_TRUE(same_value(0.0, -0.0));
  EXPECT_FALSE(same_value(kNaN, kNaN));
  EXPECT_TRUE(same_value(kInf, kInf));
  EXPECT_TRUE(same_value(std::string("abc"), std::string("abc")));
  EXPECT_FALSE(same_value(std::string("abc"), std::string("abd")));
}

// Blanks around the digits are trimmed, and that includes Unicode spaces. The sign may appear
// once.
TEST(ParseIntText, SignDigitsAndBlanks) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Thirty characters with leading zeros still parse as 42, so the overflow check must look at the
  // value, not the digit count. A number past the int64 range gives nullopt rather than a wrapped
  // value, and so does trailing junk such as the final x.
  const Case cases[] = {
      {"300", 300},
      {"+7", 7},
      {"-12", -12},
      {"0007", 7},
      {" \t42\n", 42},
      {"\xc2\xa0"
       "5\xe2\x80\x83",
       5},  // no-break space before, em space after
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // Beyond 64 bits no variable holds the number: refused, not wrapped.
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551617", std::nullopt},
      {"-18446744073709551617", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"340282366920938463463374607431768211457", std::nullopt},  // 2^128 + 1
      {"000000000000000000000000000042", 42},
      {"99999999999999999999x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {"1 000", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit
      {"12a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_int_text(c.text), c.value);
  }
}

// Infinity is accepted in any case, spelled short or long, and a leading dot is allowed. A decimal
// comma and digit separators are refused.
TEST(ParseRealText, DecimalExponentAndSpecialValues) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"2.5", 2.5},          {" 1e-05 ", 1e-05}, {"-.5", -0.5},         {"7", 7.0},
      {"1E3", 1000.0},       {"INF", kInf},      {"-Infinity", -kInf},  {"1,5", std::nullopt},
      {"1_0", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"1.5.", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_real_text(c.text), c.value);
  }
  // NaN is not compared through the optional because NaN != NaN would fail the check. Instead each
  // spelling, with any case or blanks, must give a value that std::isnan accepts.
  for (const char* text : {"nan", "NaN", " NAN\t", "-nan"}) {
    SCOPED_TRACE(text);
    const auto v = parse_real_text(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(std::isnan(*v));
  }
  // -0.0 compares equal to 0.0, so only signbit can show that the sign survived parsing.
  const auto negative_zero = parse_real_text("-0.0");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(*negative_zero));
}

// The current value's kind picks the parser, and the message out-parameter stays empty on success.
// A text that is all digits but out of range gets the "beyond 64 bits" reason. Any other failure,
// such as 99999999999999999999x, gets only the plain failure text.
TEST(ConvertEdit, ByTheKindOfTheCurrentValue) {
  struct Case {
    const char* text;
    ValueKind kind;
    std::optional<orv::ShValue> value;
    const char* message;
  };
  const Case cases[] = {
      {"300", ValueKind::Int, orv::ShValue(std::int64_t{300}), ""},
      {" -3 ", ValueKind::Int, orv::ShValue(std::int64_t{-3}), ""},
      {"1.5", ValueKind::Int, std::nullopt, "conversion of 1.5 to int failed"},
      {"", ValueKind::Int, std::nullopt, "conversion of  to int failed"},
      {"99999999999999999999", ValueKind::Int, std::nullopt,
       "conversion of 99999999999999999999 to int failed: beyond 64 bits "
       "(-9223372036854775808 to 9223372036854775807)"},
      {"-18446744073709551616", ValueKind::Int, std::nullopt,
       "conversion of -18446744073709551616 to int failed: beyond 64 bits "
       "(-9223372036854775808 to 9223372036854775807)"},
      {"99999999999999999999x", ValueKind::Int, std::nullopt,
       "conversion of 99999999999999999999x to int failed"},
      {"7", ValueKind::Real, orv::ShValue(7.0), ""},
      {"1e-05", ValueKind::Real, orv::ShValue(1e-05), ""},
      {"abc", ValueKind::Real, std::nullopt, "conversion of abc to float failed"},
      {"1,5", ValueKind::Real, std::nullopt, "conversion of 1,5 to float failed"},
      {"12", ValueKind::Text, orv::ShValue(std::string("12")), ""},
      {"P\xc3\xadsek \xe2\x82\xac", ValueKind::Text, orv::ShValue(std::string("P\xedsek \x80")),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts with a fresh message, so each case checks only what its own conversion
    // wrote.
    std::string message;
    EXPECT_EQ(convert_edit(c.text, c.kind, message), c.value);
    EXPECT_EQ(message, c.message);
  }
  std::string message;
  // A character the code page cannot hold throws OrvEncodeError instead of setting the message,
  // unlike the int and float failures above.
  EXPECT_THROW(convert_edit("\xe6\x97\xa5", ValueKind::Text, message), orv::OrvEncodeError);
}

// narrowing_note only reports: the test supplies the stored value. The note is empty when the
// value is unchanged or is not an integer. For example, 70000 in 16 bits keeps 70000 - 65536 =
// 4464, and 300 in 8 bits keeps 300 - 256 = 44.
TEST(StatusTexts, NarrowedWritesAndLiveness) {
  using orv::ShValue;
  struct Narrow {
    ShValue typed, stored;
    char type;
    std::string note;
  };
  const Narrow narrow[] = {
      {std::int64_t{70000}, std::int64_t{4464}, 'M',
       "70000 stored as 4464: the variable holds 16 bits"},
      {std::int64_t{-1}, std::int64_t{255}, 'B', "-1 stored as 255: the variable holds 8 bits"},
      {std::int64_t{300}, std::int64_t{44}, 'O', "300 stored as 44: the variable holds 8 bits"},
      {std::int64_t{12}, std::int64_t{12}, 'W', ""},
      {std::int64_t{7}, 7.0, 'D', ""},
      {std::string("x"), std::string("x"), '$', ""},
  };
  for (const Narrow& c : narrow) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(narrowing_note(c.typed, c.stored, c.type), c.note);
  }
  // The bit count for 'L' is the platform's long width, so the expected text is built from
  // sizeof(long).
  EXPECT_EQ(narrowing_note(std::int64_t{1} << 40, std::int64_t{0}, 'L'),
            "1099511627776 stored as 0: the variable holds " + std::to_string(sizeof(long) * 8) +
                " bits");

  // With the flag true, ages below 2 s show "values changing". Older ages show whole seconds
  // rounded down, so 12.7 reads as 12. With the flag false the age is always shown, even 0.5 as 0
  // s.
  EXPECT_EQ(liveness_text(0.0, true), "values changing");
  EXPECT_EQ(liveness_text(1.9, true), "values changing");
  EXPECT_EQ(liveness_text(2.0, true), "no value has changed for 2 s");
  EXPECT_EQ(liveness_text(12.7, true), "no value has changed for 12 s");
  EXPECT_EQ(liveness_text(0.5, false), "no value has changed for 0 s");
}

}  // namespace
}  // namespace varscope
