// The decompressed bytes of an xz file, as a ByteSource for the record
// readers. liblzma does the work; this file only moves buffers: compressed
// input in large reads, output decoded straight into the caller's buffer.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv {

namespace {

// Compressed bytes taken from the source at a time.
constexpr std::size_t kInputChunk = std::size_t{1} << 16;
// Requests at least this large are decoded in place; smaller ones go through
// an own buffer, so that a caller reading a few bytes at a time does not pay
// liblzma's per-call cost for each of them.
constexpr std::size_t kDirectMin = std::size_t{16} << 10;
constexpr std::size_t kOutputChunk = std::size_t{256} << 10;

class XzBytes final : public ByteSource {
 public:
  explicit XzBytes(std::unique_ptr<ByteSource> compressed)
      : in_(std::move(compressed)), name_(in_->name() + " (decompressed)"), source_(in_->name()) {}

  ~XzBytes() override { lzma_end(&strm_); }

  XzBytes(const XzBytes&) = delete;
  XzBytes& operator=(const XzBytes&) = delete;

  std::size_t read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    if (out_pos_ < out_end_) return copy_out(buffer, size);
    if (!error_.empty()) throw OrvDecodeError(error_, error_offset_);
    if (finished_) return 0;
    if (size >= kDirectMin) return decode(reinterpret_cast<std::uint8_t*>(buffer), size);
    if (!out_) out_ = std::make_unique_for_overwrite<std::uint8_t[]>(kOutputChunk);
    out_pos_ = 0;
    out_end_ = decode(out_.get(), kOutputChunk);
    return copy_out(buffer, size);
  }

  std::string name() const override { return name_; }

 private:
  std::size_t copy_out(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, out_end_ - out_pos_);
    std::memcpy(buffer, out_.get() + out_pos_, n);
    out_pos_ += n;
    return n;
  }

  // Fills `out` as far as the data goes; fewer bytes only at the end.
  std::size_t decode(std::uint8_t* out, std::size_t size) {
    if (!started_) start();
    strm_.next_out = out;
    strm_.avail_out = size;
    while (strm_.avail_out > 0) {
      if (strm_.avail_in == 0 && !input_done_) refill();
      const lzma_ret ret = lzma_code(&strm_, input_done_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        finish();
        break;
      }
      if (ret != LZMA_OK) {
        note_error(ret);
        // What was decoded before the fault goes out first - of a cut file,
        // all of it is good - and the error comes with the next read.
        if (strm_.avail_out < size) break;
        throw OrvDecodeError(error_, error_offset_);
      }
    }
    return size - strm_.avail_out;
  }

  void start() {
    started_ = true;
    // Concatenated streams are one file to xz(1) too; the memory limit is
    // off because the files are the plant's own.
    const lzma_ret ret = lzma_stream_decoder(&strm_, UINT64_MAX, LZMA_CONCATENATED);
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK) {
      note_error(0, fmt::format("the xz decoder cannot start (error {})", static_cast<int>(ret)));
      throw OrvDecodeError(error_, error_offset_);
    }
    in_buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInputChunk);
  }

  void refill() {
    const std::size_t n = in_->read(reinterpret_cast<char*>(in_buf_.get()), kInputChunk);
    if (n == 0) {
      input_done_ = true;
      return;
    }
    // Too short for the decoder to see the header, a file that is no xz
    // data would otherwise read as a cut one.
    if (strm_.total_in == 0) {
      static constexpr std::uint8_t kMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
      for (std::size_t i = 0; i < std::min(n, sizeof kMagic); ++i)
        if (in_buf_[i] != kMagic[i]) {
          note_error(0, "not xz data");
          throw OrvDecodeError(error_, error_offset_);
        }
    }
    strm_.next_in = in_buf_.get();
    strm_.avail_in = n;
  }

  // The end of the data: the decoder's memory and the file go at once, not
  // when the reader is dropped.
  void finish() {
    finished_ = true;
    lzma_end(&strm_);
    in_.reset();
    in_buf_.reset();
  }

  void note_error(lzma_ret ret) {
    const std::uint64_t offset = strm_.total_in;
    switch (ret) {
      case LZMA_MEM_ERROR:
        throw std::bad_alloc();
      case LZMA_FORMAT_ERROR:
        note_error(offset, "not xz data");
        break;
      case LZMA_OPTIONS_ERROR:
        note_error(offset, "xz options that this decoder does not support");
        break;
      case LZMA_DATA_ERROR:
        note_error(offset, "corrupt xz data");
        break;
      // No progress is possible: with all input given, the data ended early.
      case LZMA_BUF_ERROR:
        note_error(offset, "the xz data ends early (truncated file)");
        break;
      default:
        note_error(offset, fmt::format("xz decoding failed (error {})", static_cast<int>(ret)));
    }
  }

  // The decoder cannot go on after an error, so every later read repeats it.
  void note_error(std::uint64_t offset, const std::string& what) {
    error_ = fmt::format("{}: byte offset {}: {}", source_, offset, what);
    error_offset_ = static_cast<std::size_t>(offset);
  }

  std::unique_ptr<ByteSource> in_;
  std::string name_;
  std::string source_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::unique_ptr<std::uint8_t[]> in_buf_;
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t out_pos_ = 0;
  std::size_t out_end_ = 0;
  bool started_ = false;
  bool input_done_ = false;
  bool finished_ = false;
  std::string error_;
  std::size_t error_offset_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> xz_bytes(std::unique_ptr<ByteSource> compressed) {
  return std::make_unique<XzBytes>(std::move(compressed));
}

}  // namespace orv
