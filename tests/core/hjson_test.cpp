/*
 * Tests the Hjson reader and writer by what they give back and by how they refuse input. The
 * format's own suite is found through its testlist.txt: valid cases are compared with their
 * _result.json, read by the JSON reader, through difference(), and fail cases must throw
 * OrvHjsonError. Rule-by-rule tables go through check_cases, which compares the project's JSON
 * text of the parsed value, so an integer and a real never pass for each other. Error tables check
 * line, column, byte offset and message. A temporary-folder fixture covers whole-file reading and
 * encodings, and the last tests write values with to_hjson and read them back.
 */
#include "orvlib/core/hjson.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// Where two values differ, kinds included (Value's == takes 1 and 1.0 for
// equal); empty when they are the same. Reals compare exactly unless
// `real_digits` asks for that many significant digits only.
std::string difference(const Value& a, const Value& b, int real_digits = 0,
                       const std::string& path = "$") {
  // Kinds are checked first because Value's == takes 1 and 1.0 for equal. An integer against a
  // real is reported here by kind name and never reaches the cases below.
  if (a.kind() != b.kind()) return fmt::format("{}: {} vs {}", path, a.kind_name(), b.kind_name());
  switch (a.kind()) {
    case Value::Kind::Real: {
      const double x = a.as_real(), y = b.as_real();
      // NaN never equals itself, so two NaNs are let through by hand. signbit tells 0.0 from -0.0,
      // which == takes for equal.
      bool same =
          (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
      // With real_digits 15, 0.30000000000000004 formats as "0.3" under {:.15g}, so it matches a
      // result file that wrote 0.3.
      if (!same && real_digits > 0)
        same = fmt::format("{:.{}g}", x, real_digits) == fmt::format("{:.{}g}", y, real_digits);
      return same ? "" : fmt::format("{}: {} vs {}", path, x, y);
    }
    case Value::Kind::List: {
      const List &l = a.as_list(), &m = b.as_list();
      // A size mismatch is reported before any item. The loop then returns the first differing
      // item only, with its path, such as "$[2]".
      if (l.size() != m.size()) return fmt::format("{}: {} vs {} items", path, l.size(), m.size());
      for (std::size_t i = 0; i < l.size(); ++i)
        if (auto d = difference(l[i], m[i], real_digits, fmt::format("{}[{}]", path, i));
            !d.empty())
          return d;
      return "";
    }
    case Value::Kind::Record: {
      const Record &r = a.as_record(), &s = b.as_record();
      // Keys are compared as a whole first. The loop then pairs the members of s with those of r
      // by position rather than by looking each key up.
      if (r.keys() != s.keys())
        return fmt::format("{}: keys {} vs {}", path, fmt::join(r.keys(), ","),
                           fmt::join(s.keys(), ","));
      auto it = s.begin();
      for (const auto& [key, value] : r) {
        // The path grows one key at a time, e.g. "$.a.b".
        if (auto d = difference(value, (it++)->second, real_digits, path + "." + key); !d.empty())
          return d;
      }
      return "";
    }
    default:
      // Texts, integers, bools and null fall back to Value's ==. Integer against real cannot
      // arrive here, because the kind check above already caught it.
      return a == b ? "" : fmt::format("{}: {} vs {}", path, to_json(a), to_json(b));
  }
}

// A file that cannot be read records a failure but returns "", so the loop goes on to the next
// case instead of stopping.
std::string read_text(const fs::path& file) {
  const auto bytes = read_file_bytes(file);
  if (!bytes) ADD_FAILURE() << "cannot read " << file;
  return bytes.value_or("");
}

// ---------------------------------------------------------------------------
// The format's own test suite: each case against its expected result.

const fs::path kSuite = ORV_HJSON_SUITE_DIR;

// One case file name per line. A trailing CR is dropped so that a list saved with CRLF line ends
// still names the files, and blank lines are skipped. A list that cannot be opened gives an empty
// vector, which the count checks below then fail.
std::vector<std::string> suite_cases() {
  std::vector<std::string> cases;
  std::ifstream list(kSuite / "testlist.txt");
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) cases.push_back(line);
  }
  return cases;
}

// The case's name: "kan" for "kan_test.hjson".
std::string case_name(const std::string& file) { return file.substr(0, file.rfind("_test.")); }

// Set equality catches a case file missing from the list and a listed name with no file. The floor
// of 90 catches a suite short of cases on both sides.
TEST(HjsonSuite, ListsEveryCaseFileOfTheFolder) {
  const std::vector<std::string> listed = suite_cases();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_test.") != std::string::npos) on_disk.insert(name);
  }
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), on_disk);
  EXPECT_GT(listed.size(), 90u);
}

TEST(HjsonSuite, EveryValidCaseGivesItsResult) {
  // pass5's result file writes its reals with 15 significant digits only.
  const std::set<std::string> rounded_results = {"pass5"};
  int checked = 0;
  for (const std::string& file : suite_cases()) {
    const std::string name = case_name(file);
    // rfind(prefix, 0) == 0 is a prefix test: every case whose name starts with "fail" is left to
    // the refusal test. The result file for "kan" is "kan_result.json".
    if (name.rfind("fail", 0) == 0) continue;
    SCOPED_TRACE(file);
    const Value expected =
        parse_json(read_text(kSuite / (name + "_result.json")), name + "_result.json");
    Value actual;
    // ASSERT_NO_THROW inside the loop ends the whole test at the first case that throws, so later
    // cases go unchecked.
    ASSERT_NO_THROW(actual = parse_hjson(read_text(kSuite / file), file));
    EXPECT_EQ(difference(actual, expected, rounded_results.count(name) ? 15 : 0), "");
    ++checked;
  }
  // 30 valid cases plus the 64 fail cases counted below make 94, which agrees with the floor of 90
  // in the listing test.
  EXPECT_EQ(checked, 30);
}

TEST(HjsonSuite, EveryFailCaseIsRefused) {
  int checked = 0;
  for (const std::string& file : suite_cases()) {
    if (file.rfind("fail", 0) != 0) continue;
    SCOPED_TRACE(file);
    const std::string text = read_text(kSuite / file);
    try {
      const Value v = parse_hjson(text, file);
      ADD_FAILURE() << "accepted as " << to_json(v);
    } catch (const OrvHjsonError& e) {
      // The message must start with the source name given to parse_hjson, followed by ": line ",
      // so a refusal always says where it is.
      EXPECT_THAT(e.what(), HasSubstr(file + ": line "));
      EXPECT_GE(e.line(), 1u);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 64);
}

TEST(HjsonSuite, FailCasesPointAtTheFault) {
  struct Case {
    const char* file;
    std::size_t line, column;
    const char* message;
  };
  // Line and column are 1-based. The message must appear after "file: line L, column C: ", the
  // same prefix the error tables below check.
  const Case cases[] = {
      {"failKey1_test.hjson", 3, 9, "expected ':' after key 'wrong', found 'n'"},
      {"failKey2_test.hjson", 3, 3, "expected a key, found '{'"},
      {"failKey4_test.hjson", 3, 3, "expected a key, found ':'"},
      {"failKey5_test.hjson", 3, 3, "a multi-line string cannot be a key"},
      {"failObj1_test.hjson", 4, 3, "expected ':' after key 'noDelimiter', found '{'"},
      {"failObj4_test.hjson", 4, 1, "unexpected '}': the root object has no opening brace"},
      {"failStr1a_test.hjson", 3, 7, "expected a value, found ']'"},
      {"failStr6c_test.hjson", 5, 3, "expected a value, found ','"},
      {"failStr7a_test.hjson", 3, 10, "line break in a quoted string"},
      {"failMLStr1_test.hjson", 3, 7, "unterminated ''' string"},
      {"failCharset1_test.hjson", 3, 10, "\\u must be followed by four hex digits"},
      {"failJSON15_test.json", 1, 29, "invalid escape '\\x'"},
      {"failJSON19_test.json", 1, 18, "expected ':' after key 'Missing colon', found 'n'"},
      {"failJSON10_test.json", 1, 35, "unexpected '\"' after the root value"},
      {"failJSON02_test.json", 2, 1, "expected ']' to close the array opened at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      parse_hjson(read_text(kSuite / c.file), c.file);
      ADD_FAILURE() << "accepted";
    } catch (const OrvHjsonError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_THAT(e.what(), HasSubstr(fmt::format("{}: line {}, column {}: {}", c.file, c.line,
                                                  c.column, c.message)));
    }
  }
}

// ---------------------------------------------------------------------------
// The syntax rule by rule. Each case: Hjson text, and the project's JSON text
// of the expected value (which tells integers from reals).

struct Case {
  // The Hjson input, parsed without a source name.
  std::string hjson;
  // The expected to_json output. It writes reals with a point or an exponent (0.0, 200.0), so an
  // integer 0 and a real 0.0 give different texts.
  std::string json;
};

// OrvError is caught per case, so one refusal is logged and the remaining cases still run.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hjson);
    try {
      EXPECT_EQ(to_json(parse_hjson(c.hjson)), c.json);
    } catch (const OrvError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(HjsonSyntax, Root) {
  // Empty or comment-only input gives an empty record. A leading byte order mark is skipped. A
  // single line that does not form a member reads as one quoteless text.
  check_cases({
      {"a: 1\nb: x", R"({"a": 1, "b": "x"})"},
      {"{a: 1}", R"({"a": 1})"},
      {"[1, 2]", "[1, 2]"},
      {"  42  ", "42"},
      {"\"quoted\" # comment", R"("quoted")"},
      {"just some text", R"("just some text")"},
      {"true", "true"},
      {"null", "null"},
      {"  '''\n  block\n  '''", R"("block")"},
      {"", "{}"},
      {" \n\t\r\n", "{}"},
      {"# only a comment\n/* and another */", "{}"},
      // A single line with a colon that is not an object still reads as a text.
      {"http://example.org/a", R"("http://example.org/a")"},
      {"a: }", R"("a: }")"},
      {"\xEF\xBB\xBF"
       "a: 1",
       R"({"a": 1})"},
      {"'single': 1", R"({"single": 1})"},
      {"\"k\" /* c */ : 1", R"({"k": 1})"},
  });
}

TEST(HjsonSyntax, QuotelessValuesRunToTheEndOfTheLine) {
  // A number or literal stands only when followed by nothing, a comma or a comment. Otherwise the
  // trimmed rest of the line is text, so "5 apples" and "truely" stay texts while "true, b: false"
  // gives two members.
  check_cases({
      {"a: 5 apples", R"({"a": "5 apples"})"},
      {"a: 5", R"({"a": 5})"},
      {"a:   padded text \t \r\nb: 1", R"({"a": "padded text", "b": 1})"},
      {"a: x, y: z}", R"({"a": "x, y: z}"})"},
      {"a: text # not a comment", R"({"a": "text # not a comment"})"},
      {"a: text // not a comment", R"({"a": "text // not a comment"})"},
      {"a: a \\ b \"c\" 'd'", R"({"a": "a \\ b \"c\" 'd'"})"},
      {"a: ~!@$%^&*()[]{}", R"({"a": "~!@$%^&*()[]{}"})"},
      {"a: true story", R"({"a": "true story"})"},
      {"a: truely", R"({"a": "truely"})"},
      {"a: nullable", R"({"a": "nullable"})"},
      {"a: false2", R"({"a": "false2"})"},
      {"a: true, b: false", R"({"a": true, "b": false})"},
      {"a: null # comment", R"({"a": null})"},
      {"a: true/* c */", R"({"a": true})"},
      {"a: 1/2", R"({"a": "1/2"})"},
      {"[a, b]\n]", R"(["a, b]"])"},
      {"[x\ny\n]", R"(["x", "y"])"},
      {"a: caf\xC3\xA9 \xE2\x80\x94 ok", "{\"a\": \"caf\\u00e9 \\u2014 ok\"}"},
  });
}

TEST(HjsonSyntax, Numbers) {
  // -0 becomes integer 0 while -0.0 keeps its sign. 144115188075855873 is 2^57 + 1, which a double
  // cannot hold, so it shows that int64-range integers are never routed through a real. Forms JSON
  // does not allow, such as 01 or .5, become texts.
  check_cases({
      {"[0, -0, 7, -7, 1234567890]", "[0, 0, 7, -7, 1234567890]"},
      {"[0.0, -0.0, 1.5, -1.5e3, 2E2, 1e-2, 5e+1]", "[0.0, -0.0, 1.5, -1500.0, 200.0, 0.01, 50.0]"},
      {"[9223372036854775807, -9223372036854775808]",
       "[9223372036854775807, -9223372036854775808]"},
      // Past 64 bits an integer becomes the nearest real.
      {"[9223372036854775808, -9223372036854775809]",
       "[9.223372036854776e+18, -9.223372036854776e+18]"},
      {"[144115188075855873]", "[144115188075855873]"},
      {"[1e400, -1e400, 1e-400]", "[Infinity, -Infinity, 0.0]"},
      {"[0.1, 0.30000000000000004]", "[0.1, 0.30000000000000004]"},
      // Not JSON numbers: texts.
      {"a: 01\nb: 1.\nc: .5\nd: +1\ne: 0x10\nf: 1e\ng: -\nh: 1.5.2\ni: NaN\nj: Infinity",
       R"({"a": "01", "b": "1.", "c": ".5", "d": "+1", "e": "0x10", "f": "1e", "g": "-", "h": "1.5.2", )"
       R"("i": "NaN", "j": "Infinity"})"},
      {"[1,2,3]", "[1, 2, 3]"},
      {"{a: 1}", R"({"a": 1})"},
      {"a: 3 # c\nb: 4 // c\nc: 5 /* c */", R"({"a": 3, "b": 4, "c": 5})"},
  });
}

TEST(HjsonSyntax, QuotedStringsAndEscapes) {
  check_cases({
      {R"(a: "x\"y\\z\/w")", R"({"a": "x\"y\\z/w"})"},
      {R"(a: "\b\f\n\r\t")", R"({"a": "\b\f\n\r\t"})"},
      {R"(a: "\u00e9\u20AC")", "{\"a\": \"\\u00e9\\u20ac\"}"},
      {R"(a: "\ud83d\ude00")", "{\"a\": \"\\ud83d\\ude00\"}"},
      {R"(a: "\u0000")", "{\"a\": \"\\u0000\"}"},
      {R"(a: 'it\'s "ok"')", R"({"a": "it's \"ok\""})"},
      {R"(a: "it\'s")", R"({"a": "it's"})"},
      {"a: ''", R"({"a": ""})"},
      {"a: \"tab\there\"", R"({"a": "tab\there"})"},
      {"a: \"  spaced  \"", R"({"a": "  spaced  "})"},
      {"a: \"# not a comment\"", R"({"a": "# not a comment"})"},
      {"a: \"caf\xC3\xA9\"", "{\"a\": \"caf\\u00e9\"}"},
  });
}

TEST(HjsonSyntax, MultilineStrings) {
  // In the first case the opening quotes stand at column 3, so two blanks go from every line: "
  // two" keeps two and becomes "  two". The line break just before the closing quotes is dropped,
  // and CRLF inside becomes LF.
  check_cases({
      // The opening quotes' column is the indentation removed from each line.
      {"a:\n  '''\n  one\n    two\n  three\n  '''", R"({"a": "one\n  two\nthree"})"},
      {"a: '''one\n   two\n   '''", R"({"a": "one\ntwo"})"},
      {"a: '''one\n     two\n   '''", R"({"a": "one\n  two"})"},
      // Less indented lines lose only the blanks they have.
      {"a:\n    '''\n  one\n    two\n    '''", R"({"a": "one\ntwo"})"},
      // Tabs count as one column each.
      {"a:\n\t'''\n\t\tone\n\t'''", R"({"a": "\tone"})"},
      // Only the last line break goes; blank lines before it stay.
      {"a: '''\n   x\n\n   '''", R"({"a": "x\n"})"},
      {"a: '''\n   '''", R"({"a": ""})"},
      {"a: ''''''", R"({"a": ""})"},
      {"a: '''x'''", R"({"a": "x"})"},
      {"a: '''  x  '''", R"({"a": "  x  "})"},
      // No escapes and no comments inside.
      {"a: '''\\n \" ' '' # x'''", R"({"a": "\\n \" ' '' # x"})"},
      {"a: '''\r\n   one\r\n   two\r\n   '''", R"({"a": "one\ntwo"})"},
      {"a: '''x''' # after", R"({"a": "x"})"},
      {"[\n  '''a'''\n  '''b'''\n]", R"(["a", "b"])"},
      // The column counts characters, not bytes.
      {"\xC4\x8D: '''\n      x\n   '''", R"({"\u010d": "   x"})"},
      // A string after another on its line: its own column, whatever came before.
      {"['''a''', '''\n            x\n            ''']", R"(["a", "  x"])"},
      {"[\n  '''a''', '''\n              b\n  '''\n]", R"(["a", "   b"])"},
      {"['''\xC4\x8D''', '''\n           x\n ''']", R"(["\u010d", " x"])"},
  });
}

// The column of each string is counted on from the one before: a long line of
// them reads in time proportional to its length (it once took minutes).
TEST(HjsonSyntax, ManyMultilineStringsOnOneLine) {
  // Each "'''s'''," is 8 characters, so the last opening quotes stand after 1 + 800000 = 800001
  // characters. Its inner line has 800003 blanks, which leaves exactly the two in "  last".
  constexpr std::size_t kStrings = 100000;
  std::string text = "[";
  for (std::size_t i = 0; i < kStrings; ++i) text += "'''s''',";
  text += "'''\n" + std::string(kStrings * 8 + 3, ' ') + "last\n''']";
  const auto start = std::chrono::steady_clock::now();
  const Value v = parse_hjson(text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(v.as_list().size(), kStrings + 1);
  EXPECT_EQ(v.as_list().front(), Value("s"));
  EXPECT_EQ(v.as_list().back(), Value("  last"));
  // Five seconds leaves wide room for a linear read while still failing a quadratic one on 800,000
  // columns.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(HjsonSyntax, Comments) {
  // Comments of all three forms may sit between any two tokens, and a block comment may span
  // lines. A comment directly before a key does not join the key.
  check_cases({
      {"# a\n// b\n/* c\n d */\na: 1 # e\n/* f */ b: 2", R"({"a": 1, "b": 2})"},
      {"a: /* before */ 1", R"({"a": 1})"},
      {"[/* */1/* */,/* */2/* */]", "[1, 2]"},
      {"{ # c\n a: 1 // c\n} /* c */", R"({"a": 1})"},
      {"a: 1 /* x * y */ b: 2", R"({"a": 1, "b": 2})"},
      {"a: \"x\" #c\nb: 'y' //c", R"({"a": "x", "b": "y"})"},
      {"/**/a: 1", R"({"a": 1})"},
  });
}

TEST(HjsonSyntax, CommasAreOptional) {
  // A line break or plain adjacency separates items as well as a comma does, and one trailing
  // comma is allowed. An empty slot such as "[1,,2]" is refused in the error table below.
  check_cases({
      {"[1\n2\n3]", "[1, 2, 3]"},
      {"[1, 2, 3,]", "[1, 2, 3]"},
      {"[1,\n2,\n]", "[1, 2]"},
      {"{a: 1, b: 2,}", R"({"a": 1, "b": 2})"},
      {"{a: 1\nb: 2}", R"({"a": 1, "b": 2})"},
      {"a: 1,\nb: 2,", R"({"a": 1, "b": 2})"},
      {"[\"a\" \"b\"]", R"(["a", "b"])"},
      {"[{}{}[][]]", "[{}, {}, [], []]"},
      {"[]", "[]"},
      {"{}", "{}"},
  });
}

TEST(HjsonSyntax, Keys) {
  // A quoteless key runs up to the colon or a blank, so # and // inside it are kept. Keys that
  // look like numbers or literals stay text keys.
  check_cases({
      {"_a-b.c$: 1", R"({"_a-b.c$": 1})"},
      {"key   :   1", R"({"key": 1})"},
      {"key\n:\n1", R"({"key": 1})"},
      {"\"a b\": 1\n'c:d': 2\n\"\": 3", R"({"a b": 1, "c:d": 2, "": 3})"},
      {R"("\u0041\n": 1)", R"({"A\n": 1})"},
      {"a#b: 1\nc//d: 2", R"({"a#b": 1, "c//d": 2})"},
      {"caf\xC3\xA9: 1", "{\"caf\\u00e9\": 1}"},
      {"1: one\ntrue: yes\nnull: no", R"({"1": "one", "true": "yes", "null": "no"})"},
  });
}

TEST(HjsonSyntax, MemberOrderAndRepeatedKeys) {
  check_cases({
      {"z: 1\na: 2\nm: 3", R"({"z": 1, "a": 2, "m": 3})"},
      {"a: 1\nb: 2\na: 3", R"({"a": 3, "b": 2})"},
      {"{a: {x: 1}, b: 2, a: [1]}", R"({"a": [1], "b": 2})"},
  });
  // Past sixteen keys records keep a hash index; repeats must still land in place.
  std::string text;
  std::string json = "{";
  // The 40 keys go in as k39 down to k0 with values 0 to 39. k34 is the key at i = 5, so its
  // repeat with 100 must land at position 5, which the expected JSON gives it.
  for (int i = 0; i < 40; ++i) {
    text += fmt::format("k{}: {}\n", 39 - i, i);
    json += fmt::format("{}\"k{}\": {}", i ? ", " : "", 39 - i, i == 5 ? 100 : i);
  }
  text += "k34: 100\n";
  json += "}";
  check_cases({{text, json}});
}

TEST(HjsonSyntax, Nesting) {
  check_cases({
      {"a: {b: {c: [1, {d: [[]]}]}}", R"({"a": {"b": {"c": [1, {"d": [[]]}]}}})"},
      {"a:\n{\n  b: 1\n}\nc:\n[\n  x\n]", R"({"a": {"b": 1}, "c": ["x"]})"},
  });
  // nested(2) gives "[[]]". Every bracket is one column, which makes the expected error column
  // easy to predict.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_NO_THROW(parse_hjson(nested(kMaxHjsonDepth)));
  const std::string too_deep = "nested deeper than " + std::to_string(kMaxHjsonDepth) + " levels";
  try {
    parse_hjson(nested(kMaxHjsonDepth + 1));
    ADD_FAILURE() << "accepted";
  } catch (const OrvHjsonError& e) {
    // The refused bracket is the first one past the limit, at column kMaxHjsonDepth + 1, since
    // every earlier column holds one '['.
    EXPECT_EQ(e.column(), kMaxHjsonDepth + 1);
    EXPECT_THAT(e.what(), HasSubstr(too_deep));
  }
  // Objects cost the reader the most stack: nested far past the limit, closed
  // or not, they fail at the limit with the reader's own error (never a stack
  // overflow, which an address-sanitizer build once met at 915 levels).
  for (const std::size_t depth : {kMaxHjsonDepth, std::size_t{915}, std::size_t{100000}}) {
    SCOPED_TRACE(depth);
    std::string open;
    // Each level is "{a:", so the text nests records without any line breaks.
    for (std::size_t i = 0; i < depth; ++i) open += "{a:";
    for (const bool closed : {true, false}) {
      const std::string text = open + "1" + (closed ? std::string(depth, '}') : "");
      // Only a closed text within the limit parses. An unclosed one within the limit fails for its
      // missing '}', and past the limit both closed and unclosed fail as too deep.
      if (closed && depth <= kMaxHjsonDepth) {
        EXPECT_NO_THROW(parse_hjson(text));
        continue;
      }
      try {
        parse_hjson(text);
        ADD_FAILURE() << "accepted";
      } catch (const OrvHjsonError& e) {
        EXPECT_THAT(e.what(), HasSubstr(depth > kMaxHjsonDepth ? too_deep : "expected '}'"));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Refusals: where and why.

TEST(HjsonErrors, NameSourceLineColumnAndWhatWasExpected) {
  // Column 6 in "{a: 1" is one past the last character, which is where end of input is reported.
  // Columns count characters, so in the last case čč take columns 1 and 2 and 'x' stands at column
  // 4.
  struct Bad {
    std::string hjson;
    std::size_t line, column;
    std::string message;
  };
  const Bad cases[] = {
      {"{\n  a: 1\n  b 2\n}", 3, 5, "expected ':' after key 'b', found '2'"},
      {"{a: 1", 1, 6,
       "expected '}' to close the object opened at line 1, column 1, found end of input"},
      {"a: [1,\n2", 2, 2,
       "expected ']' to close the array opened at line 1, column 4, found end of input"},
      {"{a:", 1, 4, "expected a value, found end of input"},
      {"{a: }", 1, 5, "expected a value, found '}'"},
      {"[1,,2]", 1, 4, "expected a value, found ','"},
      {"{\"a\" 1}", 1, 6, "expected ':' after key 'a', found '1'"},
      {"{a: 1}}", 1, 7, "unexpected '}' after the root value"},
      {"[1] x", 1, 5, "unexpected 'x' after the root value"},
      {"{a: \"x\" 'y'}", 1, 12, "expected ':' after key 'y', found '}'"},
      {"{a: \"open", 1, 5, "unterminated string"},
      {"a: 'open\n'", 1, 9, "line break in a quoted string"},
      {"[\"x\x01y\"]", 1, 4, "control character U+0001 in a quoted string"},
      {"[\"\\q\"]", 1, 3, "invalid escape '\\q'"},
      {"[\"\\ \"]", 1, 3, "invalid escape: '\\' followed by a blank"},
      {"[\"a\\\nb\"]", 1, 4, "invalid escape: '\\' at the end of a line"},
      {"[\"\\u12\"]", 1, 3, "\\u must be followed by four hex digits"},
      {"[\"\\ud800\"]", 1, 3, "\\u escape of a high surrogate without a low one after it"},
      {"[\"\\ud800\\u0041\"]", 1, 3, "\\u escape of a high surrogate without a low one after it"},
      {"[\"\\udc00\"]", 1, 3, "\\u escape of a low surrogate without a high one"},
      {"a: '''\n  never closed", 1, 4, "unterminated ''' string"},
      {"[1 /* open", 1, 4, "unterminated /* comment"},
      {"a: 1\nb: \"\\q\"", 2, 5, "invalid escape '\\q'"},
      {"{'''k''': 1}", 1, 2, "a multi-line string cannot be a key"},
      {"[\n  x\n  ]\n]", 4, 1, "unexpected ']' after the root value"},
      {"a: 1\n}", 2, 1, "unexpected '}': the root object has no opening brace"},
      {"{\n\xC4\x8D\xC4\x8D x: 1}", 2, 4, "expected ':' after key '\xC4\x8D\xC4\x8D', found 'x'"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.hjson);
    try {
      parse_hjson(c.hjson, "plant.hjson");
      ADD_FAILURE() << "accepted";
    } catch (const OrvHjsonError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_THAT(e.what(), HasSubstr(fmt::format("plant.hjson: line {}, column {}: {}", c.line,
                                                  c.column, c.message)));
    }
  }
}

TEST(HjsonErrors, InputMustBeUtf8) {
  struct Bad {
    std::string text;
    std::size_t line, column, offset;
  };
  // offset is a 0-based byte count while column counts characters. In the case of č followed by ":
  // ", č is two bytes but one column, so the bad byte is at offset 4 and also at column 4. Bad
  // bytes are refused even inside a comment.
  const Bad cases[] = {
      {"a: \xFF", 1, 4, 3},
      {"a: ok\nb: \xC3", 2, 4, 9},              // truncated sequence at the end
      {"a: \xC0\x80", 1, 4, 3},                 // overlong NUL
      {"a: \"\xED\xA0\x80\"", 1, 5, 4},         // encoded surrogate
      {"\xC4\x8D: \xF4\x90\x80\x80", 1, 4, 4},  // past U+10FFFF
      {"# \x80 in a comment", 1, 3, 2},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_hjson(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const OrvHjsonError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_THAT(e.what(), HasSubstr("invalid UTF-8"));
    }
  }
  EXPECT_EQ(to_json(parse_hjson("a: \xF0\x9F\x98\x80 \xEF\xBF\xBD")),
            "{\"a\": \"\\ud83d\\ude00 \\ufffd\"}");
}

// The mark is three bytes. '{' is at offset 3 and the refused '1' at offset 6, yet '1' is only
// column 4, after '{', 'a' and the blank.
TEST(HjsonErrors, OffsetCountsTheByteOrderMarkButColumnsDoNot) {
  try {
    parse_hjson("\xEF\xBB\xBF{a 1}");
    ADD_FAILURE() << "accepted";
  } catch (const OrvHjsonError& e) {
    EXPECT_EQ(e.line(), 1u);
    EXPECT_EQ(e.column(), 4u);
    EXPECT_EQ(e.offset(), 6u);
  }
}

TEST(HjsonErrors, AreValueErrors) {
  // The same refusal is caught both as OrvSyntaxError and as OrvValueError, so a caller catching
  // either one sees it.
  EXPECT_THROW(parse_hjson("{"), OrvSyntaxError);
  EXPECT_THROW(parse_hjson("{"), OrvValueError);
}

// ---------------------------------------------------------------------------

TEST(Hjson, ReadsBackTheProjectsJson) {
  // Every value written by to_json must read back unchanged through both readers. Texts like "
  // lead", "#", "a: b" and "true" are quoted in JSON, so Hjson must read them as quoted strings
  // and not as quoteless values or literals.
  const Value values[] = {
      Value(Record{
          {"name", "Mixer 1"}, {"scale", 2.5}, {"count", 7}, {"on", true}, {"none", nullptr}}),
      Value(List{1, -1, 0.0, -0.0, 1e-05, 1.5e+16, 1e300, "", " lead", "trail ", "#", "a: b"}),
      Value(Record{{"esc\"\\\n\t\x01", "\u010D\u00E9\U0001F600"}, {"", List{}}, {"r", Record{}}}),
      Value(List{"true", "null", "12", "0.5", "'''", List{List{Record{{"deep", List{}}}}}}),
      Value(std::numeric_limits<std::int64_t>::min()),
  };
  for (const Value& v : values) {
    const std::string json = to_json(v);
    SCOPED_TRACE(json);
    EXPECT_EQ(difference(parse_hjson(json), v), "");
    EXPECT_EQ(difference(parse_json(json), v), "");
  }
}

// Each test gets a folder named after itself. The folder is cleared before use, so files left by
// an earlier run cannot change the result, and it is removed again in TearDown.
class HjsonFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("hjson_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path put(const std::string& name, const std::string& bytes) {
    // Binary mode writes the bytes as given, so CR LF pairs reach the reader unchanged.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(HjsonFile, ReadsAWholeFile) {
  // CRLF line ends and a leading comment must give the same value as the LF form below.
  const fs::path f =
      put("structure.hjson", "// plant\r\nmixers: [\r\n  { name: M1\r\n    scale: 2 }\r\n]\r\n");
  EXPECT_EQ(to_json(read_hjson_file(f)), R"({"mixers": [{"name": "M1", "scale": 2}]})");
  const fs::path g = put("ok.hjson", "mixers: [\n  {\n    name: M1\n    scale: 2\n  }\n]\n");
  EXPECT_EQ(to_json(read_hjson_file(g)), R"({"mixers": [{"name": "M1", "scale": 2}]})");
}

TEST_F(HjsonFile, NamesTheFileOnFailure) {
  const fs::path missing = dir_ / "missing.hjson";
  try {
    read_hjson_file(missing);
    ADD_FAILURE() << "no error";
  } catch (const OrvFileError& e) {
    // A missing file is an OrvFileError naming its path, whereas a syntax fault is an
    // OrvHjsonError whose source name is the path.
    EXPECT_THAT(e.what(), HasSubstr(missing.string()));
  }
  const fs::path bad = put("bad.hjson", "a: 1\nb: [\n");
  try {
    read_hjson_file(bad);
    ADD_FAILURE() << "no error";
  } catch (const OrvHjsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr(bad.string() + ": line 3, column 1: expected ']'"));
  }
}

// A structure description saved by the platform's editors: in its code page,
// or in UTF-8 with the byte order mark that such editors write.
TEST_F(HjsonFile, ReadsThePlatformsTextEncodingAndUtf8WithItsMark) {
  // The name holds í and č, which exist in code page 1250 and in 65001 (UTF-8). Under any other
  // code page the test is skipped.
  const std::string name = "M\u00EDcha\u010Dka";
  if (platform_code_page() != 1250 && platform_code_page() != 65001)
    GTEST_SKIP() << "code page " << platform_code_page() << " has no " << name;
  // Under 1250 the plain file holds the code-page bytes. The marked file is always UTF-8, and both
  // must read as the same UTF-8 name.
  const std::string in_code_page = platform_code_page() == 1250 ? cp1250_encode(name) : name;
  const fs::path f =
      put("structure.hjson", "M1: {\n  _type: Mixer\n  name: " + in_code_page + "\n}\n");
  const fs::path g =
      put("bom.hjson", "\xEF\xBB\xBFM1: {\n  _type: Mixer\n  name: " + name + "\n}\n");
  for (const fs::path& p : {f, g}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(to_json(read_hjson_file(p)),
              to_json(Value(Record{{"M1", Record{{"_type", "Mixer"}, {"name", name}}}})));
  }
}

}  // namespace
}  // namespace orv

#include <cstdint>

#include "orvlib/core/errors.hpp"

namespace orv {
namespace {

// Texts that a quoteless Hjson form would misread, reals at the edges of
// their text form, nesting and empty containers: all must read back the same.
TEST(ToHjson, ReadsBackToTheSameValue) {
  Record inner;
  // An empty key and a key containing ": " must both be quoted to read back as keys.
  inner.set("", Value(""));
  inner.set("a: b", Value("x # not a comment"));
  inner.set("empty list", Value(List{}));
  inner.set("empty record", Value(Record{}));
  // Each text would read as something else if written quoteless: "true" as a bool, "12" as a
  // number, " padded " trimmed, "'''" as the start of a multi-line string, and "{" or "]" as
  // structure.
  List tricky{Value("true"),       Value("null"),
              Value("5 apples"),   Value("12"),
              Value(" padded "),   Value("line\nbreak\ttab \"quoted\" back\\slash"),
              Value("'''"),        Value("Štěrk 4-8 \u20ac"),
              Value("{"),          Value("]"),
              Value("// slashes"), Value("/* c */")};
  Record r;
  r.set("texts", Value(std::move(tricky)));
  r.set("reals", Value(List{Value(2.0), Value(1e-05), Value(-0.5), Value(1.5e+16), Value(0.1),
                            Value(-0.0)}));
  r.set("ints", Value(List{Value(0), Value(-7), Value(INT64_MAX), Value(INT64_MIN)}));
  r.set("flags", Value(List{Value(true), Value(false), Value()}));
  r.set("inner", Value(std::move(inner)));
  r.set("nested", Value(List{Value(List{Value(List{})}), Value(Record{{"k", Value(1)}})}));
  const Value v(std::move(r));
  const std::string text = to_hjson(v);
  const Value back = parse_hjson(text);
  // to_json tells reals from integers, so a real written as 2 would fail here, and the kind checks
  // below say which value went wrong.
  EXPECT_EQ(to_json(back), to_json(v)) << text;
  // Reals stay reals and integers integers.
  EXPECT_TRUE(back.get("reals").as_list()[0].is_real());
  EXPECT_TRUE(back.get("ints").as_list()[0].is_int());
  // Scalars and empty containers at the root must also read back, although a root without braces
  // is otherwise read as a record's members.
  for (const Value& scalar :
       {Value("x"), Value(3), Value(2.5), Value(), Value(List{}), Value(Record{})})
    EXPECT_EQ(to_json(parse_hjson(to_hjson(scalar))), to_json(scalar)) << to_hjson(scalar);
}

TEST(ToHjson, LaysOutOneMemberPerLine) {
  Record r;
  r.set("a", Value(List{Value(1), Value("b")}));
  r.set("c", Value(Record{}));
  // Two blanks of indent per level, every key quoted, no commas, and an empty record written as {}
  // on its member's line.
  EXPECT_EQ(to_hjson(Value(std::move(r))), "{\n  \"a\": [\n    1\n    \"b\"\n  ]\n  \"c\": {}\n}");
}

TEST(ToHjson, RefusesRealsWithoutAnHjsonForm) {
  // Infinities and NaN have no Hjson form, so to_hjson throws rather than writing text that could
  // not be read back as the same value.
  for (double d : {INFINITY, -INFINITY, NAN})
    EXPECT_THROW(to_hjson(Value(List{Value(d)})), OrvValueError);
}

}  // namespace
}  // namespace orv
