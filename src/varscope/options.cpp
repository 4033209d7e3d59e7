/*
 * Walks argv once, filling Options from the arguments that begin with two dashes. It stops at the
 * first usage error and records it as text in error instead of throwing. Arguments with one dash
 * are skipped so that Qt can read them. After the walk, --at given without --replay becomes an
 * error. help_text builds the usage text around the control-system library's default name.
 */
#include "options.hpp"

#include <string_view>

#include "orvlib/libsh/libsh.hpp"

namespace varscope {

namespace {

// The names of --plot's comma-separated list, empty ones left out.
bool add_plot_names(std::string_view list, std::vector<std::string>& names) {
  // Returns whether the list gave at least one name, so "--plot ," and "--plot=" count as missing;
  // for example, "a,,b," appends a and b and returns true.
  bool any = false;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty()) {
      names.emplace_back(name);
      any = true;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return any;
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) continue;  // Qt's own (-platform, -style, ...)
    // --help and --version only set flags and parsing goes on, so a later bad option still sets
    // error.
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--libsh") {
      // The path must be the next argument and must not be empty; that argument is taken even when
      // it begins with a dash.
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        options.error = "--libsh needs the path of the control system's library";
        break;
      }
      options.libsh = argv[++i];
    } else if (arg.starts_with("--libsh=")) {
      options.libsh = arg.substr(8);
      // "--libsh=" with nothing after the sign is the same error as a missing path.
      if (options.libsh.empty()) {
        options.error = "--libsh needs the path of the control system's library";
        break;
      }
    } else if (arg == "--read-only") {
      options.read_only = true;
    } else if (arg == "--log" || arg.starts_with("--log=")) {
      // A bare --log with nothing after it leaves log empty, so the check below reports it;
      // "--log=FILE" takes the text after the six characters of "--log=".
      if (arg == "--log") {
        if (i + 1 < argc) options.log = argv[++i];
      } else {
        options.log = arg.substr(6);
      }
      if (options.log.empty()) {
        options.error = "--log needs the name of the log file";
        break;
      }
    } else if (arg == "--plot" || arg.starts_with("--plot=")) {
      std::string_view list;
      if (arg == "--plot") {
        if (i + 1 < argc) list = argv[++i];
      } else {
        // Seven is the length of "--plot="; each --plot appends to the same list.
        list = arg.substr(7);
      }
      if (!add_plot_names(list, options.plot)) {
        options.error = "--plot needs the names of the variables to plot";
        break;
      }
    } else if (arg == "--replay" || arg.starts_with("--replay=")) {
      // The names that follow, up to the next option.
      if (arg.size() > 9) options.replay.emplace_back(arg.substr(9));
      while (i + 1 < argc && argv[i + 1][0] != '-') options.replay.emplace_back(argv[++i]);
      // The list is empty only when neither "--replay=" text nor any following argument without a
      // dash gave a name, as in "--replay --at 5"; a later --replay adds to the names already
      // taken.
      if (options.replay.empty()) {
        options.error = "--replay needs the recorder files, or the folder, to show";
        break;
      }
    } else if (arg == "--at" || arg.starts_with("--at=")) {
      if (arg == "--at") {
        if (i + 1 < argc) options.at = argv[++i];
      } else {
        options.at = arg.substr(5);
      }
      if (options.at.empty()) {
        options.error = "--at needs a moment: a local date and time, or seconds";
        break;
      }
    } else {
      // Any other double-dash argument stops parsing; the options read so far stay set, and the
      // caller has error to go by.
      options.error = "unknown option " + std::string(arg);
      break;
    }
  }
  // Checked after the walk, since --at may come before --replay; for example, "--at 5 --replay f"
  // passes.
  if (options.error.empty() && !options.at.empty() && options.replay.empty())
    options.error = "--at is the moment of a replay: give --replay FILE|DIR too";
  return options;
}

// The default library name is asked of OrvLibSh when the text is built, and the note after it on
// how the library is found is chosen per platform at compile time.
std::string help_text() {
  return "usage: varscope [--libsh PATH] [--plot NAME[,NAME...]] [--read-only] [--log FILE]\n"
         "                [--replay FILE|DIR... [--at T]] [Qt options]\n"
         "       varscope --help | --version\n"
         "\n"
         "Shows the live variables of the plant's control system in one window:\n"
         "value, symbolic name and type, ten refreshes a second. Type into the\n"
         "filter field to narrow the list; an edited value is written straight\n"
         "back to the running plant, and every write leaves a line in the log\n"
         "(time, user, variable, old and new value, written, narrowed or refused).\n"
         "\n"
         "options:\n"
         "  --libsh PATH   load exactly this file as the control system's library\n"
         "                 (default: " +
         orv::OrvLibSh::default_library() +
#ifdef _WIN32
         " on the current drive)\n"
#else
         ", found by the system's library search)\n"
#endif
         "  --plot NAME[,NAME...]\n"
         "                 open the trend dock with these variables plotted (integers\n"
         "                 and reals; may be given more than once); an unknown name\n"
         "                 is noted on standard output\n"
         "  --read-only    show the table with editing turned off: nothing is written\n"
         "                 into the plant (the window's title and status bar say so)\n"
         "  --log FILE     append the log, every write into the plant among it, to FILE\n"
         "                 as well as to standard error\n"
         "  --replay FILE|DIR...\n"
         "                 show a recording of the signal recorder (its files, or the\n"
         "                 folder that holds them) instead of the live plant, with a\n"
         "                 time bar to move through it; no control system is needed\n"
         "  --at T         the moment the replay starts at: the plant's local date and\n"
         "                 time (\"2026-12-17 03:12:05\") or seconds since 1970\n"
         "  --help         this text\n"
         "  --version      the program's version\n"
         "  Qt's own options take one dash: -platform NAME, -style NAME, ...\n"
         "\n"
         "Start it in the installation's working folder: the symbolic names come\n"
         "from ../set/structure.hjson, else ../set/base.ini. Notes and refused\n"
         "edits go to standard output, start-up failures to standard error.\n";
}

}  // namespace varscope
