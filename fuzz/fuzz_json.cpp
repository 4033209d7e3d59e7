// The JSON reader over any bytes. A document that reads must read back the
// same from the text the writer makes of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv::fuzz::expect_orv_errors([&] {
    const orv::Value value = orv::parse_json(orv::fuzz::as_text(data, size), "<fuzz>");
    const std::string json = orv::to_json(value);
    if (orv::to_json(orv::parse_json(json, "<json>")) != json)
      orv::fuzz::fail("the written JSON does not read back: " + json);
  });
  return 0;
}
