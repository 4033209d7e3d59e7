// The program as a process on Linux: a store that cannot be opened ends it
// with its error before any window, and closing the window ends it with
// status 0; the command line's answers and errors.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "myframe.hpp"
#include "options.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "stand_in.hpp"
#include "support/temp_tree.hpp"

namespace varscope {
namespace {

namespace fs = std::filesystem;

struct ProcessResult {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command line through the shell, with its output captured.
ProcessResult run(const std::string& command) {
  const fs::path dir = fs::temp_directory_path();
  const std::string id = std::to_string(::getpid());
  const fs::path out = dir / ("varscope_out_" + id), err = dir / ("varscope_err_" + id);
  const int raw =
      std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  ProcessResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The whole program as a process: the store fails first, so no window and no
// application object exist (an unknown Qt platform would otherwise abort).
TEST(Program, StopsBeforeAnyWindowWhenTheStoreCannotBeOpened) {
  const std::string program = std::string(ORV_BINARY_DIR) + "/varscope";
  const std::string sim = std::string(ORV_BINARY_DIR) + "/sim";
  struct Case {
    std::string library_path;
    std::string error;
  };
  const Case cases[] = {
      {"/nonexistent", "varscope: libsh.so: cannot open shared object file"},
      {sim + "/bad-size", "varscope: Item structure size mismatch (336 328)"},
      {sim + "/bad-type", "has unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library_path);
    const ProcessResult r =
        run("env LD_LIBRARY_PATH=" + quoted(c.library_path) +
            " QT_QPA_PLATFORM=no-such-platform ORV_SHM_NAME=/varscope_test_none_" +
            std::to_string(::getpid()) + " " + quoted(program));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("platform"), std::string::npos) << r.err;
  }
}

// A configuration that is found but broken stops the program before any window.
TEST(Program, StopsBeforeAnyWindowWhenTheConfigurationIsBroken) {
  orv::test::TempTree tree;
  orv::test::TempTree::write("../set/structure.hjson", "{ Mixer1: { sig_start: [IORSH_DO_001 }");
  test::StandIn plant("A B 1\n");
  const ProcessResult r =
      run("env QT_QPA_PLATFORM=no-such-platform LD_LIBRARY_PATH=" +
          quoted(std::string(ORV_BINARY_DIR) + "/sim") + " ORV_SHM_NAME=" + plant.segment() + " " +
          quoted(std::string(ORV_BINARY_DIR) + "/varscope"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("varscope: ../set/structure.hjson: line 1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("platform"), std::string::npos) << r.err;
}

// A base.ini that is there but that the user may not read is no missing
// one: the program stops with the error naming the file, before any window,
// instead of starting without symbolic names.
TEST(Program, StopsBeforeAnyWindowWhenTheConfigurationCannotBeRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user (nobody)";
  if (std::system("setpriv --help >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs setpriv (util-linux) to run the program as nobody";
  orv::test::TempTree tree;
  orv::test::TempTree::write("../set/base.ini", "[AnalogInput_Signals]\nConsistency=7\n");
  fs::permissions("../set/base.ini", fs::perms::none);
  // Nobody's own table: another user's is refused.
  const std::string segment = "/varscope_unreadable_" + std::to_string(::getpid());
  const ProcessResult r =
      run("setpriv --reuid=nobody --regid=nogroup --clear-groups env "
          "QT_QPA_PLATFORM=no-such-platform "
          "ORV_PLANT=demo ORV_SHM_NAME=" +
          segment + " LD_LIBRARY_PATH=" + quoted(std::string(ORV_BINARY_DIR) + "/sim") + " " +
          quoted(std::string(ORV_BINARY_DIR) + "/varscope"));
  ::shm_unlink(segment.c_str());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("varscope: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("base.ini"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("display"), std::string::npos) << "it went on to the window: " << r.err;
}

// The whole program with the stand-in, ended by closing its window.
TEST(Program, ClosingTheWindowEndsWithStatusZero) {
  test::StandIn plant("A B 1\nB $ text\n");
  const ProcessResult r =
      run("env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=" +
          quoted(std::string(ORV_BINARY_DIR) + "/sim") + " ORV_SHM_NAME=" + plant.segment() +
          " /proc/" + std::to_string(::getpid()) + "/exe --run-varscope-closing-its-window");
  EXPECT_EQ(r.status, 0) << r.err;
  // No plant configuration around the test's folder: the note comes first.
  EXPECT_EQ(r.out, "base.ini not found in common paths, skipping it\nclosing varscope v5.0\n");
}

// --plot opens the trend dock at start; a name the table does not have is
// a note, not a failure.
TEST(Program, PlotOpensTheTrendDockAndNotesUnknownNames) {
  test::StandIn plant("A B 1\nB $ text\nC D 2.5\n");
  const ProcessResult r =
      run("env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=" +
          quoted(std::string(ORV_BINARY_DIR) + "/sim") + " ORV_SHM_NAME=" + plant.segment() +
          " /proc/" + std::to_string(::getpid()) +
          "/exe --run-varscope-closing-its-window --plot C,NOPE --plot=B");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "base.ini not found in common paths, skipping it\n"
            "no variable NOPE to plot\n"
            "B holds text: only integers and reals can be plotted\n"
            "closing varscope v5.0\n");
}

// --replay needs no control system: without one the recording is shown
// alone, with a note saying so; closing the window ends with 0.
TEST(Program, ReplayStartsWithoutAControlSystem) {
  orv::test::TempTree tree;
  orv::test::TempTree::write("signals1.jsons", "{\"t\": 100, \"A\": 1}\n{\"t\": 101, \"A\": 2}\n");
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  const ProcessResult r =
      run("env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=/nonexistent " + self +
          " --run-varscope-closing-its-window --replay signals1.jsons --at 100.5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("varscope: no control system here (")) << r.out;
  EXPECT_NE(r.out.find("): the recording is shown alone\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closing varscope v5.0"), std::string::npos) << r.out;
  // A recording that cannot be one stops the start before any window.
  orv::test::TempTree::write("notes.txt", "{\"t\": 1}\n");
  const struct {
    const char* args;
    const char* err;
  } refused[] = {
      {"--replay nofile.jsons", "varscope: nofile.jsons: no such file or folder\n"},
      {"--replay signals1.jsons notes.txt",
       "varscope: notes.txt: no recorder file (.jsons, .jsons.xz, .msgpack or .msgpack.xz)\n"},
  };
  for (const auto& c : refused) {
    const ProcessResult bad = run("env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=/nonexistent " +
                                  self + " --run-varscope-closing-its-window " + c.args);
    EXPECT_EQ(bad.status, 1) << c.args;
    EXPECT_EQ(bad.err, c.err) << c.args;
    EXPECT_EQ(bad.out, "") << c.args;
  }
  // The live table still needs its plant.
  const ProcessResult live = run("env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=/nonexistent " +
                                 self + " --run-varscope-closing-its-window");
  EXPECT_EQ(live.status, 1);
}

// --help and --version answer before anything is loaded: no library, no
// display, no platform needed.
TEST(Program, HelpAndVersionBeforeAnythingIsLoaded) {
  const std::string env = "env LD_LIBRARY_PATH=/nonexistent QT_QPA_PLATFORM=no-such-platform ";
  const std::string program = quoted(std::string(ORV_BINARY_DIR) + "/varscope");
  const ProcessResult version = run(env + program + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varscope 5.0\n");
  EXPECT_EQ(version.err, "");
  const ProcessResult help = run(env + program + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text());
  EXPECT_NE(help.out.find("--libsh PATH"), std::string::npos);
  const ProcessResult wrong = run(env + program + " --verbose");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "varscope: unknown option --verbose (see varscope --help)\n");
}

TEST(Program, LibraryNotFoundSaysWhereItLookedAndHowToPointAtIt) {
  const std::string program = quoted(std::string(ORV_BINARY_DIR) + "/varscope");
  const ProcessResult r =
      run("env LD_LIBRARY_PATH=/nonexistent QT_QPA_PLATFORM=no-such-platform " + program);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("varscope: libsh.so: cannot open shared object file"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("system's library search (LD_LIBRARY_PATH"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("LD_LIBRARY_PATH=FOLDER or --libsh PATH"), std::string::npos) << r.err;

  // A path given is that file, missing or not; nothing is searched for.
  const ProcessResult given =
      run("env LD_LIBRARY_PATH=" + quoted(std::string(ORV_BINARY_DIR) + "/sim") +
          " QT_QPA_PLATFORM=no-such-platform " + program + " --libsh /nonexistent/libsh.so");
  EXPECT_EQ(given.status, 1);
  EXPECT_EQ(given.err,
            "varscope: /nonexistent/libsh.so: cannot open shared object file: No such file or "
            "directory\n");
}

// --libsh loads exactly the file named, although a good library of the same
// name is on the search path.
TEST(Program, LibshOptionLoadsExactlyThatFile) {
  test::StandIn plant("A B 1\n");
  const std::string sim = std::string(ORV_BINARY_DIR) + "/sim";
  const std::string env = "env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=" + quoted(sim) +
                          " ORV_SHM_NAME=" + plant.segment() + " ";
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  const ProcessResult faulty = run(env + self + " --run-varscope-closing-its-window --libsh " +
                                   quoted(sim + "/bad-size/libsh.so"));
  EXPECT_EQ(faulty.status, 1);
  EXPECT_NE(faulty.err.find("Item structure size mismatch"), std::string::npos) << faulty.err;
  const ProcessResult good = run(
      "env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=/nonexistent ORV_SHM_NAME=" + plant.segment() +
      " " + self + " --run-varscope-closing-its-window --libsh " + quoted(sim + "/libsh.so"));
  EXPECT_EQ(good.status, 0) << good.err;
}

// No control system running: the stand-in's line says so and how to start
// one; nothing is left in /dev/shm.
TEST(Program, NoControlSystemRunningSaysHowToStartOne) {
  const std::string segment = "/varscope_test_absent_" + std::to_string(::getpid());
  const ProcessResult r =
      run("env -u ORV_PLANT QT_QPA_PLATFORM=no-such-platform LD_LIBRARY_PATH=" +
          quoted(std::string(ORV_BINARY_DIR) + "/sim") + " ORV_SHM_NAME=" + segment + " " +
          quoted(std::string(ORV_BINARY_DIR) + "/varscope"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no control system is running (no table \"" + segment + "\")"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("plantsim"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("/dev/shm" + segment));
}

// No display: one line saying what is missing and how to run it on a virtual
// screen, status 1, instead of Qt's abort.
TEST(Program, NoDisplayIsOneClearLine) {
  test::StandIn plant("A B 1\n");
  const std::string program = quoted(std::string(ORV_BINARY_DIR) + "/varscope");
  const std::string rest = "LD_LIBRARY_PATH=" + quoted(std::string(ORV_BINARY_DIR) + "/sim") +
                           " ORV_SHM_NAME=" + plant.segment() + " ";
  struct Case {
    std::string display;
    std::string line;
  };
  const Case cases[] = {
      {"-u DISPLAY ",
       "varscope: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
       "on a machine without a screen run it on a virtual one: xvfb-run -a varscope\n"},
      {"DISPLAY=:77 ",
       "varscope: cannot show the window on the display :77; on a machine without a screen run "
       "it on a virtual one: xvfb-run -a varscope\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const ProcessResult r =
        run("env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY " + c.display + rest + program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
  }
}

}  // namespace
}  // namespace varscope
