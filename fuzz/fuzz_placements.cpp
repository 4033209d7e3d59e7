// The placements file reader over a file of the input's bytes, without a
// silo mapping and with one that places a few silos of each material.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "orvlib/comm/placements.hpp"
#include "orvlib/utils/signals.hpp"

namespace {

const orv::SiloToBin& mapping() {
  static const orv::SiloToBin map = [] {
    orv::SiloToBin m;
    for (std::string_view material : {"Aggregate", "Cement", "Water", "Admixture"})
      for (std::int64_t silo = 1; silo <= 3; ++silo) m.set(material, silo, silo == 3 ? 2 : 1);
    return m;
  }();
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = orv::fuzz::as_text(data, size);
  const auto file = orv::fuzz::ScratchDir::put("placemnt.ini", &bytes);
  orv::fuzz::expect_orv_errors([&] { (void)orv::placements_from_ini_f(file); });
  orv::fuzz::expect_orv_errors([&] { (void)orv::placements_from_ini_f(file, &mapping()); });
  return 0;
}
