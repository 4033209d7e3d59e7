#pragma once
// The bridge between the control system's I/O register variables
// (IORSH_DI_017, IORSH_AI_05) and the symbolic signal names of base.ini, and
// the silo-to-bin mapping that base.ini's silo outputs imply.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/ordered_map.hpp"

namespace orv {

/// Symbolic signal name -> register variable name, and the reverse; both in
/// the order of the base.ini entries (digital inputs, digital outputs, analog
/// inputs, analog outputs).
struct SignalMaps {
  OrderedMap<std::string> base_to_ior;
  OrderedMap<std::string> ior_to_base;
};

/// Reads base.ini (Windows-1250) and maps every signal entry that names a
/// channel ("255" and "x" name none) both ways. An analog input also gets its
/// value twin: "<name>_val" <-> "<register>_VAL". A value that is not an
/// integer fails the whole call (OrvConversionError naming section and key).
/// A missing file gives empty maps.
SignalMaps build_signal_maps(const std::filesystem::path& base_ini);
/// The same over a base.ini already read.
SignalMaps build_signal_maps(const OrvConfigParser& base_ini);

/// The channel number of a signal key's value (white space around it
/// allowed); OrvConversionError naming the file, section, key and value when
/// it is no integer. Values that name no channel are the caller's to skip.
std::int64_t signal_channel(const OrvConfigParser& base_ini, std::string_view section,
                            std::string_view key, const std::string& value);

/// (material word, silo number) -> bin number, in the order entries were first
/// set. Material words: "Aggregate", "Cement", "Water", "Admixture".
class SiloToBin {
 public:
  struct Entry {
    std::string material;
    std::int64_t silo;
    std::int64_t bin;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  /// Sets the bin of a silo, keeping the silo's place when already present.
  void set(std::string_view material, std::int64_t silo, std::int64_t bin);
  std::optional<std::int64_t> find(std::string_view material, std::int64_t silo) const;
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  friend bool operator==(const SiloToBin&, const SiloToBin&) = default;

 private:
  std::vector<Entry> entries_;
};

/// Reads base.ini and finds, for every silo 1-9 of every material, the bin its
/// "O_<ABB><silo>intoBin<bin>" output in "BinaryOutput_Signals" connects to
/// (values "x" and "255" are not connected; with several, the highest bin
/// wins). A file without that section (a missing file included) is an
/// OrvNoSectionError naming it.
SiloToBin load_silo_to_bin_mapping(const std::filesystem::path& base_ini);
/// The same over a base.ini already read (errors name its source).
SiloToBin load_silo_to_bin_mapping(const OrvConfigParser& base_ini);

}  // namespace orv
