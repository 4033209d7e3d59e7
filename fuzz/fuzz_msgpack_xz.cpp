// The MessagePack reader over xz. The first byte chooses what the decoder is
// given:
//   0  the rest of the input, as it is (the decoder's own checks)
//   1  the rest compressed here (the reader behind the decoding thread)
//   2  the same, cut short by the second byte's count of bytes
//   3  the same, the byte at the second byte's position (from the end) flipped
// With bit 2 of the first byte set, a stream made here also gets the second
// byte (below 64) as its dictionary size, the block header's checksum made
// good again. Random bytes seldom pass the stream's checksums, hence the
// modes that make a valid stream first.
#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "memory_bytes.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/utils/streams.hpp"

namespace {

std::string compress(std::string_view bytes) {
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  std::size_t out_pos = 0;
  const lzma_ret ret = lzma_easy_buffer_encode(
      0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()),
      bytes.size(), reinterpret_cast<std::uint8_t*>(out.data()), &out_pos, out.size());
  if (ret != LZMA_OK) orv::fuzz::fail("lzma_easy_buffer_encode failed");
  out.resize(out_pos);
  return out;
}

// Sets the dictionary size byte of the stream's one block header, whose
// checksum is then made good again.
void set_dictionary(std::string& xz, std::uint8_t dictionary) {
  constexpr std::size_t kBlock = 12;  // the block header follows the stream header
  if (xz.size() < kBlock + 1) return;
  const std::size_t size = (static_cast<std::uint8_t>(xz[kBlock]) + 1u) * 4u;
  if (xz.size() < kBlock + size) return;
  const auto flags = static_cast<std::uint8_t>(xz[kBlock + 1]);
  std::size_t at = kBlock + 2;
  const auto skip_number = [&] {
    while (at < kBlock + size && (static_cast<std::uint8_t>(xz[at++]) & 0x80) != 0) {
    }
  };
  if ((flags & 0x40) != 0) skip_number();  // compressed size
  if ((flags & 0x80) != 0) skip_number();  // uncompressed size
  // The filter: LZMA2 (0x21), one byte of properties, the dictionary size.
  if (at + 3 > kBlock + size - 4 || xz[at] != 0x21 || xz[at + 1] != 0x01) return;
  xz[at + 2] = static_cast<char>(dictionary);
  const std::uint32_t crc =
      lzma_crc32(reinterpret_cast<const std::uint8_t*>(xz.data() + kBlock), size - 4, 0);
  for (std::size_t i = 0; i < 4; ++i)
    xz[kBlock + size - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0] & 3u;
  const std::size_t n = data[1];
  std::string xz;
  if (mode == 0) {
    xz.assign(orv::fuzz::as_text(data + 1, size - 1));
  } else {
    xz = compress(orv::fuzz::as_text(data + 2, size - 2));
    if ((data[0] & 4u) != 0) set_dictionary(xz, data[1] & 63u);
    if (mode == 2) xz.resize(xz.size() - std::min(n, xz.size()));
    if (mode == 3 && n < xz.size()) xz[xz.size() - 1 - n] ^= static_cast<char>(data[0] | 1u);
  }
  orv::fuzz::expect_orv_errors([&] {
    orv::RecordStream stream = orv::read_msgpacks_raw(orv::xz_bytes(
        std::make_unique<orv::fuzz::MemoryBytes>(xz, orv::fuzz::piece_size(data[0]))));
    for (const orv::Value& item : stream) (void)orv::to_json(item);
  });
  return 0;
}
