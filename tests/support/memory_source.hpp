#pragma once
// Test helpers for the record readers: bytes from memory handed out in pieces
// (so that every boundary can fall on the edge of a read), and a stream
// drained up to its end or its failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvlib/utils/streams.hpp"

namespace orv::test {

/// What a ByteSource went through: opened at its first read, closed when
/// destroyed. Atomic: an xz source reads on a thread of its own.
struct SourceLog {
  std::atomic<bool> opened = false;
  std::atomic<bool> closed = false;
};

inline constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

/// Bytes from memory, at most `piece` bytes per read.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t piece, std::shared_ptr<SourceLog> log = nullptr,
               std::string name = "mem")
      : bytes_(std::move(bytes)), piece_(piece), log_(std::move(log)), name_(std::move(name)) {}
  ~MemorySource() override {
    if (log_) log_->closed = true;
  }
  std::size_t read(char* buffer, std::size_t size) override {
    if (log_) log_->opened = true;
    const std::size_t n = std::min({size, piece_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::string name() const override { return name_; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::shared_ptr<SourceLog> log_;
  std::string name_;
};

/// `head`, then `fill` bytes without end (a link to /dev/zero, a line that
/// never ends), at most `piece` bytes per read; `handed` counts the bytes
/// given. Past `cap` bytes it throws, so that a reader that does not stop
/// fails the test instead of taking all memory.
class EndlessSource : public ByteSource {
 public:
  EndlessSource(std::string head, char fill, std::shared_ptr<std::atomic<std::size_t>> handed,
                std::string name, std::size_t piece = kWhole,
                std::size_t cap = std::size_t{256} << 20)
      : head_(std::move(head)),
        fill_(fill),
        handed_(std::move(handed)),
        name_(std::move(name)),
        piece_(piece),
        cap_(cap) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t at = *handed_;
    if (at >= cap_) throw std::runtime_error("read on past " + std::to_string(cap_) + " bytes");
    const std::size_t n = std::min(size, piece_);
    const std::size_t from_head = at < head_.size() ? std::min(n, head_.size() - at) : 0;
    std::memcpy(buffer, head_.data() + std::min(at, head_.size()), from_head);
    std::memset(buffer + from_head, fill_, n - from_head);
    *handed_ += n;
    return n;
  }
  std::string name() const override { return name_; }

 private:
  std::string head_;
  char fill_;
  std::shared_ptr<std::atomic<std::size_t>> handed_;
  std::string name_;
  std::size_t piece_;
  std::size_t cap_;
};

/// `head`, then std::bad_alloc at the next read, as a decompressor that runs
/// out of memory throws it.
class OutOfMemorySource : public ByteSource {
 public:
  OutOfMemorySource(std::string head, std::string name)
      : head_(std::move(head)), name_(std::move(name)) {}
  std::size_t read(char* buffer, std::size_t size) override {
    if (pos_ == head_.size()) throw std::bad_alloc();
    const std::size_t n = std::min(size, head_.size() - pos_);
    std::memcpy(buffer, head_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::string name() const override { return name_; }

 private:
  std::string head_;
  std::size_t pos_ = 0;
  std::string name_;
};

/// The items up to the end or the failure, and the failure.
struct Outcome {
  std::vector<Value> items;
  std::exception_ptr error;
};

/// Pulls every item; a failure ends the stream for good.
inline Outcome drain(RecordStream stream) {
  Outcome out;
  try {
    while (std::optional<Value> item = stream.next()) out.items.push_back(std::move(*item));
  } catch (...) {
    out.error = std::current_exception();
    EXPECT_TRUE(stream.done());
    EXPECT_EQ(stream.next(), std::nullopt) << "read on after the failure";
  }
  return out;
}

}  // namespace orv::test
