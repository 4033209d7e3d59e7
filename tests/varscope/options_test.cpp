// The command line: varscope's own options, Qt's left alone, the usage
// errors said to the user, and the text of --help.
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varscope {
namespace {

// The options of a command line made of "varscope" and the arguments.
Options parse(const std::vector<std::string>& args) {
  std::vector<std::string> storage{"varscope"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

// Each command line with every option it sets; a refused one says why.
TEST(Options, AcceptedAndRefusedCommandLines) {
  const std::string libsh_needs = "--libsh needs the path of the control system's library";
  const std::string plot_needs = "--plot needs the names of the variables to plot";
  const std::string log_needs = "--log needs the name of the log file";
  const std::string replay_needs = "--replay needs the recorder files, or the folder, to show";
  const std::string at_needs = "--at needs a moment: a local date and time, or seconds";
  // What a command line sets; what it leaves out stays as in a default Options.
  struct Case {
    std::vector<std::string> args{};
    bool help = false, version = false;
    std::string libsh{};
    std::vector<std::string> plot{};
    bool read_only = false;
    std::string log{};
    std::vector<std::string> replay{};
    std::string at{}, error{};
  };
  const Case cases[] = {
      {.args = {}},
      {.args = {"--help"}, .help = true},
      {.args = {"--version"}, .version = true},
      // Qt's own options, one dash, are left alone.
      {.args = {"-style", "fusion"}},
      {.args = {"--libsh", "/opt/cs/libsh.so"}, .libsh = "/opt/cs/libsh.so"},
      {.args = {"--libsh=lib/libsh.so", "-platform", "offscreen"}, .libsh = "lib/libsh.so"},
      {.args = {"--libsh"}, .error = libsh_needs},
      {.args = {"--libsh="}, .error = libsh_needs},
      {.args = {"--plot", "AI_1"}, .plot = {"AI_1"}},
      {.args = {"--plot", "AI_1,AI_2,,SCALE"}, .plot = {"AI_1", "AI_2", "SCALE"}},
      {.args = {"--plot=AI_1,", "--libsh", "x.so", "--plot", "AI_1"},
       .libsh = "x.so",
       .plot = {"AI_1", "AI_1"}},
      {.args = {"--plot=A", "-platform", "offscreen"}, .plot = {"A"}},
      {.args = {"--plot"}, .error = plot_needs},
      {.args = {"--plot="}, .error = plot_needs},
      {.args = {"--plot", ",,"}, .error = plot_needs},
      {.args = {"--read-only"}, .read_only = true},
      {.args = {"--log", "edits.log", "--read-only"}, .read_only = true, .log = "edits.log"},
      {.args = {"--log=/var/log/varscope.log"}, .log = "/var/log/varscope.log"},
      {.args = {"--log"}, .error = log_needs},
      {.args = {"--log="}, .error = log_needs},
      {.args = {"--read-only=yes"}, .error = "unknown option --read-only=yes"},
      {.args = {"--verbose"}, .error = "unknown option --verbose"},
      // The first error ends the parse; a repeated option's last value holds.
      {.args = {"--verbose", "--help", "--libsh=a.so"}, .error = "unknown option --verbose"},
      {.args = {"--libsh", "a.so", "--libsh=b.so"}, .libsh = "b.so"},
      // --replay takes the names up to the next option.
      {.args = {"--replay", "signals1.jsons"}, .replay = {"signals1.jsons"}},
      {.args = {"--replay", "a.jsons", "b.msgpack.xz", "--at", "2026-12-17 03:12:05", "-style",
                "fusion"},
       .replay = {"a.jsons", "b.msgpack.xz"},
       .at = "2026-12-17 03:12:05"},
      {.args = {"--at=1734402725", "--replay=recordings/"},
       .replay = {"recordings/"},
       .at = "1734402725"},
      {.args = {"--replay", "--read-only"}, .error = replay_needs},
      {.args = {"--replay="}, .error = replay_needs},
      {.args = {"--replay", "a.jsons", "--at"}, .replay = {"a.jsons"}, .error = at_needs},
      {.args = {"--at", "2026-12-17 03:12:05"},
       .at = "2026-12-17 03:12:05",
       .error = "--at is the moment of a replay: give --replay FILE|DIR too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Options o = parse(c.args);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.libsh, c.libsh);
    EXPECT_EQ(o.plot, c.plot);
    EXPECT_EQ(o.read_only, c.read_only);
    EXPECT_EQ(o.log, c.log);
    EXPECT_EQ(o.replay, c.replay);
    EXPECT_EQ(o.at, c.at);
    EXPECT_EQ(o.error, c.error);
  }
}

TEST(Options, HelpNamesTheOptions) {
  for (const char* part :
       {"--plot NAME[,NAME...]", "--read-only    show the table with editing turned off",
        "--log FILE", "--libsh PATH", "--version", "--replay FILE|DIR...", "--at T"})
    EXPECT_NE(help_text().find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace varscope
