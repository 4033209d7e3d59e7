// The stand-in library itself: where its table comes from (a running
// control system's, or one ORV_PLANT asks for), how processes share it, and
// its per-call functions.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "captured_stderr.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "plant.hpp"
#include "segment.hpp"
#include "support/item_buffer.hpp"
#include "support/other_user.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

// The shared test helpers (tests/support/).
using namespace test;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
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

// ---- whose table it is, and whether it is still there

mode_t segment_mode(const std::string& segment) {
  struct stat st {};
  if (::stat(("/dev/shm" + segment).c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// Restores the process's umask at the end of a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Nobody else may read or write the plant's variables, whatever the umask of
// the one who made the table: by the control system or by the library.
TEST(StandInTrust, TheTableIsItsCreatorsAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const ScopedUmask umask(mask);
    {
      test::ScopedPlant plant;
      const sim::Segment made =
          sim::Segment::create(plant.segment(), sim::parse_plant_image("V W 5\n", "plant"), false);
      EXPECT_EQ(segment_mode(plant.segment()), 0600u);
    }
    {
      test::ScopedPlant plant("V W 5\n");  // ORV_PLANT: the library makes it
      OrvLibSh store(test::stand_in());
      EXPECT_EQ(segment_mode(plant.segment()), 0600u);
    }
  }
}

// While no control system runs, anyone may make a table of its name. Root's
// store must not take such a table for the plant's: it would show that
// user's values and write the plant's into a file the user may cut short.
TEST(StandInTrust, AnotherUsersTableIsRefusedNamingItsOwner) {
  if (!is_root()) GTEST_SKIP() << "needs root to make a table as another user";
  test::ScopedPlant plant;
  ::unsetenv("ORV_PLANT");
  const std::string name = plant.segment();
  ASSERT_TRUE(in_child_process([&] {
    if (!become_nobody()) return false;
    sim::Segment::create(name, sim::parse_plant_image("V W 5\n", "plant"), false);
    return true;
  })) << "nobody could not make the table";
  ASSERT_TRUE(in_dev_shm(name));

  test::CapturedStderr captured;
  EXPECT_THROW(OrvLibSh store(test::stand_in()), OrvStoreError);
  EXPECT_THAT(captured.text(), HasSubstr("belongs to user nobody (uid 65534)")) << captured.text();
  try {
    sim::Segment::open(name);
    ADD_FAILURE() << "the segment was opened";
  } catch (const OrvFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("refusing to use another user's table"));
  }
  // Nor does root's control system unlink it to make its own.
  EXPECT_THROW(sim::Segment::create(name, sim::parse_plant_image("V W 1\n", "plant"), true),
               OrvFileError);
  EXPECT_TRUE(in_dev_shm(name));
}

// Writes into the header of a segment, as a damaged or hostile one would be.
void patch_segment(const std::string& name, std::size_t offset, std::uint64_t value,
                   std::optional<off_t> truncate_to) {
  const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)),
            static_cast<ssize_t>(sizeof value));
  if (truncate_to) {
    ASSERT_EQ(::ftruncate(fd, *truncate_to), 0);
  }
  ::close(fd);
}

TEST(StandInTrust, ATableShorterThanItsHeaderSaysIsRefusedAsSuch) {
  constexpr std::size_t kHeader = sizeof(sim::SegmentHeader);
  struct Case {
    const char* what;
    std::uint64_t count;
    std::optional<off_t> size;
    std::string message;
  };
  const Case cases[] = {
      {"a count beyond the records", 1000, std::nullopt,
       "its header counts 1000 records, but its " + std::to_string(kHeader + 2 * sizeof(Item)) +
           " bytes hold only 2"},
      {"a segment cut short", 2, static_cast<off_t>(kHeader + sizeof(Item)),
       "its header counts 2 records, but its " + std::to_string(kHeader + sizeof(Item)) +
           " bytes hold only 1"},
      {"a count that would wrap", UINT64_MAX, std::nullopt,
       "its header counts 18446744073709551615 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedPlant plant;
    {
      const sim::Segment made = sim::Segment::create(
          plant.segment(), sim::parse_plant_image("A B 1\nB B 2\n", "plant"), false);
    }
    patch_segment(plant.segment(), offsetof(sim::SegmentHeader, count), c.count, c.size);
    try {
      sim::Segment::open(plant.segment());
      ADD_FAILURE() << "the segment was opened";
    } catch (const OrvFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), Not(HasSubstr("another layout")));
    }
  }
}

// A reader that goes on for long (a recorder, the viewer) asks before it
// reads: a removed table only repeats its last values, and reading one cut
// short would fault.
TEST(StandInTrust, TheStoreTellsARemovedOrTruncatedTable) {
  for (const OrvTableState fate : {OrvTableState::Removed, OrvTableState::Truncated}) {
    test::ScopedPlant plant("A B 1\nB D 2.5\n");
    OrvLibSh store(test::stand_in());
    EXPECT_EQ(store.table_state(), OrvTableState::Present);
    if (fate == OrvTableState::Removed) {
      ASSERT_EQ(::shm_unlink(plant.segment().c_str()), 0);
    } else {
      const int fd = ::shm_open(plant.segment().c_str(), O_RDWR, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, 64), 0);
      ::close(fd);
    }
    EXPECT_EQ(store.table_state(), fate);
  }
  // Over a table of the caller's own there is no library to ask.
  test::ItemBuffer buffer;
  buffer.add("A", 'B', std::int64_t{1});
  EXPECT_EQ(OrvLibSh(buffer.table()).table_state(), OrvTableState::Unknown);
}

// A control system ends by removing its table's name, but only while the
// name is still its own table's.
TEST(StandInTrust, AnEndingCreatorRemovesOnlyItsOwnTable) {
  test::ScopedPlant plant;
  const sim::Segment first =
      sim::Segment::create(plant.segment(), sim::parse_plant_image("V W 1\n", "plant"), false);
  ASSERT_EQ(::shm_unlink(plant.segment().c_str()), 0);
  const sim::Segment second =
      sim::Segment::create(plant.segment(), sim::parse_plant_image("V W 2\n", "plant"), false);
  EXPECT_FALSE(first.remove_if_current());
  EXPECT_TRUE(in_dev_shm(plant.segment()));
  EXPECT_TRUE(second.remove_if_current());
  EXPECT_FALSE(in_dev_shm(plant.segment()));
}

// A table whose creator still runs is never replaced; one whose creator has
// ended (killed, or a plantsim --once) is.
TEST(StandInTrust, ATableIsReplacedOnlyWhenItsCreatorHasEnded) {
  test::ScopedPlant plant;
  const std::string name = plant.segment();
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    int status = 1;
    try {
      const sim::Segment made =
          sim::Segment::create(name, sim::parse_plant_image("V W 1\n", "plant"), false);
      char byte = 0;
      status = ::read(go[0], &byte, 1) >= 0 ? 0 : 1;  // holds the table until told
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(go[0]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<sim::Segment> seen;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = sim::Segment::open(name);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(seen) << "the child did not make its table";

  try {
    sim::Segment::create(name, sim::parse_plant_image("V W 2\n", "plant"), true);
    ADD_FAILURE() << "the running creator's table was replaced";
  } catch (const OrvFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("still running (process " + std::to_string(pid) + ")"));
    EXPECT_THAT(e.what(), HasSubstr("--shm NAME"));
  }
  EXPECT_EQ(std::get<std::int64_t>(OrvLibSh(test::stand_in()).read("V")), 1);

  ::close(go[1]);  // the creator ends, leaving its table
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(in_dev_shm(name));
  const sim::Segment taken =
      sim::Segment::create(name, sim::parse_plant_image("V W 2\n", "plant"), true);
  EXPECT_EQ(std::get<std::int64_t>(OrvLibSh(test::stand_in()).read("V")), 2);
}

// Several control systems start at once on the name of a table that an
// ended one left: exactly one takes it over, and the others refuse instead
// of unlinking the winner's new table.
TEST(StandInTrust, OfSeveralTakingOverAtOnceExactlyOneWins) {
  constexpr int kRounds = 20;
  constexpr int kTakers = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    test::ScopedPlant plant;
    const std::string name = plant.segment();
    ASSERT_TRUE(in_child_process([&] {
      sim::Segment::create(name, sim::parse_plant_image("V W 0\n", "plant"), false);
      return true;
    }));
    int go[2], hold[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(hold), 0);
    std::vector<pid_t> takers;
    for (int i = 1; i <= kTakers; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        ::close(hold[1]);
        char byte = 0;
        int status = 3;
        if (::read(go[0], &byte, 1) == 1) {
          try {
            const sim::Segment mine = sim::Segment::create(
                name, sim::parse_plant_image("V W " + std::to_string(i) + "\n", "plant"), true);
            // Holds it until every taker has tried (a bounded wait, should
            // a second winner keep the test from letting it go).
            pollfd until{hold[0], POLLIN, 0};
            ::poll(&until, 1, 5000);
            status = 0;
          } catch (const OrvFileError& e) {
            status = std::string(e.what()).find("still running") != std::string::npos ? 1 : 2;
          }
        }
        ::_exit(status);
      }
      takers.push_back(pid);
    }
    ::close(go[0]);
    ::close(hold[0]);
    ASSERT_EQ(::write(go[1], "gggg", kTakers), kTakers);  // all at once
    // The refusers end on their own; then the winner is let go.
    std::vector<int> results;
    pid_t winner = -1;
    for (int n = 0; n < kTakers - 1; ++n) {
      int status = 0;
      const pid_t pid = ::wait(&status);
      results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
      if (results.back() == 0) winner = pid;
    }
    std::optional<std::int64_t> value;
    {
      OrvLibSh store(test::stand_in());
      value = std::get<std::int64_t>(store.read("V"));
    }
    ::close(hold[1]);
    ::close(go[1]);
    int status = 0;
    const pid_t last = ::wait(&status);
    results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    if (winner < 0 && results.back() == 0) winner = last;
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1) << "one winner";
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), kTakers - 1) << "the rest refuse";
    const auto at = std::find(takers.begin(), takers.end(), winner);
    ASSERT_NE(at, takers.end());
    EXPECT_EQ(value, static_cast<std::int64_t>(at - takers.begin()) + 1)
        << "the table is the winner's";
  }
}

}  // namespace
}  // namespace orv
