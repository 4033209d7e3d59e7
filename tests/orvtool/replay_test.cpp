// orvtool signals at / changes / diff: a recording asked about time, on small
// recorder files; and the stand-in plant recorded by 'shm record', then
// replayed at every moment it recorded.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.hpp"
#endif

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "orvlib/replay/recording.hpp"
#include "orvlib/utils/streams.hpp"
#include "run_tool.hpp"
#include "support/line_ends.hpp"
#include "support/stand_in.hpp"

namespace fs = std::filesystem;

namespace orv::tool {
namespace {

// Members that appear late (valve, text), a value that stays (scale 0.5),
// one that changes its kind only (mixer 2 -> 2.0).
constexpr const char* kA =
    "{\"t\": 10, \"mixer\": 1, \"scale\": 0.5}\n"
    "{\"t\": 20, \"mixer\": 2, \"valve\": true}\n"
    "{\"t\": 30, \"scale\": 0.5, \"valve\": false, \"text\": \"\xC3\xA1\"}\n"
    "{\"t\": 40, \"mixer\": 2.0}\n";
// Overlaps kA in time, with a record at kA's t 20.
constexpr const char* kB =
    "{\"t\": 20, \"mixer\": 7}\n"
    "{\"t\": 35, \"scale\": 1}\n";
// At kA's t 20 too, changing what kA's record there changes.
constexpr const char* kC = "{\"t\": 20, \"mixer\": 8, \"valve\": false}\n";
// Fails at its second line; the record before it counts.
constexpr const char* kBroken =
    "{\"t\": 12, \"pump\": 1}\n"
    "{\"t\": broken\n"
    "{\"t\": 50, \"pump\": 2}\n";

// Each test gets a fresh folder under the system temp directory, named with a unique suffix,
// holding three recorder files written from kA, kB and kC. The destructor removes the folder with
// everything a test added to it.
class ReplayCommandsTest : public ::testing::Test {
 protected:
  ReplayCommandsTest() {
    dir_ = fs::temp_directory_path() / ("orvtool_replay_" + test::unique_suffix());
    fs::create_directories(dir_);
    a_ = put("signals1.jsons", kA);
    b_ = put("signals2.jsons", kB);
    c_ = put("signals2c.jsons", kC);
  }
  ~ReplayCommandsTest() override { fs::remove_all(dir_); }

  // Writes in binary mode so each "\n" reaches the file unchanged on every platform. It makes the
  // parent folders so that names like "day/notes.txt" work. The temporary stream is closed at the
  // end of its statement, so the file is complete before its path is returned and handed to the
  // tool.
  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  // The test's own folder; all files here are removed with it.
  fs::path dir_;
  // Paths of the files holding kA, kB and kC, in that order.
  std::string a_, b_, c_;
};

// One command line of the tool and the standard output it must print.
struct Case {
  std::vector<std::string> args;  // after "signals"; files named by placeholders A, B
  std::string out;                // the lines, each ended by "\n"
};

TEST_F(ReplayCommandsTest, AnswersFromOneAndFromSeveralFiles) {
  // Worked case "at 25 A": the records at 10 and 20 apply, giving mixer 2 (t 20), scale 0.5 (t 10)
  // and valve true (t 20), while text first comes at 30 and is left out. With "A B" at 20, kB's
  // record is applied after kA's, so mixer is 7; with "B A" it is 2.
  const Case cases[] = {
      // The state at a moment: a number, a whole number kept an integer.
      {{"at", "25", "A"}, "{\"t\": 25, \"mixer\": 2, \"scale\": 0.5, \"valve\": true}\n"},
      {{"at", "40.0", "A"},
       "{\"t\": 40.0, \"mixer\": 2.0, \"scale\": 0.5, \"valve\": false, \"text\": \"\\u00e1\"}\n"},
      {{"at", " 10 ", "A"}, "{\"t\": 10, \"mixer\": 1, \"scale\": 0.5}\n"},
      // Before the first record: nothing has a value yet.
      {{"at", "9.5", "A"}, "{\"t\": 9.5}\n"},
      {{"at", "--", "-1e9", "A"}, "{\"t\": -1000000000.0}\n"},
      // Two files: equal times in argument order, the later record wins.
      {{"at", "20", "A", "B"}, "{\"t\": 20, \"mixer\": 7, \"scale\": 0.5, \"valve\": true}\n"},
      {{"at", "20", "B", "A"}, "{\"t\": 20, \"mixer\": 2, \"scale\": 0.5, \"valve\": true}\n"},
      {{"at", "36", "A", "B"},
       "{\"t\": 36, \"mixer\": 7, \"scale\": 1, \"valve\": false, \"text\": \"\\u00e1\"}\n"},

      // Changes: the first value and each other one (2 -> 2.0 is one, 0.5 -> 0.5 none).
      {{"changes", "mixer", "A"},
       "{\"t\": 10, \"name\": \"mixer\", \"value\": 1}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 2}\n"
       "{\"t\": 40, \"name\": \"mixer\", \"value\": 2.0}\n"},
      {{"changes", "scale", "A"}, "{\"t\": 10, \"name\": \"scale\", \"value\": 0.5}\n"},
      // Several names: in time order, one record's changes in the order of the names.
      {{"changes", "valve,mixer", "--since", "15", "--till", "35", "A"},
       "{\"t\": 20, \"name\": \"valve\", \"value\": true}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 2}\n"
       "{\"t\": 30, \"name\": \"valve\", \"value\": false}\n"},
      {{"changes", "--till", "20", "mixer,valve,mixer", "A"},
       "{\"t\": 10, \"name\": \"mixer\", \"value\": 1}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 2}\n"
       "{\"t\": 20, \"name\": \"valve\", \"value\": true}\n"},
      // Ties across files: in the order of the records, then of the names.
      {{"changes", "mixer,valve", "--since", "20", "--till", "20", "A", "B"},
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 2}\n"
       "{\"t\": 20, \"name\": \"valve\", \"value\": true}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 7}\n"},
      {{"changes", "mixer,valve", "--since", "20", "--till", "20", "B", "A"},
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 7}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 2}\n"
       "{\"t\": 20, \"name\": \"valve\", \"value\": true}\n"},
      {{"changes", "valve,mixer", "--since", "20", "--till", "20", "A", "C"},
       "{\"t\": 20, \"name\": \"valve\", \"value\": true}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 2}\n"
       "{\"t\": 20, \"name\": \"valve\", \"value\": false}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 8}\n"},
      {{"changes", "valve,scale,mixer", "A", "B"},
       "{\"t\": 10, \"name\": \"scale\", \"value\": 0.5}\n"
       "{\"t\": 10, \"name\": \"mixer\", \"value\": 1}\n"
       "{\"t\": 20, \"name\": \"valve\", \"value\": true}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 2}\n"
       "{\"t\": 20, \"name\": \"mixer\", \"value\": 7}\n"
       "{\"t\": 30, \"name\": \"valve\", \"value\": false}\n"
       "{\"t\": 35, \"name\": \"scale\", \"value\": 1}\n"
       "{\"t\": 40, \"name\": \"mixer\", \"value\": 2.0}\n"},

      // Differences: a key left out where the member has no value.
      {{"diff", "25", "35", "A"},
       "{\"name\": \"valve\", \"before\": true, \"after\": false}\n"
       "{\"name\": \"text\", \"after\": \"\\u00e1\"}\n"},
      {{"diff", "35", "25", "A"},
       "{\"name\": \"valve\", \"before\": false, \"after\": true}\n"
       "{\"name\": \"text\", \"before\": \"\\u00e1\"}\n"},
      {{"diff", "35", "45", "A"}, "{\"name\": \"mixer\", \"before\": 2, \"after\": 2.0}\n"},
      {{"diff", "5", "10", "A"},
       "{\"name\": \"mixer\", \"after\": 1}\n{\"name\": \"scale\", \"after\": 0.5}\n"},
      {{"diff", "12", "18", "A"}, ""},
      {{"diff", "15", "36", "A", "B"},
       "{\"name\": \"mixer\", \"before\": 1, \"after\": 7}\n"
       "{\"name\": \"scale\", \"before\": 0.5, \"after\": 1}\n"
       "{\"name\": \"valve\", \"after\": false}\n"
       "{\"name\": \"text\", \"after\": \"\\u00e1\"}\n"},
  };
  // Every case must exit 0, print exactly its lines and write nothing to standard error.
  for (const Case& c : cases) {
    std::vector<std::string> args{"signals"};
    std::string shown;
    for (const std::string& a : c.args) {
      // Only arguments that are exactly "A", "B" or "C" become file paths, so options and times
      // pass through as given.
      args.push_back(a == "A" ? a_ : a == "B" ? b_ : a == "C" ? c_ : a);
      // The trace shows the short letters rather than the long temporary paths, so a failing case
      // is easy to find in the table.
      shown += " " + a;
    }
    SCOPED_TRACE(shown);
    const Result r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected text is converted to the platform's line ends, as the tool's output is compared
    // after it has written them.
    EXPECT_EQ(r.out, test::native_lines(c.out));
    EXPECT_EQ(r.err, "");
  }
}

// Many files writing at the same whole seconds, members that come and go,
// values that differ by kind only or are NaN: the changes of several members
// are those of the records taken in the merged order, each record's in the
// order of the names.
TEST_F(ReplayCommandsTest, ChangesOfSeveralMembersFollowTheMergedRecords) {
  // A fixed seed makes the three files the same on every run, so a failure repeats.
  std::mt19937 random(20261217);
  // The pool holds 1 beside 1.0, which differ by kind only, and a NaN, which never equals itself
  // under ==, so the check below needs its own comparison.
  const Value pool[] = {Value(std::int64_t{1}), Value(1.0), Value(std::int64_t{2}), Value("x"),
                        Value(std::nan("")),    Value(true)};
  const std::vector<std::string> members = {"a", "b", "c", "d"};
  std::vector<std::string> files;
  // Three files of 80 records each.
  for (int f = 0; f < 3; ++f) {
    std::string lines;
    std::int64_t t = 0;
    for (int r = 0; r < 80; ++r) {
      // t rises by 0 or 1 per record and never falls, so many records share a whole second within
      // a file and across files. No record goes back in time.
      t += static_cast<std::int64_t>(random() % 2);
      Record record;
      record.append("t", Value(t));
      // Each member is present in about half the records, so members come and go.
      for (const std::string& m : members)
        if (random() % 2 == 0) record.append(m, pool[random() % std::size(pool)]);
      // The file is written with the same line writer the tool uses for its output.
      append_jsons_line(lines, Value(std::move(record)));
    }
    files.push_back(put("signals_tie" + std::to_string(f) + ".jsons", lines));
  }
  // The same value of the same kind, NaN as itself.
  const auto same = [](const Value* x, const Value* y) {
    // When either pointer is null, they count as the same only if both are null, that is, only
    // when both members are absent.
    if (!x || !y) return x == y;
    if (x->kind() != y->kind()) return false;
    // The kinds are already equal here, so y is real too. Two NaNs count as the same value, so a
    // repeated NaN is no change.
    if (x->is_real() && std::isnan(x->as_real()) && std::isnan(y->as_real())) return true;
    return *x == *y;
  };
  // The names are asked in the order c, a, d, unlike the members' order in the records, so the
  // output must follow the order of the names.
  const std::vector<std::string> asked = {"c", "a", "d"};
  std::vector<RecordStream> sources;
  for (const std::string& f : files) sources.push_back(read_jsons(f));
  Record state;
  std::string expected;
  // This is a reference model of "changes". It walks the records in the order given by
  // merge_iterables_by_t, the library merge the test expects the tool to share. For each asked
  // name that is present and differs from the value last reported, it writes a line and remembers
  // the value.
  for (const Value& record : merge_iterables_by_t(std::move(sources))) {
    for (const std::string& name : asked) {
      const Value* now = record.as_record().find(name);
      // A member missing from a record is no change; the remembered value stays for the next
      // comparison.
      if (!now || same(state.find(name), now)) continue;
      Record line;
      line.append("t", record.as_record().at("t"));
      line.append("name", Value(name));
      line.append("value", *now);
      append_jsons_line(expected, Value(std::move(line)));
      state.set(name, *now);
    }
  }
  // The names go to the tool joined by commas, in the same order the model used.
  std::vector<std::string> args{"signals", "changes", "c,a,d"};
  args.insert(args.end(), files.begin(), files.end());
  const Result r = run_tool(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// T as the plant's local date and time: Europe/Prague, an hour ahead of UTC
// in winter and two in summer.
TEST_F(ReplayCommandsTest, LocalTimesAreThePlantsWallClock) {
  constexpr std::int64_t kWinter = 1797473525;  // 2026-12-17 03:12:05 CET
  constexpr std::int64_t kSummer = 1782900000;  // 2026-07-01 12:00:00 CEST
  std::string lines;
  int v = 0;
  // Four records around each base: one second before, at the base, one hour after and two hours
  // after. v counts from 1 in that order, summer first. So v is 2 at the summer base and 6 at the
  // winter base, and a time half a second before the winter base gets v 5.
  for (const std::int64_t base : {kSummer, kWinter})
    for (const std::int64_t t : {base - 1, base, base + 3600, base + 7200})
      lines += fmt::format("{{\"t\": {}, \"v\": {}}}\n", t, ++v);
  // In the expected lines, a t given as a local time prints as a real (".0"), unlike a whole
  // number given in seconds. The diff case reads v 2 half an hour after the summer base and v 7 an
  // hour after the winter base.
  const std::string f = put("signals_local.jsons", lines);
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"at", "2026-12-17 03:12:05", f}, "{\"t\": 1797473525.0, \"v\": 6}\n"},
      {{"at", "2026-12-17T03:12:04.5", f}, "{\"t\": 1797473524.5, \"v\": 5}\n"},
      {{"at", "2026-07-01 12:00", f}, "{\"t\": 1782900000.0, \"v\": 2}\n"},
      {{"at", "2026-07-01 11:59:59", f}, "{\"t\": 1782899999.0, \"v\": 1}\n"},
      {{"changes", "v", "--since", "2026-07-01 12:00", "--till", "2026-07-01 13:00:00", f},
       "{\"t\": 1782900000, \"name\": \"v\", \"value\": 2}\n"
       "{\"t\": 1782903600, \"name\": \"v\", \"value\": 3}\n"},
      {{"diff", "2026-07-01 12:30:00", "2026-12-17 04:12:05", f},
       "{\"name\": \"v\", \"before\": 2, \"after\": 7}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"signals"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The second argument is the time for "at" and the name for "changes" or "diff"'s first time,
    // which labels the failing case.
    SCOPED_TRACE(c.args[1]);
    const Result r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, test::native_lines(c.out));
  }
}

TEST_F(ReplayCommandsTest, NamesThatAreNoMembersAreNoted) {
  // A name that no file has is noted on standard error but is no failure: exit 0 and empty output.
  const Result none = run_tool({"signals", "changes", "pump", a_});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("orvtool: 'pump' is no member of ", 0), 0u) << none.err;
  EXPECT_NE(none.err.find("signals1.jsons"), std::string::npos) << none.err;
  // The first newline is the last character, so the note is exactly one line.
  EXPECT_EQ(none.err.find('\n'), none.err.size() - 1) << none.err;

  // "t" is reported as no member too: the time key is not a signal. Of the three names, only valve
  // has records.
  const Result some = run_tool({"signals", "changes", "pump,valve,t", a_, b_});
  EXPECT_EQ(some.status, 0);
  EXPECT_EQ(some.out, test::native_lines("{\"t\": 20, \"name\": \"valve\", \"value\": true}\n"
                                         "{\"t\": 30, \"name\": \"valve\", \"value\": false}\n"));
  EXPECT_NE(some.err.find("'pump' is no member of"), std::string::npos) << some.err;
  EXPECT_NE(some.err.find("'t' is no member of"), std::string::npos) << some.err;
}

// --dir must give the same answers as naming the folder's recorder files. The text file put beside
// them must not change the output.
TEST_F(ReplayCommandsTest, FolderTakesItsRecorderFiles) {
  fs::create_directories(dir_ / "day");
  fs::copy_file(a_, dir_ / "day" / "signals1.jsons");
  fs::copy_file(b_, dir_ / "day" / "signals2.jsons");
  put("day/notes.txt", "not a recording");
  const std::string day = (dir_ / "day").string();
  for (const char* t : {"20", "36"}) {
    SCOPED_TRACE(t);
    const Result by_folder = run_tool({"signals", "at", "--dir", day, t});
    const Result by_files = run_tool({"signals", "at", t, a_, b_});
    EXPECT_EQ(by_folder.status, 0) << by_folder.err;
    EXPECT_EQ(by_folder.out, by_files.out);
    // Requiring some output keeps two empty outputs from passing the comparison above.
    EXPECT_NE(by_folder.out, "");
  }
  // scale comes from both files: 0.5 at 10 from kA and 1 at 35 from kB.
  const Result changes = run_tool({"signals", "changes", "--dir", day, "scale"});
  EXPECT_EQ(changes.out, test::native_lines("{\"t\": 10, \"name\": \"scale\", \"value\": 0.5}\n"
                                            "{\"t\": 35, \"name\": \"scale\", \"value\": 1}\n"));
  const Result diff = run_tool({"signals", "diff", "--dir", day, "25", "36"});
  EXPECT_EQ(diff.out, run_tool({"signals", "diff", "25", "36", a_, b_}).out);
  EXPECT_NE(diff.out, "");

  // A folder without recorder files, and none at all.
  fs::create_directories(dir_ / "empty");
  // A folder with no recorder files fails with exit 1, and the message names the folder.
  const Result empty = run_tool({"signals", "at", "--dir", (dir_ / "empty").string(), "1"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("empty"), std::string::npos) << empty.err;
  const Result missing = run_tool({"signals", "at", "--dir", (dir_ / "nowhere").string(), "1"});
  EXPECT_EQ(missing.status, 1);
  // A folder that does not exist gets this exact one-line message.
  EXPECT_EQ(missing.err, "orvtool: " + (dir_ / "nowhere").string() + ": no such folder\n");
}

// A file that fails part-way: the answer from what was read, then the
// failure, and exit status 1.
TEST_F(ReplayCommandsTest, FileThatFailsPartWayIsToldAfterTheAnswer) {
  const std::string broken = put("signals3.jsons", kBroken);
  // Worked case "at 60": the broken file's first record gives pump 1. Its record at 50 lies after
  // the failing line, is never read, and so pump stays 1. Members print in the order they first
  // appear across the merged records: mixer and scale (t 10), pump (12), valve (20), text (30).
  const Result at = run_tool({"signals", "at", "60", a_, broken});
  EXPECT_EQ(at.status, 1);
  EXPECT_EQ(at.out, test::native_lines("{\"t\": 60, \"mixer\": 2.0, \"scale\": 0.5, \"pump\": 1, "
                                       "\"valve\": false, \"text\": \"\\u00e1\"}\n"));
  const std::string said_last =
      "orvtool: 1 file failed part-way: the answer is from the records read before it failed\n";
  // Guards the substr below against an error text shorter than the summary.
  ASSERT_GE(at.err.size(), said_last.size());
  // The summary must be the last line, after any per-file messages.
  EXPECT_EQ(at.err.substr(at.err.size() - said_last.size()), said_last);
  EXPECT_EQ(at.err.rfind("orvtool: ", 0), 0u) << at.err;
  EXPECT_NE(at.err.find("signals3.jsons"), std::string::npos) << at.err;
  // The per-file message names the file and the line where reading stopped.
  EXPECT_NE(at.err.find("line 2"), std::string::npos) << at.err;

  const Result changes = run_tool({"signals", "changes", "pump", broken});
  EXPECT_EQ(changes.status, 1);
  EXPECT_EQ(changes.out, test::native_lines("{\"t\": 12, \"name\": \"pump\", \"value\": 1}\n"));

  // Fails at its second line too. Its first record, pump 0 at t 1, then gives way to the broken
  // file's pump 1 at t 12. Nothing has a value at 0, so the diff shows only an "after".
  const std::string broken2 = put("signals4.jsons", "{\"t\": 1, \"pump\": 0}\n{\"t\": 2,\n");
  const Result two = run_tool({"signals", "diff", "0", "60", broken2, broken});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, test::native_lines("{\"name\": \"pump\", \"after\": 1}\n"));
  EXPECT_NE(two.err.find("signals4.jsons"), std::string::npos) << two.err;
  // With two failing files, the summary counts them both.
  EXPECT_NE(two.err.find("orvtool: 2 files failed part-way"), std::string::npos) << two.err;
}

// A recorder's clock set back: its records are taken at the time of the one
// before them, and the user is told so.
TEST_F(ReplayCommandsTest, TimesThatGoBackAreNoted) {
  // The records at 5 and 4 are taken at 10, so by 12 all three have applied and v is 3. The note
  // counts those two records.
  const std::string f = put("signals_back.jsons",
                            "{\"t\": 10, \"v\": 1}\n{\"t\": 5, \"v\": 2}\n{\"t\": 4, \"v\": 3}\n"
                            "{\"t\": 20, \"v\": 4}\n");
  const Result at = run_tool({"signals", "at", "12", f});
  EXPECT_EQ(at.status, 0);
  EXPECT_EQ(at.out, test::native_lines("{\"t\": 12, \"v\": 3}\n"));
  EXPECT_EQ(at.err,
            "orvtool: 2 records of signals_back.jsons went back in time and are taken at the time "
            "of the record before\n");
  // All three values fall at t 10 and so lie within --till 10, each printed as a change.
  const Result changes = run_tool({"signals", "changes", "v", "--till", "10", f});
  EXPECT_EQ(changes.out, test::native_lines("{\"t\": 10, \"name\": \"v\", \"value\": 1}\n"
                                            "{\"t\": 10, \"name\": \"v\", \"value\": 2}\n"
                                            "{\"t\": 10, \"name\": \"v\", \"value\": 3}\n"));
  EXPECT_NE(changes.err.find("2 records of "), std::string::npos) << changes.err;
  // A file whose times never fall back gets no note.
  EXPECT_EQ(run_tool({"signals", "at", "12", a_}).err, "");
}

// A file that cannot be opened or read fails before any answer, unlike a part-way failure: exit 1,
// no output, one line on standard error.
TEST_F(ReplayCommandsTest, FilesThatCannotBeReadFailAtOnce) {
  const std::string missing = (dir_ / "signals9.jsons").string();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"signals", "at", "1", a_, missing}, missing + ": no such file"},
      {{"signals", "changes", "mixer", missing}, missing + ": no such file"},
      {{"signals", "diff", "1", "2", missing, a_}, missing + ": no such file"},
      {{"signals", "at", "1", put("signals.csv", "t\n")}, "signals.csv"},
  };
  for (const auto& c : cases) {
    const Result r = run_tool(c.args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("orvtool: ", 0), 0u);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
    EXPECT_NE(r.err.find(c.err), std::string::npos);
  }
}

TEST_F(ReplayCommandsTest, UsageErrors) {
  // The shared text of every rejected time; each case appends the rejected argument in quotes.
  const std::string forms =
      "needs seconds since 1970 (1734402725.5) or the plant's local date and time "
      "(2026-12-17 03:12:05), not ";
  const struct {
    std::vector<std::string> args;
    std::string err_fragment;
    // The start of the subcommand's usage line, expected after "usage: orvtool ".
    std::string usage;
  } cases[] = {
      {{"at"}, "missing arguments", "signals at [--dir DIR] T FILE..."},
      {{"at", "10"}, "the recorder files (or --dir DIR)", "signals at"},
      {{"at", "soon", "A"}, "T " + forms + "'soon'", "signals at"},
      {{"at", "nan", "A"}, "T " + forms + "'nan'", "signals at"},
      {{"at", "", "A"}, "T " + forms + "''", "signals at"},
      {{"at", "2026-02-30 03:00", "A"}, "T " + forms + "'2026-02-30 03:00'", "signals at"},
      {{"at", "2026-12-17", "A"}, "T " + forms + "'2026-12-17'", "signals at"},
      {{"at", "10", "A", "--dir", "D"},
       "give the recorder files or --dir DIR, not both",
       "signals at"},
      {{"at", "10", "--dir"}, "option '--dir' needs DIR", "signals at"},
      {{"diff", "1"}, "missing arguments", "signals diff"},
      {{"diff", "1", "A"}, "T2 " + forms + "'" + a_ + "'", "signals diff"},
      {{"diff", "x", "2", "A"}, "T1 " + forms + "'x'", "signals diff"},
      {{"diff", "1", "2"}, "the recorder files", "signals diff"},
      {{"changes"}, "missing arguments", "signals changes"},
      {{"changes", "", "A"},
       "NAME needs member names separated by commas, not ''",
       "signals changes"},
      {{"changes", "a,,b", "A"}, "not 'a,,b'", "signals changes"},
      {{"changes", "mixer,", "A"}, "not 'mixer,'", "signals changes"},
      {{"changes", "mixer", "--since", "noon", "A"},
       "--since " + forms + "'noon'",
       "signals changes"},
      {{"changes", "mixer", "--till", "1e", "A"}, "--till " + forms + "'1e'", "signals changes"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"signals"};
    // Only "A" becomes a path; "D" is passed as given.
    for (const std::string& a : c.args) args.push_back(a == "A" ? a_ : a);
    const Result r = run_tool(args);
    SCOPED_TRACE(r.err);
    // Usage errors exit with 2, not the 1 used for file failures, and print nothing on standard
    // output.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // In the case "diff 1 A", the file path is read as T2, so the message quotes that path.
    EXPECT_NE(r.err.find(c.err_fragment), std::string::npos);
    EXPECT_NE(r.err.find("usage: orvtool " + c.usage), std::string::npos);
  }
}

TEST_F(ReplayCommandsTest, ProgressBarOnATerminalOnly) {
  // With the second argument true, standard error must show one full bar whose line is ended
  // exactly once.
  const Result bar = run_tool({"signals", "at", "25", a_, b_}, true);
  EXPECT_EQ(bar.status, 0) << bar.err;
  // One full bar, its line ended once.
  const std::string full = "\r[########################################] 100%\n";
  const std::size_t at = bar.err.find(full);
  EXPECT_NE(at, std::string::npos) << bar.err;
  // The first newline on standard error is the bar's own, so nothing before it ended a line.
  EXPECT_EQ(bar.err.find('\n'), at + full.size() - 1) << bar.err;
  // No second full bar follows the first.
  EXPECT_EQ(bar.err.find("100%", at + full.size()), std::string::npos) << bar.err;
  // The bar never changes what is printed on standard output.
  EXPECT_EQ(bar.out, run_tool({"signals", "at", "25", a_, b_}).out);
  // Without that argument, no bar is drawn at all.
  EXPECT_EQ(run_tool({"signals", "changes", "mixer", a_}).err, "");

  // A failure while indexing begins on a line of its own.
  const std::string ints = put("signals5.msgpack", "\x01\x02");
  // Two bytes under a .msgpack name make reading fail while the bar is running.
  const Result failed = run_tool({"signals", "diff", "1", "2", a_, ints}, true);
  EXPECT_EQ(failed.status, 1);
  // The failure message starts after a newline, not on the bar's unfinished line.
  EXPECT_NE(failed.err.find("\norvtool: "), std::string::npos) << failed.err;
}

TEST_F(ReplayCommandsTest, HelpTexts) {
  const Result group = run_tool({"signals", "--help"});
  // The group's help lists all three subcommands, each in its short form.
  EXPECT_EQ(group.status, 0);
  for (const char* line : {"signals at T FILE...", "signals changes NAME[,NAME...] FILE...",
                           "signals diff T1 T2 FILE..."})
    EXPECT_NE(group.out.find(line), std::string::npos) << line;
  const struct {
    const char* command;
    const char* usage;
  } commands[] = {
      {"at", "usage: orvtool signals at [--dir DIR] T FILE...\n"},
      {"changes",
       "usage: orvtool signals changes [--since T] [--till T] [--dir DIR] NAME[,NAME...] FILE...\n"},
      {"diff", "usage: orvtool signals diff [--dir DIR] T1 T2 FILE...\n"},
  };
  for (const auto& c : commands) {
    // Each subcommand's help must begin with its full usage line and show a local-time example and
    // the --dir option.
    const Result help = run_tool({"signals", c.command, "--help"});
    SCOPED_TRACE(help.out);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(c.usage, 0), 0u);
    EXPECT_NE(help.out.find("2026-12-17 03:12:05"), std::string::npos);
    EXPECT_NE(help.out.find("--dir DIR"), std::string::npos);
  }
}

#ifndef _WIN32

// The stand-in plant, running, recorded for a few seconds; then every
// recorded moment replayed: the state at its time is exactly its record.
TEST(ReplayOfARecording, ShowsEachRecordedMomentAsRecorded) {
  test::ScopedPlant plant;
  test::set_env("ORV_PLANT", nullptr);  // the table is plantsim's, none made by the library
  // Removes the folder on every exit from the test, including a failed ASSERT.
  struct Folder {
    fs::path path = fs::temp_directory_path() / ("orvtool_replay_rec_" + test::unique_suffix());
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
  } dir;
  const std::string out = (dir.path / "signals1.jsons").string();
  const std::string said = (dir.path / "plantsim.out").string();

  // plantsim runs at rate 50 on the test's shared segment, and its output goes to plantsim.out in
  // the folder.
  const pid_t pid = test::spawn(
      {test::sim_path("plantsim"), "--rate", "50", "--shm", plant.segment()}, said, 1, true);
  // Until the table can be read.
  Result snapshot{1, "", ""};
  // Polls every 10 ms, up to 500 times (about five seconds), until a snapshot succeeds.
  for (int tries = 0; tries < 500 && snapshot.status != 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    snapshot = run_tool({"shm", "snapshot", "--libsh", test::stand_in()});
  }
  // A few seconds of the running plant.
  const Result recorded = snapshot.status == 0
                              ? run_tool({"shm", "record", "--interval", "0.05", "--count", "60",
                                          "--out", out, "--libsh", test::stand_in()})
                              : snapshot;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(recorded.status, 0) << recorded.err;

  // All 60 records as written, the reference each replayed state must match.
  const std::vector<Value> records = collect(read_jsons(out));
  ASSERT_EQ(records.size(), 60u);
  // The recording must index every record, with no failures.
  const Recording recording = Recording::open({out});
  ASSERT_EQ(recording.size(), records.size());
  EXPECT_TRUE(recording.failures().empty());
  // Exactly: the same members in the same order, values of the same kinds.
  const auto line = [](const Value& record) {
    // The text from the tool's own line writer is what is compared, so member order and number
    // kinds are checked along with the values.
    std::string text;
    append_jsons_line(text, record);
    return text;
  };
  std::size_t moved = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE(k);
    const Value& t = records[k].as_record().at("t");
    ASSERT_TRUE(t.is_real());
    // Each record must come back both by its time and by its index.
    EXPECT_EQ(line(Value(recording.state_at(t.as_real()))), line(records[k]));
    EXPECT_EQ(line(Value(recording.state_of(k))), line(records[k]));
    // Counts records that differ from the one before in anything but t.
    if (k > 0) {
      Record now = records[k].as_record(), before = records[k - 1].as_record();
      now.erase("t");
      before.erase("t");
      moved += line(Value(now)) != line(Value(before)) ? 1 : 0;
    }
  }
  // Fewer than 11 such records would mean the plant barely moved, and the replay would prove
  // little.
  EXPECT_GT(moved, 10u) << "the plant stood still: the replay was not put to the test";

  // The command at one of those moments prints that record's line.
  const Value& t = records[37].as_record().at("t");
  // fmt's "{}" prints a double in its shortest form that reads back to the same value, so the tool
  // is asked at exactly the recorded time.
  const Result at = run_tool({"signals", "at", fmt::format("{}", t.as_real()), out});
  EXPECT_EQ(at.status, 0) << at.err;
  EXPECT_EQ(at.out, line(records[37]));
}

#endif

}  // namespace
}  // namespace orv::tool
