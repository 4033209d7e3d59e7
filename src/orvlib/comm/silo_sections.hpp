#pragma once
// Section names shared by the parameters and the placements file: the legacy
// silo section "<material>_Bin<bin>_Silo<silo>", the material word that begins
// a name, and what a writer may use as a section name. Private to orv::comm.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv::detail {

// None and an empty mapping mean the same: no mapping.
inline bool has_mapping(const SiloToBin* silo_to_bin) {
  return silo_to_bin != nullptr && !silo_to_bin->empty();
}

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "_Bin" and, somewhere after it, "_Silo".
inline bool is_legacy_silo_section(std::string_view name) {
  const std::size_t bin = name.find("_Bin");
  return bin != std::string_view::npos && name.find("_Silo", bin + 4) != std::string_view::npos;
}

struct LegacySilo {
  std::string material;
  std::int64_t bin;
  std::int64_t silo;
};

// Splits a legacy silo section name (is_legacy_silo_section holds) into its
// material word, bin and silo number. `fn` names the file in the error.
inline LegacySilo parse_legacy_silo_section(std::string_view section,
                                            const std::filesystem::path& fn) {
  const std::vector<std::string_view> parts = split(section, '_');
  if (parts.size() != 3)
    raise<OrvValueError>("{}: section {}: a silo section is <material>_Bin<bin>_Silo<silo>",
                         fn.string(), quote(section));
  // "_Bin" and "_Silo" begin the second and third part, so both are long enough.
  const auto bin = parse_int(parts[1].substr(3));
  const auto silo = parse_int(parts[2].size() >= 4 ? parts[2].substr(4) : std::string_view());
  if (!bin || !silo)
    raise<OrvConversionError>("{}: section {}: bin or silo number is not an integer", fn.string(),
                              quote(section));
  return {std::string(parts[0]), *bin, *silo};
}

// The words that may begin an element key or section name, in the order they
// are tried.
inline constexpr std::array<std::string_view, 7> kMaterialWords{
    "Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer", "Water"};

inline std::optional<std::string> leading_material_word(std::string_view name) {
  for (std::string_view word : kMaterialWords)
    if (name.starts_with(word)) return std::string(word);
  return std::nullopt;
}

}  // namespace orv::detail
