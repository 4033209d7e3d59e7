#pragma once
// The plant's parameters file (parameters.ini): one group of set-up values per
// element, in the legacy section layout ("Aggregate_Bin1", "Mixer", ...) and
// the new one (element names: "AggregateBin1", "Mixer1", ...) side by side.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvlib/core/value.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv {

/// Reads the file into element key -> (legacy key -> none | integer | real).
/// `silo_to_bin` (nullptr or empty: no mapping) decides which legacy silo
/// sections count. A missing file gives an empty record. A file that gives
/// more than 100,000 values, the defaults counted again in every section, is
/// an OrvValueError naming it.
Record parameters_from_ini_f(const std::filesystem::path& fn,
                             const SiloToBin* silo_to_bin = nullptr);

/// Replaces the file with the record in both layouts, the change counter
/// ("General"/"Changes") raised by one. A file that exists but cannot be
/// read is an OrvFileError, as its counter cannot be raised. Nothing is
/// written when anything fails; the old file stays as it was.
void parameters_to_ini_f(const Record& d, const std::filesystem::path& fn,
                         const SiloToBin* silo_to_bin);

/// The element's legacy section name, or nullopt when it has none (a silo
/// that the mapping does not place, an element of another kind). A bin or
/// scale key without a material word or a number 1-20 is an OrvValueError.
std::optional<std::string> calc_legacy_section(std::string_view key, const SiloToBin* silo_to_bin);
/// "Bin", "Scale", "Silo", "Lift", "Miscellaneous" or "Mixer", or nullopt.
std::optional<std::string> get_node_type(std::string_view key);
/// "Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer" or "Water", or nullopt.
std::optional<std::string> get_material(std::string_view key);
/// The number 1-20 that ends the key, taken from all its trailing digits
/// ("Bin12" is 12, not 2); nullopt without one, and for 0, above 20 or a
/// leading zero.
std::optional<std::int64_t> get_index(std::optional<std::string_view> key);

}  // namespace orv
