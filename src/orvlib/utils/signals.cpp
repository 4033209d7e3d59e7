/*
 * Builds register-name maps and a silo-to-bin mapping from the signal sections of a base.ini.
 * build_signal_maps walks four fixed signal kinds, turns each key's channel into a register name
 * and records the pair in both directions; analog inputs also get a _val twin.
 * load_silo_to_bin_mapping probes fixed key names in the binary output section. Both accept a path
 * or a parser that is already open.
 */
#include "orvlib/utils/signals.hpp"

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/printf.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

struct SignalKind {
  const char* section;
  const char* code;
  const char* format;  // of the register name, with the kind code and the channel
  bool analog_input;
};

// DI and DO channels are printed with three digits, AI and AO with two; only analog inputs get
// twin entries.
constexpr SignalKind kKinds[] = {
    {"BinaryInput_Signals", "DI", "IORSH_%s_%03i", false},
    {"BinaryOutput_Signals", "DO", "IORSH_%s_%03i", false},
    {"AnalogInput_Signals", "AI", "IORSH_%s_%02i", true},
    {"AnalogOutput_Signals", "AO", "IORSH_%s_%02i", false},
};

// Exact match only: a value with surrounding spaces is read as a channel number.
bool names_no_channel(const std::string& value) { return value == "255" || value == "x"; }

std::int64_t channel_number(const OrvConfigParser& base_ini, const std::string& value, std::string_view section,
                            std::string_view key) {
  if (const auto n = parse_int(trim(value))) return *n;
  // A parser without a source names the file base.ini in the message.
  raise<OrvConversionError>("{}: section {}, key {}: channel is not an integer: {}",
                            base_ini.source().empty() ? "base.ini" : base_ini.source(), quote(section), quote(key),
                            quote(value));
}

}  // namespace

SignalMaps build_signal_maps(const std::filesystem::path& base_ini) {
  return build_signal_maps(OrvConfigParser(base_ini));
}

SignalMaps build_signal_maps(const OrvConfigParser& parser) {
  SignalMaps maps;
  for (const SignalKind& kind : kKinds) {
    if (!parser.has_section(kind.section)) continue;
    for (const auto& [key, value] : parser.items(kind.section)) {
      if (names_no_channel(value)) continue;
      std::int64_t channel = channel_number(parser, value, kind.section, key);
      // The sign is dropped, so a channel of -7 gives the same register as 7.
      if (channel < 0) channel = -channel;
      // For example, key Start = 7 in BinaryInput_Signals gives IORSH_DI_007, and Temp = 3 in
      // AnalogInput_Signals gives IORSH_AI_03.
      const std::string ior = orv::sprintf(kind.format, kind.code, channel);
      if (kind.analog_input) {
        // The twin of Temp = 3 pairs Temp_val with IORSH_AI_03_VAL, and it is set before the key's
        // own entries.
        const std::string twin_key = key + "_val";
        const std::string twin_ior = ior + "_VAL";
        maps.base_to_ior.set(twin_key, twin_ior);
        maps.ior_to_base.set(twin_ior, twin_key);
      }
      maps.base_to_ior.set(key, ior);
      maps.ior_to_base.set(ior, key);
    }
  }
  return maps;
}

void SiloToBin::set(std::string_view material, std::int64_t silo, std::int64_t bin) {
  for (Entry& e : entries_) {
    // Each material and silo has at most one entry; setting the pair again replaces its bin.
    if (e.material == material && e.silo == silo) {
      e.bin = bin;
      return;
    }
  }
  entries_.push_back({std::string(material), silo, bin});
}

std::optional<std::int64_t> SiloToBin::find(std::string_view material, std::int64_t silo) const {
  for (const Entry& e : entries_)
    if (e.material == material && e.silo == silo) return e.bin;
  return std::nullopt;
}

SiloToBin load_silo_to_bin_mapping(const std::filesystem::path& base_ini) {
  return load_silo_to_bin_mapping(OrvConfigParser(base_ini));
}

SiloToBin load_silo_to_bin_mapping(const OrvConfigParser& parser) {
  static constexpr const char* kSection = "BinaryOutput_Signals";
  static constexpr std::pair<const char*, const char*> kMaterials[] = {
      {"Aggregate", "AGG"}, {"Cement", "CEM"}, {"Water", "WTR"}, {"Admixture", "ADM"}};
  // A base.ini without this section is an error, not an empty mapping.
  if (!parser.has_section(kSection))
    raise<OrvNoSectionError>("{}: no section {}", parser.source(), quote(kSection));
  SiloToBin mapping;
  for (const auto& [material, abbreviation] : kMaterials) {
    for (int silo = 1; silo <= 9; ++silo) {
      for (int bin = 1; bin <= 9; ++bin) {
        // Keys look like O_CEM2intoBin3; a key that is missing or names no channel is skipped.
        const std::optional<std::string> value =
            parser.get_opt(kSection, orv::sprintf("O_%s%dintoBin%d", abbreviation, silo, bin));
        if (!value || names_no_channel(*value)) continue;
        // Bins are tried in rising order, so when several bins of one silo are wired, the highest
        // one is kept.
        mapping.set(material, silo, bin);
      }
    }
  }
  return mapping;
}

}  // namespace orv
