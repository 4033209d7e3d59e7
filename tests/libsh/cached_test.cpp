/*
 * Tests OrvCachedLibSh, a store that remembers per variable the last value it read or wrote and
 * skips a write whose value equals that remembered one. A plain OrvLibSh on the same in-memory
 * table stands in for the control system, changing variables behind the cache so the tests can see
 * whether a cached write reached the table. The tests fix which calls fill the cache, that it
 * keeps the value as written rather than as the table narrowed it, and how numbers and texts
 * compare. They also check that set, update and refused writes leave the cache alone.
 */
#include "orvlib/libsh/cached.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/item_buffer.hpp"

namespace orv {
namespace {

using namespace std::string_literals;

// The records of the tests, in the test's own memory: the cache needs a
// table, not a control system.
test::ItemBuffer records() {
  // Each call returns a fresh buffer with these starting values, so each store begins with an
  // empty cache over known contents.
  test::ItemBuffer buffer;
  buffer.add("BYTE", 'B', std::int64_t{5})
      .add("WORD", 'W', std::int64_t{100})
      .add("REAL", 'D', 2.5)
      .add("TEXT", '$', "abc"s);
  return buffer;
}

// The cached store, and a plain store on the same table standing for the
// control system, which changes variables behind the cache's back.
class CachedTest : public ::testing::Test {
 protected:
  // Declared before both stores, so the buffer exists when they take its table; both stores view
  // the same records.
  test::ItemBuffer buffer_ = records();
  OrvCachedLibSh cached_{buffer_.table()};
  OrvLibSh control_{buffer_.table()};

  // Reads through the uncached store, showing what the table really holds.
  ShValue now(const char* name) { return control_.read(name); }
};

// The read caches 5, and the outside write of 7 does not touch the cache. Writing 5 is therefore
// skipped and 7 stays, while 6 differs from the cache and is written.
TEST_F(CachedTest, WriteOfTheLastReadValueIsSkippedEvenWhenTheVariableChanged) {
  EXPECT_EQ(cached_.read("BYTE"), ShValue(std::int64_t{5}));
  control_.write("BYTE", std::int64_t{7});
  cached_.write("BYTE", std::int64_t{5});
  EXPECT_EQ(now("BYTE"), ShValue(std::int64_t{7})) << "the skipped write did not look";
  cached_.write("BYTE", std::int64_t{6});
  EXPECT_EQ(now("BYTE"), ShValue(std::int64_t{6}));
}

// The table reduces 256 to 0 for BYTE, while the cache keeps 256. A later 256 is skipped, and 0,
// unequal to the cached 256, is written.
TEST_F(CachedTest, CacheHoldsTheValueBeforeReduction) {
  cached_.write("BYTE", std::int64_t{256});
  EXPECT_EQ(now("BYTE"), ShValue(std::int64_t{0}));
  EXPECT_EQ(cached_.cached("BYTE"), std::optional<ShValue>(std::int64_t{256}));
  control_.write("BYTE", std::int64_t{9});
  cached_.write("BYTE", std::int64_t{256});
  EXPECT_EQ(now("BYTE"), ShValue(std::int64_t{9})) << "256 again is skipped";
  cached_.write("BYTE", std::int64_t{0});
  EXPECT_EQ(now("BYTE"), ShValue(std::int64_t{0})) << "0 differs from the cached 256";
}

// set and update write straight to the table without touching the cache. The cache keeps 5, so a
// write of 5 is skipped while the table holds 8, and later 9.
TEST_F(CachedTest, SetAndUpdateBypassTheCache) {
  cached_.write("WORD", std::int64_t{5});
  cached_.set("WORD", std::int64_t{8});
  EXPECT_EQ(cached_.cached("WORD"), std::optional<ShValue>(std::int64_t{5}));
  cached_.write("WORD", std::int64_t{5});
  EXPECT_EQ(now("WORD"), ShValue(std::int64_t{8})) << "skipped although the variable holds 8";

  cached_.update({{"WORD", std::int64_t{9}}});
  cached_.write("WORD", std::int64_t{5});
  EXPECT_EQ(now("WORD"), ShValue(std::int64_t{9}));
}

// Only iterate stores the values it reads in the cache. The outside write of 7.0 shows the effect:
// a filled cache skips the write of 2.5, an empty one lets it through.
TEST(CachedLooks, IterationFillsTheCacheItemsAndCopyDoNot) {
  struct Case {
    const char* how;
    void (*look)(OrvCachedLibSh&);
    bool fills;
  };
  const Case cases[] = {
      {"iterate", [](OrvCachedLibSh& s) { s.iterate(); }, true},
      {"items", [](OrvCachedLibSh& s) { s.items(); }, false},
      {"copy", [](OrvCachedLibSh& s) { s.copy(); }, false},
      {"get", [](OrvCachedLibSh& s) { s.get("REAL"); }, false},
      {"get_many", [](OrvCachedLibSh& s) { s.get_many(std::vector<std::string>{"REAL"}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A fresh buffer and fresh stores for each row keep one row's cache out of the next.
    test::ItemBuffer buffer = records();
    OrvCachedLibSh cached(buffer.table());
    OrvLibSh control(buffer.table());
    c.look(cached);
    EXPECT_EQ(cached.cached("REAL").has_value(), c.fills);
    control.write("REAL", 7.0);
    cached.write("REAL", 2.5);
    EXPECT_EQ(control.read("REAL"), ShValue(c.fills ? 7.0 : 2.5));
  }
}

TEST(CachedEquality, NumbersAreEqualByValueIntegerOrReal) {
  struct Case {
    ShValue cached;
    ShValue written;
    bool skipped;
  };
  const Case cases[] = {
      {std::int64_t{3}, 3.0, true},
      {3.0, std::int64_t{3}, true},
      {std::int64_t{3}, 3.5, false},
      {2.5, 2.5, true},
      {0.0, -0.0, true},
      {std::int64_t{9007199254740993}, 9007199254740992.0, false},
      {9007199254740992.0, std::int64_t{9007199254740993}, false},
      {std::int64_t{9007199254740992}, 9007199254740992.0, true},
      {std::int64_t{3}, "3"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cached) + " then " +
                 ::testing::PrintToString(c.written));
    EXPECT_EQ(OrvCachedLibSh::same_value(c.cached, c.written), c.skipped);
    EXPECT_EQ(OrvCachedLibSh::same_value(c.written, c.cached), c.skipped);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(OrvCachedLibSh::same_value(nan, nan)) << "NaN is written every time";
}

// The cache holds 5, so 5.0 is skipped before any type check. 5.5 is unequal, reaches the write
// and is refused as a real.
TEST_F(CachedTest, EqualRealSkipsEvenWhereARealWouldBeRefused) {
  cached_.write("BYTE", std::int64_t{5});
  EXPECT_NO_THROW(cached_.write("BYTE", 5.0)) << "a skipped write cannot fail";
  EXPECT_THROW(cached_.write("BYTE", 5.5), OrvTypeError);
}

// After the read caches "abc", a 65-byte text and an integer are both refused and the cache keeps
// "abc". An unknown name throws OrvKeyError on write and read and leaves no cache entry.
TEST_F(CachedTest, RefusedWriteLeavesTheCache) {
  cached_.read("TEXT");
  EXPECT_THROW(cached_.write("TEXT", std::string(65, 'x')), OrvValueError);
  EXPECT_THROW(cached_.write("TEXT", std::int64_t{1}), OrvTypeError);
  EXPECT_EQ(cached_.cached("TEXT"), std::optional<ShValue>("abc"s));
  EXPECT_THROW(cached_.write("NOPE", std::int64_t{1}), OrvKeyError);
  EXPECT_THROW(cached_.read("NOPE"), OrvKeyError);
  EXPECT_EQ(cached_.cached("NOPE"), std::nullopt);
}

// "abc" equals the cache and is skipped, while "abcd" differs and is written.
TEST_F(CachedTest, TextsAreEqualByTheirBytes) {
  cached_.write("TEXT", "abc"s);
  control_.write("TEXT", "xyz"s);
  cached_.write("TEXT", "abc"s);
  EXPECT_EQ(now("TEXT"), ShValue("xyz"s));
  cached_.write("TEXT", "abcd"s);
  EXPECT_EQ(now("TEXT"), ShValue("abcd"s));
}

// other's cache is empty, so its write of 1 goes through although cached_ last wrote 1.
TEST_F(CachedTest, EachStoreHasItsOwnCache) {
  OrvCachedLibSh other(buffer_.table());
  cached_.write("WORD", std::int64_t{1});
  control_.write("WORD", std::int64_t{2});
  other.write("WORD", std::int64_t{1});
  EXPECT_EQ(now("WORD"), ShValue(std::int64_t{1}));
}

// read goes to the table every time and then replaces the cached value with what it found.
TEST_F(CachedTest, ReadsThroughTheBaseStillSeeTheTable) {
  cached_.write("REAL", 1.0);
  control_.write("REAL", 4.0);
  EXPECT_EQ(cached_.read("REAL"), ShValue(4.0)) << "reads never come from the cache";
  EXPECT_EQ(cached_.cached("REAL"), std::optional<ShValue>(4.0));
}

}  // namespace
}  // namespace orv
