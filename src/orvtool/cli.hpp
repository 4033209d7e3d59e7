#pragma once
// The command-line face of the library. Each capability adds its commands to
// the registry in one function (add_ini_commands, ...); `run` parses the
// words, finds the command, checks its arguments and runs it.
//
// Habits of the tool: subcommands, --help on each and on each group of them
// ("orvtool ini --help"), --version; JSON on standard output; exit status 0 on
// success, 1 on a failure (one line on standard error and nothing on standard
// output: a command writes into a buffer that is printed only when it
// succeeds), 2 on a usage error (the usage on standard error).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/core/value.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv::tool {

/// A wrong call: unknown command, missing or extra arguments, bad option.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;   // "--hjson"
  std::string value;  // name of its value ("FILE"), empty for a flag
  std::string help;
};

/// The parsed call of one command.
struct Invocation {
  std::vector<std::string> args;               // positional arguments
  std::map<std::string, std::string> options;  // option -> value ("" for a flag)
  std::ostream* notes = nullptr;               // standard error, for notes beside the output
  bool notes_on_terminal = false;              // standard error is a terminal (progress bars)
  std::ostream* out = nullptr;                 // standard output, for commands that stream

  bool has(const std::string& option) const { return options.count(option) != 0; }
  std::optional<std::string> option(const std::string& name) const;
};

struct Command {
  std::vector<std::string> words;  // {"ini", "dump"}
  std::string arguments;           // "FILE", shown in the usage
  std::string summary;             // one line
  std::string description;         // shown by --help, may be empty
  std::vector<OptionSpec> options;
  std::size_t min_args = 0;
  std::size_t max_args = 0;
  /// Writes the command's output into `out`; throws on failure.
  std::function<void(const Invocation&, std::string& out)> run;
  /// Output too large to hold (whole recordings) goes straight to
  /// Invocation::out as it is made; a failure then ends it part-way, with the
  /// error on standard error and exit status 1 as always.
  bool streams = false;

  std::string name() const;   // "ini dump"
  std::string usage() const;  // "usage: orvtool ini dump FILE"
};

class Registry {
 public:
  void add(Command command);
  const std::vector<Command>& commands() const noexcept { return commands_; }
  /// The overall usage: every command with its summary.
  std::string usage() const;
  /// The first words of the commands of two or more words ("ini", "signals",
  /// ...), in the order of their first command.
  std::vector<std::string> groups() const;
  /// The usage of one group: its commands with their summaries.
  std::string group_usage(std::string_view group) const;

 private:
  std::vector<Command> commands_;
};

/// Appends the value as one JSON line: the output form of every command.
void print_json(std::string& out, const Value& value);

/// The path of a file named on the command line that a command reads; one
/// that does not exist, is a folder or cannot be read is an error naming it.
/// (The library reads a missing configuration file as an empty one; a user
/// who names a file means that file.)
std::filesystem::path input_file(const std::string& name);

/// The JSON object in a file named on the command line; `what` names its
/// content in the error when it holds something else ("the parameters").
Record read_json_record(const std::string& name, std::string_view what);

/// --base BASE_INI: the silo-to-bin mapping of a base.ini, for the commands
/// of the files that have legacy silo sections.
extern const OptionSpec kBaseOption;
/// The mapping that --base names (the file must exist), or nullopt without it.
std::optional<SiloToBin> silo_to_bin_option(const Invocation& inv);

/// A bar on standard error, redrawn in place, for work that reports the
/// fraction done (0 to 1); the line ends once it reaches 1, and the bar is
/// then done.
std::function<void(double)> progress_bar(std::ostream& err);

/// A record of texts from a map of texts (INI sections, signal maps).
Record text_record(const OrderedMap<std::string>& map);

/// Every command of the tool.
Registry default_registry();

void add_ini_commands(Registry& registry);
void add_hjson_commands(Registry& registry);
void add_structure_commands(Registry& registry);
void add_params_commands(Registry& registry);
void add_batch_commands(Registry& registry);
void add_placements_commands(Registry& registry);
void add_signals_commands(Registry& registry);
void add_replay_commands(Registry& registry);
void add_shm_commands(Registry& registry);

/// Runs the tool on the arguments (without the program name). Standard output
/// receives bytes exactly as the command produced them; output that cannot be
/// written ends the run with status 1 and the reason on standard error.
int run(const Registry& registry, const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, bool err_is_terminal = false);

}  // namespace orv::tool
