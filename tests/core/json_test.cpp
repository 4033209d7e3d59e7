#include "orvlib/core/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "orvlib/core/text.hpp"

namespace orv {
namespace {

using namespace std::string_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Reals always show a point or an exponent, so they read back as reals: 2.0 not 2. Exponents carry
// a sign and at least two digits, as in 1e-05 and 1e+16.
TEST(Json, Scalars) {
  const std::pair<Value, const char*> cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0), "0"},
      {Value(-42), "-42"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(2.0), "2.0"},
      {Value(-0.0), "-0.0"},
      {Value(2.5), "2.5"},
      {Value(1e-05), "1e-05"},
      {Value(1e16), "1e+16"},
      {Value(0.1), "0.1"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value(kInf), "Infinity"},
      {Value(-kInf), "-Infinity"},
      {Value(""), "\"\""},
      {Value("plain / text"), "\"plain / text\""},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(to_json(v), expected);
}

TEST(Json, Containers) {
  const std::pair<Value, const char*> cases[] = {
      {Value(List{}), "[]"},
      {Value(Record{}), "{}"},
      {Value(List{1, 2.5, nullptr, true}), "[1, 2.5, null, true]"},
      {Value(List{List{}, Record{}, List{List{1}}}), "[[], {}, [[1]]]"},
      {Value(Record{{"a", List{1, 2.5, nullptr, true}}, {"b", "\u010D\"x\""}}),
       "{\"a\": [1, 2.5, null, true], \"b\": \"\\u010d\\\"x\\\"\"}"},
      {Value(Record{{"z", 1}, {"a", 2}, {"m", Record{{"k\n", false}}}}),
       "{\"z\": 1, \"a\": 2, \"m\": {\"k\\n\": false}}"},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(to_json(v), expected);
}

// Setting an existing key keeps its slot, while erasing and setting again moves it to the end,
// giving second, third, first.
TEST(Json, MembersFollowRecordOrder) {
  Record r;
  r.set("second", 2);
  r.set("first", 1);
  r.set("third", 3);
  r.set("second", 22);  // stays in place
  r.erase("first");
  r.set("first", 11);  // back at the end
  EXPECT_EQ(to_json(Value(r)), "{\"second\": 22, \"third\": 3, \"first\": 11}");
}

TEST(JsonString, ShortEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\r", "\\r"},
      {"\t", "\\t"},  {"\b", "\\b"},  {"\f", "\\f"}, {"/", "/"},
  };
  for (const auto& [in, escaped] : cases) {
    std::string out;
    append_json_string(out, in);
    EXPECT_EQ(out, "\"" + escaped + "\"");
  }
}

TEST(JsonString, EveryControlCharacter) {
  for (int c = 0; c < 0x20; ++c) {
    std::string out;
    append_json_string(out, std::string(1, static_cast<char>(c)));
    std::string expected;
    switch (c) {
      case '\n':
        expected = "\\n";
        break;
      case '\r':
        expected = "\\r";
        break;
      case '\t':
        expected = "\\t";
        break;
      case '\b':
        expected = "\\b";
        break;
      case '\f':
        expected = "\\f";
        break;
      default:
        expected = fmt::format("\\u{:04x}", c);
    }
    EXPECT_EQ(out, "\"" + expected + "\"") << "character " << c;
  }
}

TEST(JsonString, NonAsciiAsLowerCaseEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x7F", "\\u007f"},
      {"\u0080", "\\u0080"},
      {"\u00A0", "\\u00a0"},
      {"\u010D", "\\u010d"},
      {"\u20AC", "\\u20ac"},
      {"\uFFFD", "\\ufffd"},
      {"\uFFFF", "\\uffff"},
      {"\U00010000", "\\ud800\\udc00"},
      {"\U0001F600", "\\ud83d\\ude00"},
      {"\U0010FFFF", "\\udbff\\udfff"},
      {"a\u010Db\U0001F600c", "a\\u010db\\ud83d\\ude00c"},
  };
  for (const auto& [in, escaped] : cases) {
    std::string out;
    append_json_string(out, in);
    EXPECT_EQ(out, "\"" + escaped + "\"");
  }
}

TEST(JsonString, OutputIsAsciiWithoutRawControls) {
  std::string all;
  // Steps by 7 from 1 to below 0x3000, which stays under the surrogate range. Each output byte
  // must be printable ASCII, 0x20 to 0x7E.
  for (char32_t c = 1; c < 0x3000; c += 7) append_utf8(all, c);
  const std::string out = to_json(Value(all));
  for (const char ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    ASSERT_TRUE(b >= 0x20 && b < 0x7F) << "byte " << int(b);
  }
}

TEST(JsonString, InvalidUtf8NamesTheOffset) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"ab\xE8", 2},          // a Windows-1250 byte that was never decoded
      {"\xC0\x80", 0},        // overlong
      {"ok\xED\xA0\x80", 2},  // surrogate
      {"\xF4\x90\x80\x80", 0}, {"\u010D\x80", 2},
  };
  for (const auto& [in, offset] : cases) {
    try {
      to_json(Value(List{"fine", in}));
      ADD_FAILURE() << "no error at " << offset;
    } catch (const OrvEncodeError& e) {
      EXPECT_EQ(e.offset(), offset);
      EXPECT_NE(std::string(e.what()).find("offset " + std::to_string(offset)), std::string::npos)
          << e.what();
    }
  }
  Record bad_key;
  // A key with invalid UTF-8 is refused just as a string value is.
  bad_key.set("k\xFF", 1);
  EXPECT_THROW(to_json(Value(bad_key)), OrvEncodeError);
}

TEST(Json, AppendAddsToExistingText) {
  std::string out = "value=";
  // The JSON text is added after what out already holds, which is left unchanged.
  append_json(out, Value(List{1, "x"}));
  EXPECT_EQ(out, "value=[1, \"x\"]");
}

}  // namespace
}  // namespace orv
