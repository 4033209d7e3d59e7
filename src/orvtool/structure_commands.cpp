// orvtool signal-maps / symbols: the names of the I/O register variables;
// orvtool structure build: the structure description built from base.ini.
#include <ostream>
#include <sstream>

#include "cli.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/structure/builder.hpp"
#include "orvlib/structure/symbolic_names.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv::tool {

namespace {

// Builds the maps from the single BASE_INI argument and prints them as a two-element list,
// base_to_ior first, each map turned into a record.
void signal_maps(const Invocation& inv, std::string& out) {
  const SignalMaps maps = build_signal_maps(input_file(inv.args[0]));
  print_json(out, Value(List{text_record(maps.base_to_ior), text_record(maps.ior_to_base)}));
}

// The library's notes are collected in a string stream so that they go to inv.notes only when that
// stream is set; without it they are dropped.
void symbols(const Invocation& inv, std::string& out) {
  std::ostringstream notes;
  const OrderedMap<std::string> names = make_symbolic_names(notes);
  // The notes are passed on before the map is appended to out, and the map is printed even when
  // notes were written.
  if (inv.notes) *inv.notes << notes.str();
  print_json(out, text_record(names));
}

// The three arguments are taken in the order BASE_INI, PARAMETERS_INI, SETTINGS_INI, and each is
// resolved with input_file.
void structure_build(const Invocation& inv, std::string& out) {
  const Record stru = structure_from_base_ini_pre(input_file(inv.args[0]), input_file(inv.args[1]),
                                                  input_file(inv.args[2]));
  // The Hjson text gets its closing newline here, and the JSON path is left to print_json.
  if (inv.has("--hjson")) {
    out += to_hjson(Value(stru));
    out += '\n';
  } else {
    print_json(out, Value(stru));
  }
}

}  // namespace

// Each entry's min_args and max_args bound inv.args, so the run functions index their arguments
// without checking: one for signal-maps, three for structure build.
void add_structure_commands(Registry& registry) {
  registry.add(
      {.words = {"signal-maps"},
       .arguments = "BASE_INI",
       .summary = "print base.ini's signal maps as [base_to_ior, ior_to_base]",
       .description =
           "Maps every signal of the four signal sections of BASE_INI (Windows-1250) "
           "to its register variable (IORSH_DI_012, IORSH_AI_05 with its _VAL twin) and back.",
       .options = {},
       .min_args = 1,
       .max_args = 1,
       .run = signal_maps});
  // Takes no arguments: the places it searches come from the working directory, as its description
  // says.
  registry.add(
      {.words = {"symbols"},
       .arguments = "",
       .summary = "print the viewer's symbolic-name map for this working directory",
       .description =
           "Looks for ../set/structure.hjson, then base.ini in its usual places "
           "(relative first, then under /orvsys/), exactly as the viewer does at start-up. "
           "When neither is found the viewer's note goes to standard error and the map is {}.",
       .options = {},
       .min_args = 0,
       .max_args = 0,
       .run = symbols});
  // The empty value name makes --hjson a flag, which structure_build tests with inv.has.
  registry.add({.words = {"structure", "build"},
                .arguments = "BASE_INI PARAMETERS_INI SETTINGS_INI",
                .summary = "print the structure description built from the legacy configuration",
                .description =
                    "Builds the plant's structure description "
                    "from BASE_INI, PARAMETERS_INI and SETTINGS_INI, each of which must exist, "
                    "and prints it as JSON, "
                    "or with --hjson as Hjson that reads back to the same description.",
                .options = {{"--hjson", "", "print Hjson instead of JSON"}},
                .min_args = 3,
                .max_args = 3,
                .run = structure_build});
}

}  // namespace orv::tool
