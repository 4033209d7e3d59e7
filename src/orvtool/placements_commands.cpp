// orvtool placements ...: the material placements file, read into its record
// and written from one.
#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"
#include "orvlib/comm/placements.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv::tool {

namespace {

// This follows the same flow as params read. The path goes through input_file before --base is
// parsed, then placements_from_ini_f gets the mapping's address, or nullptr without --base, and
// the record it returns is appended to out as JSON.
void placements_read(const Invocation& inv, std::string& out) {
  const std::filesystem::path fn = input_file(inv.args[0]);
  const std::optional<SiloToBin> mapping = silo_to_bin_option(inv);
  print_json(out, Value(placements_from_ini_f(fn, mapping ? &*mapping : nullptr)));
}

// Both inputs are gathered before any writing: the JSON record from the first argument, then the
// optional mapping. A bad JSON_FILE or --base value therefore fails before placements_to_ini_f is
// reached, and out stays empty.
void placements_write(const Invocation& inv, std::string& /*out*/) {
  const Record placements = read_json_record(inv.args[0], "the placements");
  const std::optional<SiloToBin> mapping = silo_to_bin_option(inv);
  // An empty Record{} is passed as the fourth argument, so this command supplies nothing beyond
  // the placements and the mapping.
  placements_to_ini_f(placements, std::filesystem::path(inv.args[1]), mapping ? &*mapping : nullptr,
                      Record{});
}

}  // namespace

void add_placements_commands(Registry& registry) {
  registry.add({.words = {"placements", "read"},
                .arguments = "FILE",
                .summary = "print a material placements file as its record (JSON)",
                .description =
                    "Reads FILE (placemnt.ini, Windows-1250) "
                    "and prints {key: {type, subtype, name, name_long, silo_minor, substitution}}. "
                    "New-layout sections (\"CementSilo2\") give entries under their own name. "
                    "With --base, a legacy section (\"Cement_Bin1_Silo2\") "
                    "whose silo BASE_INI maps to its bin replaces the entry of its silo; "
                    "without it, legacy sections are ignored. "
                    "FILE must exist.",
                .options = {kBaseOption},
                .min_args = 1,
                .max_args = 1,
                .run = placements_read});
  // With min_args and max_args both 2, placements_write can read inv.args[1] as FILE without a
  // size check.
  registry.add({.words = {"placements", "write"},
                .arguments = "JSON_FILE FILE",
                .summary = "replace a material placements file with the record of a JSON file",
                .description =
                    "Writes the record in JSON_FILE "
                    "({key: {type, subtype, name, name_long, silo_minor, substitution}}) to FILE, "
                    "each entry as \"<type>Silo<n>\" with n the number ending its key. "
                    "With --base, silos that BASE_INI maps to a bin get their legacy section "
                    "\"<type>_Bin<bin>_Silo<n>\" first. "
                    "Nothing of the old FILE is kept; on any error FILE stays as it was.",
                .options = {kBaseOption},
                .min_args = 2,
                .max_args = 2,
                .run = placements_write});
}

}  // namespace orv::tool
