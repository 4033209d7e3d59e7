#pragma once
// Single signal lookups in base.ini, calibration constants from settings.ini,
// and the register variables a structure description refers to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/ordered_map.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

// The register variable of one base.ini entry: "IORSH_DI_%03d",
// "IORSH_DO_%03d", "IORSH_AI_%02d" of the channel. A missing section or key,
// an empty value, "255" and "x" give nullopt; another value that is not an
// integer is an OrvConversionError. The sign is kept (-5 gives IORSH_DI_-05).
std::optional<std::string> get_di_sig(const OrvConfigParser& base, std::string_view section,
                                      std::string_view key);
std::optional<std::string> get_do_sig(const OrvConfigParser& base, std::string_view section,
                                      std::string_view key);
std::optional<std::string> get_ai_sig(const OrvConfigParser& base, std::string_view section,
                                      std::string_view key);

/// Offset ("AnalogInput_Offsets", "Offset<n>") and coefficient
/// ("AnalogInput_Coefficients", "Coefficient<n>") of an analog input, n being
/// the number in the register name's last two characters. Missing or
/// malformed entries are errors.
std::pair<std::int64_t, double> get_ai_offset_coeff(const OrvConfigParser& settings,
                                                    std::string_view ior);

/// Coefficient ("Counter_Coefficients", "Counter<n>") of a pulse counter, n
/// being the register name's last two characters modulo 8.
double get_counter_coeff(const OrvConfigParser& settings, std::string_view ior);

/// Register variable -> the places in the structure description that name it
/// ("Mixer1.sig_start Lift1.sig_go_up", "Mixer1.sigs_is_open.0"), in the
/// order of first reference. Every element must be a record (OrvTypeError).
OrderedMap<std::string> find_signal_symbolic_names(const Record& structure);

}  // namespace orv
