#pragma once
// The plant's words as base.ini and the item table spell them: the names of
// the I/O register variables, the values that name no channel, the material
// words with their abbreviations in signal names, and the keys of the silo
// outlets. The library writes them and the stand-in control system reads
// them back, from this one place.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvlib/core/printf.hpp"

namespace orv {

/// Every I/O register variable's name begins with this.
inline constexpr std::string_view kRegisterPrefix = "IORSH_";
/// The analog inputs' value twins end with this ("IORSH_AI_05_VAL").
inline constexpr std::string_view kRegisterValueSuffix = "_VAL";

/// One kind of I/O register: its base.ini section, its code in the variable
/// name and the digits its channel is padded to.
struct RegisterKind {
  std::string_view section;
  std::string_view code;
  int digits;
  bool analog_input;
};

/// In the order of base.ini's signal sections.
inline constexpr std::array<RegisterKind, 4> kRegisterKinds{{
    {"BinaryInput_Signals", "DI", 3, false},
    {"BinaryOutput_Signals", "DO", 3, false},
    {"AnalogInput_Signals", "AI", 2, true},
    {"AnalogOutput_Signals", "AO", 2, false},
}};

inline const RegisterKind& digital_inputs() noexcept { return kRegisterKinds[0]; }
inline const RegisterKind& digital_outputs() noexcept { return kRegisterKinds[1]; }
inline const RegisterKind& analog_inputs() noexcept { return kRegisterKinds[2]; }
inline const RegisterKind& analog_outputs() noexcept { return kRegisterKinds[3]; }

/// A channel's digits as a register name of this kind pads them: "017", "05".
inline std::string channel_digits(const RegisterKind& kind, std::int64_t channel) {
  return orv::sprintf(kind.digits == 3 ? "%03d" : "%02d", channel);
}

namespace detail {
/// kRegisterPrefix, the kind's code, `infix` and the channel's digits.
inline std::string register_text(std::string_view code, std::string_view infix,
                                 std::string_view digits) {
  std::string name(kRegisterPrefix);
  name += code;
  name += infix;
  name += digits;
  return name;
}
}  // namespace detail

/// "IORSH_DI_017", "IORSH_AI_05".
inline std::string register_name(const RegisterKind& kind, std::int64_t channel) {
  return detail::register_text(kind.code, "_", channel_digits(kind, channel));
}

/// The channel of a register name of this kind read back ("IORSH_DI_017"
/// gives 17), or nullopt when the name is not one: another kind, no digits,
/// or anything after them.
inline std::optional<std::int64_t> register_channel(std::string_view name,
                                                    const RegisterKind& kind) noexcept {
  if (!name.starts_with(kRegisterPrefix)) return std::nullopt;
  name.remove_prefix(kRegisterPrefix.size());
  if (!name.starts_with(kind.code) || name.substr(kind.code.size(), 1) != "_") return std::nullopt;
  name.remove_prefix(kind.code.size() + 1);
  if (name.empty() || name.size() > 9) return std::nullopt;
  std::int64_t channel = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    channel = channel * 10 + (c - '0');
  }
  return channel;
}

/// The value twin of a register: "IORSH_AI_05_VAL".
inline std::string register_value_twin(std::string_view register_name) {
  std::string twin(register_name);
  twin += kRegisterValueSuffix;
  return twin;
}

/// The register whose value twin a name is ("IORSH_AI_05_VAL" gives
/// "IORSH_AI_05"), or nullopt when the name does not end as a twin. Whether
/// the rest is a register name is for register_channel to tell.
inline std::optional<std::string_view> twinned_register(std::string_view name) noexcept {
  if (!name.ends_with(kRegisterValueSuffix)) return std::nullopt;
  name.remove_suffix(kRegisterValueSuffix.size());
  return name;
}

/// The second name of an analog input's value, by the digits of its channel
/// as they stand in the register name: "IORSH_AI_VAL_05".
inline std::string analog_value_alias(std::string_view digits) {
  return detail::register_text(analog_inputs().code, "_VAL_", digits);
}

/// The second name of a register's value by its kind and channel, padded as
/// its register name pads it: "IORSH_AI_VAL_05", "IORSH_AO_VAL_02".
inline std::string value_alias(const RegisterKind& kind, std::int64_t channel) {
  return detail::register_text(kind.code, "_VAL_", channel_digits(kind, channel));
}

/// The analog input's alias by its channel.
inline std::string analog_value_alias(std::int64_t channel) {
  return value_alias(analog_inputs(), channel);
}

/// A signal value that names no channel: "255" or "x".
inline bool names_no_channel(std::string_view value) noexcept {
  return value == "255" || value == "x";
}

/// A material word and its abbreviation in signal names ("O_CEM2intoBin1").
struct MaterialAbbreviation {
  std::string_view word;
  std::string_view abbreviation;
};

inline constexpr std::array<MaterialAbbreviation, 4> kMaterialAbbreviations{{
    {"Aggregate", "AGG"},
    {"Admixture", "ADM"},
    {"Cement", "CEM"},
    {"Water", "WTR"},
}};

/// The abbreviation of a material word, or nullopt.
inline std::optional<std::string_view> material_abbreviation(std::string_view word) noexcept {
  for (const MaterialAbbreviation& m : kMaterialAbbreviations)
    if (m.word == word) return m.abbreviation;
  return std::nullopt;
}

/// The output that lets silo `silo` of a material into bin `bin`: "O_CEM2intoBin1".
inline std::string silo_outlet_key(std::string_view abbreviation, std::int64_t silo,
                                   std::int64_t bin) {
  return orv::sprintf("O_%s%dintoBin%d", abbreviation, silo, bin);
}

/// The input that reports that outlet closed: "I_CEM2intoBin1closed".
inline std::string silo_outlet_closed_key(std::string_view abbreviation, std::int64_t silo,
                                          std::int64_t bin) {
  return orv::sprintf("I_%s%dintoBin%dclosed", abbreviation, silo, bin);
}

}  // namespace orv
