// Lookups, changes and writing of OrvConfigParser, and its files on disk.
#include "orvlib/configparser/configparser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/text.hpp"
#include "support/line_ends.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

const char* const kPlant =
    "[DEFAULT]\n"
    "Unit=kg\n"
    "Scale=1\n"
    "[Mixer1]\n"
    "Scale=2\n"
    "Volume=1.5\n"
    "Count=007\n"
    "Bad=5.0\n"
    "Comma=1,5\n"
    "Empty=\n"
    "[Lift]\n";

// sections() lists the named sections in file order and leaves DEFAULT out, yet has_section
// accepts DEFAULT. Names are compared case for case, so "mixer1" is not found.
TEST(ConfigParserLookup, SectionsMembershipAndItems) {
  const auto p = OrvConfigParser::from_text(kPlant);
  EXPECT_EQ(p.sections(), (std::vector<std::string>{"Mixer1", "Lift"}));
  EXPECT_TRUE(p.has_section("Mixer1"));
  EXPECT_TRUE(p.has_section("DEFAULT"));
  EXPECT_FALSE(p.has_section("mixer1"));
  using Items = std::vector<std::pair<std::string, std::string>>;
  // A key in both keeps the default's place and takes the section's value.
  EXPECT_EQ(p.items("Mixer1"), (Items{{"Unit", "kg"},
                                      {"Scale", "2"},
                                      {"Volume", "1.5"},
                                      {"Count", "007"},
                                      {"Bad", "5.0"},
                                      {"Comma", "1,5"},
                                      {"Empty", ""}}));
  // items("DEFAULT") gives only the defaults, and a section with no keys of its own, such as Lift,
  // gives the defaults alone. An unknown section throws instead of giving an empty list.
  EXPECT_EQ(p.items("DEFAULT"), (Items{{"Unit", "kg"}, {"Scale", "1"}}));
  EXPECT_EQ(p.items("Lift"), (Items{{"Unit", "kg"}, {"Scale", "1"}}));
  EXPECT_THROW(p.items("Nope"), OrvNoSectionError);
}

// A key is looked up in the section first, then in DEFAULT. Without a fallback, a missing section
// and a missing key throw different errors. With a fallback, both give the fallback. get_opt tells
// a missing key (nullopt) from a key that is present but empty ("").
TEST(ConfigParserLookup, GetWithAndWithoutFallback) {
  const auto p = OrvConfigParser::from_text(kPlant);
  EXPECT_EQ(p.get("Mixer1", "Scale"), "2");
  EXPECT_EQ(p.get("Lift", "Unit"), "kg");     // from the defaults
  EXPECT_EQ(p.get("DEFAULT", "Scale"), "1");  // defaults only
  // The lookup never goes the other way: DEFAULT does not see keys that live only in Mixer1.
  EXPECT_THROW(p.get("DEFAULT", "Volume"), OrvNoKeyError);
  EXPECT_THROW(p.get("Nope", "Unit"), OrvNoSectionError);
  EXPECT_THROW(p.get("Lift", "Volume"), OrvNoKeyError);
  EXPECT_EQ(p.get("Nope", "Unit", "fb"), "fb");
  EXPECT_EQ(p.get("Lift", "Volume", "fb"), "fb");
  EXPECT_EQ(p.get_opt("Lift", "Volume"), std::nullopt);
  EXPECT_EQ(p.get_opt("Mixer1", "Empty"), "");
  // The message names the key first, then the section, both in single quotes.
  try {
    p.get("Lift", "Volume");
  } catch (const OrvNoKeyError& e) {
    EXPECT_STREQ(e.what(), "no such key 'Volume' in section 'Lift'");
  }
}

// getint takes leading zeros and a sign (+ or -) but refuses "5.0". getfloat takes integer text,
// an exponent, a leading dot and the infinity and NaN spellings listed here. It refuses a decimal
// comma such as "1,5".
TEST(ConfigParserLookup, Numbers) {
  const auto p = OrvConfigParser::from_text(
      "[n]\nz=007\nneg=-12\nplus=+3\nreal=5.0\ncomma=1,5\nexp=1e3\nminf=-inf\ninf=Infinity\n"
      "nan=NaN\nempty=\nblank= 5\nhalf=.5\nbig=99999999999999999999\n");
  EXPECT_EQ(p.getint("n", "z"), 7);
  EXPECT_EQ(p.getint("n", "neg"), -12);
  EXPECT_EQ(p.getint("n", "plus"), 3);
  EXPECT_THROW(p.getint("n", "real"), OrvConversionError);
  // A fallback also covers a value that is present but does not convert, not only a missing one.
  // Here "5.0" gives 9.
  EXPECT_EQ(p.getint("n", "real", 9), 9);
  EXPECT_EQ(p.getint("n", "empty", 4), 4);
  EXPECT_THROW(p.getint("n", "empty"), OrvConversionError);
  // Twenty nines do not fit the integer result. The _opt form gives nullopt for this instead of
  // throwing.
  EXPECT_EQ(p.getint_opt("n", "big"), std::nullopt);
  EXPECT_EQ(p.getint("n", "blank"), 5);  // value was trimmed when read
  EXPECT_DOUBLE_EQ(p.getfloat("n", "exp"), 1000.0);
  EXPECT_DOUBLE_EQ(p.getfloat("n", "z"), 7.0);
  EXPECT_DOUBLE_EQ(p.getfloat("n", "half"), 0.5);
  EXPECT_THROW(p.getfloat("n", "comma"), OrvConversionError);
  EXPECT_EQ(p.getfloat_opt("n", "comma"), std::nullopt);
  EXPECT_EQ(p.getfloat("n", "minf"), -INFINITY);
  EXPECT_EQ(p.getfloat("n", "inf"), INFINITY);
  EXPECT_TRUE(std::isnan(p.getfloat("n", "nan")));
  // A fallback covers a missing key in an existing section. Without one, a missing section still
  // throws.
  EXPECT_EQ(p.getfloat("n", "missing", 2.5), 2.5);
  EXPECT_THROW(p.getfloat("x", "missing"), OrvNoSectionError);
}

// A path that does not exist, or that names a folder, gives an empty parser with no error. DEFAULT
// still counts as present, and fallbacks apply as usual.
TEST(ConfigParserLookup, MissingFileIsEmpty) {
  for (const char* name : {"no/such/file.ini", "."}) {  // missing, and a folder
    const OrvConfigParser p{fs::path(name)};
    EXPECT_TRUE(p.sections().empty());
    EXPECT_TRUE(p.has_section("DEFAULT"));
    EXPECT_EQ(p.get("Mixer1", "Count", "fb"), "fb");
    EXPECT_EQ(p.getint("Mixer1", "Count", 3), 3);
  }
  // An empty path behaves the same way.
  EXPECT_TRUE(OrvConfigParser{fs::path()}.sections().empty());
}

// keys() gives the section's own keys in file order, then default keys it does not already hold.
// So Unit comes last and Scale appears once. items() instead keeps Unit in its default place
// first.
TEST(ConfigParserView, KeysMembershipAndLookups) {
  auto p = OrvConfigParser::from_text(kPlant);
  OrvSectionView m = p["Mixer1"];
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"Scale", "Volume", "Count", "Bad", "Comma", "Empty",
                                                "Unit"}));
  EXPECT_TRUE(m.contains("Unit"));
  EXPECT_FALSE(m.contains("Nope"));
  EXPECT_EQ(m["Unit"], "kg");
  // Indexing a view throws for a missing key, while get gives an optional.
  EXPECT_THROW(m["Nope"], OrvNoKeyError);
  EXPECT_EQ(m.get("Nope"), std::nullopt);
  EXPECT_EQ(m.get("Nope", "x"), "x");
  EXPECT_EQ(m.getint("Count"), 7);
  // On a value that does not convert, the view's getint gives nullopt. The parser's getint throws
  // OrvConversionError for the same value.
  EXPECT_EQ(m.getint("Bad"), std::nullopt);  // not an integer: none, no error
  EXPECT_EQ(m.getint("Bad", -1), -1);
  EXPECT_EQ(m.getfloat("Volume"), 1.5);
  EXPECT_EQ(m.getfloat("Comma"), std::nullopt);
  m.set("Volume", "2.5");
  // The view refers to the parser's data, so set through the view changes what the parser returns.
  EXPECT_EQ(p.get("Mixer1", "Volume"), "2.5");  // the view is live
  EXPECT_THROW(p["Nope"], OrvNoSectionError);
  // Indexing the parser throws for an unknown section, but DEFAULT gives a view of the defaults.
  EXPECT_EQ(p["DEFAULT"].keys(), (std::vector<std::string>{"Unit", "Scale"}));
  // A const parser can also be indexed, giving a read-only view.
  const OrvConfigParser& cp = p;
  EXPECT_EQ(cp["Lift"]["Scale"], "1");
}

// set turns each Value into text. Booleans become 1 and 0, and an empty Value becomes "". A whole
// float keeps ".0", very small and very large ones use exponent form, the special floats become
// "-inf" and "nan", and negative zero keeps its sign. Strings are stored as they are, blanks
// included, unlike values read from text, which are trimmed.
TEST(ConfigParserChange, SetStoresTextForms) {
  OrvConfigParser p;
  p.add_section("s");
  const std::pair<Value, std::string> cases[] = {
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(), ""},
      {Value(5), "5"},
      {Value(-42), "-42"},
      {Value(2.0), "2.0"},
      {Value(0.00001), "1e-05"},
      {Value(" a "), " a "},
      {Value(1.5e16), "1.5e+16"},
      {Value(-INFINITY), "-inf"},
      {Value(NAN), "nan"},
      {Value(-0.0), "-0.0"},
  };
  for (const auto& [value, text] : cases) {
    p.set("s", "k", value);
    EXPECT_EQ(p.get("s", "k"), text);
  }
  // Lists and records have no text form and are refused with OrvTypeError.
  EXPECT_THROW(p.set("s", "k", Value(List{1, 2})), OrvTypeError);
  EXPECT_THROW(p.set("s", "k", Value(Record{})), OrvTypeError);
  EXPECT_EQ(p.get("s", "k"), "-0.0");  // a refused value changes nothing
  // set needs an existing section. Both "" and "DEFAULT" address the defaults, so d and e land in
  // the same two-key DEFAULT, and s sees d through the fallback.
  EXPECT_THROW(p.set("t", "k", 1), OrvNoSectionError);
  p.set("", "d", 1);
  p.set("DEFAULT", "e", 2);
  EXPECT_EQ(p.items("DEFAULT").size(), 2u);
  EXPECT_EQ(p.get("s", "d"), "1");
  // -inf written by set reads back as a number.
  p.set("s", "k", Value(-INFINITY));
  EXPECT_EQ(p.getfloat("s", "k"), -INFINITY);
}

// Setting an existing key replaces its value in place, and a new key is appended after the others.
// to_text ends each section with an empty line.
TEST(ConfigParserChange, SetKeepsKeyPlaceAndAddSectionRules) {
  auto p = OrvConfigParser::from_text("[s]\na=1\nb=2\n");
  p.set("s", "a", 9);
  p.set("s", "c", 3);
  EXPECT_EQ(p.to_text(), "[s]\na=9\nb=2\nc=3\n\n");
  // A second add_section of the same name throws OrvDuplicateSectionError. DEFAULT is refused with
  // OrvValueError because the defaults always exist.
  EXPECT_THROW(p.add_section("s"), OrvDuplicateSectionError);
  EXPECT_THROW(p.add_section("DEFAULT"), OrvValueError);
  p.add_section("t");
  EXPECT_EQ(p.sections(), (std::vector<std::string>{"s", "t"}));
}

// An empty parser writes nothing, not even a DEFAULT header.
TEST(ConfigParserWrite, Layout) {
  EXPECT_EQ(OrvConfigParser().to_text(), "");
  // From this input the value of m is "1\n2\n\n3". The indentation of further lines is dropped,
  // and the empty line inside is kept because an indented line follows it.
  auto p = OrvConfigParser::from_text("[b]\n[a]\nk = v\nm=1\n  2\n\n  3\n[DEFAULT]\nd=x\n");
  // DEFAULT is written first wherever it stood in the input. The empty section b still gets its
  // header and empty line. Keys are written as key=value with no blanks around "=". Each further
  // line of a value starts with a tab, so an empty inner line becomes a lone tab.
  EXPECT_EQ(p.to_text(), "[DEFAULT]\nd=x\n\n[b]\n\n[a]\nk=v\nm=1\n\t2\n\t\n\t3\n\n");
  std::ostringstream crlf;
  // The line-end argument replaces every line feed, including those of the empty lines between
  // sections.
  p.write(crlf, Encoding::Windows1250, "\r\n");
  EXPECT_EQ(crlf.str(),
            "[DEFAULT]\r\nd=x\r\n\r\n[b]\r\n\r\n[a]\r\nk=v\r\nm=1\r\n\t2\r\n\t\r\n\t3\r\n\r\n");
}

// to_text lays these values out without the read-back checks that write applies (see the refusal
// cases below), so reading back changes some of them.
TEST(ConfigParserWrite, RoundTrips) {
  OrvConfigParser p;
  p.add_section("s");
  p.set("s", "multi", "a\nb\n\n#c\n;d\ne\n\n");
  p.set("s", "blanks", "  x  ");
  p.set("s", "k=y", "1");
  p.set("s", "next", "n");
  const auto back = OrvConfigParser::from_text(p.to_text());
  // Trailing empty lines are lost; further lines starting with # or ; are comments.
  EXPECT_EQ(back.get("s", "multi"), "a\nb\n\ne");
  // Reading trims the blanks that set had stored.
  EXPECT_EQ(back.get("s", "blanks"), "x");
  // A key holding "=" is written as it is and reads back as another key.
  EXPECT_EQ(back.get("s", "k"), "y=1");
  // The keys after the odd ones are still read back apart.
  EXPECT_EQ(back.get("s", "next"), "n");
}

// What the writer lays out must read back exactly, or not be written at all:
// a carriage return used to go out raw and made the whole file unreadable.
struct ReadBackCase {
  // Label printed with every failed expectation, so one table row can be told from another.
  const char* what;
  // Section, key and value of the single entry built from the row.
  std::string section;
  std::string key;
  std::string value;
  const char* fault;  // a fragment of the refusal, or nullptr when it reads back
};

// Rows with a fault must be refused, and the fragment must appear in the error message. A ':' in a
// key is refused with the same "'='" fragment as '=', and a no-break space counts as white space.
// Rows with nullptr must write and read back unchanged. Among these, a key starting with "[" that
// does not form a header, and NUL or control bytes inside a value, are accepted.
const ReadBackCase kReadBackCases[] = {
    {"CR in a value", "S", "Note", "first\rsecond", "carriage return"},
    {"CR ending a value", "S", "Note", "first\r", "carriage return"},
    {"CR in a key", "S", "a\rb", "1", "carriage return"},
    {"LF in a key", "S", "a\nb", "1", "line feed"},
    {"= in a key", "S", "a=b", "1", "'='"},
    {": in a key", "S", "a:b", "1", "'='"},
    {"blank before a key", "S", " k", "1", "begins with white space"},
    {"blank after a key", "S", "k ", "1", "ends with white space"},
    {"no-break space after a key", "S", "k\u00a0", "1", "ends with white space"},
    {"comment key #", "S", "#k", "1", "comment"},
    {"comment key ;", "S", ";k", "1", "comment"},
    {"header-like key", "S", "[k]", "1", "section header"},
    {"key and value making a header", "S", "[k", "x]", "section header"},
    {"empty key", "S", "", "1", "empty"},
    {"blank before a value", "S", "k", " v", "begins with white space"},
    {"tab after a value", "S", "k", "v\t", "ends with white space"},
    {"blank ending a first line", "S", "k", "a \nb", "ends with white space"},
    {"blank before a further line", "S", "k", "a\n b", "further line begins with white space"},
    {"further line read as a comment #", "S", "k", "a\n#c", "comment"},
    {"further line read as a comment ;", "S", "k", "a\n;c", "comment"},
    {"trailing line feed", "S", "k", "a\n", "ends with a line feed"},
    {"trailing empty lines", "S", "k", "a\n\n", "ends with a line feed"},
    {"value of only a line feed", "S", "k", "\n", "ends with a line feed"},
    {"] in a section name", "a]b", "k", "1", "']'"},
    {"LF in a section name", "a\nb", "k", "1", "line feed"},
    {"CR in a section name", "a\rb", "k", "1", "carriage return"},
    {"empty section name", "", "k", "1", "empty"},
    {"CR in a default", "DEFAULT", "k", "a\rb", "carriage return"},
    // These read back as they are.
    {"multi-line value", "S", "k", "a\nb", nullptr},
    {"empty line inside a value", "S", "k", "a\n\nb", nullptr},
    {"value beginning with a line feed", "S", "k", "\nb", nullptr},
    {"# and ; inside a value", "S", "k", "x # y ; z", nullptr},
    {"NUL inside a value", "S", "k", std::string("a\0b", 3), nullptr},
    {"separator inside a value", "S", "k", "a\x1c", nullptr},
    {"key beginning with [ and no ]", "S", "[k", "1", nullptr},
    {"key [] whatever follows", "S", "[]k", "x]", nullptr},
    {"# later in a key", "S", "k#", "1", nullptr},
    {"blanks inside a section name", " Mixer ", "k", "1", nullptr},
    {"[ in a section name", "[x", "k", "1", nullptr},
    {"empty value", "S", "k", "", nullptr},
    {"time value", "S", "Time", "12:30", nullptr},
    {"default", "DEFAULT", "k", "v", nullptr},
};

// DEFAULT is not added because add_section refuses it; set addresses the defaults directly.
OrvConfigParser one_entry(const ReadBackCase& c) {
  OrvConfigParser p;
  if (c.section != "DEFAULT") p.add_section(c.section);
  p.set(c.section, c.key, Value(c.value));
  return p;
}

// Each accepted row is written, decoded back as Windows-1250, and compared with the value it came
// from. For each refused row, the OrvValueError must name the fault and the quoted section. It
// must also name the quoted key, unless the fault lies in the section name.
TEST(ConfigParserWrite, RefusesWhatWouldNotReadBack) {
  for (const ReadBackCase& c : kReadBackCases) {
    const OrvConfigParser p = one_entry(c);
    std::ostringstream out;
    if (c.fault == nullptr) {
      ASSERT_NO_THROW(p.write(out)) << c.what;
      const OrvConfigParser back =
          OrvConfigParser::from_bytes(out.str(), Encoding::Windows1250, c.what);
      if (c.section != "DEFAULT") {
        EXPECT_EQ(back.sections(), p.sections()) << c.what;
      }
      EXPECT_EQ(back.get(c.section, c.key), c.value) << c.what;
      continue;
    }
    try {
      p.write(out);
      ADD_FAILURE() << c.what << ": written as " << ::testing::PrintToString(out.str());
    } catch (const OrvValueError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.fault), std::string::npos) << c.what << ": " << msg;
      EXPECT_NE(msg.find("section " + quote(c.section)), std::string::npos)
          << c.what << ": " << msg;
      // Faults in the section name carry this phrase and do not name the key, so the key check is
      // skipped for them.
      if (msg.find("the name would not read back") == std::string::npos) {
        EXPECT_NE(msg.find("key " + quote(c.key)), std::string::npos) << c.what << ": " << msg;
      }
    }
    // Refused or not, a refused entry leaves the stream empty: the checks run before any byte is
    // emitted.
    EXPECT_EQ(out.str(), "") << c.what;
  }
}

// Key a is encodable but b is not. The empty stream shows that the whole text is encoded before
// anything reaches the stream.
TEST(ConfigParserWrite, EncodingFailureWritesNothingToTheStream) {
  OrvConfigParser p;
  p.add_section("s");
  p.set("s", "a", "fine");
  p.set("s", "b", "snowman \u2603");
  std::ostringstream out;
  EXPECT_THROW(p.write(out), OrvEncodeError);
  EXPECT_EQ(out.str(), "");
}

// Each test gets its own folder under the temporary directory, named from the random seed and the
// test name so that runs and tests do not share files. A leftover of the same name is removed
// first, and the folder is removed after the test.
class ConfigParserFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orv_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps line ends untranslated, so comparisons are byte for byte.
  static std::string read(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Writes the exact bytes given, in binary mode, replacing any earlier content.
  static void put(const fs::path& f, const std::string& bytes) {
    std::ofstream(f, std::ios::binary) << bytes;
  }

  fs::path dir_;
};

// "Míchačka č. 1" and friends, as the control system stores them.
const std::string kCzechCp1250 =
    "[Mixer1]\r\n"
    "Name=M\xed"
    "cha\xe8ka \xe8. 1\r\n"
    "Material=\x9a\x9d\x9e\xfd\xe1\xed\xe9\xf9\xfa\xec\xf8\r\n"
    "Note=P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2\r\n";

// The file uses CRLF and Windows-1250. Values come back as UTF-8 text, and write_file re-encodes
// them. The untouched values come out as the same bytes, while the CRLF line ends are not kept:
// the expected text goes through test::native_lines.
TEST_F(ConfigParserFile, ReadsAndWritesCzechWindows1250) {
  const fs::path f = dir_ / "base.ini";
  put(f, kCzechCp1250);
  OrvConfigParser p(f);
  EXPECT_EQ(p.get("Mixer1", "Name"), "Míchačka č. 1");
  EXPECT_EQ(p.get("Mixer1", "Material"), "šťžýáíéůúěř");
  EXPECT_EQ(p.get("Mixer1", "Note"), "Příliš žluťoučký kůň");
  p.set("Mixer1", "Name", "Ořech");
  p.write_file(f);
  EXPECT_EQ(read(f),
            test::native_lines("[Mixer1]\nName=O\xf8"
                               "ech\nMaterial=\x9a\x9d\x9e\xfd\xe1\xed\xe9\xf9\xfa\xec\xf8\n"
                               "Note=P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2\n\n"));
  EXPECT_EQ(OrvConfigParser(f).get("Mixer1", "Name"), "Ořech");
}

// The euro sign is encodable, so the first failing character, and the one the error names, is
// U+4E2D. The message also names the file. After the failure the old bytes are intact and the
// folder holds only that file.
TEST_F(ConfigParserFile, FailedWriteLeavesOldFileIntact) {
  const fs::path f = dir_ / "parameters.ini";
  put(f, kCzechCp1250);
  OrvConfigParser p(f);
  p.set("Mixer1", "Name", "\u20ac ok, \u4e2d not in the code page");
  try {
    p.write_file(f);
    ADD_FAILURE() << "write succeeded";
  } catch (const OrvEncodeError& e) {
    EXPECT_NE(std::string(e.what()).find("parameters.ini"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("U+4E2D"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read(f), kCzechCp1250);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
            1);  // no temporary left
}

// Writing through a symbolic link that fails on encoding must leave the link a link and the target
// untouched. The second case checks that a code point above U+FFFF is named with all its hex
// digits.
TEST_F(ConfigParserFile, EncodingFailureLeavesTheFileBehindALinkUntouched) {
  // Characters Windows-1250 lacks, up to one outside the basic plane.
  const struct {
    const char* text;
    const char* code_point;
  } cases[] = {{"snowman \u2603", "U+2603"}, {"face \U0001F600", "U+1F600"}};
  const fs::path real = dir_ / "parameters.ini";
  const fs::path link = dir_ / "current.ini";
  put(real, kCzechCp1250);
#ifdef _WIN32
  // The target file is already written, but the link is not, so the skip happens before
  // create_symlink.
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
  fs::create_symlink("parameters.ini", link);
  const auto written = fs::last_write_time(real);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_point);
    OrvConfigParser p(link);
    p.set("Mixer1", "Note", c.text);
    try {
      p.write_file(link);
      ADD_FAILURE() << "write succeeded";
    } catch (const OrvEncodeError& e) {
      EXPECT_NE(std::string(e.what()).find("current.ini"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.code_point), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(real), kCzechCp1250);
    EXPECT_TRUE(fs::is_symlink(link));
    // The two entries counted below are the target and the link, so no temporary file is left
    // either.
    EXPECT_EQ(fs::last_write_time(real), written);  // not even rewritten with the same bytes
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  }
}

// The file starts with owner read-write and group read only. After rewriting, the same bits must
// remain. A target in a folder that does not exist gives OrvFileError.
TEST_F(ConfigParserFile, WriteKeepsPermissionsAndFailsCleanlyInMissingFolder) {
  const fs::path f = dir_ / "settings.ini";
  put(f, "[a]\nk=1\n");
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  OrvConfigParser p(f);
  p.set("a", "k", 2);
  p.write_file(f);
  EXPECT_EQ(read(f), test::native_lines("[a]\nk=2\n\n"));
#ifndef _WIN32  // Windows keeps a read-only bit only
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  EXPECT_THROW(p.write_file(dir_ / "missing" / "x.ini"), OrvFileError);
}

// write_file refuses every faulty row of the table before touching the file. The message includes
// the file's path, and the old content survives. put restores that content before each row, so
// each row starts from the same bytes.
TEST_F(ConfigParserFile, WriteFileRefusesWhatWouldNotReadBackAndKeepsTheFile) {
  const fs::path f = dir_ / "batch.ini";
  const std::string old = "[Order]\nNote=old\n";
  for (const ReadBackCase& c : kReadBackCases) {
    if (c.fault == nullptr) continue;
    put(f, old);
    try {
      one_entry(c).write_file(f);
      ADD_FAILURE() << c.what << ": written";
    } catch (const OrvValueError& e) {
      EXPECT_NE(std::string(e.what()).find(f.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(f), old) << c.what;
  }
}

}  // namespace
}  // namespace orv
