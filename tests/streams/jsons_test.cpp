#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/streams.hpp"
#include "support/memory_source.hpp"
#include "support/print_value.hpp"
#include "support/temp_tree.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

using test::drain;
using test::kWhole;
using test::Outcome;

constexpr std::size_t kPieces[] = {1, 2, 3, 5, 8, kWhole};

RecordStream from_bytes(std::string bytes, std::size_t piece = kWhole) {
  return read_jsons_raw(
      std::make_unique<test::MemorySource>(std::move(bytes), piece, nullptr, "mem.jsons"));
}

// Items as "~" for a marker and JSON text for a record, joined by " | ".
std::string shown(const std::vector<Value>& items) {
  std::string out;
  for (const Value& item : items) {
    if (!out.empty()) out += " | ";
    out += item.is_none() ? "~" : to_json(item);
  }
  return out;
}

std::string shown_all(std::string bytes, std::size_t piece = kWhole) {
  Outcome out = drain(from_bytes(std::move(bytes), piece));
  if (out.error) {
    try {
      std::rethrow_exception(out.error);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "failed: " << e.what();
    }
  }
  return shown(out.items);
}

template <class E>
E failure_of(const Outcome& out) {
  if (!out.error) throw std::runtime_error("the stream did not fail");
  try {
    std::rethrow_exception(out.error);
  } catch (const E& e) {
    return e;
  }
}

// ---- lines, cuts and markers ----------------------------------------------------

TEST(ReadJsons, BlankLinesSkippedAndStrayCharactersMarked) {
  const struct {
    std::string bytes;
    std::string items;
  } cases[] = {
      {R"({"t": 1})", R"({"t": 1})"},
      {"", ""},
      {"\n\n \t \n\v\f\n", ""},
      {"\n  \n{\"t\": 1}\n \t \n\n{\"t\": 2}\n\n", R"({"t": 1} | {"t": 2})"},
      // Unicode white space is trimmed too: no-break, ideographic, line separator.
      {"\xC2\xA0{\"t\": 1}\xE3\x80\x80\n\xE2\x80\xA8\n", R"({"t": 1})"},
      // A byte-order mark is no white space: a marker before the first record.
      {"\xEF\xBB\xBF{\"t\": 1}\n{\"t\": 2}\n", R"(~ | {"t": 1} | {"t": 2})"},
      {R"(xx{"t": 1}yy)", R"(~ | {"t": 1} | ~)"},
      {"  data: {\"t\": 1}  \n", R"(~ | {"t": 1})"},
      {"{\"t\": 1},\n{\"t\": 2}", R"({"t": 1} | ~ | {"t": 2})"},
      // Cutting stops at the outer braces; braces inside strings are text.
      {R"(}{"t": "}{", "n": {}}{)", R"(~ | {"t": "}{", "n": {}} | ~)"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(shown_all(c.bytes), c.items);
  }
}

// Each style of line end, with every line end falling on the edge of a read
// (a CR LF split between two reads is one line end): the records come in
// order and the broken last line is reported on its own line number.
TEST(ReadJsons, LineEndsInEveryStyleAndSplitBetweenReads) {
  const struct {
    const char* label;
    std::string bytes;
    std::size_t records, bad_line;
  } cases[] = {
      {"LF", "{\"t\": 1}\n{\"t\": 2}\n\n{\"t\": 3}\n{\"t\": x}\n", 3, 5},
      {"CR LF", "{\"t\": 1}\r\n{\"t\": 2}\r\n\r\n{\"t\": 3}\r\n{\"t\": x}\r\n", 3, 5},
      {"CR", "{\"t\": 1}\r{\"t\": 2}\r\r{\"t\": 3}\r{\"t\": x}\r", 3, 5},
      // CR, then CR LF: two line ends; LF, then CR: two line ends.
      {"mixed", "{\"t\": 1}\r\n{\"t\": 2}\r\r\n{\"t\": 3}\n\r{\"t\": 4}\r\n{\"t\": x}", 4, 7},
      {"CR LF LF", "\r\n\n{\"t\": 1}\r\n\n{\"t\": x}", 1, 5},
      {"leading CR", "\r{\"t\": 1}\r{\"t\": x}", 1, 3},
  };
  for (const auto& c : cases) {
    const std::size_t bad = c.bytes.rfind('x');
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << c.label << ", reads of " << piece);
      const Outcome out = drain(from_bytes(c.bytes, piece));
      ASSERT_EQ(out.items.size(), c.records);
      for (std::size_t i = 0; i < c.records; ++i) EXPECT_EQ(out.items[i].get("t"), Value(i + 1));
      const auto e = failure_of<OrvJsonError>(out);
      EXPECT_EQ(e.line(), c.bad_line);
      EXPECT_EQ(e.column(), 7u);
      EXPECT_EQ(e.offset(), bad);
      EXPECT_THAT(e.what(),
                  HasSubstr(fmt::format("mem.jsons: line {}, column 7 (byte {}): Invalid value",
                                        c.bad_line, bad)));
    }
  }
}

TEST(ReadJsons, LastLineWithoutLineEndAndTrailingCr) {
  for (const std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(shown_all("{\"t\": 1}\r\n{\"t\": 2}", piece), R"({"t": 1} | {"t": 2})");
    EXPECT_EQ(shown_all("{\"t\": 1}\r", piece), R"({"t": 1})");
    EXPECT_EQ(shown_all("{\"t\": 1}\r\r\r\n\r", piece), R"({"t": 1})");
  }
}

// ---- failures -----------------------------------------------------------------------

TEST(ReadJsons, BrokenLineFailsAfterTheItemsBeforeIt) {
  const struct {
    std::string bytes;
    std::string delivered;
    std::size_t line, column;
    std::string message;
  } cases[] = {
      // Cut off mid-write.
      {"{\"t\": 1}\n{\"t\": 1, \"v\": 2\n{\"t\": 3}\n", R"({"t": 1})", 2, 16,
       "Missing a comma or '}' after an object member"},
      {"{\"t\": 1}{\"t\": 2}\n{\"t\": 3}\n", "", 1, 9, "root must not be followed by other values"},
      {"{\"t\": 1}\n{\"t\": 2}\0{\"t\": 3}\n"s, R"({"t": 1})", 2, 9,
       "root must not be followed by other values"},
      // Nothing is left after cutting: the front's marker stays delivered.
      {"{\"t\": 1}\n  garbage  \n", R"({"t": 1} | ~)", 2, 3, "no '{' begins a record"},
      {"x{\"t\": 1", "~", 1, 9, "Missing a comma or '}' after an object member"},
      {"{\"t\": {\"a\": 1}} }", "", 1, 17, "root must not be followed by other values"},
      {"{\"t\": nan}", "", 1, 8, "Invalid value"},
      {"{\"t\": Inf}", "", 1, 7, "not a number: 'Inf'"},
      {"{\"t\": -NaN}", "", 1, 7, "not a number: '-NaN'"},
      // A number beyond the double range is rewritten for the reader; a later
      // error keeps its column.
      {"{\"t\": 1e400, \"v\": x}", "", 1, 19, "Invalid value"},
      // A low surrogate alone, also after a pair, after an escaped backslash, in a key.
      {R"({"t": 1, "s": "\udc00"})", "", 1, 16, "low surrogate without a high one"},
      {R"({"s": "\ud83d\ude00\uDC00"})", "", 1, 20, "low surrogate without a high one"},
      {R"({"s": "\\\udfff"})", "", 1, 10, "low surrogate without a high one"},
      {R"({"\udc00": 1})", "", 1, 3, "low surrogate without a high one"},
      {R"({"t": 1, "s": "\ud800"})", "", 1, 16, "surrogate"},
      // A raw control character in a text (the reader calls it an escape).
      {"{\"t\": \"a\tb\"}", "", 1, 9, "Invalid escape character in string"},
      {"{\"t\": 1, \"n\": " + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') +
           "}",
       "", 1, 1015, "nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 60)));
    const Outcome out = drain(from_bytes(c.bytes));
    EXPECT_EQ(shown(out.items), c.delivered);
    const auto e = failure_of<OrvJsonError>(out);
    EXPECT_EQ(e.line(), c.line);
    EXPECT_EQ(e.column(), c.column);
    EXPECT_THAT(e.what(),
                HasSubstr(fmt::format("mem.jsons: line {}, column {}", c.line, c.column)));
    EXPECT_THAT(e.what(), HasSubstr(c.message));
  }
  // One level less is fine.
  const std::string deep =
      "{\"n\": " + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}";
  EXPECT_EQ(drain(from_bytes(deep)).items.size(), 1u);
}

TEST(ReadJsons, BytesThatAreNotUtf8FailNamingLineAndOffset) {
  const struct {
    std::string bytes;
    std::string bad;  // the first bytes at fault
    std::size_t delivered, line;
  } cases[] = {
      {"{\"t\": 1}\n{\"t\": \"a\xFF\"}\n", "\xFF", 1, 2},
      // Past an ASCII run longer than a machine word.
      {"{\"t\": 1, \"name\": \"abcdefghijklmnopqrstuvw\x80\"}", "\x80", 0, 1},
      // In the stray characters that would be cut, and in a line of blanks.
      {"{\"t\": 1}\n\xC3{\"t\": 2}\n", "\xC3{", 1, 2},
      {"{\"t\": 1}\r\n  \xA0  \r\n{\"t\": 2}", "\xA0", 1, 2},
      // Overlong, surrogate, past U+10FFFF, a lead byte never used.
      {"{\"s\": \"\xC0\x80\"}", "\xC0", 0, 1},
      {"{\"s\": \"\xE0\x9F\xBF\"}", "\xE0", 0, 1},
      {"{\"s\": \"\xED\xA0\x80\"}", "\xED", 0, 1},
      {"{\"s\": \"\xF4\x90\x80\x80\"}", "\xF4", 0, 1},
      {"{\"s\": \"\xF5\x80\x80\x80\"}", "\xF5", 0, 1},
      // A sequence cut short by the line end.
      {"{\"t\": 1}\n{\"t\": 2}\xE2\x82\n{\"t\": 3}", "\xE2\x82\n", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::size_t offset = c.bytes.find(c.bad);
    for (const std::size_t piece : {std::size_t{3}, kWhole}) {
      const Outcome out = drain(from_bytes(c.bytes, piece));
      EXPECT_EQ(out.items.size(), c.delivered);
      const auto e = failure_of<OrvDecodeError>(out);
      EXPECT_EQ(e.offset(), offset);
      EXPECT_THAT(e.what(),
                  HasSubstr(fmt::format("mem.jsons: line {}: byte 0x{:02X} at offset {}", c.line,
                                        static_cast<unsigned char>(c.bad[0]), offset)));
    }
  }
}

// ---- values -------------------------------------------------------------------------

// A line as read the careful way: a NaN member, which only the careful parser
// takes, is added at the end and taken off the record again.
std::string shown_careful(std::string line) {
  line.insert(line.size() - 1, ", \"~\": NaN");
  Outcome out = drain(from_bytes(line));
  if (out.error) return "failed";
  for (Value& item : out.items)
    if (item.is_record()) {
      EXPECT_TRUE(item.as_record().erase("~"));
    }
  return shown(out.items);
}

// Each line reads as the project's JSON reader reads it, and as written here,
// whether the fast parser takes it or the careful one.
TEST(ReadJsons, ValuesReadAsTheJsonReaderReadsThem) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {R"({"t": 1.5, "b": true, "f": false, "n": null, "s": "text", "l": [1, [2, {}], []]})",
       R"({"t": 1.5, "b": true, "f": false, "n": null, "s": "text", "l": [1, [2, {}], []]})"},
      {R"({"x": NaN, "y": Infinity, "z": -Infinity})",
       R"({"x": NaN, "y": Infinity, "z": -Infinity})"},
      // Reals that need all 17 digits, the extremes, a negative zero.
      {R"({"a": 0.30000000000000004, "b": 2.2250738585072011e-308, "c": 1.7976931348623157e308})",
       R"({"a": 0.30000000000000004, "b": 2.225073858507201e-308, "c": 1.7976931348623157e+308})"},
      {R"({"a": 4.9406564584124654e-324, "b": -0.0, "c": 1e-05, "d": 0.0001, "e": 1.5e+16})",
       R"({"a": 5e-324, "b": -0.0, "c": 1e-05, "d": 0.0001, "e": 1.5e+16})"},
      {R"({"a": 1, "b": 1.0, "c": 1e2, "d": -0, "e": 0e+71, "f": 1e-400})",
       R"({"a": 1, "b": 1.0, "c": 100.0, "d": 0, "e": 0.0, "f": 0.0})"},
      // Beyond the double range: the infinities; a zero stays a zero.
      {R"({"a": 1e400, "b": -1e400, "c": 0e400, "d": -0E+999, "e": 2})",
       R"({"a": Infinity, "b": -Infinity, "c": 0.0, "d": -0.0, "e": 2})"},
      // Integers: 64 bits stay integers, beyond that the nearest real.
      {R"({"a": 9223372036854775807, "b": -9223372036854775808, "c": 9223372036854775808})",
       R"({"a": 9223372036854775807, "b": -9223372036854775808, "c": 9.223372036854776e+18})"},
      {R"({"a": -9223372036854775809, "b": 18446744073709551616})",
       R"({"a": -9.223372036854776e+18, "b": 1.8446744073709552e+19})"},
      {R"({"a": 18446744073709551615, "b": 123456789012345678901234567890, "c": 0e5, "d": -0.0e-400})",
       R"({"a": 1.8446744073709552e+19, "b": 1.2345678901234568e+29, "c": 0.0, "d": -0.0})"},
      // Astral-plane characters, escaped and raw; escapes of every kind.
      {R"({"e": "\ud83d\ude00", "r": ")"
       "\xF0\x9F\x98\x80\", \"c\": \"Z\xC3\xA1\xE2\x82\xAC\"}",
       R"({"e": "\ud83d\ude00", "r": "\ud83d\ude00", "c": "Z\u00e1\u20ac"})"},
      {R"({"s": "\"\\\/\b\f\n\r\t\u0000\u00e9", "\u010dk": 1})",
       R"({"s": "\"\\/\b\f\n\r\t\u0000\u00e9", "\u010dk": 1})"},
      // An escaped backslash before "udc00" is no escape of a surrogate.
      {R"({"s": "\\udc00", "p": "\uD83D\uDE00"})", R"({"s": "\\udc00", "p": "\ud83d\ude00"})"},
      {R"({"long key beyond the short-string size": "and a text longer than that too"})",
       R"({"long key beyond the short-string size": "and a text longer than that too"})"},
  };
  std::string all;
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shown_all(c.line), c.expected);
    EXPECT_EQ(shown_careful(c.line), c.expected);
    EXPECT_EQ(to_json(parse_json(c.line)), c.expected);
    all += c.line + "\n";
    expected += (expected.empty() ? "" : " | ") + c.expected;
  }
  // The same lines one after another: nothing carries over from line to line.
  EXPECT_EQ(shown_all(all), expected);
  const Value exact = drain(from_bytes(cases[2].line)).items.at(0);
  EXPECT_EQ(exact.get("a").as_real(), 0.30000000000000004);
  EXPECT_TRUE(std::signbit(drain(from_bytes(cases[3].line)).items.at(0).get("b").as_real()));
}

// A repeated key keeps its first place and its last value, whether the line
// follows a record of the same keys or not, nested or past the hash index.
TEST(ReadJsons, RepeatedKeysKeepFirstPlaceAndLastValue) {
  std::string many_line = "{";
  std::string many_expected = "{";
  for (int i = 0; i < 40; ++i) {
    many_line += fmt::format("\"k{}\": {}, ", i, i);
    many_expected += fmt::format("{}\"k{}\": {}", i ? ", " : "", i, i == 3 ? 100 : i);
  }
  many_line += "\"k3\": 100}";
  many_expected += "}";

  const std::string lines =
      "{\"a\": 1, \"b\": 2, \"c\": 3}\n"
      "{\"a\": 1, \"b\": 2, \"a\": 9, \"c\": 3}\n"  // same keys as the last line, then a repeat
      "{\"a\": 1, \"b\": 2, \"c\": 3, \"b\": 8}\n"  // the repeat after all of them
      "{\"b\": 1, \"b\": 2, \"c\": 3}\n"            // off the last keys, then back on
      "{\"b\": 1, \"a\": 2, \"b\": 3}\n"            // other order
      "{\"b\": 1, \"a\": 2}\n"                      // prefix of the last line's keys
      "{\"b\": 1, \"a\": 2, \"c\": 3, \"a\": 4}\n"
      "{\"t\": 1, \"n\": {\"x\": 1, \"y\": 2, \"x\": [3]}}\n"
      // The same, read by the careful parser (for the NaN).
      "{\"a\": 1, \"b\": 2, \"c\": 3}\n"
      "{\"a\": NaN, \"b\": 2, \"a\": 9, \"c\": 3}\n"
      "{\"a\": 1, \"b\": 2, \"c\": 3, \"b\": NaN}\n"
      "{\"t\": NaN, \"n\": {\"x\": 1, \"y\": 2, \"x\": [3]}}\n" +
      many_line + "\n" + many_line + "\n";
  const std::string expected =
      R"({"a": 9, "b": 2, "c": 3} | {"a": 1, "b": 8, "c": 3} | {"b": 2, "c": 3} | {"b": 3, "a": 2} | )"
      R"({"b": 1, "a": 2} | {"b": 1, "a": 4, "c": 3} | {"t": 1, "n": {"x": [3], "y": 2}} | )"
      R"({"a": 1, "b": 2, "c": 3} | {"a": 9, "b": 2, "c": 3} | {"a": 1, "b": NaN, "c": 3} | )"
      R"({"t": NaN, "n": {"x": [3], "y": 2}} | )";
  EXPECT_EQ(shown_all(lines),
            R"({"a": 1, "b": 2, "c": 3} | )" + expected + many_expected + " | " + many_expected);
}

// The last record's keys save the search for a repeat only where a key is
// the same as the last record's at that place: keys that differ in one byte
// (at the start, the middle or the end; short and long) are told apart.
TEST(ReadJsons, RepeatedKeysAmongKeysThatDifferInOneByte) {
  const std::pair<std::string, std::string> pairs[] = {
      {"a", "b"},
      {"k1", "k2"},
      {"key_1", "key_2"},
      {"a_key", "b_key"},
      {"1key", "2key"},
      {"IORSH_DI_017", "IORSH_DI_018"},
      {"IORSH_DI_017", "JORSH_DI_017"},
      {"IORSH_AI_0123", "IORSH_AI_0223"},
      {"a_rather_long_signal_name_1", "a_rather_long_signal_name_2"},
      {"a_rather_long_signal_name_1", "a_rather_long_xignal_name_1"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " " + b);
    const std::string lines =
        fmt::format("{{\"{0}\": 1, \"{1}\": 2}}\n{{\"{1}\": 3, \"{1}\": 4}}\n", a, b);
    EXPECT_EQ(shown_all(lines), fmt::format(R"({{"{0}": 1, "{1}": 2}} | {{"{1}": 4}})", a, b));
  }
}

// Records written by the project's writer read back unchanged: every kind,
// random reals to the last bit, texts with any character.
TEST(ReadJsons, ReadsBackWhatTheWriterWrites) {
  std::mt19937_64 rng(7);
  const auto random_real = [&] {
    double d;
    do {
      const std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
    } while (!std::isfinite(d));
    return d;
  };
  const auto random_text = [&] {
    static const char32_t pool[] = {U'a',      U'Z',          U' ',     U'"',      U'\\',
                                    U'\n',     U'\x01',       U'\x7f',  U'\u00e1', U'\u010d',
                                    U'\u20ac', U'\U0001F600', U'\u3000'};
    std::string s;
    for (std::size_t n = rng() % 24; n > 0; --n) append_utf8(s, pool[rng() % std::size(pool)]);
    return s;
  };
  std::vector<std::string> written;
  std::string bytes;
  for (int r = 0; r < 300; ++r) {
    Record rec;
    rec.set("t", 1.7e9 + r * 0.25);
    for (int m = 0; m < 30; ++m) {
      const std::string key = fmt::format("{}_{}", m % 3 ? "sig" : "value", m);
      switch ((r + m) % 8) {
        case 0:
          rec.set(key, static_cast<std::int64_t>(rng()));
          break;
        case 1:
          rec.set(key, random_real());
          break;
        case 2:
          rec.set(key, random_text());
          break;
        case 3:
          rec.set(key, rng() % 2 == 0);
          break;
        case 4:
          rec.set(key, nullptr);
          break;
        // Non-finite reals only in even records: the odd ones are read by the
        // fast parser, the even ones by the careful one.
        case 5:
          rec.set(key, r % 2 ? random_real() : std::numeric_limits<double>::quiet_NaN());
          break;
        case 6:
          rec.set(key, List{random_real(), r % 2 ? 0.0 : -std::numeric_limits<double>::infinity()});
          break;
        default:
          rec.set(key, Record{{"x", static_cast<int>(rng() % 1000)}, {"y", random_text()}});
          break;
      }
    }
    written.push_back(to_json(Value(rec)));
    bytes += written.back();
    bytes += r % 5 ? "\n" : "\r\n";
  }
  const Outcome out = drain(from_bytes(bytes, 4093));
  ASSERT_FALSE(out.error);
  ASSERT_EQ(out.items.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(to_json(out.items[i]), written[i]);
}

// Lines longer than the reader's buffer, and line ends on its edges: a file
// of a few MB read in the reader's own chunks.
TEST(ReadJsons, LinesLongerThanTheBufferAndEndsOnItsEdges) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;  // the reader's read size
  std::string bytes;
  std::vector<std::string> texts;
  const auto add = [&](std::size_t text_size, const char* end) {
    texts.push_back(std::string(text_size, static_cast<char>('a' + texts.size() % 26)));
    bytes +=
        R"({"t": )" + std::to_string(texts.size()) + R"(, "s": ")" + texts.back() + "\"}" + end;
  };
  // The first line's CR LF straddles the first chunk's edge; then a CR alone
  // ends exactly on the next chunk edge of a reader that reads whole chunks.
  add(kChunk - 18, "\r\n");
  add(kChunk - 19, "\r");
  add(3 * kChunk, "\n");  // longer than the buffer
  for (int i = 0; i < 2000; ++i) add(static_cast<std::size_t>(i) * 7 % 900, i % 2 ? "\r\n" : "\n");
  bytes += "{\"t\": x}\n";
  ASSERT_EQ(bytes.substr(kChunk - 1, 2), "\r\n");
  ASSERT_EQ(bytes.substr(2 * kChunk - 1, 2), "\r{");
  for (const std::size_t piece : {kChunk, kChunk - 1, std::size_t{4096} + 3}) {
    SCOPED_TRACE(piece);
    const Outcome out = drain(from_bytes(bytes, piece));
    ASSERT_EQ(out.items.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(out.items[i].get("t"), Value(i + 1));
      EXPECT_EQ(out.items[i].get("s").as_text(), texts[i]) << i;
    }
    const auto e = failure_of<OrvJsonError>(out);
    EXPECT_EQ(e.line(), texts.size() + 1);
    EXPECT_EQ(e.offset(), bytes.rfind('x'));
  }
}

// ---- limits -----------------------------------------------------------------------------

// A line longer than the limit fails at its start, naming it, whether its end
// comes later or never; the records before it are delivered, lines up to the
// limit read as usual, and the line ends do not count.
TEST(ReadJsons, LineLongerThanTheLimitFailsNamingIt) {
  constexpr std::size_t kLimit = 24;
  const std::string fits = R"({"t": 1, "s": "abcdefg"})";
  const std::string over = R"({"t": 2, "s": "abcdefgh"})";
  ASSERT_EQ(fits.size(), kLimit);
  const struct {
    std::string bytes;
    std::size_t delivered;
    std::size_t bad_line;  // 0: no failure
    std::size_t bad_offset;
  } cases[] = {
      {fits + "\r\n" + fits + "\r" + fits, 3, 0, 0},
      {fits + "\n" + over + "\n" + fits + "\n", 1, 2, 25},
      {fits + "\r\n\r\n" + over, 1, 3, 28},  // the last line, without a line end
      {"\n" + std::string(kLimit + 1, ' ') + "\n" + fits, 0, 2, 1},  // blanks count
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.bytes) << ", reads of " << piece);
      const Outcome out = drain(read_jsons_raw(
          std::make_unique<test::MemorySource>(c.bytes, piece, nullptr, "mem.jsons"), kLimit));
      EXPECT_EQ(out.items.size(), c.delivered);
      if (c.bad_line == 0) {
        EXPECT_FALSE(out.error);
        continue;
      }
      const auto e = failure_of<OrvDecodeError>(out);
      EXPECT_EQ(e.offset(), c.bad_offset);
      EXPECT_THAT(e.what(), HasSubstr(fmt::format("mem.jsons: line {} (byte {}): longer than 24 "
                                                  "bytes",
                                                  c.bad_line, c.bad_offset)));
    }
  }

  // A line that never ends is read no further than the limit and the byte
  // that would end it, plain or from a decompressor.
  for (const std::size_t piece : {std::size_t{7}, kWhole}) {
    auto handed = std::make_shared<std::atomic<std::size_t>>(0);
    const Outcome out =
        drain(read_jsons_raw(std::make_unique<test::EndlessSource>(fits + "\n{\"t\": 3, \"s\": \"",
                                                                   'x', handed, "mem.jsons", piece),
                             1000));
    EXPECT_EQ(out.items.size(), 1u);
    EXPECT_THAT(failure_of<OrvDecodeError>(out).what(),
                HasSubstr("mem.jsons: line 2 (byte 25): longer than 1000 bytes"));
    EXPECT_LE(*handed, 25u + 1000u + 1u);
  }
}

// Without a limit of its own the reader stops at 64 MiB: a link to /dev/zero
// fails at once instead of taking all memory.
TEST(ReadJsons, DefaultLimitStopsAnEndlessLine) {
  EXPECT_EQ(kMaxRecordBytes, std::size_t{64} << 20);
  auto handed = std::make_shared<std::atomic<std::size_t>>(0);
  const Outcome out =
      drain(read_jsons_raw(std::make_unique<test::EndlessSource>("", '\0', handed, "zero.jsons")));
  EXPECT_TRUE(out.items.empty());
  EXPECT_THAT(failure_of<OrvDecodeError>(out).what(),
              HasSubstr("zero.jsons: line 1 (byte 0): longer than 64 MiB"));
  EXPECT_LE(*handed, kMaxRecordBytes + 1);
}

// A record may hold 1048576 values, nested ones counted; one more fails the
// line, however few bytes each takes.
TEST(ReadJsons, RecordOfMoreValuesThanTheLimitFails) {
  const auto line = [](std::size_t zeros) {
    std::string s = "{\"t\": 1, \"a\": [0";
    for (std::size_t i = 1; i < zeros; ++i) s += ",0";
    return s + "]}\n";
  };
  // "t", "a" and the elements of "a".
  const Outcome most = drain(from_bytes(line(kMaxRecordValues - 2) + "{\"t\": 2}\n"));
  ASSERT_FALSE(most.error);
  ASSERT_EQ(most.items.size(), 2u);
  EXPECT_EQ(most.items[0].get("a").as_list().size(), kMaxRecordValues - 2);

  const Outcome over = drain(from_bytes("{\"t\": 0}\n" + line(kMaxRecordValues - 1)));
  EXPECT_EQ(over.items.size(), 1u);
  const auto e = failure_of<OrvJsonError>(over);
  EXPECT_EQ(e.line(), 2u);
  EXPECT_THAT(e.what(), HasSubstr("mem.jsons: line 2, column"));
  EXPECT_THAT(e.what(), HasSubstr("a record of more than 1048576 values"));
}

// ---- files and streams -----------------------------------------------------------------

std::size_t open_fds() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The file is opened at the first item, not before, and closed at the end, on
// a failure, and when the consumer drops the stream.
TEST(ReadJsonsFile, OpenedAtFirstItemAndClosedAfter) {
#ifdef _WIN32
  GTEST_SKIP() << "counts open files in /proc/self/fd (Linux only)";
#endif
  test::TempTree tree;
  const fs::path fn = tree.root() / "signals1.jsons";
  const std::size_t fds = open_fds();

  RecordStream stream = read_jsons(fn);  // the file does not exist yet
  test::TempTree::write(fn, "{\"t\": 1}\n{\"t\": 2}\n");
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(stream.next(), Value(Record{{"t", 1}}));
  EXPECT_EQ(open_fds(), fds + 1);
  EXPECT_EQ(stream.next(), Value(Record{{"t", 2}}));
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(open_fds(), fds);

  // Closed as soon as its last byte is read, even when items are still to
  // come: here the last line, which has no line end, and the marker after it.
  test::TempTree::write(fn, "{\"t\": 1}\n{\"t\": 2}, ");
  stream = read_jsons(fn);
  EXPECT_EQ(stream.next(), Value(Record{{"t", 1}}));
  EXPECT_EQ(stream.next(), Value(Record{{"t", 2}}));
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(stream.next(), Value());
  EXPECT_EQ(stream.next(), std::nullopt);

  // Dropped after the first item of a file bigger than one read.
  std::string big;
  while (big.size() < 4 * (std::size_t{1} << 20))
    big += "{\"t\": 1, \"s\": \"" + std::string(200, 's') + "\"}\n";
  test::TempTree::write(fn, big);
  {
    RecordStream partial = read_jsons(fn);
    ASSERT_TRUE(partial.next());
    EXPECT_EQ(open_fds(), fds + 1);
  }
  EXPECT_EQ(open_fds(), fds);

  // Failed.
  test::TempTree::write(fn, "{\"t\": 1}\n{\"t\": \n" + big);
  {
    const Outcome out = drain(read_jsons(fn));
    EXPECT_EQ(out.items.size(), 1u);
    const auto e = failure_of<OrvJsonError>(out);
    EXPECT_THAT(e.what(), HasSubstr(fn.string() + ": line 2, column 6"));
    EXPECT_EQ(open_fds(), fds);
  }
}

TEST(ReadJsonsFile, MissingFileFailsAtTheFirstItem) {
  test::TempTree tree;
  RecordStream stream = read_jsons(tree.root() / "missing.jsons");
  EXPECT_THROW(stream.next(), OrvFileError);
  EXPECT_TRUE(stream.done());
}

// The compressed file and an open stream read as the plain file does.
TEST(ReadJsonsFile, XzCompressedAndIstream) {
  const std::string text = "{\"t\": 1}\n\xEF\xBB\xBF{\"t\": 2.5, \"s\": \"\xC5\xA1\"}yy\r\n";
  const std::string expected = R"({"t": 1} | ~ | {"t": 2.5, "s": "\u0161"} | ~)";
  // xz -z of the text above.
  static const unsigned char kXz[] = {
      0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46, 0x02, 0x00,
      0x21, 0x01, 0x16, 0x00, 0x00, 0x00, 0x74, 0x2f, 0xe5, 0xa3, 0x01, 0x00, 0x24, 0x7b,
      0x22, 0x74, 0x22, 0x3a, 0x20, 0x31, 0x7d, 0x0a, 0xef, 0xbb, 0xbf, 0x7b, 0x22, 0x74,
      0x22, 0x3a, 0x20, 0x32, 0x2e, 0x35, 0x2c, 0x20, 0x22, 0x73, 0x22, 0x3a, 0x20, 0x22,
      0xc5, 0xa1, 0x22, 0x7d, 0x79, 0x79, 0x0d, 0x0a, 0x00, 0x00, 0x00, 0x00, 0xa3, 0xbe,
      0x08, 0xed, 0x37, 0xaf, 0xf1, 0x43, 0x00, 0x01, 0x3d, 0x25, 0xd2, 0x29, 0x6a, 0x01,
      0x1f, 0xb6, 0xf3, 0x7d, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x59, 0x5a};
  test::TempTree tree;
  const fs::path plain = tree.root() / "signals.jsons";
  const fs::path packed = tree.root() / "signals.jsons.xz";
  test::TempTree::write(plain, text);
  test::TempTree::write(packed, std::string(reinterpret_cast<const char*>(kXz), sizeof kXz));

  EXPECT_EQ(shown(drain(read_jsons(plain)).items), expected);
  EXPECT_EQ(shown(drain(read_jsons_xz(packed)).items), expected);
  std::istringstream in(text);
  EXPECT_EQ(shown(drain(read_jsons_raw(in)).items), expected);

  // A plain file is no xz stream.
  EXPECT_THROW(collect(read_jsons_xz(plain)), OrvDecodeError);
}

}  // namespace
}  // namespace orv
