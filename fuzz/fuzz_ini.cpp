// The INI reader over any bytes: read as Windows-1250 (as files are) and, when
// the bytes are UTF-8, as text. A document that reads must read back the same
// from the text the parser writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/core/text.hpp"

namespace {

using orv::OrvConfigParser;

void check_reads_back(const OrvConfigParser& parser) {
  const std::string text = parser.to_text();
  const OrvConfigParser again = OrvConfigParser::from_text(text, "<written>");
  if (again.sections() != parser.sections()) orv::fuzz::fail("sections differ after a write");
  if (again.items("DEFAULT") != parser.items("DEFAULT"))
    orv::fuzz::fail("defaults differ after a write");
  for (const std::string& section : parser.sections())
    if (again.items(section) != parser.items(section))
      orv::fuzz::fail("section " + section + " differs after a write");
  if (again.to_text() != text) orv::fuzz::fail("the written text changes on a second write");
}

// Every lookup of every key, as callers make them.
void look_up(const OrvConfigParser& parser) {
  for (const std::string& section : parser.sections()) {
    for (const auto& [key, text] : parser.items(section)) {
      if (parser.get(section, key) != text) orv::fuzz::fail("get differs from items");
      (void)parser.getint_opt(section, key);
      (void)parser.getfloat_opt(section, key);
      (void)parser[section].getint(key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = orv::fuzz::as_text(data, size);
  orv::fuzz::expect_orv_errors([&] {
    const OrvConfigParser parser =
        OrvConfigParser::from_bytes(bytes, orv::Encoding::Windows1250, "<fuzz>");
    look_up(parser);
    check_reads_back(parser);
  });
  if (orv::is_valid_utf8(bytes)) {
    orv::fuzz::expect_orv_errors([&] {
      const OrvConfigParser parser = OrvConfigParser::from_text(bytes, "<fuzz>");
      check_reads_back(parser);
    });
  }
  return 0;
}
