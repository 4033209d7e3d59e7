// The batch document readers over an INI file's bytes (Windows-1250): each of
// the five kinds reads its section, and a document that reads is written back
// into a fresh document and read again.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_support.hpp"
#include "orvlib/comm/batch.hpp"
#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<orv::OrvConfigParser> ini;
  orv::fuzz::expect_orv_errors([&] {
    ini = orv::OrvConfigParser::from_bytes(orv::fuzz::as_text(data, size),
                                           orv::Encoding::Windows1250, "<fuzz>");
  });
  if (!ini) return 0;
  for (const orv::BatchDocumentKind& kind : orv::batch_document_kinds()) {
    orv::fuzz::expect_orv_errors([&] {
      const std::optional<orv::Record> doc = kind.from_ini(*ini, kind.section);
      if (!doc) return;
      orv::OrvConfigParser written;
      orv::comm::generic_to_ini(*doc, written, kind.section);
      (void)kind.from_ini(written, kind.section);
    });
  }
  return 0;
}
