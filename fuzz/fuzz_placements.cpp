// The placements file reader over a file of the input's bytes.
#include <cstddef>
#include <cstdint>

#include "orvlib/comm/placements.hpp"
#include "silo_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orv::fuzz::read_silo_file(
      data, size, "placemnt.ini",
      [](const auto& file, const auto* map) { return orv::placements_from_ini_f(file, map); });
}
