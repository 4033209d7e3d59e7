/*
 * Reads a base.ini parser into two lookups. build_signal_maps walks each register kind's section
 * and turns every key whose value names a channel into a register name, recording it in both
 * directions, plus a "_val" twin for analog inputs. load_silo_to_bin_mapping probes the
 * digital-output section for outlet keys of four materials, silos 1-9 and bins 1-9, and keeps each
 * pair that names a channel. The path overloads build a parser from the file and pass it on.
 */
#include "orvlib/utils/signals.hpp"

#include <limits>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/printf.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/vocabulary.hpp"

namespace orv {

std::int64_t signal_channel(const OrvConfigParser& base_ini, std::string_view section,
                            std::string_view key, const std::string& value) {
  // White space around the value is trimmed first; anything parse_int refuses raises an
  // OrvConversionError, whose message says "base.ini" when the parser has no source name.
  if (const auto n = parse_int(trim(value))) return *n;
  raise<OrvConversionError>("{}: section {}, key {}: channel is not an integer: {}",
                            base_ini.source().empty() ? "base.ini" : base_ini.source(),
                            quote(section), quote(key), quote(value));
}

SignalMaps build_signal_maps(const std::filesystem::path& base_ini) {
  return build_signal_maps(OrvConfigParser(base_ini));
}

SignalMaps build_signal_maps(const OrvConfigParser& parser) {
  SignalMaps maps;
  for (const RegisterKind& kind : kRegisterKinds) {
    if (!parser.has_section(kind.section)) continue;
    for (const auto& [key, value] : parser.items(kind.section)) {
      // Values that names_no_channel accepts are skipped, so they get no register name in either
      // map.
      if (names_no_channel(value)) continue;
      std::int64_t channel = signal_channel(parser, kind.section, key, value);
      // A negative channel stands for its magnitude, which the most negative
      // integer does not have.
      if (channel == std::numeric_limits<std::int64_t>::min())
        raise<OrvConversionError>("{}: section {}, key {}: channel out of range: {}",
                                  parser.source().empty() ? "base.ini" : parser.source(),
                                  quote(kind.section), quote(key), quote(value));
      // This cannot overflow, because the int64 minimum was refused above; -5 becomes channel 5,
      // the same as a value of 5.
      if (channel < 0) channel = -channel;
      const std::string ior = register_name(kind, channel);
      // Analog inputs also map key + "_val" to the register's value twin, in both directions.
      if (kind.analog_input) {
        const std::string twin_key = key + "_val";
        const std::string twin_ior = register_value_twin(ior);
        maps.base_to_ior.set(twin_key, twin_ior);
        maps.ior_to_base.set(twin_ior, twin_key);
      }
      maps.base_to_ior.set(key, ior);
      maps.ior_to_base.set(ior, key);
    }
  }
  return maps;
}

// Linear match on material and silo: a repeated pair keeps its first place in entries_ but takes
// the latest bin.
void SiloToBin::set(std::string_view material, std::int64_t silo, std::int64_t bin) {
  for (Entry& e : entries_) {
    if (e.material == material && e.silo == silo) {
      e.bin = bin;
      return;
    }
  }
  entries_.push_back({std::string(material), silo, bin});
}

// Uses the same match as set; gives nullopt when the pair was never set.
std::optional<std::int64_t> SiloToBin::find(std::string_view material, std::int64_t silo) const {
  for (const Entry& e : entries_)
    if (e.material == material && e.silo == silo) return e.bin;
  return std::nullopt;
}

SiloToBin load_silo_to_bin_mapping(const std::filesystem::path& base_ini) {
  return load_silo_to_bin_mapping(OrvConfigParser(base_ini));
}

SiloToBin load_silo_to_bin_mapping(const OrvConfigParser& parser) {
  const std::string_view kSection = digital_outputs().section;
  // The mapping lists its entries in this order.
  static constexpr std::string_view kMaterials[] = {"Aggregate", "Cement", "Water", "Admixture"};
  // Unlike build_signal_maps, a missing section here raises an error instead of giving an empty
  // result.
  if (!parser.has_section(kSection))
    raise<OrvNoSectionError>("{}: no section {}", parser.source(), quote(kSection));
  SiloToBin mapping;
  for (const std::string_view material : kMaterials) {
    // The result is dereferenced without a check, so this relies on every listed material having
    // an abbreviation.
    const std::string_view abbreviation = *material_abbreviation(material);
    for (int silo = 1; silo <= 9; ++silo) {
      // Bins are probed in ascending order and set replaces the bin, so a silo with several outlet
      // keys keeps its highest bin: outlets for bins 2 and 5 of silo 1 leave bin 5.
      for (int bin = 1; bin <= 9; ++bin) {
        const std::optional<std::string> value =
            parser.get_opt(kSection, silo_outlet_key(abbreviation, silo, bin));
        if (!value || names_no_channel(*value)) continue;
        mapping.set(material, silo, bin);
      }
    }
  }
  return mapping;
}

}  // namespace orv
