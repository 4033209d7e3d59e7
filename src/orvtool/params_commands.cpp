// orvtool params ...: the plant's parameters file, read into its record and
// written back from one.
#include "cli.hpp"
#include "orvlib/comm/parameters.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv::tool {

namespace {

// The --base mapping is read first. parameters_from_ini_f then gets a pointer to it, or nullptr
// when the option is absent, and that is how the reader tells the two cases apart.
void params_read(const Invocation& inv, std::string& out) {
  const std::optional<SiloToBin> mapping = silo_to_bin_option(inv);
  const Record params =
      parameters_from_ini_f(input_file(inv.args[0]), mapping ? &*mapping : nullptr);
  print_json(out, Value(params));
}

// Nothing is appended to out; the rewritten file is the command's result. The JSON record is read
// before the mapping, so an unreadable JSON_FILE or a bad --base value fails before
// parameters_to_ini_f touches FILE.
void params_write(const Invocation& inv, std::string& /*out*/) {
  const Record params = read_json_record(inv.args[0], "the parameters");
  const std::optional<SiloToBin> mapping = silo_to_bin_option(inv);
  // Unlike the input paths, the target is passed as given, without input_file.
  parameters_to_ini_f(params, std::filesystem::path(inv.args[1]), mapping ? &*mapping : nullptr);
}

}  // namespace

void add_params_commands(Registry& registry) {
  // kBaseOption and silo_to_bin_option are shared with the placements commands, so --base parses
  // the same way in both.
  registry.add(
      {.words = {"params", "read"},
       .arguments = "FILE",
       .summary = "print a parameters file as its record (JSON)",
       .description =
           "Reads FILE (parameters.ini, Windows-1250) in both section layouts "
           "and prints {element: {key: value}}, values null, integers or reals. "
           "With --base, a legacy silo section counts only when BASE_INI maps its silo to its bin. "
           "A FILE that does not exist is an error.",
       .options = {kBaseOption},
       .min_args = 1,
       .max_args = 1,
       .run = params_read});
  // Two fixed arguments match what params_write indexes: inv.args[0] is JSON_FILE and inv.args[1]
  // is FILE.
  registry.add({.words = {"params", "write"},
                .arguments = "JSON_FILE FILE",
                .summary = "replace a parameters file with the record of a JSON file",
                .description =
                    "Writes the record in JSON_FILE ({element: {key: value}}) "
                    "to FILE in both section layouts, raising the change counter by one. "
                    "With --base, silos that BASE_INI maps to a bin get their legacy section too. "
                    "On any error FILE stays as it was.",
                .options = {kBaseOption},
                .min_args = 2,
                .max_args = 2,
                .run = params_write});
}

}  // namespace orv::tool
