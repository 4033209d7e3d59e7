// The item table over records in the test's own memory, and stores built on
// such a table: no native library, no shared memory.
#include "orvlib/libsh/item_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orvlib/libsh/cached.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "support/item_buffer.hpp"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

// Below the least 32-bit integer where a C long has 8 bytes (Linux); the
// least 32-bit integer where it has 4 (Windows).
constexpr std::int64_t kLowLong = sizeof(long) == 8 ? -5000000000 : -2147483648LL;

TEST(ItemTable, ViewsByPositionAndByNameOverTheRecords) {
  test::ItemBuffer buffer;
  buffer.add("B1", 'B', std::int64_t{7})
      .add("M1", 'M', std::int64_t{-2})
      .add("L1", 'L', kLowLong)
      .add("D1", 'D', 2.5)
      .add("T1", '$', "abc"s)
      .add("B1", 'W', std::int64_t{300});  // a repeated name takes the later record
  const OrvItemTable table = buffer.table();

  EXPECT_THAT(table.keys(), ElementsAre("B1", "M1", "L1", "D1", "T1"));
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.position("D1"), 3u);
  EXPECT_EQ(table.index_of("NOPE"), OrvItemTable::npos);
  EXPECT_EQ(table.name_at(4), "T1");
  EXPECT_EQ(table.types().at("B1"), 'W');
  EXPECT_EQ(table.view_at(0).data, buffer.items()[5].data);
  EXPECT_EQ(table.view("M1").data, table.view_at(1).data);

  const ShValue expected[] = {std::int64_t{300}, std::int64_t{-2}, kLowLong, 2.5, "abc"s};
  for (std::size_t pos = 0; pos < table.size(); ++pos) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(OrvItemTable::read(table.view_at(pos)), expected[pos]);
  }

  EXPECT_THAT([&] { table.position("NOPE"); },
              ::testing::ThrowsMessage<OrvKeyError>(HasSubstr("NOPE")));
  EXPECT_THROW(table.view_at(5), OrvKeyError);
  EXPECT_THROW(table.name_at(5), OrvKeyError);
  EXPECT_THROW(table.view("NOPE"), OrvKeyError);
}

// Reading into a value of another kind replaces it; reading a text into a
// text keeps the string's buffer.
TEST(ItemTable, ReadIntoAValueReusesIt) {
  test::ItemBuffer buffer;
  buffer.add("T", '$', std::string(40, 'x')).add("I", 'B', std::int64_t{3}).add("D", 'D', 0.5);
  const OrvItemTable table = buffer.table();

  ShValue value = 1.5;
  OrvItemTable::read(table.view("T"), value);
  ASSERT_EQ(value, ShValue(std::string(40, 'x')));
  const char* text_buffer = std::get<std::string>(value).data();
  OrvItemTable::write(table.view("T"), "T", "short"s);
  OrvItemTable::read(table.view("T"), value);
  EXPECT_EQ(value, ShValue("short"s));
  EXPECT_EQ(std::get<std::string>(value).data(), text_buffer);

  OrvItemTable::read(table.view("I"), value);
  EXPECT_EQ(value, ShValue(std::int64_t{3}));
  OrvItemTable::read(table.view("D"), value);
  EXPECT_EQ(value, ShValue(0.5));

  std::string text;
  OrvItemTable::read_text(table.view("T"), text);
  EXPECT_EQ(text, "short");
  EXPECT_THROW(OrvItemTable::read_text(table.view("D"), text), OrvTypeError);
}

TEST(ItemTable, RecordsThatCannotBeViewedAreRefused) {
  struct Case {
    const char* what;
    std::string name;
    char type;
    const char* message;
  };
  const Case cases[] = {
      {"unknown type code", "VALVE", 'Q', "VALVE has unknown type Q"},
      {"zero type code", "VALVE", '\0', "VALVE has unknown type \\x00"},
      {"name not UTF-8", "V\xC3(", 'B', "is not valid UTF-8 at byte 1"},
      {"type byte above 7F", "VALVE", '\xC4', "type byte \\xc4 of VALVE is not ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ItemBuffer buffer;
    buffer.add("FIRST", 'B').add(c.name, c.type);
    try {
      buffer.table();
      ADD_FAILURE() << "no error";
    } catch (const OrvError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }

  // The table's place: missing while it has records, or misaligned.
  EXPECT_THROW(OrvItemTable(nullptr, 3), OrvStoreError);
  EXPECT_EQ(OrvItemTable(nullptr, 0).size(), 0u);
  test::ItemBuffer two;
  two.add("A", 'B').add("B", 'B');
  auto* misaligned = reinterpret_cast<unsigned char*>(two.items().data()) + 4;
  EXPECT_THROW(OrvItemTable(misaligned, 1), OrvStoreError);
}

// The store over a table of the caller's: every operation of the store, with
// the values living in the caller's records.
TEST(StoreOverATable, ReadsAndWritesTheCallersRecords) {
  test::ItemBuffer buffer;
  buffer.add("BYTE", 'B', std::int64_t{5}).add("REAL", 'D', 2.5).add("TEXT", '$', "abc"s);
  OrvLibSh store(buffer.table());

  EXPECT_THAT(store.keys(), ElementsAre("BYTE", "REAL", "TEXT"));
  EXPECT_EQ(store.read("BYTE"), ShValue(std::int64_t{5}));
  store.write("BYTE", std::int64_t{256 + 9});
  EXPECT_EQ(buffer.items()[0].data[0], 9);
  EXPECT_EQ(store.read_at(0), ShValue(std::int64_t{9}));
  store.write_at(1, std::int64_t{4});
  EXPECT_EQ(store.get("REAL"), ShValue(4.0));
  EXPECT_THROW(store.read_at(3), OrvKeyError);
  EXPECT_THROW(store.write_at(2, 1.5), OrvTypeError);
  EXPECT_EQ(store.read("TEXT"), ShValue("abc"s));
}

// The cached store's item read and write by position are the ones by name:
// both fill and consult the one cache.
TEST(StoreOverATable, CachedStoreByPositionSharesTheCacheWithNames) {
  test::ItemBuffer buffer;
  buffer.add("BYTE", 'B', std::int64_t{5}).add("WORD", 'W', std::int64_t{100});
  OrvCachedLibSh cached(buffer.table());
  OrvLibSh control(buffer.table());  // the control system, on the same records

  EXPECT_EQ(cached.read_at(1), ShValue(std::int64_t{100}));
  EXPECT_EQ(cached.cached("WORD"), ShValue(std::int64_t{100}));
  control.write("WORD", std::int64_t{7});
  cached.write("WORD", std::int64_t{100});  // the last read value: skipped
  EXPECT_EQ(control.read("WORD"), ShValue(std::int64_t{7}));

  cached.write_at(0, std::int64_t{256});  // stores 0, caches 256
  EXPECT_EQ(control.read("BYTE"), ShValue(std::int64_t{0}));
  control.write("BYTE", std::int64_t{1});
  cached.write("BYTE", std::int64_t{256});  // skipped by name as well
  EXPECT_EQ(control.read("BYTE"), ShValue(std::int64_t{1}));
  EXPECT_THROW(cached.write_at(2, std::int64_t{1}), OrvKeyError);
}

}  // namespace
}  // namespace orv
