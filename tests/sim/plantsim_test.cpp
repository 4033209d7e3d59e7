// plantsim as a program: its command line, the table it leaves with --once,
// and a running plant that a store watches and a signal ends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base_ini.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "plant.hpp"
#include "support/child_process.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// A spawned plantsim, with the file that collects its output.
struct Child {
  pid_t pid = -1;
  std::string output_file;

  // Waits for the end; the exit status, or 128 + the signal.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported as 128 plus the signal number, so a test can tell it
    // apart from a normal exit code. For example, SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string output() const {
    std::ifstream in(output_file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

Child start_plantsim(const std::vector<std::string>& args) {
  Child child;
  // The unique suffix keeps output files of tests that run at the same time from overwriting each
  // other.
  child.output_file = "plantsim_" + test::unique_suffix() + ".out";
  std::vector<std::string> command = {test::sim_path("plantsim")};
  command.insert(command.end(), args.begin(), args.end());
  child.pid = test::spawn(command, child.output_file, 1, true);
  return child;
}

struct Finished {
  int status;
  std::string output;
};

// Runs plantsim to completion, collects its status and output, and deletes the output file.
Finished run_plantsim(const std::vector<std::string>& args) {
  Child child = start_plantsim(args);
  Finished f{child.wait(), child.output()};
  std::remove(child.output_file.c_str());
  return f;
}

// The segment is opened read-only, only to learn whether the name exists, and the descriptor is
// closed at once.
bool segment_exists(const std::string& name) {
  const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(Plantsim, HelpListsTheOptions) {
  const Finished f = run_plantsim({"--help"});
  EXPECT_EQ(f.status, 0);
  for (const char* option :
       {"Usage: plantsim", "--rate HZ", "--variables N", "--image FILE", "--base-ini FILE",
        "--registers-only", "--shm NAME", "--churn", "--once", "--ticks N"})
    EXPECT_THAT(f.output, HasSubstr(option));
}

// Usage errors exit with 2, while runtime failures exit with 1 in the tests below. The cases
// refuse --registers-only and --churn both alone and next to --image. They also refuse an "=value"
// on --once, --registers-only and --churn, a zero or negative count, and a segment name containing
// '/'.
TEST(Plantsim, UsageErrorsExitWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--rate"},
      {"--rate", "0"},
      {"--rate", "fast"},
      {"--variables", "-5"},
      {"--variables=x"},
      {"--variables", "0"},
      {"--once=yes"},
      {"--shm", "a/b"},
      {"--base-ini"},
      {"--registers-only"},
      {"--registers-only=1"},
      {"--registers-only", "--image", "plant.txt"},
      {"--churn"},
      {"--churn", "--image", "plant.txt"},
      {"--churn=1", "--variables", "10"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const Finished f = run_plantsim(args);
    EXPECT_EQ(f.status, 2);
    EXPECT_THAT(f.output, HasSubstr("plantsim: "));
  }
}

// The --once run leaves its table behind, so a store opened after the process has exited can read
// 1000 variables.
TEST(Plantsim, OnceLeavesASyntheticTableForTheStore) {
  test::ScopedPlant plant;
  const Finished f = run_plantsim({"--once", "--variables", "1000"});
  ASSERT_EQ(f.status, 0) << f.output;
  EXPECT_THAT(f.output, HasSubstr(plant.segment() + " holds 1000 variables"));
  ASSERT_TRUE(segment_exists(plant.segment()));
  OrvLibSh store(test::stand_in());
  ASSERT_EQ(store.size(), 1000u);
  EXPECT_EQ(store.keys().front(), "SYN_000000");
  EXPECT_EQ(store.keys().back(), "SYN_000999");
  // SYN_000006 is index 6 in the type cycle, which is a D, so it reads as a double.
  EXPECT_EQ(store.read("SYN_000006"), ShValue(3.0));
  EXPECT_EQ(store.types().at("SYN_000007"), '$');
}

TEST(Plantsim, OnceBuildsTheTableFromTheImage) {
  // With no --image, the image comes from ORV_PLANT as set by `ScopedPlant`. --shm sends the table
  // to another name, and the default name stays unused.
  test::ScopedPlant plant("FIRST B 3\nSECOND $ Váha\n");
  const std::string other = "/orv_test_other_" + test::unique_suffix();
  // ORV_PLANT by default; --shm names the segment instead of ORV_SHM_NAME.
  const Finished f = run_plantsim({"--once", "--shm", other});
  ASSERT_EQ(f.status, 0) << f.output;
  EXPECT_TRUE(segment_exists(other));
  EXPECT_FALSE(segment_exists(plant.segment()));
  ::shm_unlink(other.c_str());

  // The second run names the same image with --image, and the table goes to the default segment.
  ASSERT_EQ(run_plantsim({"--once", "--image", plant.image()}).status, 0);
  OrvLibSh store(test::stand_in());
  EXPECT_THAT(store.keys(), ::testing::ElementsAre("FIRST", "SECOND"));
  // The image's text is stored in its Windows-1250 bytes.
  EXPECT_EQ(store.read("SECOND"), ShValue("V\xE1ha"s));
}

TEST(Plantsim, OnceBuildsTheDemoPlantUnlessOrvPlantNamesAnother) {
  // With ORV_PLANT unset, set to an empty string, or set to "demo", --once builds the demo plant.
  for (const char* orv_plant : {static_cast<const char*>(nullptr), "", "demo"}) {
    SCOPED_TRACE(orv_plant ? orv_plant : "ORV_PLANT unset");
    test::ScopedPlant plant;
    if (orv_plant)
      ::setenv("ORV_PLANT", orv_plant, 1);
    else
      ::unsetenv("ORV_PLANT");
    const Finished f = run_plantsim({"--once"});
    ASSERT_EQ(f.status, 0) << f.output;
    EXPECT_THAT(f.output, HasSubstr(plant.segment() + " holds " +
                                    std::to_string(sim::demo_plant().size()) + " variables"));
    EXPECT_TRUE(OrvLibSh(test::stand_in()).contains("MIXER1_STATUS"));
  }
}

TEST(Plantsim, OnceReplacesAnExistingTable) {
  test::ScopedPlant plant;
  // The first run has exited by the time the second starts, so its table is replaced rather than
  // refused, as the later takeover test shows.
  ASSERT_EQ(run_plantsim({"--once", "--variables", "5"}).status, 0);
  ASSERT_EQ(run_plantsim({"--once", "--variables", "7"}).status, 0);
  EXPECT_EQ(OrvLibSh(test::stand_in()).size(), 7u);
}

TEST(Plantsim, MalformedImageFailsNamingTheLine) {
  test::ScopedPlant plant("GOOD B 1\nBAD B 999\n");
  const Finished f = run_plantsim({"--once"});
  EXPECT_EQ(f.status, 1);
  EXPECT_THAT(f.output, HasSubstr(plant.image() + ":2: 999 is out of range"));
  EXPECT_FALSE(segment_exists(plant.segment()));
}

// All four pairings of where the base.ini is named and whether only registers are taken. The
// expected table is built in-process by `sim::base_ini_plant` with the opposite of the
// registers-only flag.
TEST(Plantsim, OnceBuildsTheTableFromABaseIni) {
  const std::string demo = ORV_DEMO_BASE_INI;
  struct Case {
    bool from_environment;  // ORV_PLANT names the base.ini instead of --base-ini
    bool registers_only;
  };
  for (const Case& c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.from_environment << c.registers_only);
    test::ScopedPlant plant;
    std::vector<std::string> args = {"--once"};
    if (c.from_environment)
      ::setenv("ORV_PLANT", demo.c_str(), 1);
    else
      args.insert(args.end(), {"--base-ini", demo});
    if (c.registers_only) args.push_back("--registers-only");
    const sim::BaseIniPlant expected = sim::base_ini_plant(demo, !c.registers_only);

    const Finished f = run_plantsim(args);
    ASSERT_EQ(f.status, 0) << f.output;
    EXPECT_THAT(f.output,
                HasSubstr(plant.segment() + " holds " + std::to_string(expected.table.size()) +
                          " variables (" + std::to_string(expected.io.signals.size()) +
                          " I/O registers named by " + demo + ")"));
    OrvLibSh store(test::stand_in());
    ASSERT_EQ(store.size(), expected.table.size());
    // This register name is present and typed D with or without --registers-only. MIXER1_STATUS is
    // present only in the full table.
    EXPECT_EQ(store.types().at("IORSH_AI_VAL_05"), 'D');
    EXPECT_EQ(store.contains("MIXER1_STATUS"), !c.registers_only);
  }
}

TEST(Plantsim, UnreadableBaseIniFailsNamingIt) {
  test::ScopedPlant plant;
  const Finished f = run_plantsim({"--once", "--base-ini", "no_such_folder/base.ini"});
  EXPECT_EQ(f.status, 1);
  // The message names the unreadable path, and no segment is made.
  EXPECT_THAT(f.output, HasSubstr("plantsim: base.ini no_such_folder/base.ini cannot be read"));
  EXPECT_FALSE(segment_exists(plant.segment()));
}

TEST(Plantsim, DrivesABaseIniPlantAndRemovesIt) {
  test::ScopedPlant plant;
  const Finished f =
      run_plantsim({"--ticks", "50", "--rate", "1000", "--base-ini", ORV_DEMO_BASE_INI});
  EXPECT_EQ(f.status, 0) << f.output;
  // With --ticks the run stops itself after that many steps and removes its table, exiting 0.
  EXPECT_THAT(f.output, HasSubstr("removed after 50 steps"));
  EXPECT_FALSE(segment_exists(plant.segment()));
}

TEST(Plantsim, TicksEndTheRunAndRemoveTheTable) {
  test::ScopedPlant plant;
  const Finished f = run_plantsim({"--ticks", "5", "--rate", "1000"});
  EXPECT_EQ(f.status, 0) << f.output;
  EXPECT_THAT(f.output, HasSubstr("removed after 5 steps"));
  EXPECT_FALSE(segment_exists(plant.segment()));
}

TEST(Plantsim, RunningPlantChangesValuesAndEndsCleanlyOnASignal) {
  // Both SIGTERM and SIGINT must end the run with status 0 and remove the table.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    test::ScopedPlant plant;
    Child child = start_plantsim({"--rate", "100"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The segment appears only once plantsim has started, so the test polls for up to 10 seconds.
    while (!segment_exists(plant.segment()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(segment_exists(plant.segment()));
    {
      OrvLibSh store(test::stand_in());
      const ShValue first = store.read("PLANT_HEARTBEAT");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // At 100 steps a second, 200 ms covers about 20 steps, enough for the heartbeat to change.
      EXPECT_NE(store.read("PLANT_HEARTBEAT"), first) << "the plant runs";
    }
    ASSERT_EQ(::kill(child.pid, signal), 0);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_THAT(child.output(), HasSubstr("removed after"));
    EXPECT_FALSE(segment_exists(plant.segment()));
    std::remove(child.output_file.c_str());
  }
}

// Waits until the running plantsim's table is there and complete.
bool await_table(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The name can exist before the table is filled. Opening a store throws `OrvError` until the
    // table is complete, so the wait goes on.
    if (segment_exists(name)) {
      try {
        OrvLibSh store(test::stand_in());
        return true;
      } catch (const OrvError&) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A second plantsim on the name of a running one must neither take its table
// nor have its own removed when the first ends. Once the first has ended,
// by a signal (its table removed) or killed (its table left behind), the
// name is free again.
TEST(Plantsim, ASecondOneRefusesWhileTheFirstRunsAndTakesOverOnceItHasEnded) {
  // After SIGTERM, the first process exits 0 and removes its table. After SIGKILL it cannot, so
  // the status is 137 and the segment stays. In both cases a later --once must then take the name
  // over.
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal));
    test::ScopedPlant plant;
    ::unsetenv("ORV_PLANT");
    Child first = start_plantsim({"--rate", "100", "--variables", "3"});
    ASSERT_TRUE(await_table(plant.segment())) << first.output();

    // Both a one-shot run and a timed run of the second plantsim must refuse with status 1, naming
    // the first one's pid, and leave its 3-variable table untouched.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--once", "--variables", "5"},
          std::vector<std::string>{"--ticks", "3", "--variables", "5"}}) {
      SCOPED_TRACE(args.front());
      const Finished second = run_plantsim(args);
      EXPECT_EQ(second.status, 1) << second.output;
      EXPECT_THAT(second.output,
                  HasSubstr("still running (process " + std::to_string(first.pid) + ")"));
      EXPECT_THAT(second.output, HasSubstr("plantsim --shm NAME"));
      EXPECT_EQ(OrvLibSh(test::stand_in()).size(), 3u) << "the first one's table stays";
    }

    ASSERT_EQ(::kill(first.pid, signal), 0);
    EXPECT_EQ(first.wait(), signal == SIGTERM ? 0 : 128 + SIGKILL);
    std::remove(first.output_file.c_str());
    EXPECT_EQ(segment_exists(plant.segment()), signal == SIGKILL) << "a killed one leaves it";

    const Finished next = run_plantsim({"--once", "--variables", "4"});
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(OrvLibSh(test::stand_in()).size(), 4u);
  }
}

TEST(Plantsim, TheTableIsItsUsersAloneWhateverTheUmask) {
  test::ScopedPlant plant;
  // A umask of 0 would otherwise let a new segment be created open to everyone. The child inherits
  // it from here, and the old mask is restored at once.
  const mode_t old = ::umask(0);
  const Finished f = run_plantsim({"--once", "--variables", "2"});
  ::umask(old);
  ASSERT_EQ(f.status, 0) << f.output;
  struct stat st {};
  // POSIX shared memory segments appear as files under /dev/shm, and segment names start with '/',
  // so simple concatenation gives the path.
  ASSERT_EQ(::stat(("/dev/shm" + plant.segment()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace orv
