// The MessagePack reader over the input after its first byte, which chooses
// the size of the pieces the bytes arrive in.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.hpp"
#include "memory_bytes.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/utils/streams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  orv::fuzz::expect_orv_errors([&] {
    orv::RecordStream stream = orv::read_msgpacks_raw(std::make_unique<orv::fuzz::MemoryBytes>(
        orv::fuzz::as_text(data + 1, size - 1), orv::fuzz::piece_size(data[0])));
    // Texts are checked UTF-8, so every object has a JSON form.
    for (const orv::Value& item : stream) (void)orv::to_json(item);
  });
  return 0;
}
