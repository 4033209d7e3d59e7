// The JSON-lines reader over the input after its first byte, which chooses
// the size of the pieces the bytes arrive in. Every item is a record or a
// marker, and a record's JSON line reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "memory_bytes.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/utils/streams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = orv::fuzz::as_text(data + 1, size - 1);
  std::string lines;
  std::size_t records = 0;
  orv::fuzz::expect_orv_errors([&] {
    orv::RecordStream stream = orv::read_jsons_raw(
        std::make_unique<orv::fuzz::MemoryBytes>(bytes, orv::fuzz::piece_size(data[0])));
    for (const orv::Value& item : stream) {
      if (item.is_none()) continue;
      if (!item.is_record()) orv::fuzz::fail("an item is neither a record nor a marker");
      orv::append_jsons_line(lines, item);
      ++records;
    }
  });
  // What was delivered before any failure reads back, record for record.
  std::istringstream in(lines);
  std::string again;
  std::size_t count = 0;
  for (const orv::Value& item : orv::read_jsons_raw(in)) {
    orv::append_jsons_line(again, item);
    ++count;
  }
  if (count != records || again != lines) orv::fuzz::fail("written records do not read back");
  return 0;
}
