#pragma once
// Writing xz: the compressing side of the recorder's .xz files, which
// xz_bytes (streams.hpp) and the xz tools read back.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orv {

/// An xz stream made as it goes: bytes in, compressed bytes appended to a
/// string. A flush ends the compressed data so far at a point from which a
/// reader decodes everything written before it, even when the stream stops
/// there (a file cut off by a power loss); finish writes the stream's index
/// and footer, after which nothing more is taken.
class XzEncoder {
 public:
  /// Preset 0-9 as xz's -0 ... -9 (3: a 4 MiB dictionary, quick enough to
  /// compress a large table's snapshot per second). OrvValueError when
  /// liblzma cannot start (an unknown preset, no memory).
  explicit XzEncoder(std::uint32_t preset = 3);
  ~XzEncoder();
  XzEncoder(const XzEncoder&) = delete;
  XzEncoder& operator=(const XzEncoder&) = delete;

  /// Compresses `bytes`, appending what liblzma gives out to `out` (often
  /// nothing until enough has come).
  void write(std::string_view bytes, std::string& out);
  /// Everything written so far, decodable from `out` now.
  void flush(std::string& out);
  /// Ends the stream. OrvValueError for a write, flush or second finish after it.
  void finish(std::string& out);
  bool finished() const noexcept { return finished_; }

 private:
  struct State;
  void run(int action, std::string_view bytes, std::string& out);

  std::unique_ptr<State> state_;
  bool finished_ = false;
};

}  // namespace orv
