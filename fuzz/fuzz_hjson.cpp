// The Hjson reader over any bytes. A document that reads must read back the
// same from its Hjson and JSON forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv::fuzz::expect_orv_errors([&] {
    const orv::Value value = orv::parse_hjson(orv::fuzz::as_text(data, size), "<fuzz>");
    const std::string json = orv::to_json(value);
    if (orv::to_json(orv::parse_json(json, "<json>")) != json)
      orv::fuzz::fail("the JSON form does not read back: " + json);
    // Hjson has no infinities or NaN: to_hjson refuses them with an OrvValueError.
    const std::string hjson = orv::to_hjson(value);
    if (orv::to_json(orv::parse_hjson(hjson, "<hjson>")) != json)
      orv::fuzz::fail("the Hjson form does not read back: " + hjson);
  });
  return 0;
}
