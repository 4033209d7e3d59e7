#pragma once
// A new recorder file written record by record: JSON lines, plain (.jsons) or
// compressed as it goes (.jsons.xz). Each record reaches the disk before
// append returns (the file flushed and synced), so a file cut off by a power
// loss reads up to its last whole record; finish (or destruction) completes
// the xz stream.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvlib/core/value.hpp"
#include "orvlib/utils/xz_writer.hpp"

namespace orv {

class JsonsWriter {
 public:
  /// Creates the file, compressed when its name ends in ".xz". An existing
  /// file (or link, or folder) of that name is refused with an OrvFileError
  /// naming it, and left as it is: a recording never replaces a file.
  explicit JsonsWriter(const std::filesystem::path& fn);
  /// Finishes the file when finish was not called (errors are dropped then).
  ~JsonsWriter();
  JsonsWriter(const JsonsWriter&) = delete;
  JsonsWriter& operator=(const JsonsWriter&) = delete;

  /// Writes the record as one JSON line (append_jsons_line) and syncs it.
  void append(const Record& record);
  /// Writes lines made by the caller (whole JSON lines, ending in a line
  /// end) and syncs them.
  void append_lines(std::string_view lines);
  /// Completes the file (the xz stream's index and footer) and closes it.
  /// OrvFileError naming the file when a write fails; nothing can be written
  /// after it.
  void finish();

  const std::filesystem::path& path() const noexcept { return path_; }
  /// Records (lines) written.
  std::uint64_t records() const noexcept { return records_; }
  /// Bytes in the file so far.
  std::uint64_t bytes() const noexcept { return bytes_; }
  bool compressed() const noexcept { return xz_ != nullptr; }

 private:
  void write_out(std::string_view bytes);
  void sync();
  void close_file() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
  std::unique_ptr<XzEncoder> xz_;  // none for a plain file
  std::string buffer_;             // compressed bytes on their way out
  std::uint64_t records_ = 0;
  std::uint64_t bytes_ = 0;
  bool failed_ = false;
};

}  // namespace orv
