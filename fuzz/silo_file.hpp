#pragma once
// The exchange files that name silos (parameters, placements), read from a
// file of the input's bytes twice: without a silo mapping and with one that
// places a few silos of each material.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv::fuzz {

inline const SiloToBin& silo_mapping() {
  static const SiloToBin map = [] {
    SiloToBin m;
    for (std::string_view material : {"Aggregate", "Cement", "Water", "Admixture"})
      for (std::int64_t silo = 1; silo <= 3; ++silo) m.set(material, silo, silo == 3 ? 2 : 1);
    return m;
  }();
  return map;
}

/// `read(file, mapping)` over the input as the file `name`, with and
/// without the mapping; only the library's own errors may leave it.
template <class Read>
int read_silo_file(const std::uint8_t* data, std::size_t size, std::string_view name, Read read) {
  const std::string_view bytes = as_text(data, size);
  const auto file = ScratchDir::put(std::string(name), &bytes);
  expect_orv_errors([&] { (void)read(file, static_cast<const SiloToBin*>(nullptr)); });
  expect_orv_errors([&] { (void)read(file, &silo_mapping()); });
  return 0;
}

}  // namespace orv::fuzz
