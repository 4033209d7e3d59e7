/*
 * Tests the JSON reader by parsing text with parse_json, and with parse_hjson for numbers, then
 * writing the result back with to_json, so each expected string is in the writer's own form. Error
 * cases check that OrvJsonError carries the source name, line, column, byte offset and message,
 * and one test checks the depth bound kMaxJsonDepth. A round-trip test feeds to_json output back
 * to the reader, and the plain JSON files of the Hjson suite must read the same. The last two
 * tests call ValueBuilder's event methods by hand to check repeated keys, key order across
 * records, the value limit and surrogate refusal.
 */
#include "orvlib/core/json_read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "orvlib/core/fileio.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/value_builder.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

struct Case {
  std::string json;
  std::string expected;  // the project's JSON text of the value read
};

// A thrown OrvError is reported as a failure of that one case instead of ending the test, so the
// later cases still run, and SCOPED_TRACE tags each failure with its input text.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      EXPECT_EQ(to_json(parse_json(c.json)), c.expected);
    } catch (const OrvError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(JsonRead, ValuesAndKinds) {
  check_cases({
      {"null", "null"},
      {" true ", "true"},
      {"false", "false"},
      {"\"text\"", "\"text\""},
      {"[1, -1, 0, -0, 1.0, -0.0, 1e2, 1E-2, 2.5e+3]",
       "[1, -1, 0, 0, 1.0, -0.0, 100.0, 0.01, 2500.0]"},
      {"[9223372036854775807, -9223372036854775808, 4294967295, -2147483649]",
       "[9223372036854775807, -9223372036854775808, 4294967295, -2147483649]"},
      // Past 64 bits an integer becomes the nearest real.
      {"[9223372036854775808, 18446744073709551615, 18446744073709551616, -9223372036854775809]",
       "[9.223372036854776e+18, 1.8446744073709552e+19, 1.8446744073709552e+19, "
       "-9.223372036854776e+18]"},
      {"[NaN, Infinity, -Infinity]", "[NaN, Infinity, -Infinity]"},
      {"[0e+71, 0.0e-5, 1e-400, -1e-400, 0.1e309]", "[0.0, 0.0, 0.0, -0.0, 1e+308]"},
      {R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "\u0000"])",
       R"(["\"\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "\u0000"])"},
      {"\"caf\xC3\xA9\"", "\"caf\\u00e9\""},
      {"{\"b\": [], \"a\": {}, \"c\": [{\"d\": null}]}",
       R"({"b": [], "a": {}, "c": [{"d": null}]})"},
      {"{}", "{}"},
      {"[]", "[]"},
  });
}

// Members keep the order in which each key first appears. A repeated key keeps its first place but
// takes the last value whole, so {"y": 2} replaces {"x": 1} and the two are not merged.
TEST(JsonRead, MemberOrderAndRepeatedKeys) {
  check_cases({
      {R"({"z": 1, "a": 2, "m": 3})", R"({"z": 1, "a": 2, "m": 3})"},
      {R"({"a": 1, "b": 2, "a": [3]})", R"({"a": [3], "b": 2})"},
      {R"({"a": {"x": 1}, "a": {"y": 2}})", R"({"a": {"y": 2}})"},
  });
}

// The expected doubles are the compiler's reading of the same literals.
TEST(JsonRead, RealsAreTheNearestDoubleInBothReaders) {
  // Both readers must give exactly the compiler's double, ties included: 9007199254740995 lies
  // halfway between 9007199254740994 and 9007199254740996 and goes to the latter, whose last
  // mantissa bit is even.
  const std::pair<const char*, double> cases[] = {
      {"0.1", 0.1},
      {"0.30000000000000004", 0.30000000000000004},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},  // just below the smallest normal
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"9007199254740993.0", 9007199254740992.0},  // halfway between two doubles: rounds to even
      {"9007199254740995.0", 9007199254740996.0},
      {"123456789012345678901234567890.5", 123456789012345678901234567890.5},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"3.14159265358979323846264338327950288", 3.14159265358979323846264338327950288},
      {"-2.5e-3", -0.0025},
      {"92233720368547758073829419051489548484843823585675828488686",
       92233720368547758073829419051489548484843823585675828488686.0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    for (const Value& v : {parse_json(text), parse_hjson(text)}) {
      ASSERT_TRUE(v.is_real());
      EXPECT_EQ(v.as_real(), expected);
    }
  }
}

// JSON has no bound on numbers; beyond the double range they read as an
// infinity, and a zero stays a zero whatever its exponent. RapidJSON refuses
// these on its own, so the reader rewrites them: the offsets of a later
// error must stay true.
TEST(JsonRead, NumbersBeyondTheDoubleRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string huge = "1" + std::string(400, '0');
  const std::pair<std::string, double> cases[] = {
      {"1e400", kInf},      {"-1e400", -kInf},   {"1.5E+999", kInf},  {"0e400", 0.0},
      {"-0.0e99999", -0.0}, {huge, kInf},        {"-" + huge, -kInf}, {"0.1e310", kInf},
      {"1e-400", 0.0},      {"-2e-99999", -0.0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    // Each text is also read as the second element of a list, so the rewriting of out-of-range
    // numbers is checked in the middle of a document as well as at the root.
    for (const Value& v : {parse_json(text), parse_hjson(text),
                           parse_json("[" + text + ", " + text + "]").as_list()[1]}) {
      ASSERT_TRUE(v.is_real());
      EXPECT_EQ(v.as_real(), expected);
      // A zero of either sign compares equal to 0.0, so only signbit can tell -0.0 from 0.0.
      EXPECT_EQ(std::signbit(v.as_real()), std::signbit(expected));
    }
  }
  // In "[1e400, 2, x]" the x sits at byte 11, counting from 0, and column 12, counting from 1, so
  // rewriting 1e400 must not shift the position reported for this later error.
  try {
    parse_json("[1e400, 2, x]", "big.json");
    ADD_FAILURE() << "accepted";
  } catch (const OrvJsonError& e) {
    EXPECT_EQ(e.offset(), 11u);
    EXPECT_EQ(e.column(), 12u);
  }
}

// The words beside numbers are the three that the writer writes, exactly.
TEST(JsonRead, OnlyNaNInfinityAndMinusInfinityAsWords) {
  const Value v = parse_json("[NaN, Infinity, -Infinity]");
  EXPECT_TRUE(std::isnan(v.as_list()[0].as_real()));
  EXPECT_EQ(v.as_list()[1].as_real(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v.as_list()[2].as_real(), -std::numeric_limits<double>::infinity());
  // Other spellings, a signed NaN and a word followed by more letters are all refused with
  // OrvJsonError.
  for (const char* word : {"[Inf]", "[-Inf]", "[-NaN]", "[nan]", "[infinity]", "[NaNx]"}) {
    SCOPED_TRACE(word);
    EXPECT_THROW(parse_json(word), OrvJsonError);
  }
}

TEST(JsonRead, ErrorsNameSourceLineColumnAndOffset) {
  struct Bad {
    std::string json;
    std::size_t line, column, offset;
    std::string message;
  };
  // Offsets count bytes from 0, while columns count characters from 1. In "[\"\xC4\x8D\", x]" the
  // x is at byte 7 and also at column 7, because the two-byte character counts as a single column.
  // The s literal keeps the NUL and the bytes after it in the input, so the reader sees text past
  // the root.
  const Bad cases[] = {
      {"", 1, 1, 0, "document is empty"},
      {"{\"a\" 1}", 1, 6, 5, "Missing a colon"},
      {"{\n  \"a\": 1,\n  \"b\": tru\n}", 3, 11, 22, "Invalid value"},
      {"[1, 2", 1, 6, 5, "Missing a comma or ']'"},
      {"[1] [2]", 1, 5, 4, "root must not be followed by other values"},
      {"{a: 1}", 1, 2, 1, "Missing a name for object member"},
      {"[01]", 1, 3, 2, "Missing a comma or ']'"},
      {"[1.]", 1, 4, 3, "Miss fraction part in number"},
      {"[\"\\x\"]", 1, 3, 2, "Invalid escape character in string"},
      {"[\"\xC3\xA9\xFF\"]", 1, 4, 4, "Invalid encoding in string"},
      {"[\"\\ud800\"]", 1, 3, 2, "surrogate"},
      {"[\"\\udc00\"]", 1, 10, 9, "low surrogate without a high one"},
      {"[1, 2,]", 1, 7, 6, "Invalid value"},
      {"{\"a\": 1} // c", 1, 10, 9, "root must not be followed by other values"},
      {"[1]\0garbage"s, 1, 4, 3, "root must not be followed by other values"},
      {"[\"\xC4\x8D\", x]", 1, 7, 7, "Invalid value"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      parse_json(c.json, "stream.json");
      ADD_FAILURE() << "accepted";
    } catch (const OrvJsonError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_EQ(e.offset(), c.offset);
      // The message prefix has the form "stream.json: line L, column C (byte O): ", using the
      // source name passed to parse_json.
      EXPECT_THAT(e.what(), HasSubstr(fmt::format("stream.json: line {}, column {} (byte {}): ",
                                                  c.line, c.column, c.offset)));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(JsonRead, NestingIsBounded) {
  // Builds depth empty arrays nested inside each other; for example, depth 2 gives "[[]]".
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Exactly kMaxJsonDepth levels are accepted and one more is refused, with a message that names
  // 1000 as the bound.
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth)));
  try {
    parse_json(nested(kMaxJsonDepth + 1));
    ADD_FAILURE() << "accepted";
  } catch (const OrvJsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr("nested deeper than 1000 levels"));
  }
}

TEST(JsonRead, ReadsBackWhatToJsonWrites) {
  Record big;
  for (int i = 0; i < 100; ++i)
    big.set("k" + std::to_string(99 - i), i % 3 ? Value(i * 0.5) : Value(i));
  // Covers NaN, both infinities, the smallest denormal, the largest double and -0.0. It also has a
  // key with quote, backslash, control and DEL bytes, a non-BMP character that must come back
  // through a surrogate pair, and an empty key.
  const Value values[] = {
      Value(big),
      Value(List{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 0.1,
                 -0.0}),
      Value(Record{{"esc\"\\\n\t\x01\x7F", "\u010D\U0001F600"}, {"", nullptr}, {"b", false}}),
  };
  for (const Value& v : values) {
    const std::string json = to_json(v);
    SCOPED_TRACE(json);
    // Comparing text rather than Values checks that the second write matches the first byte for
    // byte.
    EXPECT_EQ(to_json(parse_json(json)), json);
  }
}

// The JSON cases of the Hjson suite are plain JSON: the reader must agree.
TEST(JsonRead, HjsonSuiteJsonCases) {
  const fs::path suite = ORV_HJSON_SUITE_DIR;
  int passed = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(suite)) {
    const std::string name = entry.path().filename().string();
    // Only names ending in "_test.json", a suffix of 10 characters, are cases; the other files are
    // read only as expected results.
    if (name.size() < 10 || name.substr(name.size() - 10) != "_test.json") continue;
    SCOPED_TRACE(name);
    const std::string text = read_file_bytes(entry.path()).value();
    // rfind with position 0 tests whether the name begins with "fail"; such files must be refused,
    // and every other case is compared with its "<stem>_result.json".
    if (name.rfind("fail", 0) == 0) {
      EXPECT_THROW(parse_json(text, name), OrvJsonError);
      ++refused;
    } else {
      const std::string result = name.substr(0, name.size() - 10) + "_result.json";
      const std::string expected = read_file_bytes(suite / result).value();
      EXPECT_EQ(to_json(parse_json(text, name)), to_json(parse_json(expected, result)));
      ++passed;
    }
  }
  // The fixed counts also fail when the suite directory yields fewer or no cases, which the loop
  // alone would pass silently.
  EXPECT_EQ(passed, 5);
  EXPECT_EQ(refused, 26);
}

// The builder fed as a parser other than the readers' would feed it: numbers
// as values, keys in a buffer that the parser reuses, a limit on values.
TEST(ValueBuilder, EventsOfAnyParserFollowTheReadersRules) {
  ValueBuilder b({.max_values = 7});  // as many as the first document holds
  // Every key is written into this one buffer, and each call overwrites it, so the builder must
  // keep its own key bytes or "b" would turn into "a".
  char buffer[2] = "a";
  const auto key = [&](char c) {
    buffer[0] = c;
    return b.Key(buffer, 1, true);
  };
  ASSERT_TRUE(b.StartObject());
  ASSERT_TRUE(key('a') && b.Int(-1));
  ASSERT_TRUE(key('b') && b.StartArray());
  // 4000000000 fits int64 and stays an integer, but 2^63 does not, so it becomes the real
  // 9223372036854775808.0, as the readers do with integers beyond 64 bits.
  ASSERT_TRUE(b.Uint(4000000000u) && b.Int64(std::numeric_limits<std::int64_t>::min()));
  ASSERT_TRUE(b.Uint64(std::uint64_t{1} << 63) && b.Double(0.5));
  ASSERT_TRUE(b.EndArray(4));
  ASSERT_TRUE(key('a') && b.Bool(true));  // a repeated key: first place, last value
  ASSERT_TRUE(b.EndObject(3));
  EXPECT_EQ(b.take_root(),
            Value(Record{{"a", Value(true)},
                         {"b", Value(List{Value(std::int64_t{4000000000}),
                                          Value(std::numeric_limits<std::int64_t>::min()),
                                          Value(9223372036854775808.0), Value(0.5)})}}));

  // reset readies the builder for a new document. Once a call returns false, refusal() gives the
  // reason; here the eighth Null past the limit of 7 is the one refused.
  b.reset();
  ASSERT_TRUE(b.StartArray());
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(b.Null());
  EXPECT_FALSE(b.Null());
  EXPECT_EQ(b.refusal(), "a record of more than 7 values");
  b.reset();
  ASSERT_TRUE(b.String("\xed\x9f\xbf", 3, true));  // U+D7FF; a surrogate's bytes are refused
  EXPECT_FALSE(b.String("\xed\xb0\x80", 3, true));
  EXPECT_EQ(b.refusal(), "\\u escape of a low surrogate without a high one");
}

// A key order carried from one record to the next still finds a repeated key
// whether or not the keys come in the order of the last record.
TEST(ValueBuilder, KeyOrderCarriesOverRecords) {
  KeyOrder order;
  // The KeyOrder lives outside the builder, so it outlives each reset and carries key positions
  // from one record to the next.
  ValueBuilder b({.key_order = &order, .refuse_lone_low_surrogates = false});
  const auto record = [&](std::initializer_list<std::pair<const char*, int>> members) {
    b.reset();
    EXPECT_TRUE(b.StartObject());
    for (const auto& [k, v] : members)
      EXPECT_TRUE(b.Key(k, static_cast<unsigned>(std::strlen(k)), false) && b.Int(v));
    EXPECT_TRUE(b.EndObject(static_cast<unsigned>(members.size())));
    return to_json(b.take_root());
  };
  EXPECT_EQ(record({{"t", 1}, {"x", 2}, {"t", 3}}), "{\"t\": 3, \"x\": 2}");
  EXPECT_EQ(record({{"t", 4}, {"x", 5}, {"x", 6}}), "{\"t\": 4, \"x\": 6}");
  // The previous record put t first, but this one begins with x; the repeated x is still found and
  // keeps its first place, so the result is x: 9 then t: 8.
  EXPECT_EQ(record({{"x", 7}, {"t", 8}, {"x", 9}}), "{\"x\": 9, \"t\": 8}");
  // A key that no earlier record had, here y, is added at the end.
  EXPECT_EQ(record({{"x", 1}, {"t", 2}, {"y", 3}}), "{\"x\": 1, \"t\": 2, \"y\": 3}");
}

}  // namespace
}  // namespace orv
