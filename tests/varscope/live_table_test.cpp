// The viewer's live table over a store on records in the test's own memory.
#include "live_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "orvlib/libsh/cached.hpp"
#include "support/item_buffer.hpp"

namespace varscope {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

// Positions to names, for readable expectations.
std::vector<std::string> names_of(const LiveTable& live,
                                  const std::vector<std::size_t>& positions) {
  std::vector<std::string> out;
  for (const std::size_t pos : positions) out.push_back(live.name(pos));
  return out;
}

TEST(LiveTable, FilterListsInCodePointOrderOfTheNames) {
  orv::test::ItemBuffer buffer;
  buffer.add("b_valve", 'B')
      .add("Čerpadlo", 'B')
      .add("a_level", 'D')
      .add("Z_motor", 'W')
      .add("c_text", '$');
  orv::OrvLibSh store(buffer.table());
  const SymbolicNames symbolic{{"b_valve", "Ventil cementu"}, {"Z_motor", "MÍCHAČKA"}};
  ValueCache cache;
  LiveTable live(store, symbolic, cache);

  EXPECT_EQ(cache.size(), 5u);
  EXPECT_EQ(live.kind(2), ValueKind::Real);
  EXPECT_EQ(live.kind(4), ValueKind::Text);
  EXPECT_EQ(live.kind(3), ValueKind::Int);
  ASSERT_NE(live.symbolic(0), nullptr);
  EXPECT_EQ(*live.symbolic(0), "Ventil cementu");
  EXPECT_EQ(live.symbolic(1), nullptr);
  EXPECT_EQ(live.position("c_text"), 4u);
  EXPECT_EQ(live.position("nope"), LiveTable::npos);

  const struct {
    const char* filter;
    std::vector<std::string> listed;
  } cases[] = {
      {"", {"Z_motor", "a_level", "b_valve", "c_text", "Čerpadlo"}},
      {"|", {"Z_motor", "a_level", "b_valve", "c_text", "Čerpadlo"}},
      {"_", {"Z_motor", "a_level", "b_valve", "c_text"}},
      {"ČERP", {"Čerpadlo"}},   // names lower-cased beyond ASCII
      {"cement", {"b_valve"}},  // the symbolic name
      {"míchačka|level", {"Z_motor", "a_level"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(names_of(live, live.matching(c.filter)), c.listed);
  }
}

TEST(LiveTable, LookTellsWhetherTheShownValueMustChange) {
  orv::test::ItemBuffer buffer;
  buffer.add("INT", 'M', std::int64_t{-2})
      .add("REAL", 'D', 2.5)
      .add("TEXT", '$',
           "M\xED"
           "cha\xE8ka"s)
      .add("NAN", 'D', std::numeric_limits<double>::quiet_NaN());
  orv::OrvLibSh store(buffer.table());
  ValueCache cache;
  LiveTable live(store, {}, cache);

  // The first look shows every value, a text decoded from Windows-1250.
  const orv::ShValue first[] = {std::int64_t{-2}, 2.5, "Míchačka"s};
  for (std::size_t pos = 0; pos < 3; ++pos) {
    SCOPED_TRACE(pos);
    const orv::ShValue* shown = live.look(pos);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(*shown, first[pos]);
    EXPECT_TRUE(cache.at(pos).present);
    EXPECT_EQ(live.look(pos), nullptr) << "unchanged";
    EXPECT_NE(live.look(pos, true), nullptr) << "the cache ignored";
  }

  store.write("INT", std::int64_t{70000});  // kept to 16 bits: 4464
  ASSERT_NE(live.look(0), nullptr);
  EXPECT_EQ(cache.at(0).value, orv::ShValue(std::int64_t{4464}));
  store.write("REAL", std::int64_t{2});
  ASSERT_NE(live.look(1), nullptr);
  EXPECT_EQ(cache.at(1).value, orv::ShValue(2.0));
  store.write("REAL", -0.0);  // equal to 0.0 as a shown value, not to 2.0
  EXPECT_NE(live.look(1), nullptr);
  store.write("REAL", 0.0);
  EXPECT_EQ(live.look(1), nullptr);

  // Other bytes that decode to the same text leave the cell alone; the
  // bytes are remembered, so the next look does not decode again.
  store.write("TEXT", "\x81"s);
  ASSERT_NE(live.look(2), nullptr);
  EXPECT_EQ(cache.at(2).value, orv::ShValue("\xEF\xBF\xBD"s));
  store.write("TEXT", "\x83"s);
  EXPECT_EQ(live.look(2), nullptr);
  EXPECT_EQ(cache.at(2).raw, "\x83");

  // NaN equals nothing, itself included: its cell is put in at every look.
  EXPECT_NE(live.look(3), nullptr);
  EXPECT_NE(live.look(3), nullptr);
  EXPECT_THROW(live.look(4), std::out_of_range);
}

// The live table reads through the store's item read: a store variant sees
// the refresh's reads as its own.
TEST(LiveTable, ReadsThroughTheStoresItemRead) {
  orv::test::ItemBuffer buffer;
  buffer.add("A", 'B', std::int64_t{1}).add("B", 'W', std::int64_t{2});
  orv::OrvCachedLibSh store(buffer.table());
  ValueCache cache;
  LiveTable live(store, {}, cache);
  EXPECT_EQ(store.cached("B"), std::nullopt);
  ASSERT_NE(live.look(1), nullptr);
  EXPECT_EQ(store.cached("B"), orv::ShValue(std::int64_t{2}));
  EXPECT_EQ(store.cached("A"), std::nullopt);
}

}  // namespace
}  // namespace varscope
