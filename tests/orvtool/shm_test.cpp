// orvtool shm snapshot / record against the stand-in control system, over
// tables of fixed values, read back with the library's stream readers.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.hpp"
#endif

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"
#include "run_tool.hpp"
#include "support/stand_in.hpp"

namespace fs = std::filesystem;

namespace orv::tool {
namespace {

// The plant: registers that the installation's base.ini names (a digital
// input, an analog input with its value twin) and two of its own; the texts
// in Windows-1250 in the table.
constexpr const char* kImage =
    "IORSH_DI_012 B 1\n"
    "IORSH_AI_05 W 3000\n"
    "IORSH_AI_05_VAL D 12.5\n"
    "BATCH_COUNTER L 1523\n"
    "MIXER1_STATUS $ M\xC3\xAD"
    "cha\xC4\x8Dka 1\n";
constexpr const char* kBaseIni =
    "[BinaryInput_Signals]\r\nI_PC=12\r\n[AnalogInput_Signals]\r\nM\xED"
    "ch=5\r\n";
constexpr const char* kMich =
    "M\xC3\xAD"
    "ch";

// name -> value of the image, in code-point order of the names.
Record image_values() {
  Record r;
  r.append("BATCH_COUNTER", Value(std::int64_t{1523}));
  r.append("IORSH_AI_05", Value(std::int64_t{3000}));
  r.append("IORSH_AI_05_VAL", Value(12.5));
  r.append("IORSH_DI_012", Value(std::int64_t{1}));
  r.append("MIXER1_STATUS", Value("M\xC3\xAD"
                                  "cha\xC4\x8Dka 1"));
  return r;
}

// The record without its "t", which is checked on its own.
Record without_t(const Value& record) {
  Record r = record.as_record();
  EXPECT_TRUE(r.keys().front() == "t") << "\"t\" comes first";
  EXPECT_TRUE(r.at("t").is_real());
  r.erase("t");
  return r;
}

std::vector<Value> read_lines(const std::string& text) {
  std::istringstream in(text);
  return collect(read_jsons_raw(in));
}

// An installation around the working folder (set/base.ini, bin/), the table
// of the image under a name of the test's own, and the stand-in library.
class ShmTest : public ::testing::Test {
 protected:
  ShmTest() {
    dir_ = fs::temp_directory_path() / ("orvtool_shm_" + test::unique_suffix());
    fs::create_directories(dir_ / "set");
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "set" / "base.ini", std::ios::binary) << kBaseIni;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_ / "bin");
  }
  ~ShmTest() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  Result tool(std::vector<std::string> args, bool err_is_terminal = false) {
    args.push_back("--libsh");
    args.push_back(test::stand_in());
    return run_tool(std::move(args), err_is_terminal);
  }

  test::ScopedPlant plant_{kImage};
  fs::path dir_;
  fs::path old_cwd_;
};

TEST_F(ShmTest, SnapshotPrintsEveryValueAfterTheTime) {
  const auto before = std::chrono::system_clock::now();
  const Result r = tool({"shm", "snapshot"});
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no symbolic names asked for, so no note about them
  const std::vector<Value> lines = read_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(without_t(lines[0]), image_values());
  const double t = lines[0].as_record().at("t").as_real();
  const auto seconds = [](auto tp) {
    return std::chrono::duration<double>(tp.time_since_epoch()).count();
  };
  EXPECT_GE(t, seconds(before) - 1e-6);
  EXPECT_LE(t, seconds(after) + 1e-6);
}

TEST_F(ShmTest, SnapshotFilterAndNames) {
  struct Case {
    const char* filter;
    std::vector<std::string> names;  // the listed variables, in order
    Record symbolic;                 // the --names line
  };
  const Case cases[] = {
      {"m\xC3\xAD"
       "ch",  // by the symbolic name, lower-cased
       {"IORSH_AI_05", "IORSH_AI_05_VAL"},
       Record{{"IORSH_AI_05", Value(kMich)},
              {"IORSH_AI_05_VAL", Value(std::string(kMich) + "_val")}}},
      {"i_pc|counter",
       {"BATCH_COUNTER", "IORSH_DI_012"},
       Record{{"BATCH_COUNTER", Value()}, {"IORSH_DI_012", Value("I_PC")}}},
      {"nothing", {}, Record{}},
  };
  const Record all = image_values();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const Result r = tool({"shm", "snapshot", "--filter", c.filter, "--names"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Value> lines = read_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    Record expected;
    for (const std::string& name : c.names) expected.append(name, all.at(name));
    EXPECT_EQ(without_t(lines[0]), expected);
    EXPECT_EQ(lines[1], Value(c.symbolic));

    // Without --names, the first line alone.
    const Result values_only = tool({"shm", "snapshot", "--filter", c.filter});
    ASSERT_EQ(values_only.status, 0) << values_only.err;
    const std::vector<Value> one = read_lines(values_only.out);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(without_t(one[0]), expected);
  }
}

TEST_F(ShmTest, NamesWithoutAnInstallationAreNullWithTheViewersNote) {
  fs::remove(dir_ / "set" / "base.ini");
  const Result r = tool({"shm", "snapshot", "--filter", "ai_05_val", "--names"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "base.ini not found in common paths, skipping it\n");
  const std::vector<Value> lines = read_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], Value(Record{{"IORSH_AI_05_VAL", Value()}}));
}

TEST_F(ShmTest, RecordWritesCountRecordsThatSignalsCommandsRead) {
  for (const char* name : {"rec.jsons", "rec.jsons.xz"}) {
    SCOPED_TRACE(name);
    const Result r = tool({"shm", "record", "--interval", "0.01", "--count", "3", "--out", name,
                           "--filter", "ai|status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");  // standard error is no terminal: no progress line

    const std::vector<Value> records =
        collect(fs::path(name).extension() == ".xz" ? read_jsons_xz(name) : read_jsons(name));
    ASSERT_EQ(records.size(), 3u);
    Record expected;
    for (const char* key : {"IORSH_AI_05", "IORSH_AI_05_VAL", "MIXER1_STATUS"})
      expected.append(key, image_values().at(key));
    double last_t = 0;
    for (const Value& record : records) {
      EXPECT_EQ(without_t(record), expected);
      const double t = record.as_record().at("t").as_real();
      EXPECT_GT(t, last_t);
      last_t = t;
    }

    const Result cat = run_tool({"signals", "cat", name});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(read_lines(cat.out), records);
    const Result stats = run_tool({"signals", "stats", name});
    ASSERT_EQ(stats.status, 0) << stats.err;
    const std::vector<Value> counted = read_lines(stats.out);
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(counted[0].as_record().at("records"), Value(std::int64_t{3}));
    EXPECT_EQ(counted[0].as_record().at("last_t"), Value(last_t));
  }
}

TEST_F(ShmTest, RecordShowsProgressOnATerminal) {
  const Result r =
      tool({"shm", "record", "--interval", "0.01", "--count", "2", "--out", "p.jsons"}, true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\rp.jsons: 1 records, "), std::string::npos) << r.err;
  EXPECT_NE(
      r.err.find("\rp.jsons: 2 records, " + std::to_string(fs::file_size("p.jsons")) + " bytes\n"),
      std::string::npos)
      << r.err;
}

TEST_F(ShmTest, RecordRefusesAnExistingFile) {
  std::ofstream("old.jsons.xz", std::ios::binary) << "precious";
  const Result r =
      tool({"shm", "record", "--interval", "0.01", "--count", "1", "--out", "old.jsons.xz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "orvtool: old.jsons.xz: the file exists; a recording never replaces a file\n");
  // Said first, before a store that is not there.
  const Result no_store = run_tool({"shm", "record", "--interval", "1", "--out", "old.jsons.xz",
                                    "--libsh", "/nonexistent/libsh.so"});
  EXPECT_EQ(no_store.status, 1);
  EXPECT_EQ(no_store.err, r.err);
  std::ifstream in("old.jsons.xz", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

TEST_F(ShmTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err_fragment;
  };
  const Case cases[] = {
      {{"shm", "snapshot", "extra"}, "too many arguments"},
      {{"shm", "snapshot", "--filter"}, "option '--filter' needs TEXT"},
      {{"shm", "snapshot", "--names=yes"}, "option '--names' takes no value"},
      {{"shm", "snapshot", "--libsh="}, "--libsh needs the path"},
      {{"shm", "record", "--out", "a.jsons"}, "--interval S is required"},
      {{"shm", "record", "--interval", "0", "--out", "a.jsons"}, "0.001 to 1000000, not '0'"},
      {{"shm", "record", "--interval", "-1", "--out", "a.jsons"}, "not '-1'"},
      {{"shm", "record", "--interval", "0.0009", "--out", "a.jsons"}, "not '0.0009'"},
      {{"shm", "record", "--interval", "1e7", "--out", "a.jsons"}, "not '1e7'"},
      {{"shm", "record", "--interval", "soon", "--out", "a.jsons"}, "not 'soon'"},
      {{"shm", "record", "--interval", "nan", "--out", "a.jsons"}, "not 'nan'"},
      {{"shm", "record", "--interval", "inf", "--out", "a.jsons"}, "not 'inf'"},
      {{"shm", "record", "--interval", "1", "--count", "0", "--out", "a.jsons"},
       "--count needs a whole number above 0, not '0'"},
      {{"shm", "record", "--interval", "1", "--count", "2.5", "--out", "a.jsons"}, "not '2.5'"},
      {{"shm", "record", "--interval", "1"}, "--out FILE is required"},
      {{"shm", "record", "--interval", "1", "--out", "a.csv"},
       "--out FILE must end in .jsons or .jsons.xz, not 'a.csv'"},
  };
  for (const Case& c : cases) {
    const Result r = run_tool(c.args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err_fragment), std::string::npos);
    EXPECT_NE(r.err.find("usage: orvtool shm "), std::string::npos);
  }
  EXPECT_FALSE(fs::exists("a.jsons"));
  EXPECT_FALSE(fs::exists("a.csv"));
}

TEST_F(ShmTest, StoreFailuresAreOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err_fragment;
  };
  const std::string missing = (dir_ / "none" / "libsh.so").string();
  const Case cases[] = {
      // A given file is that file; the default is found by the library search.
      {{"shm", "snapshot", "--libsh", missing}, missing},
#ifdef _WIN32
      {{"shm", "snapshot"},
       "/orvsys/libsh64.dll on the current drive: point orvtool at another "
       "with --libsh PATH"},
#else
      {{"shm", "snapshot"}, "point orvtool at it with LD_LIBRARY_PATH=FOLDER or --libsh PATH"},
#endif
      {{"shm", "record", "--interval", "1", "--out", "r.jsons", "--libsh", missing}, missing},
  };
  for (const Case& c : cases) {
    const Result r = run_tool(c.args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("orvtool: ", 0), 0u);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
    EXPECT_NE(r.err.find(c.err_fragment), std::string::npos);
  }
  EXPECT_FALSE(fs::exists("r.jsons"));  // nothing is made without a store

  // No table: the control system is not running (and none is made).
  test::set_env("ORV_PLANT", nullptr);
  const Result none = tool({"shm", "snapshot"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("orvtool: the control system's library has no item table open"),
            std::string::npos)
      << none.err;
}

// The records of an xz recording that is still being written; an unfinished
// stream reads up to its last record and then fails.
std::size_t records_so_far(const std::string& file) {
  std::size_t seen = 0;
  try {
    for (const Value& item : read_jsons_xz(file)) seen += item.is_record() ? 1 : 0;
  } catch (const OrvError&) {
  }
  return seen;
}

#ifdef _WIN32

// Ctrl+C reaches a console program as SIGINT through the C library's handler
// (on a thread of its own): raised while the recording runs, it ends the
// recording with a complete file.
TEST_F(ShmTest, SigintEndsTheRecordingWithACompleteFile) {
  const std::string out = "int.jsons.xz";
  Result r{-1, "", ""};
  std::thread recorder([&] {
    r = tool({"shm", "record", "--interval", "0.02", "--count", "500", "--out", out});
  });
  std::size_t seen = 0;
  for (int tries = 0; tries < 500 && seen < 3; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fs::exists(out)) seen = records_so_far(out);
  }
  // Only once the recording runs: before, SIGINT would end the test program.
  if (seen >= 3) std::raise(SIGINT);
  recorder.join();
  ASSERT_GE(seen, 3u) << "the recording did not get going: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;

  std::vector<Value> records;
  ASSERT_NO_THROW(records = collect(read_jsons_xz(out)));
  ASSERT_GE(records.size(), seen);
  EXPECT_LT(records.size(), 500u) << "SIGINT did not end the recording";
  for (const Value& record : records) EXPECT_EQ(without_t(record), image_values());
}

#else

// The program itself, stopped by SIGTERM or by Ctrl+C's SIGINT while it
// records: the xz stream is finished and the file reads to its end.
TEST_F(ShmTest, SigtermOrSigintEndsTheRecordingWithACompleteFile) {
  const std::string program = std::string(ORV_BINARY_DIR) + "/orvtool";
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(sig));
    const std::string out = (dir_ / "bin" / ("stop" + std::to_string(sig) + ".jsons.xz")).string();
    const std::vector<std::string> args = {program, "shm", "record",  "--interval",    "0.02",
                                           "--out", out,   "--libsh", test::stand_in()};
    const pid_t pid = test::spawn(args);

    // Until a few records are in.
    std::size_t seen = 0;
    for (int tries = 0; tries < 1000 && seen < 3; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fs::exists(out)) seen = records_so_far(out);
    }
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_GE(seen, 3u) << "the recording did not get going";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<Value> records;
    ASSERT_NO_THROW(records = collect(read_jsons_xz(out)));
    ASSERT_GE(records.size(), seen);
    for (const Value& record : records) EXPECT_EQ(without_t(record), image_values());
  }
}

#endif

// A table that stands still is noted once; the recording goes on.
TEST_F(ShmTest, RecordNotesValuesThatStandStillOnce) {
  const Result r = tool({"shm", "record", "--interval", "0.01", "--count", "40", "--still", "0.1",
                         "--out", "still.jsons"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "orvtool: no value has changed for 0.1 s: is the control system still running?\n");
  EXPECT_EQ(collect(read_jsons("still.jsons")).size(), 40u);

  const Result soon = tool({"shm", "record", "--interval", "0.01", "--count", "3", "--still", "60",
                            "--out", "soon.jsons"});
  ASSERT_EQ(soon.status, 0) << soon.err;
  EXPECT_EQ(soon.err, "");
  for (const char* bad : {"0", "-1", "x"}) {
    const Result usage =
        tool({"shm", "record", "--interval", "0.01", "--still", bad, "--out", "bad.jsons"});
    EXPECT_EQ(usage.status, 2) << bad;
    EXPECT_NE(usage.err.find("--still needs a number of seconds"), std::string::npos) << usage.err;
  }
}

#ifndef _WIN32

// The control system's table goes away under a running recorder: removed
// when the control system ends, or cut short. The recorder stops with the
// file complete, says why and ends with 1, instead of recording the last
// values for ever or dying of SIGBUS.
TEST_F(ShmTest, RecordStopsWhenTheTableIsRemovedOrTruncated) {
  const std::string program = std::string(ORV_BINARY_DIR) + "/orvtool";
  struct Case {
    const char* fate;
    std::string message;
  };
  const Case cases[] = {
      {"removed", "the control system's table is gone (removed"},
      {"truncated", "the table was truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fate);
    const std::string out = (dir_ / "bin" / (std::string(c.fate) + ".jsons.xz")).string();
    const std::string err = (dir_ / "bin" / (std::string(c.fate) + ".err")).string();
    const std::vector<std::string> args = {
        program, "shm",     "record", "--interval", "0.02",          "--out",
        out,     "--count", "1500",   "--libsh",    test::stand_in()};
    const pid_t pid = test::spawn(args, err, 2);

    std::size_t seen = 0;
    for (int tries = 0; tries < 1000 && seen < 3; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fs::exists(out)) seen = records_so_far(out);
    }
    if (std::string(c.fate) == "removed") {
      EXPECT_EQ(::shm_unlink(plant_.segment().c_str()), 0);
    } else {
      const int fd = ::shm_open(plant_.segment().c_str(), O_RDWR, 0);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::ftruncate(fd, 0), 0);
      ::close(fd);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::shm_unlink(plant_.segment().c_str());  // the next case makes its own
    ASSERT_GE(seen, 3u) << "the recording did not get going";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.rfind("orvtool: " + c.message, 0), 0u) << said;
    EXPECT_NE(said.find("holds its "), std::string::npos) << said;

    std::vector<Value> records;
    ASSERT_NO_THROW(records = collect(read_jsons_xz(out))) << "the file is complete";
    ASSERT_GE(records.size(), seen);
    EXPECT_LT(records.size(), 1500u);
    for (const Value& record : records) EXPECT_EQ(without_t(record), image_values());
  }
}

#endif

}  // namespace
}  // namespace orv::tool
