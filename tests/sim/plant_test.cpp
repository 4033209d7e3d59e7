// The stand-in's plant sources: the image format, the demo plant, the
// synthetic table, and what a record holds once filled.
#include "plant.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/libsh/item.hpp"

namespace orv::sim {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// The image has one variable per line as a name, a one-letter type and an optional value. The
// leading byte-order mark, blank lines and comment lines, including indented ones, yield no
// variable, and the CR before an LF is dropped. Ten variables are expected from the thirteen
// lines.
TEST(PlantImage, ReadsOneVariablePerLine) {
  const PlantTable t = parse_plant_image(
      "\xEF\xBB\xBF# comment\n"
      "\n"
      "   # indented comment\n"
      "A B 255\r\n"
      "B\tM\t-32768\n"
      "C W\n"
      "D L -9223372036854775808\n"
      "E D 1e-3\n"
      "F D 7\n"
      "G $   Míchačka 1: dávkování   \n"
      "H $ \"  spaces kept # not a comment \"\n"
      "I $\n"
      "A O 1\n",
      "image");
  // ASSERT rather than EXPECT, because the loop below indexes both `t` and `expected` by the
  // table's size.
  ASSERT_EQ(t.size(), 10u);
  // A W line with no value gives `monostate`, while a $ line with no value gives an empty text. An
  // unquoted text loses its outer spaces. A quoted one keeps them, and a '#' inside it is text. A
  // D value written as an integer, like 7, still reads as a double.
  const std::pair<char, InitialValue> expected[] = {
      {'B', std::int64_t{255}},
      {'M', std::int64_t{-32768}},
      {'W', std::monostate{}},
      {'L', std::int64_t{INT64_MIN}},
      {'D', 1e-3},
      {'D', 7.0},
      {'$',
       "M\xED"
       "cha\xE8ka 1: d\xE1vkov\xE1n\xED"s},
      {'$', "  spaces kept # not a comment "s},
      {'$', ""s},
      {'O', std::int64_t{1}},
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(t[i].name);
    EXPECT_EQ(t[i].type, expected[i].first);
    EXPECT_EQ(t[i].value, expected[i].second);
  }
  EXPECT_EQ(t.front().name, "A");
  // The last line reuses the name A, and the table holds both entries in file order rather than
  // merging them.
  EXPECT_EQ(t.back().name, "A") << "a repeated name is kept";
}

// Each bad line is placed third, after a good line and a comment, so the message must carry
// "plant.txt:3: ". The good line after it shows that the error names the bad line, not the last
// line read.
TEST(PlantImage, MalformedLinesNameTheLine) {
  struct Case {
    std::string line;
    const char* message;
  };
  // Between them the cases cover a missing type, a type that is not one known letter, integers
  // outside each width's range, non-integer and non-numeric values, an unclosed quote, and a text
  // over 64 bytes. They also cover a character with no Windows-1250 byte, reported by its code
  // point, a 257-byte name, and a name that is not valid UTF-8.
  const Case cases[] = {
      {"A", "A has no type"},
      {"A Q 1", "A has unknown type 'Q'"},
      {"A BB 1", "unknown type 'BB'"},
      {"A B 256", "256 is out of range 0..255"},
      {"A M 32768", "out of range -32768..32767"},
      {"A W -1", "out of range 0..65535"},
      {"A B 1.5", "'1.5' is not an integer"},
      {"A B 1 2", "'1 2' is not an integer"},
      {"A D x", "'x' is not a number"},
      {"A $ \"open", "no closing quote"},
      {"A $ " + std::string(65, 'x'), "65 bytes in Windows-1250"},
      {"A $ 日本", "U+65E5"},
      {std::string(257, 'N') + " B", "257 bytes long"},
      {"N\xFF B", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      parse_plant_image("OK B 1\n# fine\n" + c.line + "\nLATER B 1\n", "plant.txt");
      ADD_FAILURE() << "accepted";
    } catch (const OrvValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr("plant.txt:3: "));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// A text's limit is checked after conversion, so 64 characters that take 128 bytes of UTF-8 still
// fit.
TEST(PlantImage, TextsFitByTheirWindows1250Length) {
  // 64 characters of two UTF-8 bytes each are 64 bytes in Windows-1250.
  std::string czech;
  for (int i = 0; i < 64; ++i) czech += "č";
  const PlantTable t = parse_plant_image("T $ " + czech + "\n", "image");
  EXPECT_EQ(std::get<std::string>(t[0].value), std::string(64, '\xE8'));
}

TEST(PlantImage, MissingFileIsAFileError) {
  PlantSource source;
  source.kind = PlantSource::Kind::Image;
  source.image = "no-such-plant.txt";
  // A path that cannot be opened raises `OrvFileError`, not the `OrvValueError` used for bad
  // content.
  EXPECT_THROW(load_plant(source), OrvFileError);
}

// Every name must be unique and fit an item's name field, and every text must fit its data field.
// All eight type codes must appear, together with the I/O register names and plant names listed
// below.
TEST(DemoPlant, HoldsEveryTypeCodeAndThePlantsNames) {
  const PlantTable t = demo_plant();
  EXPECT_GE(t.size(), 200u);
  std::set<char> types;
  std::set<std::string> names;
  for (const PlantVariable& v : t) {
    types.insert(v.type);
    EXPECT_TRUE(names.insert(v.name).second) << v.name << " twice";
    EXPECT_LE(v.name.size(), kItemNameSize);
    if (const auto* text = std::get_if<std::string>(&v.value)) {
      EXPECT_LE(text->size(), kItemDataSize);
    }
  }
  EXPECT_EQ(types, (std::set<char>{'B', 'O', 'H', 'M', 'W', 'L', 'D', '$'}));
  for (const char* name : {"IORSH_DI_001", "IORSH_DI_096", "IORSH_DO_064", "IORSH_AI_01",
                           "IORSH_AI_01_VAL", "IORSH_AI_VAL_01", "IORSH_AO_08", "MIXER1_STATE",
                           "BATCH_COUNTER", "SCALE_CEMENT_KG", "CEMENT_NAME", "MIXER1_STATUS"})
    EXPECT_TRUE(names.contains(name)) << name;
}

TEST(DemoPlant, TextsAreWindows1250) {
  const PlantTable t = demo_plant();
  const auto text_of = [&](std::string_view name) {
    for (const PlantVariable& v : t)
      if (v.name == name) return std::get<std::string>(v.value);
    throw std::out_of_range(std::string(name));
  };
  EXPECT_EQ(text_of("CEMENT_NAME"), "Cement CEM II/B-S 42,5 R");
  EXPECT_EQ(text_of("MIXER1_STATUS"),
            "M\xED"
            "cha\xE8ka 1: \xE8"
            "ek\xE1");
  // The text is compared after decoding back from Windows-1250, so the stored bytes must map back
  // to these characters.
  EXPECT_EQ(cp1250_decode(text_of("OPERATOR_NAME")), "Jiří Šťastný");
}

TEST(SyntheticPlant, NamesAndTypesCycle) {
  const PlantTable t = synthetic_plant(1000);
  ASSERT_EQ(t.size(), 1000u);
  EXPECT_EQ(t[0].name, "SYN_000000");
  EXPECT_EQ(t[999].name, "SYN_000999");
  const std::string order = "BOHMWLD$";
  // The type cycles through the eight codes by index modulo 8. For example, SYN_000006 is 'D' and
  // SYN_000007 is '$'.
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[i].type, order[i % 8]) << i;
}

TEST(PlantRecords, FillItemLaysOutTheRecord) {
  Item item;
  // The record is first filled with 0x55, so the zero bytes checked below prove that `fill_item`
  // clears the record rather than relying on a zeroed one.
  std::memset(&item, 0x55, sizeof(item));
  fill_item(item, {"SCALE", 'M', std::int64_t{-2}});
  EXPECT_STREQ(item.name, "SCALE");
  EXPECT_EQ(item.type, 'M');
  // An M value takes two bytes and is stored low byte first, so -2 becomes 0xFE, 0xFF.
  EXPECT_EQ(item.length, 2);
  EXPECT_EQ(item.data[0], 0xFE);
  EXPECT_EQ(item.data[1], 0xFF);
  EXPECT_EQ(item.data[2], 0) << "the rest of a new record is zero";
}

TEST(PlantRecords, ValuesByTheRecordsOwnType) {
  struct Case {
    char type;
    double real_written;
    std::int64_t integer;
    double real;
  };
  // A real becomes an integer truncated toward zero, then reduced to the width.
  const Case cases[] = {
      {'B', 257.9, 1, 1.0},  {'M', -40000.5, 25536, 25536.0}, {'W', -1.0, 65535, 65535.0},
      {'L', -7.9, -7, -7.0}, {'D', -7.9, -7, -7.9},           {'D', 1e300, INT64_MAX, 1e300},
      {'$', 5.0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Item item{};
    item.type = c.type;
    set_item_real(item, c.real_written);
    EXPECT_EQ(item_integer(item), c.integer);
    EXPECT_EQ(item_real(item), c.real);
  }
  Item text{};
  text.type = '$';
  // 70 bytes are written into a 64-byte field, and only the first 64 are expected to land.
  set_item_text(text, std::string(70, 't'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data), 64), std::string(64, 't'));
}

}  // namespace
}  // namespace orv::sim
