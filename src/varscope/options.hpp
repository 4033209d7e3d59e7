#pragma once
// The viewer's command line, free of widgets: varscope's own options (those
// beginning with "--") and the text of --help. Qt's own options (one dash:
// -platform, -style, ...) are left to the toolkit, which reads the same
// command line after these.
#include <string>
#include <vector>

namespace varscope {

struct Options {
  bool help = false;
  bool version = false;
  std::string libsh;                // --libsh PATH: exactly that file; empty for the default
  std::vector<std::string> plot;    // --plot NAME[,NAME...], repeatable: the trend dock at start
  bool read_only = false;           // --read-only: the table shown, editing off
  std::string log;                  // --log FILE: the log (every write) appended there too
  std::vector<std::string> replay;  // --replay FILE|DIR...: a recording shown instead of the plant
  std::string at;                   // --at T: the moment the replay starts at; empty: its start
  std::string error;                // a usage error, for the user; parsing stops at the first
};
Options parse_options(int argc, char** argv);

/// The text of varscope --help.
std::string help_text();

}  // namespace varscope
