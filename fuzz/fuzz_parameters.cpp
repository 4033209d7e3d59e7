// The parameters file reader over a file of the input's bytes.
#include <cstddef>
#include <cstdint>

#include "orvlib/comm/parameters.hpp"
#include "silo_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orv::fuzz::read_silo_file(
      data, size, "parameters.ini",
      [](const auto& file, const auto* map) { return orv::parameters_from_ini_f(file, map); });
}
