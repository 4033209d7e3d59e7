/*
 * Implements the tool's command line: help and usage texts built from the registered commands,
 * option and argument parsing, and the run that picks a command by its leading words. A command
 * writes into a string that run_command fills, and run writes that string out only afterwards. A
 * failure clears the string, so a failed command that does not stream prints nothing on standard
 * output. Shared helpers check files named by the user, read JSON objects, load the --base mapping
 * and draw progress bars.
 */
#include "cli.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <ostream>
#include <system_error>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"
#include "orvtool_version.hpp"

namespace orv::tool {

namespace {

// Used in every usage line and error message.
constexpr const char* kProgram = "orvtool";

// Error messages must stay on one line.
std::string one_line(std::string text) {
  // CR is replaced as well as LF, so a message carrying Windows line endings is flattened too.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string command_help(const Command& c) {
  std::string out = c.usage() + "\n\n" + c.summary + "\n";
  if (!c.description.empty()) out += "\n" + c.description + "\n";
  // --help is listed first for every command, since it is handled before the command's own
  // options.
  out += "\noptions:\n  --help  show this help\n";
  for (const auto& o : c.options)
    out += fmt::format("  {}{}  {}\n", o.name, o.value.empty() ? "" : " " + o.value, o.help);
  return out;
}

// "commands:" and one aligned line per command: name, arguments, summary.
std::string command_list(const std::vector<const Command*>& commands) {
  // The column width is the longest name-plus-arguments text, so the summaries line up; a command
  // without arguments still counts its trailing space.
  std::size_t width = 0;
  for (const Command* c : commands)
    width = std::max(width, (c->name() + " " + c->arguments).size());
  std::string out = "commands:\n";
  for (const Command* c : commands)
    out += fmt::format("  {:<{}}  {}\n", c->name() + " " + c->arguments, width, c->summary);
  return out;
}

Invocation parse(const Command& c, const std::vector<std::string>& args) {
  Invocation inv;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After --, every word is positional, even one that starts with a dash; a lone - is always
    // positional.
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      std::string name = a;
      std::optional<std::string> value;
      // --section=X splits at the first =, so the value may itself contain =.
      if (const auto eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
      }
      const auto known = std::find_if(c.options.begin(), c.options.end(),
                                      [&](const OptionSpec& o) { return o.name == name; });
      if (known == c.options.end()) throw UsageError(fmt::format("unknown option '{}'", name));
      if (known->value.empty()) {
        if (value) throw UsageError(fmt::format("option '{}' takes no value", name));
        inv.options[name] = "";
      } else {
        if (!value) {
          if (i + 1 >= args.size())
            throw UsageError(fmt::format("option '{}' needs {}", name, known->value));
          // Without =, the next word is the value even if it starts with a dash: --section --x
          // gives --section the value --x.
          value = args[++i];
        }
        // A repeated option keeps its last value, since each occurrence assigns the map entry
        // again.
        inv.options[name] = *value;
      }
    } else {
      inv.args.push_back(a);
    }
  }
  // The counts are checked only after all options are taken out, so options may come before,
  // between or after the arguments.
  if (inv.args.size() < c.min_args) throw UsageError("missing arguments");
  if (inv.args.size() > c.max_args) throw UsageError("too many arguments");
  return inv;
}

}  // namespace

std::optional<std::string> Invocation::option(const std::string& name) const {
  const auto it = options.find(name);
  // A flag that is present gives an empty string, not nullopt.
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::string Command::name() const { return join(words); }

std::string Command::usage() const {
  std::string out = fmt::format("usage: {} {}", kProgram, name());
  // Options appear in brackets before the positional arguments, as in usage: orvtool batch write
  // [--section SEC] KIND JSON_FILE FILE.
  for (const auto& o : options)
    out += fmt::format(" [{}{}]", o.name, o.value.empty() ? "" : " " + o.value);
  if (!arguments.empty()) out += " " + arguments;
  return out;
}

void Registry::add(Command command) { commands_.push_back(std::move(command)); }

std::string Registry::usage() const {
  std::vector<const Command*> all;
  for (const auto& c : commands_) all.push_back(&c);
  std::string out = fmt::format(
      "usage: {0} <command> [options] [arguments]\n       {0} --help | --version\n\n", kProgram);
  out += command_list(all);
  out += fmt::format(
      "\nRun '{0} <command> --help' for the options of one command, '{0} <group> --help'\n"
      "for the commands of one group ({1}).\n",
      kProgram, fmt::join(groups(), ", "));
  return out;
}

std::vector<std::string> Registry::groups() const {
  std::vector<std::string> out;
  for (const auto& c : commands_)
    if (c.words.size() > 1 && std::find(out.begin(), out.end(), c.words[0]) == out.end())
      out.push_back(c.words[0]);
  return out;
}

std::string Registry::group_usage(std::string_view group) const {
  std::vector<const Command*> members;
  for (const auto& c : commands_)
    if (c.words.size() > 1 && c.words[0] == group) members.push_back(&c);
  std::string out =
      fmt::format("usage: {} {} <command> [options] [arguments]\n\n", kProgram, group);
  out += command_list(members);
  out += fmt::format("\nRun '{} {} <command> --help' for the options of one command.\n", kProgram,
                     group);
  return out;
}

void print_json(std::string& out, const Value& value) {
  append_json(out, value);
  out += '\n';
}

std::filesystem::path input_file(const std::string& name) {
  // The library reads a configuration file it may not open as an empty one;
  // a user who names a file means its content, so anything but a readable
  // regular file is refused here, naming it (a FIFO is refused, never opened).
  if (!check_input_file(name)) raise<OrvFileError>("{}: no such file", name);
  return name;
}

Record read_json_record(const std::string& name, std::string_view what) {
  const std::optional<std::string> text = read_file_bytes(input_file(name));
  if (!text) raise<OrvFileError>("{}: cannot open the file", name);
  Value doc = parse_json(*text, name);
  if (!doc.is_record())
    raise<OrvTypeError>("{}: {} must be a JSON object, not {}", name, what, doc.a_kind_name());
  // The record is moved out of the parsed value, not copied.
  return std::move(doc.as_record());
}

const OptionSpec kBaseOption{"--base", "BASE_INI",
                             "take the silo-to-bin mapping from this base.ini"};

std::optional<SiloToBin> silo_to_bin_option(const Invocation& inv) {
  const std::optional<std::string> base = inv.option("--base");
  if (!base) return std::nullopt;
  // The file must pass the same checks as any named input, and the mapping loader then requires
  // its BinaryOutput_Signals section.
  return load_silo_to_bin_mapping(input_file(*base));
}

std::function<void(double)> progress_bar(std::ostream& err) {
  // The readers report 1 once more at the end, which would draw a second,
  // full bar under the ended one.
  return [&err, ended = false](double fraction) mutable {
    // ended lives in the lambda, so each bar keeps its own state; err is held by reference and
    // must outlive the bar.
    if (ended) return;
    ended = fraction >= 1.0;
    constexpr int kWidth = 40;
    // At 0.5 the bar has 20 # and 20 spaces followed by 50%; the leading carriage return draws it
    // over the previous one.
    const int filled = static_cast<int>(fraction * kWidth);
    err << '\r' << '[' << std::string(static_cast<std::size_t>(filled), '#')
        << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] "
        << static_cast<int>(fraction * 100) << '%';
    if (fraction >= 1.0) err << '\n';
    err.flush();
  };
}

Record text_record(const OrderedMap<std::string>& map) {
  Record r;
  r.reserve(map.size());
  for (const auto& [key, text] : map) r.append(key, Value(text));
  return r;
}

Registry default_registry() {
  // The order of these calls is the order of the commands and groups in the usage listings.
  Registry r;
  add_ini_commands(r);
  add_hjson_commands(r);
  add_structure_commands(r);
  add_params_commands(r);
  add_batch_commands(r);
  add_placements_commands(r);
  add_signals_commands(r);
  add_replay_commands(r);
  add_shm_commands(r);
  return r;
}

namespace {

// Runs the call; what goes to standard output is left in `output` (a
// streaming command writes its own into `out` as it goes).
int run_command(const Registry& registry, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err, bool err_is_terminal, std::string& output) {
  // No arguments is a usage error: the overall usage goes to standard error with status 2.
  if (args.empty()) {
    err << registry.usage();
    return 2;
  }
  if (is_help(args[0])) {
    output = registry.usage();
    return 0;
  }
  if (args[0] == "--version") {
    output = fmt::format("{} {}\n", kProgram, VERSION);
    return 0;
  }
  // The longest run of leading words that names a command.
  const Command* command = nullptr;
  // For example, a call starting with ini dump picks a two-word ini dump command over a one-word
  // ini command, if both exist.
  for (const auto& c : registry.commands()) {
    if (c.words.size() <= args.size() && std::equal(c.words.begin(), c.words.end(), args.begin()) &&
        (!command || c.words.size() > command->words.size()))
      command = &c;
  }
  // "orvtool ini --help": the commands of the group.
  const std::vector<std::string> groups = registry.groups();
  // The group help applies only when no command matched and every word after the group name is a
  // help flag.
  if (!command && args.size() > 1 &&
      std::find(groups.begin(), groups.end(), args[0]) != groups.end() &&
      std::all_of(args.begin() + 1, args.end(), is_help)) {
    output = registry.group_usage(args[0]);
    return 0;
  }
  if (!command) {
    err << fmt::format("{}: unknown command '{}'\n\n", kProgram, args[0]) << registry.usage();
    return 2;
  }
  const std::vector<std::string> rest(
      args.begin() + static_cast<std::ptrdiff_t>(command->words.size()), args.end());
  // A help flag anywhere after the command words comes before parsing, so orvtool ini dump FILE
  // --help prints the help and does not run the command.
  if (std::any_of(rest.begin(), rest.end(), is_help)) {
    output = command_help(*command);
    return 0;
  }
  try {
    Invocation inv = parse(*command, rest);
    // Notes always go to standard error; only a streaming command is given standard output
    // directly.
    inv.notes = &err;
    inv.notes_on_terminal = err_is_terminal;
    if (command->streams) inv.out = &out;
    command->run(inv, output);
  } catch (const UsageError& e) {
    output.clear();
    // A usage error gets status 2 and the command's usage line; any other exception gets status 1
    // and just its message.
    err << fmt::format("{} {}: {}\n{}\n", kProgram, command->name(), one_line(e.what()),
                       command->usage());
    return 2;
  } catch (const std::exception& e) {
    output.clear();  // nothing of a failed command is printed
    err << fmt::format("{}: {}\n", kProgram, one_line(e.what()));
    return 1;
  }
  return 0;
}

}  // namespace

int run(const Registry& registry, const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, bool err_is_terminal) {
  std::string output;
  const int status = run_command(registry, args, out, err, err_is_terminal, output);
  // The one check of the output, help and usage included: a command has
  // succeeded only once what it printed has reached its destination.
  errno = 0;
  // errno was cleared just before, so a nonzero value after the write is reported as the cause of
  // its failure.
  out.write(output.data(), static_cast<std::streamsize>(output.size()));
  out.flush();
  if (out || status != 0) return status;  // a failed command has said why already
  const int e = errno;  // zero when the stream failed earlier, while a command streamed
  err << fmt::format("{}: cannot write the output: {}\n", kProgram,
                     e != 0 ? std::generic_category().message(e) : "the output stream failed");
  return 1;
}

}  // namespace orv::tool
