// Uses the installed library the way another program would: an INI text, a
// JSON-lines stream (simdjson, linked through orv::utils and orv::streams), a Prague time stamp
// (date-tz through orv::comm) and an error of the library's own type.
#include <cstdint>
#include <iostream>
#include <sstream>

#include "orvlib/comm/batch.hpp"
#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/utils/streams.hpp"

int main() {
  try {
    const auto ini = orv::OrvConfigParser::from_text(
        "[DEFAULT]\nUnit=kg\n[Mixer1]\nName=Mixer one\nVolume=2.5\n");
    std::cout << "name=" << ini.get("Mixer1", "Name") << "\n"
              << "unit=" << ini.get("Mixer1", "Unit") << "\n"
              << "volume=" << ini.getfloat("Mixer1", "Volume") << "\n";

    std::istringstream lines("{\"t\": 1, \"v\": 1.50}\n{\"t\": 2}\n");
    for (const orv::Value& record : orv::read_jsons_raw(lines))
      std::cout << "record=" << orv::to_json(record) << "\n";

    std::cout << "t=" << static_cast<std::int64_t>(orv::prague_timestamp("13.05.2020", "8:05"))
              << "\n";

    try {
      orv::OrvConfigParser::from_text("[s]\n[s]\n", "twice.ini");
      std::cout << "duplicate section accepted\n";
    } catch (const orv::OrvDuplicateSectionError& e) {
      std::cout << "error=" << e.what() << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "orvlib_consumer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
