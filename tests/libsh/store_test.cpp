/*
 * Checks OrvLibSh against a table that test::ScopedPlant sets up and the library from
 * test::stand_in() maps. It covers reads and writes of every type code, integers cut to the width
 * of their view, how text fills the fixed data area, and refusals of unknown names and values of
 * the wrong kind. It also covers lookups, iteration, and values kept in the shared table rather
 * than copied into the store. The fixture plants kImage before it builds store_. data() exposes
 * the raw bytes, so tests can check what a write leaves behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using namespace std::string_literals;

// "L" is a C long: 8 bytes on Linux, 4 on Windows. The sample needs all of it.
constexpr bool kLong64 = sizeof(long) == 8;
// -5000000000 needs more than 32 bits, so on an 8-byte long it shows that the whole width is used;
// -2000000000 still fits 4 bytes.
constexpr std::int64_t kLongSample = kLong64 ? -5000000000 : -2000000000;

// One variable of every type code. The text is stored in Windows-1250.
const std::string kImage = R"(# every type code once
BYTE B 7
FLAG O 1
HORN H 0
SIGNED M -2
WORD W 65535
LONG L )" + std::to_string(kLongSample) +
                           R"(
REAL D 2.5
TEXT $ Míchačka 1: dávkování
EMPTY $
)";

// What a read of TEXT returns: the stored bytes as they are, not the UTF-8 spelling of the image
// line.
const std::string kMixerText =
    "M\xED"
    "cha\xE8ka 1: d\xE1vkov\xE1n\xED";

class StoreTest : public ::testing::Test {
 protected:
  // Declared before store_ so that the table exists when the store opens it; members are built in
  // declaration order.
  test::ScopedPlant plant_{kImage};
  OrvLibSh store_{test::stand_in()};

  // The raw bytes of a variable's data area.
  const unsigned char* data(std::string_view name) {
    // Points into the shared table itself, so the bytes seen here are exactly what the store's
    // writes left.
    return store_.table().view_at(store_.index_of(name)).data;
  }
};

// EMPTY has no value in the image and reads as an empty string; types() lists the names in the
// same order as keys().
TEST_F(StoreTest, ReadsEveryViewByItsTypeCode) {
  const std::pair<const char*, ShValue> cases[] = {
      {"BYTE", std::int64_t{7}},
      {"FLAG", std::int64_t{1}},
      {"HORN", std::int64_t{0}},
      {"SIGNED", std::int64_t{-2}},
      {"WORD", std::int64_t{65535}},
      {"LONG", kLongSample},
      {"REAL", 2.5},
      {"TEXT", kMixerText},
      {"EMPTY", ""s},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store_.read(name), expected);
    EXPECT_EQ(store_[name], expected);
  }
  EXPECT_EQ(store_.types().at("LONG"), 'L');
  EXPECT_EQ(store_.types().at("TEXT"), '$');
  EXPECT_EQ(store_.types().keys(), store_.keys());
}

// Each write keeps the low-order bits of the view's width, for example BYTE 300 would give 44.
// WORD 70000 gives 70000 − 65536 = 4464; SIGNED 40000 gives 40000 − 65536 = −25536, and −32769
// gives 32767. A 4-byte LONG keeps the low 32 bits: 0x1'8000'0000 leaves 0x8000'0000, which is
// INT32_MIN, and int64 max leaves all ones, which is −1.
TEST_F(StoreTest, IntegersKeepTheLowOrderBitsOfTheView) {
  struct Case {
    const char* name;
    std::int64_t written;
    std::int64_t read_back;
  };
  const Case cases[] = {
      {"BYTE", 256, 0},
      {"BYTE", -1, 255},
      {"BYTE", 255, 255},
      {"BYTE", 0x1234, 0x34},
      {"FLAG", 257, 1},
      {"HORN", -256, 0},
      {"SIGNED", 40000, -25536},
      {"SIGNED", -32769, 32767},
      {"SIGNED", 32767, 32767},
      {"SIGNED", -32768, -32768},
      {"WORD", 65536, 0},
      {"WORD", -1, 65535},
      {"WORD", 70000, 4464},
      {"LONG", std::numeric_limits<std::int64_t>::min(),
       kLong64 ? std::numeric_limits<std::int64_t>::min() : 0},
      {"LONG", std::numeric_limits<std::int64_t>::max(),
       kLong64 ? std::numeric_limits<std::int64_t>::max() : -1},
      {"LONG", 0x1'8000'0000, kLong64 ? 0x1'8000'0000 : std::numeric_limits<std::int32_t>::min()},
      {"LONG", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " <- " << c.written);
    store_.write(c.name, c.written);
    EXPECT_EQ(store_.read(c.name), ShValue(c.read_back));
  }
}

TEST_F(StoreTest, NarrowViewsLeaveTheBytesBehindThem) {
  // Fills all kItemDataSize bytes with 0xAB, so the test can see which bytes a 2-byte write
  // touches.
  auto* bytes = const_cast<unsigned char*>(data("SIGNED"));
  std::memset(bytes, 0xAB, kItemDataSize);
  store_.write("SIGNED", std::int64_t{0});
  // Only the two bytes of the M view are cleared; bytes 2 through 63 keep 0xAB.
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0xAB);
  EXPECT_EQ(bytes[63], 0xAB);
}

TEST_F(StoreTest, IntegerIntoRealIsTheEqualReal) {
  // An integer written into a D variable is stored as a double and reads back as 3.0, not as an
  // integer.
  store_.write("REAL", std::int64_t{3});
  const ShValue v = store_.read("REAL");
  ASSERT_TRUE(std::holds_alternative<double>(v));
  EXPECT_EQ(std::get<double>(v), 3.0);
  store_.write("REAL", -0.125);
  EXPECT_EQ(store_.read("REAL"), ShValue(-0.125));
}

TEST_F(StoreTest, ValueOfTheWrongKindIsRefusedAndNothingStored) {
  struct Case {
    const char* name;
    ShValue value;
  };
  // Only integer-into-real is converted; reals into integer types, text into numbers and numbers
  // into text all raise OrvTypeError.
  const Case cases[] = {
      {"BYTE", 1.0}, {"FLAG", 0.5},  {"SIGNED", "1"s},
      {"LONG", 2.0}, {"REAL", "2"s}, {"TEXT", std::int64_t{1}},
      {"TEXT", 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShValue before = store_.read(c.name);
    try {
      store_.write(c.name, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const OrvTypeError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.name));
    }
    // The refused write left the old value in place.
    EXPECT_EQ(store_.read(c.name), before);
  }
}

TEST_F(StoreTest, ShorterTextKeepsTheOldTailBehindItsZeroByte) {
  // Writes "abc" plus its zero byte over "0123456789": byte 3 becomes 0, and bytes 4 to 9 still
  // hold "456789".
  store_.write("TEXT", "0123456789"s);
  store_.write("TEXT", "abc"s);
  EXPECT_EQ(store_.read("TEXT"), ShValue("abc"s));
  const unsigned char* bytes = data("TEXT");
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 4, 6), "456789");
}

TEST_F(StoreTest, EmptyTextWritesOnlyTheZeroByte) {
  store_.write("TEXT", "abc"s);
  store_.write("TEXT", ""s);
  EXPECT_EQ(store_.read("TEXT"), ShValue(""s));
  // Only byte 0 is overwritten, so bytes 1 and 2 still hold "bc" from the previous write.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data("TEXT")) + 1, 2), "bc");
}

TEST_F(StoreTest, TextLengthsAroundTheAreaSize) {
  const std::string full(64, 'x');
  store_.write("TEXT", std::string(64, 'y'));
  // 63 characters leave room for the terminating zero at byte 63.
  store_.write("TEXT", std::string(63, 'x'));
  EXPECT_EQ(store_.read("TEXT"), ShValue(std::string(63, 'x')));
  EXPECT_EQ(data("TEXT")[63], 0);

  store_.write("TEXT", full);  // no room and no need for a zero byte
  EXPECT_EQ(store_.read("TEXT"), ShValue(full));

  // 65 characters do not fit the 64-byte area, so OrvValueError is raised and the previous 64
  // characters stay.
  EXPECT_THROW(store_.write("TEXT", std::string(65, 'z')), OrvValueError);
  EXPECT_EQ(store_.read("TEXT"), ShValue(full));
}

TEST_F(StoreTest, UnknownNameIsAKeyErrorNamingIt) {
  // Every name-based access of an unknown name raises OrvKeyError whose message contains the name.
  const auto expect_key_error = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const OrvKeyError& e) {
      EXPECT_THAT(e.what(), HasSubstr("NOPE"));
    }
  };
  expect_key_error([&] { store_.read("NOPE"); });
  expect_key_error([&] { store_.write("NOPE", std::int64_t{1}); });
  expect_key_error([&] { store_.set("NOPE", std::int64_t{1}); });
  expect_key_error([&] { store_.update({{"NOPE", std::int64_t{1}}}); });
  EXPECT_FALSE(store_.contains("NOPE"));
  // index_of reports a missing name with npos rather than throwing; access by position at size()
  // throws.
  EXPECT_EQ(store_.index_of("NOPE"), OrderedMap<OrvView>::npos);
  EXPECT_THROW(store_.table().view_at(store_.size()), OrvKeyError);
  EXPECT_THROW(store_.read_at(store_.size()), OrvKeyError);
}

TEST_F(StoreTest, GetFallsBackOnlyForUnknownNames) {
  // The fallback applies only to unknown names; a known name returns its stored value, and read()
  // still throws.
  EXPECT_EQ(store_.get("NOPE"), std::nullopt);
  EXPECT_EQ(store_.get("NOPE", ShValue(std::int64_t{-9})), ShValue(std::int64_t{-9}));
  EXPECT_EQ(store_.get("BYTE"), std::optional<ShValue>(std::int64_t{7}));
  EXPECT_EQ(store_.get("BYTE", ShValue(std::int64_t{-9})), ShValue(std::int64_t{7}));
  EXPECT_THROW(store_.read("NOPE"), OrvKeyError);
}

TEST_F(StoreTest, GetManyKeepsListOrderAndFailsWhole) {
  const std::vector<std::string> names = {"REAL", "BYTE", "REAL", "TEXT"};
  // A repeated name keeps its first place, so REAL appears once.
  const OrderedMap<ShValue> got = store_.get_many(names);
  EXPECT_THAT(got.keys(), ElementsAre("REAL", "BYTE", "TEXT"));
  EXPECT_EQ(got.at("BYTE"), ShValue(std::int64_t{7}));
  EXPECT_EQ(got.at("TEXT"), ShValue(kMixerText));

  const std::vector<std::string> with_unknown = {"BYTE", "NOPE", "REAL"};
  // One unknown name fails the whole call, with no partial map.
  EXPECT_THROW(store_.get_many(with_unknown), OrvKeyError);
  EXPECT_TRUE(store_.get_many(std::vector<std::string>{}).empty());
}

TEST_F(StoreTest, UpdateStopsAtTheFirstFailingPair) {
  struct Case {
    const char* what;
    std::pair<std::string, ShValue> failing;
  };
  const Case cases[] = {
      {"unknown name", {"NOPE", std::int64_t{1}}},
      {"wrong kind", {"SIGNED", 1.5}},
      {"text too long", {"TEXT", std::string(65, 't')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets BYTE and WORD to 0 before each case.
    store_.update({{"BYTE", std::int64_t{0}}, {"WORD", std::int64_t{0}}});
    const std::vector<std::pair<std::string, ShValue>> pairs = {
        {"BYTE", std::int64_t{11}}, c.failing, {"WORD", std::int64_t{22}}};
    EXPECT_ANY_THROW(store_.update(pairs));
    // Update writes pairs in order and stops at the first failure without undoing: BYTE already
    // holds 11, while WORD, after the failing pair, is still 0.
    EXPECT_EQ(store_.read("BYTE"), ShValue(std::int64_t{11}));
    EXPECT_EQ(store_.read("WORD"), ShValue(std::int64_t{0}));
  }
  store_.update({{"REAL", std::int64_t{4}}, {"EMPTY", "e"s}});
  EXPECT_EQ(store_.read("REAL"), ShValue(4.0));
  EXPECT_EQ(store_.read("EMPTY"), ShValue("e"s));
}

TEST_F(StoreTest, IterationYieldsPairsAndMembershipDealsInNames) {
  // Table order, not sorted order.
  EXPECT_THAT(store_.keys(), ElementsAre("BYTE", "FLAG", "HORN", "SIGNED", "WORD", "LONG", "REAL",
                                         "TEXT", "EMPTY"));
  const auto pairs = store_.iterate();
  ASSERT_EQ(pairs.size(), 9u);
  EXPECT_THAT(pairs[0], Pair("BYTE", ShValue(std::int64_t{7})));
  EXPECT_THAT(pairs[6], Pair("REAL", ShValue(2.5)));
  EXPECT_EQ(pairs, store_.items());

  const OrderedMap<ShValue> copy = store_.copy();
  EXPECT_EQ(copy.keys(), store_.keys());
  EXPECT_EQ(copy.at("LONG"), ShValue(kLongSample));

  EXPECT_TRUE(store_.contains("BYTE"));
  // Name lookup is case-sensitive.
  EXPECT_FALSE(store_.contains("byte"));
  EXPECT_EQ(store_.size(), 9u);
}

TEST_F(StoreTest, ItemsAndCopyReadValuesAtTheCall) {
  // items() reads each value when it is called; the later write does not change the vector it
  // returned.
  const auto before = store_.items();
  store_.write("BYTE", std::int64_t{99});
  EXPECT_EQ(before[0].second, ShValue(std::int64_t{7}));
  EXPECT_EQ(store_.items()[0].second, ShValue(std::int64_t{99}));
  EXPECT_EQ(store_.copy().at("BYTE"), ShValue(std::int64_t{99}));
}

TEST_F(StoreTest, PositionAccessMatchesReadsByName) {
  for (const std::string& name : store_.keys()) {
    SCOPED_TRACE(name);
    const std::size_t pos = store_.index_of(name);
    const OrvView& v = store_.table().view_at(pos);
    EXPECT_EQ(v.type, store_.types().at(name));
    EXPECT_EQ(OrvItemTable::read(v), store_.read(name));
    EXPECT_EQ(store_.read_at(pos), store_.read(name));
  }
  std::string out = "previous content that is longer";
  // read_text replaces the whole previous content of out, even when that content was longer.
  OrvItemTable::read_text(store_.table().view("TEXT"), out);
  EXPECT_EQ(out, kMixerText);
  EXPECT_THROW(OrvItemTable::read_text(store_.table().view("REAL"), out), OrvTypeError);
  // Writing straight through the view also cuts to the view's width: WORD 65537 becomes 1, and
  // 65538 becomes 2 through write_at.
  OrvItemTable::write(store_.table().view("WORD"), "WORD", std::int64_t{65537});
  EXPECT_EQ(store_.read("WORD"), ShValue(std::int64_t{1}));
  store_.write_at(store_.index_of("WORD"), std::int64_t{65538});
  EXPECT_EQ(store_.read("WORD"), ShValue(std::int64_t{2}));
}

TEST_F(StoreTest, ValuesLiveInTheSharedTableNotInTheStore) {
  test::Loaded lib(test::stand_in());
  // A second handle that writes and reads through the library's per-call functions.
  const test::PerCall control(lib);
  // Each side sees the other's write at once.
  ASSERT_EQ(control.write_int32("WORD", 1234), 0);
  EXPECT_EQ(store_.read("WORD"), ShValue(std::int64_t{1234}));
  store_.write("REAL", -7.75);
  EXPECT_EQ(control.read_double("REAL"), -7.75);

  // A second store over the same table sees the first store's write at once, and the first sees
  // its own.
  OrvLibSh second(test::stand_in());
  second.write("TEXT", "from the second store"s);
  EXPECT_EQ(store_.read("TEXT"), ShValue("from the second store"s));
}

// Two records of one name: the name keeps its first place and means the later record.
TEST(StoreDuplicates, LaterRecordWinsAtTheFirstPlace) {
  // DUP appears twice, first as B 1 and later as W 300.
  test::ScopedPlant plant("DUP B 1\nOTHER B 2\nDUP W 300\nLAST D 1.5\n");
  test::Loaded lib(test::stand_in());
  OrvLibSh store(test::stand_in());
  EXPECT_THAT(store.keys(), ElementsAre("DUP", "OTHER", "LAST"));
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(store.read("DUP"), ShValue(std::int64_t{300}));
  EXPECT_EQ(store.types().at("DUP"), 'W');

  // The write goes to the later W record; the first record keeps its byte 1.
  store.write("DUP", std::int64_t{40000});
  const test::PerCall control(lib);
  const auto* table = static_cast<const Item*>(control.get_pointer());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0].data[0], 1) << "the first record stays untouched";
  EXPECT_EQ(store.read("DUP"), ShValue(std::int64_t{40000}));
  EXPECT_THAT(store.iterate(),
              ElementsAre(Pair("DUP", ShValue(std::int64_t{40000})),
                          Pair("OTHER", ShValue(std::int64_t{2})), Pair("LAST", ShValue(1.5))));
}

TEST(StoreNames, NameWithoutZeroByteTakesAllTheField) {
  // A name that fills all kItemNameSize bytes has no terminating zero and is taken whole; NEXT is
  // still parsed after it.
  const std::string longest(kItemNameSize, 'N');
  test::ScopedPlant plant(longest + " B 5\nNEXT B 6\n");
  OrvLibSh store(test::stand_in());
  EXPECT_THAT(store.keys(), ElementsAre(longest, "NEXT"));
  EXPECT_EQ(store.read(longest), ShValue(std::int64_t{5}));
}

TEST(StoreNames, NamesAreUtf8) {
  // Non-ASCII names come back as UTF-8 and can be looked up in that form.
  test::ScopedPlant plant("TEPLOTA_VODY_°C D 12.5\nVÁHA_CEMENTU D 0\n");
  OrvLibSh store(test::stand_in());
  EXPECT_THAT(store.keys(), ElementsAre("TEPLOTA_VODY_°C", "VÁHA_CEMENTU"));
  EXPECT_EQ(store.read("TEPLOTA_VODY_°C"), ShValue(12.5));
}

TEST(StoreEmpty, TableWithoutRecordsIsAnEmptyStore) {
  // An image with only a comment line yields a table with no records.
  test::ScopedPlant plant("# nothing here\n");
  OrvLibSh store(test::stand_in());
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(store.keys().empty());
  EXPECT_TRUE(store.iterate().empty());
}

}  // namespace
}  // namespace orv
