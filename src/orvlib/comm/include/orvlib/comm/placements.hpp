#pragma once
// The material placements file (placemnt.ini): per silo, the material placed
// in it. Sections come in the legacy layout, which also names the bin the silo
// feeds ("Cement_Bin1_Silo2"), and in the new one named by silo alone
// ("CementSilo2").
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvlib/core/value.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv {

class OrvConfigParser;

/// The subtypes that a section's "Type" holds, each with its material word.
/// Reading and writing pass the subtype through without consulting this.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> subtype_to_type{{
    {"Addition", "Cement"},
    {"Admixture", "Admixture"},
    {"Aggregate", "Aggregate"},
    {"Cement", "Cement"},
    {"CleanWater", "Water"},
    {"RecycledWater", "Water"},
    {"Water", "Water"},
}};

/// Reads the file into key -> entry, each entry a record of `type`, `subtype`,
/// `name`, `name_long` (text or none), `silo_minor` and `substitution`
/// (integer or none). A new-layout section's entry is keyed by the section's
/// name; a legacy section counts only when `silo_to_bin` (nullptr or empty: no
/// mapping) maps its silo to its bin, and then replaces the entry "%sSilo%d" of
/// its material word and silo. A missing file gives an empty record.
Record placements_from_ini_f(const std::filesystem::path& fn,
                             const SiloToBin* silo_to_bin = nullptr);

/// Replaces the file with the entries, each as its legacy section (when the
/// mapping places the silo) followed by its new-layout section "%sSilo%d" of
/// `type` and the silo number that ends the entry's key. An entry whose `type`
/// is none is written under its own key, without a legacy section.
/// `material_name_to_subtype` is accepted for callers' sake and not used.
/// Every failure happens before the file is touched; the old file stays.
void placements_to_ini_f(const Record& d, const std::filesystem::path& fn,
                         const SiloToBin* silo_to_bin, const Record& material_name_to_subtype);

/// "Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer" or
/// "Water", the first with which the section name begins, or nullopt.
std::optional<std::string> get_material_type(std::string_view section);

/// The key's text, or nullopt when the section or key is missing or the value
/// is empty or blank.
std::optional<std::string> ini_get_empty_to_none(const OrvConfigParser& parser,
                                                 std::string_view section, std::string_view key);

}  // namespace orv
