// Reading rules of the INI dialect, as a table: each case is a file's text and
// either the JSON form of what is read or the error it must raise.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/json.hpp"

namespace orv {
namespace {

// {"defaults": {...}, "sections": {name: {...}}}, each section's own keys.
std::string dump(const OrvConfigParser& p) {
  // Builds a record of a section's own pairs in the order the section yields them, so the JSON
  // shows key order exactly as the parser keeps it.
  auto rec = [](const OrvConfigParser::Section& s) {
    Record r;
    for (const auto& [k, v] : s) r.append(k, Value(v));
    return r;
  };
  // Sections are appended in `section_map()` order and the comparison is text-exact, so a row such
  // as "sections differ in case" also pins that "s" and "S" come out in file order.
  Record sections;
  for (const auto& [name, s] : p.section_map()) sections.append(name, rec(s));
  Record doc;
  // "defaults" goes first and "sections" last; `sections_of` depends on "sections" being the final
  // member so that only the document's closing brace follows it.
  doc.append("defaults", rec(p.defaults()));
  doc.append("sections", std::move(sections));
  return to_json(doc);
}

// One row of the table: a file's text and either the expected JSON of its sections or an empty
// string for a read that must throw `OrvIniError`.
struct ReadCase {
  const char* name;
  std::string text;      // UTF-8
  std::string expected;  // JSON of the sections alone, or "" when the read must fail
  std::function<void(const std::string&)> check_error = nullptr;
};

// Cuts the text after the marker and drops the last character, the closing brace of the whole
// document. For example, {"defaults": {}, "sections": {"s": {}}} becomes {"s": {}}. The marker
// includes the one space that `to_json` writes after a colon.
std::string sections_of(const std::string& dumped) {
  const std::string marker = "\"sections\": ";
  return dumped.substr(dumped.find(marker) + marker.size(),
                       dumped.size() - dumped.find(marker) - marker.size() - 1);
}

// Parameterised fixture; each `ReadCase` listed in `INSTANTIATE_TEST_SUITE_P` below becomes one
// test.
class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, ReadsAsExpected) {
  const ReadCase& c = GetParam();
  // Error rows check only the type of the error; `ErrorsNameFileLineAndCulprit` checks the wording
  // of the messages.
  if (c.expected.empty()) {
    EXPECT_THROW(OrvConfigParser::from_text(c.text, "t.ini"), OrvIniError) << c.name;
    return;
  }
  // Only sections are compared, so rows need not spell out defaults, and "DEFAULT may repeat"
  // shows that DEFAULT keys are not listed among a section's own keys.
  const OrvConfigParser p = OrvConfigParser::from_text(c.text, "t.ini");
  EXPECT_EQ(sections_of(dump(p)), c.expected) << c.name;
}

// U+00A0 in UTF-8. The rows below show that the reader treats it as blank space for trimming,
// indentation and blank lines, and that indentation is counted in characters, not bytes.
const char* const kNbsp = "\u00a0";

// Rows pin the dialect. The first '=' or ':' splits a key from its value. A line indented deeper
// than the open key continues that key's value. A line at the same or a shallower indent starts a
// new key. Comments and trailing blank lines inside a value are dropped. Duplicates, text before
// any header, and lines without a key or delimiter fail.
INSTANTIATE_TEST_SUITE_P(
    Dialect, ReadTable,
    ::testing::Values(
        ReadCase{"colon in value", "[s]\nTime=12:30\n", R"({"s": {"Time": "12:30"}})"},
        ReadCase{"colon before equals", "[s]\n12:30=x\n", R"({"s": {"12": "30=x"}})"},
        ReadCase{"first equals splits", "[s]\na = b = c\n", R"({"s": {"a": "b = c"}})"},
        ReadCase{"semicolon inside value", "[s]\nkey=value ; note\n",
                 R"({"s": {"key": "value ; note"}})"},
        ReadCase{"hash inside value", "[s]\nkey=#1\n", R"({"s": {"key": "#1"}})"},
        ReadCase{"text after header ignored", "[Section] rest\nk=v\n",
                 R"({"Section": {"k": "v"}})"},
        ReadCase{"blanks inside brackets kept", "[ Mixer ]\nk=v\n", R"({" Mixer ": {"k": "v"}})"},
        ReadCase{"name ends at first bracket", "[a]b]\n", R"({"a": {}})"},
        ReadCase{"empty brackets", "[s]\n[]\n", ""},
        ReadCase{"bracket first then equals is a key", "[s]\n[]=5\n", R"({"s": {"[]": "5"}})"},
        ReadCase{"keys differ in case", "[s]\nMixers=1\nmixers=2\n",
                 R"({"s": {"Mixers": "1", "mixers": "2"}})"},
        ReadCase{"sections differ in case", "[s]\n[S]\n", R"({"s": {}, "S": {}})"},
        ReadCase{"empty value", "[s]\nkey=\n", R"({"s": {"key": ""}})"},
        ReadCase{"key trimmed, inner blanks kept", "[s]\n  a b  =  c d  \n",
                 R"({"s": {"a b": "c d"}})"},
        ReadCase{"no interpolation", "[s]\np=100%\nq=$(x)\n",
                 R"j({"s": {"p": "100%", "q": "$(x)"}})j"},
        ReadCase{"indented line continues even as key", "[s]\na=1\n  b=2\n",
                 R"({"s": {"a": "1\nb=2"}})"},
        ReadCase{"reference indent stays with the key", "[s]\na=1\n  b=2\n  c=3\n",
                 R"({"s": {"a": "1\nb=2\nc=3"}})"},
        ReadCase{"same indent is a new key", "[s]\n  a=1\n  b=2\n",
                 R"({"s": {"a": "1", "b": "2"}})"},
        ReadCase{"shallower indent is a new key", "[s]\n  a=1\n b=2\n  c=3\n",
                 R"({"s": {"a": "1", "b": "2\nc=3"}})"},
        ReadCase{"header shape continues a value", "[s]\na=1\n  [t]\n",
                 R"({"s": {"a": "1\n[t]"}})"},
        ReadCase{"blank line kept inside value", "[s]\na=1\n\n  x\n", R"({"s": {"a": "1\n\nx"}})"},
        ReadCase{"trailing blank lines dropped", "[s]\na=1\n  x\n\n\n\nb=2\n",
                 R"({"s": {"a": "1\nx", "b": "2"}})"},
        ReadCase{"comment inside value dropped", "[s]\na=1\n  # c\n  ;d\n  y\n",
                 R"({"s": {"a": "1\ny"}})"},
        ReadCase{"comment does not add a blank line", "[s]\na=1\n# c\n  y\n",
                 R"({"s": {"a": "1\ny"}})"},
        ReadCase{"empty first line of value", "[s]\na=\n  x\n", R"({"s": {"a": "\nx"}})"},
        ReadCase{"tab indent continues", "[s]\na=1\n\tx\n", R"({"s": {"a": "1\nx"}})"},
        ReadCase{"no key open after header", "[s]\n  a=1\n", R"({"s": {"a": "1"}})"},
        ReadCase{"comments and blanks before header", "# c\n; d\n\n  \n[s]\nk=v\n",
                 R"({"s": {"k": "v"}})"},
        ReadCase{"DEFAULT may repeat", "[DEFAULT]\nx=1\n[s]\ny=2\n[DEFAULT]\nz=3\n",
                 R"({"s": {"y": "2"}})"},
        ReadCase{"mixed line ends", "[s]\r\na=1\r  b\rc=2\nd=3",
                 R"({"s": {"a": "1\nb", "c": "2", "d": "3"}})"},
        ReadCase{"lone CR lines are blank lines", "[s]\na=1\r\r  x\r", R"({"s": {"a": "1\n\nx"}})"},
        ReadCase{"no-break space trimmed",
                 std::string("[s]\n") + kNbsp + "key" + kNbsp + "=" + kNbsp + "v" + kNbsp + "\n",
                 R"({"s": {"key": "v"}})"},
        ReadCase{"no-break space indents", std::string("[s]\na=1\n") + kNbsp + "x\n",
                 R"({"s": {"a": "1\nx"}})"},
        ReadCase{"no-break space only line is blank", std::string("[s]\na=1\n") + kNbsp + "\n  x\n",
                 R"({"s": {"a": "1\n\nx"}})"},
        ReadCase{"indent counts characters", std::string("[s]\n") + kNbsp + kNbsp + "a=1\n   b\n",
                 R"({"s": {"a": "1\nb"}})"},
        // The information separators 1C-1F are no white space in Unicode: they
        // are ordinary characters in keys, values, indentation and blank lines.
        ReadCase{"separators kept in key and value", "[s]\n\x1ckey\x1f=v\x1e\n",
                 R"({"s": {"\u001ckey\u001f": "v\u001e"}})"},
        ReadCase{"separator does not indent",
                 "[s]\na=1\n\x1d"
                 "b=2\n",
                 R"({"s": {"a": "1", "\u001db": "2"}})"},
        ReadCase{"separator line is no blank line", "[s]\na=1\n\x1c\n", ""},
        ReadCase{"duplicate section", "[s]\na=1\n[s]\n", ""},
        ReadCase{"duplicate key", "[s]\na=1\na=2\n", ""},
        ReadCase{"duplicate key across DEFAULT headers", "[DEFAULT]\nx=1\n[DEFAULT]\nx=2\n", ""},
        ReadCase{"content before header", "k=v\n[s]\n", ""},
        ReadCase{"line without delimiter", "[s]\nfoo\n", ""},
        ReadCase{"empty key", "[s]\n=x\n", ""}, ReadCase{"blank key", "[s]\n  : x\n", ""}));

// Keys from every [DEFAULT] header are merged into one defaults map, and the section between the
// headers still lists only its own key.
TEST(ConfigParserRead, DefaultsCollectedFromEveryDefaultHeader) {
  const auto p = OrvConfigParser::from_text("[DEFAULT]\nx=1\n[s]\ny=2\n[DEFAULT]\nz=3\n");
  EXPECT_EQ(dump(p), R"({"defaults": {"x": "1", "z": "3"}, "sections": {"s": {"y": "2"}}})");
}

// Each fragment names the file, the line and the offending text. Syntax errors from several lines
// are gathered into one message joined by "; ", while header and duplicate errors name a single
// line.
TEST(ConfigParserRead, ErrorsNameFileLineAndCulprit) {
  struct Case {
    std::string text;
    std::string fragment;
  };
  const Case cases[] = {
      {"x=1\n", "t.ini: line 1: missing section header: 'x=1'"},
      {"[a]\n[b]\n[a]\n", "t.ini: line 3: duplicate section 'a'"},
      {"[a]\nk=1\n\nk=2\n", "t.ini: line 4: duplicate key 'k' in section 'a'"},
      {"[a]\nfoo\nk=1\n=bar\n", "t.ini: syntax error: line 2: 'foo'; line 4: '=bar'"},
  };
  for (const Case& c : cases) {
    try {
      OrvConfigParser::from_text(c.text, "t.ini");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const OrvIniError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

TEST(ConfigParserRead, DuplicateFailsAtOnceEvenAfterSyntaxErrors) {
  EXPECT_THROW(OrvConfigParser::from_text("[a]\nfoo\n[a]\n"), OrvDuplicateSectionError);
  EXPECT_THROW(OrvConfigParser::from_text("[a]\nfoo\n"), OrvIniSyntaxError);
}

// Decoded as Windows-1250, the three leading bytes become ordinary characters in front of '[', so
// the first line is no header and the read fails.
TEST(ConfigParserRead, Utf8ByteOrderMarkIsNotAHeader) {
  EXPECT_THROW(
      OrvConfigParser::from_bytes("\xEF\xBB\xBF[s]\nk=v\n", Encoding::Windows1250, "t.ini"),
      OrvMissingSectionHeaderError);
}

TEST(ConfigParserRead, UnassignedWindows1250ByteFailsWithLine) {
  for (const char byte : {'\x81', '\x83', '\x88', '\x90', '\x98'}) {
    const std::string bytes = std::string("[s]\r\nk=v\r\nx=a") + byte + "\r\n";
    try {
      OrvConfigParser::from_bytes(bytes, Encoding::Windows1250, "t.ini");
      ADD_FAILURE() << "byte accepted";
    } catch (const OrvDecodeError& e) {
      EXPECT_NE(std::string(e.what()).find("t.ini: line 3"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orv
