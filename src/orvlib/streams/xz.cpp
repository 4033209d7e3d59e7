// The decompressed bytes of an xz file, as a ByteSource for the record
// readers. liblzma does the work; this file only moves buffers: compressed
// input in large reads, output decoded ahead on a thread of its own.
#include <lzma.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv {

namespace {

// Compressed bytes taken from the source at a time.
constexpr std::size_t kInputChunk = std::size_t{1} << 16;
// Decoded bytes handed from the decoding thread to the reader at a time, and
// how many such blocks may be under way: the memory stays flat whatever the
// file's size.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;
constexpr std::size_t kBlocks = 4;
// The most memory the decoder may take. xz's strongest preset (-9, a 64 MiB
// dictionary) needs 65 MiB to decode; a header that asks for more is broken
// or forged, and would have a few bytes of input allocate up to 4 GiB.
constexpr std::uint64_t kMemoryLimit = std::uint64_t{256} << 20;

// liblzma over a compressed source, decoding into given buffers.
class XzDecoder {
 public:
  explicit XzDecoder(std::unique_ptr<ByteSource> compressed)
      : in_(std::move(compressed)), source_(in_->name()) {}
  ~XzDecoder() { lzma_end(&strm_); }

  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  // Fills `out` as far as the data goes; fewer bytes only at the end (0 after
  // it) or before an error, which the next call throws - and every later one,
  // since the decoder cannot go on.
  std::size_t decode(std::uint8_t* out, std::size_t size) {
    if (!error_.empty()) throw OrvDecodeError(error_, error_offset_);
    if (finished_) return 0;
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
        // all of it is good - and the error comes with the next call.
        if (strm_.avail_out < size) break;
        throw OrvDecodeError(error_, error_offset_);
      }
    }
    return size - strm_.avail_out;
  }

 private:
  void start() {
    started_ = true;
    // Concatenated streams are one file to xz(1) too.
    const lzma_ret ret = lzma_stream_decoder(&strm_, kMemoryLimit, LZMA_CONCATENATED);
    if (ret == LZMA_MEM_ERROR) out_of_memory();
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
        out_of_memory();
      case LZMA_FORMAT_ERROR:
        note_error(offset, "not xz data");
        break;
      case LZMA_MEMLIMIT_ERROR: {
        const std::uint64_t mib = std::uint64_t{1} << 20;
        note_error(offset,
                   fmt::format("the xz data needs {} MiB of memory to decode, more than the "
                               "{} MiB allowed",
                               (lzma_memusage(&strm_) + mib - 1) / mib, kMemoryLimit / mib));
        break;
      }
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

  [[noreturn]] void out_of_memory() const {
    raise<OrvMemoryError>("{}: byte offset {}: out of memory while decoding the xz data", source_,
                          strm_.total_in);
  }

  void note_error(std::uint64_t offset, const std::string& what) {
    error_ = fmt::format("{}: byte offset {}: {}", source_, offset, what);
    error_offset_ = static_cast<std::size_t>(offset);
  }

  std::unique_ptr<ByteSource> in_;
  std::string source_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::unique_ptr<std::uint8_t[]> in_buf_;
  bool started_ = false;
  bool input_done_ = false;
  bool finished_ = false;
  std::string error_;
  std::size_t error_offset_ = 0;
};

// Decoding runs on a thread of its own, a few blocks ahead of the reader, so
// that parsing the records overlaps with liblzma's work instead of adding to
// it. The thread starts at the first read (which opens the file) and is
// stopped and joined when the reader is dropped.
class XzBytes final : public ByteSource {
 public:
  explicit XzBytes(std::unique_ptr<ByteSource> compressed)
      : name_(compressed->name() + " (decompressed)"),
        decoder_(std::move(compressed)),
        free_(kBlocks) {}

  ~XzBytes() override {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  XzBytes(const XzBytes&) = delete;
  XzBytes& operator=(const XzBytes&) = delete;

  std::size_t read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    while (pos_ == current_.size) {
      if (!next_block()) return 0;
    }
    const std::size_t n = std::min(size, current_.size - pos_);
    std::memcpy(buffer, current_.data.get() + pos_, n);
    pos_ += n;
    return n;
  }

  std::string name() const override { return name_; }

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
  };

  // Hands the block read out back to the decoder and takes the next one;
  // false at the end, the decoder's error thrown where it stopped.
  bool next_block() {
    if (!worker_.joinable()) worker_ = std::thread([this] { decode_ahead(); });
    std::unique_lock lock(mutex_);
    if (current_.data) {
      free_.push_back(std::move(current_));
      current_ = Block{};
      pos_ = 0;
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !full_.empty() || ended_; });
    if (full_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    current_ = std::move(full_.front());
    full_.pop_front();
    pos_ = 0;
    return true;
  }

  void decode_ahead() {
    std::exception_ptr error;
    try {
      for (;;) {
        Block block;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [this] { return !free_.empty() || stopping_; });
          if (stopping_) return;
          block = std::move(free_.front());
          free_.pop_front();
        }
        if (!block.data) block.data = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
        block.size = decoder_.decode(block.data.get(), kBlockSize);
        if (block.size == 0) break;
        std::lock_guard lock(mutex_);
        full_.push_back(std::move(block));
        changed_.notify_all();
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    error_ = error;
    ended_ = true;
    changed_.notify_all();
  }

  std::string name_;
  XzDecoder decoder_;  // the worker's alone once it has started
  std::thread worker_;
  Block current_;  // the reader's alone
  std::size_t pos_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> free_;  // allocated when first used
  std::deque<Block> full_;
  bool stopping_ = false;
  bool ended_ = false;
  std::exception_ptr error_;
};

}  // namespace

std::unique_ptr<ByteSource> xz_bytes(std::unique_ptr<ByteSource> compressed) {
  return std::make_unique<XzBytes>(std::move(compressed));
}

}  // namespace orv
