// The stand-in library itself: where its table comes from (a running
// control system's, or one ORV_PLANT asks for), how processes share it, and
// its per-call functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "captured_stderr.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "plant.hpp"
#include "segment.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

// Runs `child` in a forked process; true when it ended with status 0.
template <class F>
bool in_child_process(F child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = child() ? 0 : 1;
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// nullptr unsets it.
void set_orv_plant(const char* value) {
  if (value)
    ::setenv("ORV_PLANT", value, 1);
  else
    ::unsetenv("ORV_PLANT");
}

bool in_dev_shm(const std::string& segment) {
  return std::filesystem::exists("/dev/shm" + segment);
}

// The control system makes the table; opening the library while none runs
// must say so, not show a made-up plant.
TEST(StandIn, WithoutATableTheOpenFailsSayingHowToStartOne) {
  for (const char* orv_plant : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(orv_plant ? "ORV_PLANT empty" : "ORV_PLANT unset");
    test::ScopedPlant plant;
    set_orv_plant(orv_plant);
    test::CapturedStderr captured;
    EXPECT_THROW(OrvLibSh store(test::stand_in()), OrvStoreError);
    const std::string text = captured.text();
    EXPECT_THAT(text, StartsWith("libsh: no control system is running (no table \"" +
                                 plant.segment() + "\")"));
    EXPECT_THAT(text, HasSubstr("build/sim/plantsim --base-ini examples/demo/set/base.ini"));
    EXPECT_THAT(text, HasSubstr("set ORV_PLANT"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_FALSE(in_dev_shm(plant.segment())) << "no table is made";
  }
}

TEST(StandIn, AFailedOpenLeavesNothingOpenAndALaterOneFindsTheTable) {
  test::ScopedPlant plant;
  ::unsetenv("ORV_PLANT");
  const test::Loaded lib(test::stand_in());
  const test::PerCall control(lib);
  {
    test::CapturedStderr quiet;
    EXPECT_EQ(control.open(), -1);
  }
  EXPECT_EQ(control.get_pointer(), nullptr);
  EXPECT_EQ(control.get_number_of_items(), -1);
  EXPECT_EQ(control.close(), -1) << "the failed open is not counted";
  EXPECT_EQ(control.read_int32("V"), 0);

  // The control system starts.
  const sim::Segment running =
      sim::Segment::create(plant.segment(), sim::parse_plant_image("V W 5\n", "plant"), false);
  ASSERT_EQ(control.open(), 0);
  EXPECT_EQ(control.get_number_of_items(), 1);
  EXPECT_EQ(control.read_int32("V"), 5);
  EXPECT_EQ(control.close(), 0);
}

TEST(StandIn, ARunningTableIsOpenedAsItIsWhateverOrvPlantAsks) {
  for (const char* orv_plant : {static_cast<const char*>(nullptr), "demo"}) {
    SCOPED_TRACE(orv_plant ? orv_plant : "ORV_PLANT unset");
    test::ScopedPlant plant;
    set_orv_plant(orv_plant);
    const sim::Segment running =
        sim::Segment::create(plant.segment(), sim::parse_plant_image("V W 5\n", "plant"), false);
    OrvLibSh store(test::stand_in());
    EXPECT_THAT(store.items(), ElementsAre(std::pair("V"s, ShValue(std::int64_t{5}))));
  }
}

TEST(StandIn, OrvPlantDemoMakesTheDemoPlantAndLeavesIt) {
  test::ScopedPlant plant;  // ORV_PLANT=demo
  {
    OrvLibSh store(test::stand_in());
    EXPECT_EQ(store.size(), sim::demo_plant().size());
  }
  ASSERT_TRUE(in_dev_shm(plant.segment()));
  OrvLibSh store(test::stand_in());
  EXPECT_EQ(store.size(), sim::demo_plant().size());
  std::set<char> types;
  for (const auto& [name, type] : store.types()) types.insert(type);
  EXPECT_EQ(types.size(), 8u);
  EXPECT_EQ(store.read("CEMENT_NAME"), ShValue("Cement CEM II/B-S 42,5 R"s));
  EXPECT_EQ(cp1250_decode(std::get<std::string>(store.read("MIXER1_STATUS"))), "Míchačka 1: čeká");
  EXPECT_EQ(store.types().at("IORSH_AI_01_VAL"), 'D');
  EXPECT_EQ(store.types().at("IORSH_AI_VAL_01"), 'D');
}

TEST(StandIn, ProcessesShareOneTable) {
  test::ScopedPlant plant("C0 B 0\nC1 B 0\nC2 B 0\nC3 B 0\n");
  // Four processes open the table that none of them has yet: one creates it,
  // and every write lands in that one table.
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 1;
      try {
        OrvLibSh store(test::stand_in());
        store.write("C" + std::to_string(i), std::int64_t{i + 1});
        status = store.size() == 4 ? 0 : 1;
      } catch (...) {
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  OrvLibSh store(test::stand_in());
  EXPECT_THAT(store.items(), ElementsAre(std::pair("C0"s, ShValue(std::int64_t{1})),
                                         std::pair("C1"s, ShValue(std::int64_t{2})),
                                         std::pair("C2"s, ShValue(std::int64_t{3})),
                                         std::pair("C3"s, ShValue(std::int64_t{4}))));
}

TEST(StandIn, WriteInOneProcessIsSeenByAnOpenStoreInAnother) {
  test::ScopedPlant plant("V W 1\n");
  OrvLibSh store(test::stand_in());
  EXPECT_TRUE(in_child_process([] {
    OrvLibSh other(test::stand_in());
    other.write("V", std::int64_t{4242});
    return true;
  }));
  EXPECT_EQ(store.read("V"), ShValue(std::int64_t{4242}));
}

TEST(StandIn, TableOutlivesItsStores) {
  test::ScopedPlant plant("V D 1\n");
  OrvLibSh(test::stand_in()).write("V", 2.25);
  EXPECT_EQ(OrvLibSh(test::stand_in()).read("V"), ShValue(2.25));
}

TEST(StandIn, TableIsAlignedAndOpensAreCounted) {
  test::ScopedPlant plant("V B 1\n");
  const test::Loaded lib(test::stand_in());
  const test::PerCall control(lib);
  EXPECT_EQ(control.get_pointer(), nullptr);
  EXPECT_EQ(control.get_number_of_items(), -1) << "no table is open";
  EXPECT_EQ(control.close(), -1) << "a close without an open does nothing";
  {
    OrvLibSh store(test::stand_in());
    ASSERT_EQ(control.open(), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(control.get_pointer()) % 16, 0u);
    EXPECT_EQ(control.close(), 0);
    store.write("V", std::int64_t{7});  // still mapped for the store
    EXPECT_EQ(store.read("V"), ShValue(std::int64_t{7}));
  }
  EXPECT_EQ(control.get_pointer(), nullptr);
}

class PerCallTest : public ::testing::Test {
 protected:
  test::ScopedPlant plant_{"BYTE B 7\nWORD W 65535\nLONG L -4294967297\nREAL D 2.75\nTEXT $ " +
                           std::string(64, 'x') + "\n"};
  OrvLibSh store_{test::stand_in()};
  test::Loaded lib_{test::stand_in()};
  test::PerCall control_{lib_};
};

TEST_F(PerCallTest, UnknownNamesReadAsNothingAndWriteNothing) {
  EXPECT_EQ(control_.type_of("NOPE"), '\0');
  EXPECT_EQ(control_.read_byte("NOPE"), 0);
  EXPECT_EQ(control_.read_int32("NOPE"), 0);
  EXPECT_EQ(control_.read_double("NOPE"), 0.0);
  char buffer[1024];
  std::memset(buffer, 'q', sizeof(buffer));
  control_.read_string("NOPE", buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(control_.write_byte("NOPE", 1), -1);
  EXPECT_EQ(control_.write_int32("NOPE", 1), -1);
  EXPECT_EQ(control_.write_double("NOPE", 1), -1);
  EXPECT_EQ(control_.write_string("NOPE", "x"), -1);
  EXPECT_EQ(control_.type_of(nullptr), '\0');
}

TEST_F(PerCallTest, ReadStringStaysInsideItsBuffer) {
  std::vector<char> buffer(1100, '\xAA');
  ASSERT_EQ(control_.read_string("TEXT", buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.data(), 64), std::string(64, 'x'));
  EXPECT_EQ(buffer[64], '\0');
  for (std::size_t i = 65; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\xAA') << i;
}

TEST_F(PerCallTest, WriteStringTakesAtMost64Bytes) {
  EXPECT_EQ(control_.write_string("TEXT", std::string(65, 'y').c_str()), -1);
  EXPECT_EQ(store_.read("TEXT"), ShValue(std::string(64, 'x')));
  EXPECT_EQ(control_.write_string("TEXT", std::string(64, 'z').c_str()), 0);
  EXPECT_EQ(store_.read("TEXT"), ShValue(std::string(64, 'z')));
  EXPECT_EQ(control_.write_string("TEXT", "ab"), 0);
  EXPECT_EQ(store_.read("TEXT"), ShValue("ab"s));
  EXPECT_EQ(control_.write_string("REAL", "ab"), -1) << "only into texts";
}

TEST_F(PerCallTest, ValuesGoByTheVariablesOwnType) {
  EXPECT_EQ(control_.type_of("WORD"), 'W');
  EXPECT_EQ(control_.read_byte("WORD"), 255) << "the low 8 bits";
  EXPECT_EQ(control_.read_int32("WORD"), 65535);
  EXPECT_EQ(control_.read_int32("LONG"), -1) << "the low 32 bits of -4294967297";
  EXPECT_EQ(control_.read_double("BYTE"), 7.0);
  EXPECT_EQ(control_.read_int32("REAL"), 2) << "truncated toward zero";

  struct Case {
    const char* name;
    int (*write)(const test::PerCall&, const char*);
    ShValue stored;
  };
  const Case cases[] = {
      {"WORD", [](const test::PerCall& c, const char* n) { return c.write_int32(n, -1); },
       std::int64_t{65535}},
      {"WORD", [](const test::PerCall& c, const char* n) { return c.write_byte(n, 0x1FF); },
       std::int64_t{255}},
      {"LONG", [](const test::PerCall& c, const char* n) { return c.write_int32(n, -5); },
       std::int64_t{-5}},
      {"BYTE", [](const test::PerCall& c, const char* n) { return c.write_double(n, 300.9); },
       std::int64_t{44}},
      {"REAL", [](const test::PerCall& c, const char* n) { return c.write_int32(n, -3); }, -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(control_, c.name), 0);
    EXPECT_EQ(store_.read(c.name), c.stored);
  }
}

}  // namespace
}  // namespace orv
