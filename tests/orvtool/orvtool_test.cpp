// The command-line tool: its exit statuses, its streams and the ini commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <utility>

#include "cli.hpp"
#include "orvlib/core/json.hpp"
#include "run_tool.hpp"
#include "support/line_ends.hpp"

namespace fs = std::filesystem;

namespace orv::tool {
namespace {

// Each test gets its own empty folder under the system temp folder, named after the test and
// removed afterwards; commands receive full paths into it.
class OrvtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("orvtool_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears anything an interrupted run left under the same name before the test starts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes in binary mode so CR LF pairs and non-ASCII bytes reach the file unchanged, and returns
  // the path as a string for the command line.
  std::string put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(OrvtoolTest, HelpAndUsageErrors) {
  const Result help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("ini dump FILE"), std::string::npos);
  EXPECT_EQ(help.err, "");

  struct Case {
    std::vector<std::string> args;
    std::string err_fragment;
  };
  // Every usage error exits with status 2 and writes only to standard error; a group name alone
  // counts as an unknown command, as does "--help" after an unknown command or followed by another
  // word.
  const Case usage_errors[] = {
      {{}, "usage: orvtool <command>"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"ini"}, "unknown command 'ini'"},
      {{"ini", "dump"}, "usage: orvtool ini dump FILE"},
      {{"ini", "dump", "a", "b"}, "too many arguments"},
      {{"ini", "write", "--bogus", "a"}, "unknown option '--bogus'"},
      // Group help is for a group alone: not for an unknown command in it or an unknown word.
      {{"ini", "bogus", "--help"}, "unknown command 'ini'"},
      {{"frobnicate", "--help"}, "unknown command 'frobnicate'"},
      {{"ini", "--help", "extra"}, "unknown command 'ini'"},
  };
  for (const Case& c : usage_errors) {
    const Result r = run_tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err_fragment), std::string::npos) << r.err;
  }
  // Help for a single command is a success, printed on standard output.
  const Result cmd_help = run_tool({"ini", "dump", "--help"});
  EXPECT_EQ(cmd_help.status, 0);
  EXPECT_NE(cmd_help.out.find("usage: orvtool ini dump FILE"), std::string::npos);
}

TEST_F(OrvtoolTest, IniDumpPrintsOwnKeysAsAsciiJson) {
  // Section keys are printed without the DEFAULT ones mixed in (Mixer1 has no Unit), the indented
  // line continues Multi as "a\nb", the empty section gives {}, and every non-ASCII character and
  // quote is escaped so the JSON stays ASCII.
  const std::string f = put("base.ini",
                            "[DEFAULT]\r\nUnit=kg\r\n[Mixer1]\r\nName=M\xed"
                            "cha\xe8ka \"1\"\r\nScale=2\r\n"
                            "Multi=a\r\n  b\r\n[Empty]\r\n");
  const Result r = run_tool({"ini", "dump", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"defaults\": {\"Unit\": \"kg\"}, \"sections\": {\"Mixer1\": {\"Name\": "
            "\"M\\u00edcha\\u010dka "
            "\\\"1\\\"\", \"Scale\": \"2\", \"Multi\": \"a\\nb\"}, \"Empty\": {}}}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(OrvtoolTest, IniWritePrintsWindows1250WithLf) {
  // The rewrite puts DEFAULT first, drops the spaces around "=", writes the continuation line with
  // a tab, keeps the empty value and the byte \xe8 unchanged, ends each section with a blank line
  // and uses LF only.
  const std::string f = put("p.ini", "[s]\r\nk = \xe8\r\nm=1\r\n   2\r\n[DEFAULT]\r\nd=\r\n");
  const Result r = run_tool({"ini", "write", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[DEFAULT]\nd=\n\n[s]\nk=\xe8\nm=1\n\t2\n\n");
}

TEST_F(OrvtoolTest, FailureIsOneLineOnStderrAndNothingOnStdout) {
  // A line without "=", a key before any section, an \x81 byte and a repeated section are each
  // refused by both commands.
  const char* bad_files[] = {"[s]\nfoo\nbar\n", "k=v\n", "[s]\nk=\x81\n", "[s]\n[s]\n"};
  for (const char* bytes : bad_files) {
    const std::string f = put("bad.ini", bytes);
    for (const char* verb : {"dump", "write"}) {
      const Result r = run_tool({"ini", verb, f});
      EXPECT_EQ(r.status, 1) << bytes;
      EXPECT_EQ(r.out, "");
      ASSERT_FALSE(r.err.empty());
      // The first newline being the last character means the message is exactly one line ending in
      // a newline.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
      // rfind at position 0 is a prefix test.
      EXPECT_EQ(r.err.rfind("orvtool: ", 0), 0u) << r.err;
    }
  }
}

// Runs the built program through the shell, so the statuses are the ones the system sees; on POSIX
// std::system returns a wait status, which WEXITSTATUS unpacks.
TEST_F(OrvtoolTest, ExecutableExitStatuses) {
#ifdef _WIN32
  // cmd.exe runs the command and hands back the program's exit code itself.
  const std::string tool =
      fs::path(std::string(ORV_BINARY_DIR) + "/orvtool.exe").make_preferred().string();
  const char* quiet = " >NUL 2>&1";
  auto exit_status = [](int raw) { return raw; };
#else
  const std::string tool = std::string(ORV_BINARY_DIR) + "/orvtool";
  const char* quiet = " >/dev/null 2>&1";
  auto exit_status = [](int raw) { return WEXITSTATUS(raw); };
#endif
  ASSERT_TRUE(fs::exists(tool));
  const std::string good = put("g.ini", "[s]\nk=v\n");
  const std::string bad = put("b.ini", "oops\n");
  auto status = [&](const std::string& args) {
    return exit_status(std::system((tool + " " + args + quiet).c_str()));
  };
  // 0 for help and version, 1 for a file the command refuses, 2 for a usage error.
  EXPECT_EQ(status("--help"), 0);
  EXPECT_EQ(status("ini dump " + good), 0);
  EXPECT_EQ(status("ini dump " + bad), 1);
  EXPECT_EQ(status("ini dump"), 2);
  EXPECT_EQ(status("--version"), 0);
  EXPECT_EQ(status("signals --help"), 0);
}

TEST_F(OrvtoolTest, VersionIsTheProjectVersion) {
  const Result r = run_tool({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("orvtool ") + ORV_PROJECT_VERSION + "\n");
  EXPECT_EQ(r.err, "");
  // The overall help shows the version option in its usage line.
  EXPECT_NE(run_tool({"--help"}).out.find("orvtool --help | --version"), std::string::npos);
}

// "orvtool GROUP --help": exactly the group's commands, in order, each with its
// own summary, on standard output.
TEST_F(OrvtoolTest, GroupHelpListsTheGroupsCommands) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> commands;  // name and arguments, as listed
  };
  const Case cases[] = {
      {{"ini", "--help"}, {"ini dump FILE", "ini write FILE"}},
      {{"structure", "--help"}, {"structure build BASE_INI PARAMETERS_INI SETTINGS_INI"}},
      {{"params", "-h"}, {"params read FILE", "params write JSON_FILE FILE"}},
      {{"batch", "--help"}, {"batch read FILE", "batch write KIND JSON_FILE FILE"}},
      {{"placements", "--help", "-h"}, {"placements read FILE", "placements write JSON_FILE FILE"}},
      {{"signals", "--help"},
       {"signals cat FILE...", "signals stats FILE...", "signals files [DIR]",
        "signals at T FILE...", "signals changes NAME[,NAME...] FILE...",
        "signals diff T1 T2 FILE..."}},
      {{"shm", "--help"}, {"shm snapshot", "shm record"}},
  };
  // The registry is the table the tool itself uses, so each listed row is checked against it.
  const Registry registry = default_registry();
  for (const Case& c : cases) {
    const std::string& group = c.args[0];
    const Result r = run_tool(c.args);
    EXPECT_EQ(r.status, 0) << group;
    EXPECT_EQ(r.err, "") << group;
    EXPECT_EQ(r.out.rfind("usage: orvtool " + group + " <command>", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Run 'orvtool " + group + " <command> --help'"), std::string::npos);

    std::vector<std::string> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // Command rows start with two spaces; the header and footer lines do not.
      if (line.rfind("  ", 0) != 0) continue;
      // The command runs up to the next two spaces and the summary starts after the run of spaces:
      // "  ini dump FILE   S" gives "ini dump FILE" and "S".
      const std::size_t gap = line.find("  ", 2);
      ASSERT_NE(gap, std::string::npos) << line;
      const std::string command = line.substr(2, gap - 2);
      const std::string summary = line.substr(line.find_first_not_of(' ', gap));
      listed.push_back(command);
      const auto known = std::find_if(
          registry.commands().begin(), registry.commands().end(), [&](const Command& k) {
            // A registry entry is listed as its name, followed by its arguments when it has any.
            return (k.arguments.empty() ? k.name() : k.name() + " " + k.arguments) == command;
          });
      ASSERT_NE(known, registry.commands().end()) << command;
      EXPECT_EQ(summary, known->summary) << command;
    }
    // The comparison includes order, so the rows must come in the order each case gives.
    EXPECT_EQ(listed, c.commands) << r.out;
  }
  // The table covers every group, and the overall help names them all.
  EXPECT_EQ(registry.groups(), (std::vector<std::string>{"ini", "structure", "params", "batch",
                                                         "placements", "signals", "shm"}));
  EXPECT_NE(
      run_tool({"--help"})
          .out.find(
              "'orvtool <group> --help'\nfor the commands of one group (ini, structure, params, "
              "batch, placements, signals, shm).\n"),
      std::string::npos);
}

TEST_F(OrvtoolTest, HjsonPrintsTheValueAsJson) {
  // Structure descriptions are read in the platform's text encoding; UTF-8
  // with its byte order mark is UTF-8 on Windows too, whatever the code page.
#ifdef _WIN32
  const std::string mark = "\xEF\xBB\xBF";
#else
  // Elsewhere the file has no byte order mark.
  const std::string mark;
#endif
  // The "#" inside the unquoted value stays part of the string, as the expected output shows, and
  // the ''' block loses its indentation and final line break.
  const std::string f =
      put("structure.hjson", mark +
                                 "// plant\n"
                                 "Mixer1: {\n"
                                 "  _type: Mixer\n"
                                 "  sig_start: IORSH_DO_001  # start\n"
                                 "  sigs_is_open: [\"IORSH_DI_002\", \"IORSH_DI_003\"]\n"
                                 "  volume: 1.5\n"
                                 "  sink: null\n"
                                 "  note: '''\n"
                                 "    M\u00edcha\u010dka\n"
                                 "    '''\n"
                                 "}\n");
  const Result r = run_tool({"hjson", f});
  EXPECT_EQ(r.status, 0) << r.err;
  // Keys keep their order, 1.5 stays a number and null stays null.
  EXPECT_EQ(
      r.out,
      "{\"Mixer1\": {\"_type\": \"Mixer\", \"sig_start\": \"IORSH_DO_001  # start\", "
      "\"sigs_is_open\": [\"IORSH_DI_002\", \"IORSH_DI_003\"], \"volume\": 1.5, \"sink\": null, "
      "\"note\": \"M\\u00edcha\\u010dka\"}}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(OrvtoolTest, HjsonFailureNamesFileLineAndColumn) {
  const std::string bad = put("bad.hjson", "a: 1\nb: {\n  c 2\n}\n");
  const Result r = run_tool({"hjson", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "orvtool: " + bad + ": line 3, column 5: expected ':' after key 'c', found '2'\n");

  // A missing file is a one-line failure naming the path.
  const std::string missing = (dir_ / "missing.hjson").string();
  const Result m = run_tool({"hjson", missing});
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "");
  EXPECT_NE(m.err.find(missing), std::string::npos) << m.err;
  EXPECT_EQ(m.err.find('\n'), m.err.size() - 1) << m.err;

  // No file, or two files, is a usage error.
  EXPECT_EQ(run_tool({"hjson"}).status, 2);
  EXPECT_EQ(run_tool({"hjson", bad, bad}).status, 2);
}

}  // namespace
}  // namespace orv::tool

namespace orv::tool {
namespace {

TEST_F(OrvtoolTest, SignalMapsAndSymbols) {
  const std::string base = put("base.ini",
                               "[BinaryInput_Signals]\r\nI_PC=12\r\n[AnalogInput_Signals]\r\nM\xed"
                               "ch=5\r\n");
  // Prints two maps, from each base.ini name to its IORSH signal and back: BinaryInput 12 becomes
  // IORSH_DI_012 with three digits, AnalogInput 5 becomes IORSH_AI_05 with two, plus
  // IORSH_AI_05_VAL under the name with "_val" added.
  const Result maps = run_tool({"signal-maps", base});
  EXPECT_EQ(maps.status, 0) << maps.err;
  EXPECT_EQ(maps.out,
            "[{\"I_PC\": \"IORSH_DI_012\", \"M\\u00edch_val\": \"IORSH_AI_05_VAL\", "
            "\"M\\u00edch\": \"IORSH_AI_05\"}, "
            "{\"IORSH_DI_012\": \"I_PC\", \"IORSH_AI_05_VAL\": \"M\\u00edch_val\", "
            "\"IORSH_AI_05\": \"M\\u00edch\"}]\n");

  // symbols works from the working directory: an installation's bin folder.
  fs::create_directories(dir_ / "set");
  // The file moves to set/, a sibling of the bin folder symbols is run from.
  fs::create_directories(dir_ / "bin");
  fs::rename(base, dir_ / "set" / "base.ini");
  const fs::path old = fs::current_path();
  fs::current_path(dir_ / "bin");
  const Result sym = run_tool({"symbols"});
  // From dir_, with the file removed, symbols finds nothing.
  fs::current_path(dir_);
  fs::remove(dir_ / "set" / "base.ini");
  const Result none = run_tool({"symbols"});
  // The working directory is put back before any check, so the process never stays inside a folder
  // TearDown deletes.
  fs::current_path(old);
  EXPECT_EQ(sym.status, 0) << sym.err;
  // symbols gives only the reverse map, with one more entry for the analog input: IORSH_AI_VAL_05
  // names the input itself.
  EXPECT_EQ(sym.out,
            "{\"IORSH_DI_012\": \"I_PC\", \"IORSH_AI_05_VAL\": \"M\\u00edch_val\", "
            "\"IORSH_AI_05\": \"M\\u00edch\", "
            "\"IORSH_AI_VAL_05\": \"M\\u00edch\"}\n");
  // A missing base.ini is no failure: status 0, an empty map and a notice on standard error.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "{}\n");
  EXPECT_EQ(none.err, "base.ini not found in common paths, skipping it\n");
}

}  // namespace
}  // namespace orv::tool

namespace orv::tool {
namespace {

TEST_F(OrvtoolTest, ParamsWriteThenReadWithAndWithoutBase) {
  // The base's O_AGG3intoBin2 entry ties silo 3 to bin 2, which gives the section name
  // Aggregate_Bin2_Silo3 below.
  const std::string base = put("base.ini", "[BinaryOutput_Signals]\r\nO_AGG3intoBin2=17\r\n");
  const std::string json =
      put("params.json",
          "{\"Mixer1\": {\"Volume\": 2.5, \"Mode\": null}, \"AggregateSilo3\": {\"Rate\": 4}}");
  const std::string ini = (dir_ / "parameters.ini").string();

  const Result w = run_tool({"params", "write", json, ini, "--base", base});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "");
  std::ifstream in(ini, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The write adds [General] with Changes=1 and writes each group twice, under a type-wide name
  // ([Mixer], [Aggregate_Bin2_Silo3]) and under its own; null becomes an empty value. Line ends
  // are the platform's.
  EXPECT_EQ(
      written,
      test::native_lines(
          "[General]\nChanges=1\n\n[Mixer]\nVolume=2.5\nMode=\n\n[Mixer1]\nVolume=2.5\nMode=\n\n"
          "[Aggregate_Bin2_Silo3]\nRate=4\n\n[AggregateSilo3]\nRate=4\n\n"));

  const Result r = run_tool({"params", "read", ini, "--base", base});
  EXPECT_EQ(r.status, 0) << r.err;
  // Reading back gives the JSON that was written: the empty Mode is null again and Rate stays the
  // integer 4.
  EXPECT_EQ(r.out,
            "{\"Mixer1\": {\"Volume\": 2.5, \"Mode\": null}, \"AggregateSilo3\": {\"Rate\": 4}}\n");

  // With a mapping that sends silo 3 elsewhere, its legacy section does not count
  // and the new one alone gives the values.
  const std::string other = put("other.ini", "[BinaryOutput_Signals]\r\nO_AGG3intoBin1=17\r\n");
  put("two.ini", "[Aggregate_Bin2_Silo3]\nRate=1\n[Aggregate_Bin1_Silo3]\nRate=2\n");
  const std::string two = (dir_ / "two.ini").string();
  // other.ini ties silo 3 to bin 1, so Rate=2 from Aggregate_Bin1_Silo3 wins; with base.ini bin
  // 2's Rate=1 wins; with no base the value is 2.
  EXPECT_EQ(run_tool({"params", "read", two, "--base", other}).out,
            "{\"AggregateSilo3\": {\"Rate\": 2}}\n");
  EXPECT_EQ(run_tool({"params", "read", two, "--base", base}).out,
            "{\"AggregateSilo3\": {\"Rate\": 1}}\n");
  EXPECT_EQ(run_tool({"params", "read", two}).out, "{\"AggregateSilo3\": {\"Rate\": 2}}\n");
}

TEST_F(OrvtoolTest, ParamsFailuresLeaveTheFileAndPrintNothing) {
  // Each case must leave this file byte for byte as it was.
  const std::string ini = put("parameters.ini", "[General]\nChanges=3\n");
  struct Case {
    std::vector<std::string> args;
    std::string err_fragment;
  };
  // Refused in turn: a key the writer does not accept, JSON that is a list, broken JSON, a missing
  // JSON file, a missing base, and a decimal comma on reading.
  const Case cases[] = {
      {{"params", "write", put("bad.json", "{\"AggregateBin\": {\"a\": 1}}"), ini}, "AggregateBin"},
      {{"params", "write", put("list.json", "[1]"), ini}, "list.json"},
      {{"params", "write", put("broken.json", "{"), ini}, "broken.json"},
      {{"params", "write", (dir_ / "none.json").string(), ini}, "none.json"},
      {{"params", "write", put("ok.json", "{}"), ini, "--base", (dir_ / "nobase.ini").string()},
       "nobase.ini"},
      {{"params", "read", put("comma.ini", "[Mixer]\nVolume=1,5\n")}, "Volume"},
  };
  for (const Case& c : cases) {
    const Result r = run_tool(c.args);
    EXPECT_EQ(r.status, 1) << c.err_fragment;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err_fragment), std::string::npos) << r.err;
    std::ifstream in(ini, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "[General]\nChanges=3\n");
  }
  // A missing output file, or a --base with no value, is a usage error.
  EXPECT_EQ(run_tool({"params", "write", ini}).status, 2);
  EXPECT_EQ(run_tool({"params", "read", ini, "--base"}).status, 2);
}

}  // namespace
}  // namespace orv::tool

#include <iterator>
#include <string>
#include <vector>

#include "orvlib/core/hjson.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"

namespace orv::tool {
namespace {

// The small golden plant: JSON as the builder gives it, Hjson that reads back
// to the same description, and a failing build as a one-line error.
TEST_F(OrvtoolTest, StructureBuildPrintsJsonOrHjson) {
  // The golden files sit in the structure tests' data folder, reached two levels above the test
  // data folder.
  const fs::path data =
      fs::path(ORV_TEST_DATA_DIR).parent_path().parent_path() / "structure" / "data" / "small";
  const std::vector<std::string> files = {(data / "base.ini").string(),
                                          (data / "parameters.ini").string(),
                                          (data / "settings.ini").string()};
  std::vector<std::string> args = {"structure", "build"};
  args.insert(args.end(), files.begin(), files.end());
  const Result json = run_tool(args);
  ASSERT_EQ(json.status, 0) << json.err;
  std::ifstream in(data / "expected.json");
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Parsing and reprinting expected.json gives it the tool's own layout, so only the value is
  // compared.
  EXPECT_EQ(json.out, to_json(parse_json(expected)) + "\n");

  args.push_back("--hjson");
  const Result hjson = run_tool(args);
  ASSERT_EQ(hjson.status, 0) << hjson.err;
  // The Hjson text differs from the JSON, yet parses back to the same value.
  EXPECT_NE(hjson.out, json.out);
  EXPECT_EQ(to_json(parse_hjson(hjson.out)) + "\n", json.out);

  const Result missing =
      run_tool({"structure", "build", (dir_ / "none.ini").string(), files[1], files[2]});
  // Only a nonzero status is required here; the message must name the missing file.
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("none.ini: no such file"), std::string::npos) << missing.err;
  // One file where three are needed is a usage error.
  EXPECT_EQ(run_tool({"structure", "build", files[0]}).status, 2);
}

// A file named on the command line for reading must be there: the library's
// rule that a missing configuration file reads as empty is for its callers.
TEST_F(OrvtoolTest, EveryReadCommandRefusesAMissingFile) {
  const std::string missing = (dir_ / "missing.ini").string();
  const std::string ini = put("ok.ini", "[S]\nk=v\n");
  const std::string json = put("ok.json", "{}");
  // Each command that reads a named file, in each argument position that names one, must fail with
  // status 1 and name the missing path.
  const std::vector<std::vector<std::string>> calls = {
      {"ini", "dump", missing},
      {"ini", "write", missing},
      {"hjson", missing},
      {"signal-maps", missing},
      {"params", "read", missing},
      {"params", "read", ini, "--base", missing},
      {"params", "write", json, ini, "--base", missing},
      {"structure", "build", missing, ini, ini},
      {"structure", "build", ini, missing, ini},
      {"structure", "build", ini, ini, missing},
      {"batch", "read", missing},
      {"batch", "write", "order", missing, ini},
      {"placements", "read", missing},
      {"placements", "read", ini, "--base", missing},
      {"placements", "write", missing, ini},
      {"signals", "cat", missing},
      {"signals", "stats", put("ok.jsons", "{\"t\": 1}\n"), missing},
  };
  for (const auto& args : calls) {
    const Result r = run_tool(args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
  }
  // A folder in place of the file is refused with its own message.
  const Result folder = run_tool({"ini", "dump", dir_.string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
}

TEST_F(OrvtoolTest, BatchReadAndWrite) {
  const std::string file = put("batch.ini",
                               "[Recipe]\nName=R\xe8\nCement2_Weight=12,5\nCement2_Bin=1\n"
                               "[Order]\nDate=13.05.2020\nTime=8:05\nPrice=\n[Other]\nk=v\n");
  // Prefixed keys like Cement2_Weight become a material with _k_orig "Cement2" and _type "Cement",
  // "12,5" reads as 12.5, the empty Price is null, Order gains a number t from Date and Time, and
  // [Other] is left out.
  const Result r = run_tool({"batch", "read", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"Order\": {\"Date\": \"13.05.2020\", \"Time\": \"8:05\", \"Price\": null, \"t\": "
            "1589349900.0}, "
            "\"Recipe\": {\"Name\": \"R\\u010d\", \"materials\": [{\"Weight\": 12.5, \"Bin\": 1, "
            "\"_k_orig\": \"Cement2\", \"_type\": \"Cement\"}]}}\n");

  const std::string doc =
      put("doc.json",
          "{\"Name\": \"N\", \"Ok\": true, \"materials\": "
          "[{\"Weight\": 2.0, \"_k_orig\": \"Water1\", \"_type\": \"Water\"}]}");
  // Writing a recipe updates [Recipe] in place: Name is replaced, keys already there keep their
  // values, Ok and Water1_Weight are appended and true is written as True. With --section the same
  // document goes into a new [Extra] at the end.
  EXPECT_EQ(run_tool({"batch", "write", "recipe", doc, file}).status, 0);
  EXPECT_EQ(run_tool({"batch", "write", "batch_request", doc, file, "--section", "Extra"}).status,
            0);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
      test::native_lines(
          "[Recipe]\nName=N\nCement2_Weight=12,5\nCement2_Bin=1\nOk=True\nWater1_Weight=2.0\n\n"
          "[Order]\nDate=13.05.2020\nTime=8:05\nPrice=\n\n[Other]\nk=v\n\n"
          "[Extra]\nName=N\nOk=True\nWater1_Weight=2.0\n\n"));

  // An unknown kind is a usage error that lists the kinds there are.
  const Result bad_kind = run_tool({"batch", "write", "invoice", doc, file});
  EXPECT_EQ(bad_kind.status, 2);
  EXPECT_NE(bad_kind.err.find("order, recipe, batch_request, batch_evidence1, batch_evidence2"),
            std::string::npos);
  // A bin written with a decimal comma is refused, naming the key.
  const Result bad_value =
      run_tool({"batch", "read", put("bad.ini", "[Recipe]\nCement2_Bin=1,0\n")});
  EXPECT_EQ(bad_value.status, 1);
  EXPECT_NE(bad_value.err.find("Cement2_Bin"), std::string::npos) << bad_value.err;
  // A material without _k_orig has no key prefix, so it cannot be written.
  const Result no_prefix = run_tool(
      {"batch", "write", "recipe", put("np.json", "{\"materials\": [{\"Weight\": 1}]}"), file});
  EXPECT_EQ(no_prefix.status, 1);
  EXPECT_NE(no_prefix.err.find("_k_orig"), std::string::npos) << no_prefix.err;
}

TEST_F(OrvtoolTest, PlacementsWriteThenRead) {
  // O_CEM2intoBin1 ties cement silo 2 to bin 1, giving the section Cement_Bin1_Silo2 beside
  // CementSilo2.
  const std::string base = put("base.ini", "[BinaryOutput_Signals]\nO_CEM2intoBin1=7\n");
  const std::string json =
      put("p.json",
          "{\"CementSilo2\": {\"type\": \"Cement\", \"subtype\": \"Addition\", "
          "\"name\": \"CEM I\", \"name_long\": null, \"silo_minor\": 1, "
          "\"substitution\": null}}");
  const std::string file = (dir_ / "placemnt.ini").string();
  const Result w = run_tool({"placements", "write", json, file, "--base", base});
  ASSERT_EQ(w.status, 0) << w.err;
  std::ifstream in(file, std::ios::binary);
  // Fields are renamed in the file (name_long to LongName, subtype to Type), and type is not
  // written at all.
  EXPECT_EQ(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
      test::native_lines(
          "[Cement_Bin1_Silo2]\nName=CEM "
          "I\nLongName=\nType=Addition\nSilo_Minor=1\nSubstitution=\n\n"
          "[CementSilo2]\nName=CEM I\nLongName=\nType=Addition\nSilo_Minor=1\nSubstitution=\n\n"));
  const std::string expected =
      "{\"CementSilo2\": {\"type\": \"Cement\", \"subtype\": \"Addition\", \"name\": \"CEM I\", "
      "\"name_long\": null, \"silo_minor\": 1, \"substitution\": null}}\n";
  EXPECT_EQ(run_tool({"placements", "read", file, "--base", base}).out, expected);
  // Reading with or without the base gives back the same JSON, type included.
  EXPECT_EQ(run_tool({"placements", "read", file}).out, expected);
}

// Like run_tool, but the last argument true makes run treat the output as a terminal, which the
// progress bar needs.
Result run_tool_on_terminal(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = run(default_registry(), args, out, err, true);
  return {status, out.str(), err.str()};
}

TEST_F(OrvtoolTest, SignalsCatMergesFilesAndFormsInTimeOrder) {
  const std::string a =
      put("signals1.jsons",
          "{\"t\": 1, \"v\": 1.50}\r\nxx{\"t\": 3}yy\r\n\r\n{\"t\": 5, \"s\": \"\u00e1\"}\n");
  // {"t": 2, "b": true} and {"t": 3.5, "n": null} in MessagePack.
  const std::string b = put(
      "signals2.msgpack", std::string("\x82\xa1t\x02\xa1"
                                      "b\xc3\x82\xa1t\xcb\x40\x0c\x00\x00\x00\x00\x00\x00\xa1n\xc0",
                                      22));
  // Records from both files are merged by t: 1, 2, 3, 3.5, 5.
  const Result all = run_tool({"signals", "cat", a, b});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(
      all.out,
      test::native_lines(
          "{\"t\": 1, \"v\": 1.5}\n{\"t\": 2, \"b\": true}\n{\"t\": 3}\n{\"t\": 3.5, \"n\": null}\n"
          "{\"t\": 5, \"s\": \"\\u00e1\"}\n"));
  EXPECT_EQ(all.err, "");
  // Both bounds are inclusive: the records at 2 and at 3.5 are kept.
  const Result window = run_tool({"signals", "cat", "--since", "2", "--till", "3.5", a, b});
  EXPECT_EQ(window.out,
            test::native_lines("{\"t\": 2, \"b\": true}\n{\"t\": 3}\n{\"t\": 3.5, \"n\": null}\n"));
  EXPECT_EQ(window.err, "");

  // A progress bar only for a terminal, and only with both bounds.
  const Result bar = run_tool_on_terminal({"signals", "cat", "--since", "0", "--till", "10", a});
  EXPECT_EQ(bar.status, 0);
  EXPECT_NE(bar.err.find("] 100%\n"), std::string::npos) << bar.err;
  EXPECT_NE(bar.err.find("[####"), std::string::npos) << bar.err;
  // With only --since there is no bar.
  EXPECT_EQ(run_tool_on_terminal({"signals", "cat", "--since", "0", a}).err, "");

  const Result stats = run_tool({"signals", "stats", a, b});
  EXPECT_EQ(stats.out, "{\"records\": 5, \"first_t\": 1, \"last_t\": 5}\n");
  // A file of blank lines has no records, so both times are null.
  EXPECT_EQ(run_tool({"signals", "stats", put("signals0.jsons", "\n")}).out,
            "{\"records\": 0, \"first_t\": null, \"last_t\": null}\n");
}

TEST_F(OrvtoolTest, SignalsCatFailures) {
  const std::string bad = put("signals3.jsons", "{\"t\": 1}\n{\"t\": 2, \"v\": \n{\"t\": 3}\n");
  // The second line is broken; the first record is already printed when the command fails with
  // status 1.
  const Result broken = run_tool({"signals", "cat", bad});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out,
            test::native_lines("{\"t\": 1}\n"));  // what was read before the broken line
  EXPECT_NE(broken.err.find("signals3.jsons"), std::string::npos) << broken.err;

  // Only recorder suffixes are read, so a .csv file is refused.
  const Result suffix = run_tool({"signals", "cat", put("signals.csv", "t\n1\n")});
  EXPECT_EQ(suffix.status, 1);
  EXPECT_NE(suffix.err.find("not a recorder file"), std::string::npos) << suffix.err;
  // A bound that is not a number is a usage error.
  const Result number = run_tool({"signals", "cat", "--since", "soon", bad});
  EXPECT_EQ(number.status, 2);
  EXPECT_NE(number.err.find("--since needs a number"), std::string::npos) << number.err;
}

// A MessagePack recording of bare integers holds no record: both commands
// refuse it alike, naming the file and the object, in MessagePack's words.
TEST_F(OrvtoolTest, SignalsRefuseWhatIsNoRecordAlikeInEveryCommand) {
  const std::string ints = put("signals4.msgpack", "\x01\x02\x03");
  // Both commands give the same message, naming the first object and its offset.
  const Result cat = run_tool({"signals", "cat", ints});
  const Result stats = run_tool({"signals", "stats", ints});
  const std::string expected =
      "orvtool: " + ints + ": MessagePack object 1 at byte offset 0: an integer, not a record\n";
  EXPECT_EQ(cat.status, 1);
  EXPECT_EQ(cat.err, expected);
  EXPECT_EQ(stats.status, 1);
  EXPECT_EQ(stats.err, expected);
  EXPECT_EQ(stats.out, "");
}

// The merge and the window name the file and line of the record they
// refuse.
TEST_F(OrvtoolTest, SignalsFailuresNameTheFileAndLineOfTheRecord) {
  const std::string text_t = put("signals5.jsons", "{\"t\": 1}\n{\"t\": \"noon\"}\n");
  const std::string no_t = put("signals6.jsons", "{\"t\": 1}\n\n{\"v\": 2}\n");
  const std::string good = put("signals7.jsons", "{\"t\": 2}\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"signals", "cat", text_t, good}, text_t + ": line 2: \"t\" is a text, not a number"},
      {{"signals", "stats", good, text_t}, text_t + ": line 2: \"t\" is a text, not a number"},
      {{"signals", "cat", "--since", "0", no_t}, no_t + ": line 3: the record has no \"t\""},
      {{"signals", "cat", "--till", "5", good, no_t}, no_t + ": line 3: the record has no \"t\""},
  };
  // Each failure has status 1 and the whole message is one line.
  for (const auto& c : cases) {
    const Result r = run_tool(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvtool: " + c.err + "\n");
  }
}

// Bounds and times compare as the numbers they are: a whole-number bound
// stays an integer, and an integer time past 2^53 is not taken for the real
// next to it.
TEST_F(OrvtoolTest, SignalsWindowComparesTimesExactly) {
  // 9007199254740992 is 2^53; the second record's t, one more, is an integer no double can hold,
  // and as a double it would equal the first.
  const std::string f =
      put("signals8.jsons", "{\"t\": 9007199254740992.0}\n{\"t\": 9007199254740993}\n");
  // Worked through: --till 2^53, as integer or real, takes only the first record; --since 2^53+1
  // takes only the second; both bounds, one with spaces around it, take both.
  const struct {
    std::vector<std::string> bounds;
    std::string out;
  } cases[] = {
      {{"--till", "9007199254740992"}, "{\"t\": 9007199254740992.0}\n"},
      {{"--till", "9007199254740992.0"}, "{\"t\": 9007199254740992.0}\n"},
      {{"--since", "9007199254740993"}, "{\"t\": 9007199254740993}\n"},
      {{"--since", "9007199254740992", "--till", " 9007199254740993 "},
       "{\"t\": 9007199254740992.0}\n{\"t\": 9007199254740993}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"signals", "cat"};
    args.insert(args.end(), c.bounds.begin(), c.bounds.end());
    args.push_back(f);
    const Result r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, test::native_lines(c.out));
  }
  // With a progress bar too: bounds one apart are the same double.
  const Result bar = run_tool_on_terminal(
      {"signals", "cat", "--since", "9007199254740992", "--till", "9007199254740993", f});
  EXPECT_EQ(bar.status, 0) << bar.err;
  EXPECT_EQ(bar.out,
            test::native_lines("{\"t\": 9007199254740992.0}\n{\"t\": 9007199254740993}\n"));
}

// Output that goes nowhere ends the command at the first failed write, with
// the write failure on standard error: the rest of the files is not read.
TEST_F(OrvtoolTest, SignalsCatStopsAtTheFirstFailedWrite) {
  // Every write fails at once: overflow reports end of file and xsputn accepts nothing, so the
  // stream goes bad on its first write.
  struct Refusing : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } refusing;
  std::string lines;
  // Builds over 3 MiB of good records, so the write fails long before the reader reaches the
  // broken last line; the message is about the write, not that line.
  while (lines.size() < (std::size_t{3} << 20))
    lines += "{\"t\": 1, \"v\": \"" + std::string(100, 'v') + "\"}\n";
  const std::string f = put("signals9.jsons", lines + "{\"t\": broken\n");
  std::ostream out(&refusing);
  std::ostringstream err;
  EXPECT_EQ(run(default_registry(), {"signals", "cat", f}, out, err), 1);
  EXPECT_EQ(err.str(), "orvtool: standard output: write failed\n");
}

// The tool itself, on a link to /dev/zero and on a full disk: it ends at
// once with exit status 1 and a message, by the default limits alone.
TEST_F(OrvtoolTest, SignalsEndlessInputAndUnwritableOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/zero and /dev/full";
#else
  const std::string tool = std::string(ORV_BINARY_DIR) + "/orvtool";
  ASSERT_TRUE(fs::exists(tool));
  // A reader that does not stop would take all memory: a cap on the address
  // space ends it instead (not under sanitizers, whose shadow memory needs
  // terabytes of address space).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string cap = "";
#else
  // ulimit -v counts in kilobytes, so the address space is capped at 4 GiB.
  const std::string cap = "ulimit -v 4194304; ";
#endif
  const std::string err_file = (dir_ / "err").string();
  // The parentheses run the command in a subshell so the cap applies to it alone, and timeout ends
  // a run that hangs; returns the exit status and what went to standard error.
  auto run_shell = [&](const std::string& args, const std::string& out = "/dev/null") {
    const int raw = std::system(
        ("(" + cap + "timeout 120 " + tool + " " + args + " >" + out + " 2>" + err_file + ")")
            .c_str());
    std::ifstream in(err_file);
    return std::pair{WEXITSTATUS(raw), std::string(std::istreambuf_iterator<char>(in), {})};
  };
  // Links with each recorder suffix point at a device that never ends.
  for (const char* name : {"zero.jsons", "zero.msgpack", "zero.jsons.xz"}) {
    fs::create_symlink("/dev/zero", dir_ / name);
  }
  // A device named as a recording is refused before a byte is read (the
  // readers' own limits, for a regular file that never ends, are tested
  // with the readers).
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"zero.jsons", "zero.jsons: cannot read: not a regular file"},
      {"zero.msgpack", "zero.msgpack: cannot read: not a regular file"},
      {"zero.jsons.xz", "zero.jsons.xz: cannot read: not a regular file"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"signals stats ", "signals cat "}) {
      SCOPED_TRACE(std::string(command) + c.name);
      const auto [status, err] = run_shell(command + (dir_ / c.name).string());
      EXPECT_EQ(status, 1);
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }

  // /dev/full refuses every write, which the tool reports as a write failure.
  const auto [status, err] =
      run_shell("signals cat " + put("ok.jsons", "{\"t\": 1}\n"), "/dev/full");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "orvtool: standard output: write failed\n");
#endif
}

TEST_F(OrvtoolTest, SignalsFilesFollowsTheLocationList) {
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "signalsrecorder");
  // Only signals1.jsons and signals2.jsons are expected in the list, in that order; the .msgpack
  // file and other.jsons are left out.
  put("signalsrecorder/signals2.jsons", "");
  put("signalsrecorder/signals1.jsons", "");
  put("signalsrecorder/signals1.msgpack", "");
  put("signalsrecorder/other.jsons", "");
  // Given the bin folder, the command finds the recordings in the signalsrecorder folder beside
  // it.
  const Result r = run_tool({"signals", "files", (dir_ / "bin").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path rec = dir_ / "signalsrecorder";
  // The folder as the system writes it, so the JSON text escapes its separators.
  const auto quoted = [](const fs::path& p) {
    std::string out;
    append_json_string(out, p.string());
    return out;
  };
  EXPECT_EQ(r.out,
            "[" + quoted(rec / "signals1.jsons") + ", " + quoted(rec / "signals2.jsons") + "]\n");
  // A folder with nothing to find fails with status 1.
  EXPECT_EQ(run_tool({"signals", "files", (dir_ / "nothing").string()}).status, 1);
}

}  // namespace
}  // namespace orv::tool

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/other_user.hpp"
#endif

#include <cerrno>
#include <streambuf>

namespace orv::tool {
namespace {

// A destination that takes nothing, as a full disk does.
class FullBuffer : public std::streambuf {
 protected:
  // errno is set to ENOSPC so the tool's message carries the system's text for a full disk, as the
  // expected message shows.
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

// Whatever a command prints, help included, counts only once it is written:
// otherwise the exit status says success while the output is lost.
TEST_F(OrvtoolTest, OutputThatCannotBeWrittenIsAFailureWithItsReason) {
  const std::string ini = put("batch.ini", "[Order]\nDate=13.05.2020\nTime=8:05\n");
  const std::string rec = put("signals1.jsons", "{\"t\": 1}\n");
  // Each of these, help and version included, must fail with status 1 and exactly one message when
  // its output cannot be written.
  const std::vector<std::vector<std::string>> calls = {
      {"--help"},
      {"--version"},
      {"ini", "--help"},
      {"ini", "dump", "--help"},
      {"ini", "dump", ini},
      {"ini", "write", ini},
      {"batch", "read", ini},
      {"params", "read", put("parameters.ini", "[Mixer1]\nVolume=2.5\n")},
      {"placements", "read", ini},
      {"signal-maps", ini},
  };
  for (const auto& args : calls) {
    // Fresh streams for each call, so one call's failed state cannot carry into the next.
    FullBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(run(default_registry(), args, out, err), 1) << args[0];
    EXPECT_EQ(err.str(), "orvtool: cannot write the output: No space left on device\n") << args[0];
  }
  // A command that streams says so itself, as it goes.
  FullBuffer full;
  std::ostream out(&full);
  std::ostringstream err;
  EXPECT_EQ(run(default_registry(), {"signals", "cat", rec}, out, err), 1);
  // signals cat writes as it goes and reports the failure in its own words.
  EXPECT_NE(err.str().find("write"), std::string::npos) << err.str();
}

#ifndef _WIN32
// The program itself on a full device: the standard output it really has.
TEST_F(OrvtoolTest, ExecutableOnAFullDeviceExitsOneWithTheReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string tool = std::string(ORV_BINARY_DIR) + "/orvtool";
  const std::string ini = put("batch.ini", "[Order]\nDate=13.05.2020\nTime=8:05\n");
  const std::string err = (dir_ / "err.txt").string();
  for (const std::string& args : {"batch read " + ini, std::string("--help")}) {
    // The shell sends standard output to /dev/full and standard error to a file the test reads.
    const int raw = std::system((tool + " " + args + " >/dev/full 2>" + err).c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 1) << args;
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "orvtool: cannot write the output: No space left on device\n") << args;
  }
}

// Runs each command line in a child process that has become nobody, and
// gives back what each did.
std::vector<Result> run_as_nobody(const std::vector<std::vector<std::string>>& calls) {
  // Returns an empty vector on any failure (pipe, fork, becoming nobody as child exit 3, writing
  // the report as exit 4, or an abnormal end), and the caller then skips the test.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    if (!test::become_nobody()) ::_exit(3);
    // Each of status, out and err goes into the report as its length, a colon and its bytes:
    // status 1, out "" and err "x\n" give "1:10:2:x\n".
    std::string report;
    for (const auto& args : calls) {
      const Result r = run_tool(args);
      for (const std::string& part : {std::to_string(r.status), r.out, r.err})
        report += std::to_string(part.size()) + ":" + part;
    }
    for (std::size_t at = 0; at < report.size();) {
      // write may take only part of the report, so the loop goes on from where it stopped.
      const ssize_t n = ::write(fds[1], report.data() + at, report.size() - at);
      if (n <= 0) ::_exit(4);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char chunk[4096];
  // The parent reads to end of file before waitpid; otherwise a report larger than the pipe's
  // buffer would leave the child blocked in write and the parent waiting forever.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
    report.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<Result> results;
  std::size_t at = 0;
  // Reads one length prefix and the bytes after it, and moves at past them.
  auto next = [&] {
    const std::size_t colon = report.find(':', at);
    const std::size_t size = std::stoul(report.substr(at, colon - at));
    at = colon + 1 + size;
    return report.substr(colon + 1, size);
  };
  while (at < report.size()) {
    Result r;
    r.status = std::stoi(next());
    r.out = next();
    r.err = next();
    results.push_back(r);
  }
  return results;
}

// A file named on the command line that the caller may not read is refused
// as a missing one is, rather than read as empty.
TEST_F(OrvtoolTest, EveryCommandRefusesAFileItMayNotRead) {
  // Only root can make the child become another user.
  if (!test::is_root()) GTEST_SKIP() << "needs root to run the tool as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // nobody must reach the folder
  const std::string ini = put("ok.ini", "[S]\nk=v\n");
  const std::string json = put("ok.json", "{}");
  const std::string secret = put("secret.ini", "[S]\nk=v\n");
  const std::string secret_rec = put("secret.jsons", "{\"t\": 1}\n");
  // With mode 0 the user nobody cannot read these files.
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  ASSERT_EQ(::chmod(secret_rec.c_str(), 0), 0);
  const std::vector<std::vector<std::string>> calls = {
      {"ini", "dump", secret},
      {"ini", "write", secret},
      {"hjson", secret},
      {"signal-maps", secret},
      {"params", "read", secret},
      {"params", "read", ini, "--base", secret},
      {"params", "write", secret, ini + ".new"},
      {"structure", "build", secret, ini, ini},
      {"structure", "build", ini, secret, ini},
      {"structure", "build", ini, ini, secret},
      {"batch", "read", secret},
      {"batch", "write", "order", secret, ini + ".new"},
      {"batch", "write", "order", json, secret},
      {"placements", "read", secret},
      {"placements", "read", ini, "--base", secret},
      {"placements", "write", secret, ini + ".new"},
      {"signals", "cat", secret_rec},
  };
  const std::vector<Result> results = run_as_nobody(calls);
  if (results.empty()) GTEST_SKIP() << "cannot run a child process as nobody here";
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Result& r = results[i];
    const std::string call = ::testing::PrintToString(calls[i]);
    EXPECT_EQ(r.status, 1) << call << ": " << r.out;
    EXPECT_EQ(r.out, "") << call;
    // The signals call is the only one that names secret_rec.
    const std::string& named = calls[i][0] == "signals" ? secret_rec : secret;
    EXPECT_NE(r.err.find(named), std::string::npos) << call << ": " << r.err;
  }
  // None of the writers created its output file.
  EXPECT_FALSE(fs::exists(ini + ".new"));
}
#endif

// A text that the file would not give back is refused before the file is
// touched: a carriage return used to be written raw and made the whole file
// unreadable from then on.
TEST_F(OrvtoolTest, WritersRefuseTextsThatWouldNotReadBack) {
  const std::string old = "[Order]\nNote=old\n";
  const std::string file = put("doc.ini", old);
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  };
  // Each text would read back differently: a carriage return, a trailing space, and a line break
  // followed by "#", which would start a line beginning with "#".
  const Case cases[] = {
      {{"batch", "write", "order", put("cr.json", "{\"Note\": \"first\\rsecond\"}"), file},
       "key 'Note'"},
      {{"batch", "write", "order", put("blank.json", "{\"Note\": \"first \"}"), file},
       "key 'Note'"},
      {{"batch", "write", "order", put("comment.json", "{\"Note\": \"a\\n#b\"}"), file},
       "key 'Note'"},
      {{"params", "write", put("params.json", "{\"Mixer1\": {\"Note\": \"first\\rsecond\"}}"),
        file},
       "'Note'"},
  };
  for (const Case& c : cases) {
    const Result r = run_tool(c.args);
    EXPECT_EQ(r.status, 1) << c.args[3];
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              old);
    // After each refusal the file still reads.
    EXPECT_EQ(run_tool({"batch", "read", file}).status, 0);
  }
}

}  // namespace
}  // namespace orv::tool
