#pragma once
// A byte source over the fuzz input, for the record stream readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "orvlib/utils/streams.hpp"

namespace orv::fuzz {

/// The bytes of the input in pieces of at most `piece` bytes (0: as asked),
/// so that the readers meet records split across reads.
class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::size_t read(char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - pos_);
    if (piece_ != 0) n = std::min(n, piece_);
    if (n != 0) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::string name() const override { return "<fuzz>"; }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

/// The piece size that the first byte of an input chooses: 0 (whole reads)
/// for half of the values, else 1 to 127 bytes.
inline std::size_t piece_size(std::uint8_t first) { return first < 128 ? 0 : first - 127u; }

}  // namespace orv::fuzz
