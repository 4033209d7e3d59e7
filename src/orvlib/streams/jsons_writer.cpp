/*
 * Creates a new file that must not already exist, appends JSON lines to it (xz-compressed when the
 * name ends in ".xz"), and syncs after every append. When a write or sync fails, `failed_` is set,
 * the file is cut back to where that append began, and later appends are refused. `finish` writes
 * the xz trailer, syncs and closes; the destructor calls it and swallows its errors.
 */
#include "orvlib/utils/jsons_writer.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/utils/streams.hpp"

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace orv {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int create_new(const fs::path& fn) {
  int fd = -1;
  // `_SH_DENYWR` keeps other openers from writing while the file is open. The error code is copied
  // into errno so the constructor's EEXIST test works on both platforms.
  const errno_t err = _wsopen_s(&fd, fn.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                _SH_DENYWR, _S_IREAD | _S_IWRITE);
  if (err != 0) errno = err;
  return err == 0 ? fd : -1;
}
int sync_file(int fd) { return _commit(fd); }
int truncate_to(int fd, std::uint64_t size) {
  return _chsize_s(fd, static_cast<long long>(size)) == 0 ? 0 : -1;
}
int close_fd(int fd) { return _close(fd); }
#else
int create_new(const fs::path& fn) {
  // O_EXCL: an existing name, a dangling link included, is never replaced.
  return ::open(fn.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int sync_file(int fd) { return ::fdatasync(fd); }
int truncate_to(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
int close_fd(int fd) { return ::close(fd); }
#endif

}  // namespace

JsonsWriter::JsonsWriter(const fs::path& fn) : path_(fn) {
  // Compression is chosen by the extension alone, before the file is created.
  if (fn.extension() == ".xz") xz_ = std::make_unique<XzEncoder>();
  fd_ = create_new(fn);
  if (fd_ < 0) {
    if (errno == EEXIST)
      raise<OrvFileError>("{}: the file exists; a recording never replaces a file", fn.string());
    raise<OrvFileError>("{}: cannot create: {}", fn.string(), std::strerror(errno));
  }
}

JsonsWriter::~JsonsWriter() {
  if (fd_ < 0) return;
  try {
    finish();
  } catch (...) {
    // A destructor cannot report it; what was synced stays readable.
  }
  close_file();
}

void JsonsWriter::append(const Record& record) {
  std::string line;
  append_jsons_line(line, Value(record));
  append_lines(line);
}

void JsonsWriter::append_lines(std::string_view lines) {
  if (fd_ < 0) raise<OrvFileError>("{}: the recording is finished", path_.string());
  if (failed_) raise<OrvFileError>("{}: an earlier write failed", path_.string());
  const std::uint64_t before = bytes_;
  try {
    if (xz_) {
      buffer_.clear();
      xz_->write(lines, buffer_);
      // The encoder is flushed on each call, so its output for these lines is written before the
      // sync.
      xz_->flush(buffer_);
      write_out(buffer_);
    } else {
      write_out(lines);
    }
    sync();
  } catch (const OrvFileError&) {
    // A full disk must not leave part of a line behind the last whole
    // record: the file goes back to where this record began.
    if (truncate_to(fd_, before) == 0) bytes_ = before;
    throw;
  }
  // Counted only after a successful sync: appending "a\nb\n" adds 2.
  records_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
}

void JsonsWriter::finish() {
  if (fd_ < 0) return;
  // The trailer is skipped after a failure, and skipped when the encoder is already finished so it
  // is never written twice.
  if (xz_ && !failed_ && !xz_->finished()) {
    buffer_.clear();
    xz_->finish(buffer_);
    write_out(buffer_);
    sync();
  }
  const int fd = fd_;
  // `fd_` is cleared before closing, so a throw still leaves the writer finished and the
  // destructor will not close the descriptor again.
  fd_ = -1;
  if (close_fd(fd) != 0 && !failed_)
    raise<OrvFileError>("{}: closing failed: {}", path_.string(), std::strerror(errno));
}

void JsonsWriter::write_out(std::string_view bytes) {
  std::size_t done = 0;
  const int err = write_to_descriptor(fd_, bytes, done);
  // Partial writes count too, since `done` is added before the error is checked.
  bytes_ += done;
  if (err != 0) {
    failed_ = true;
    raise<OrvFileError>("{}: write failed after {} records: {}", path_.string(), records_,
                        std::strerror(err));
  }
}

void JsonsWriter::sync() {
  if (sync_file(fd_) != 0) {
    failed_ = true;
    raise<OrvFileError>("{}: flushing to the disk failed after {} records: {}", path_.string(),
                        records_, std::strerror(errno));
  }
}

void JsonsWriter::close_file() noexcept {
  if (fd_ >= 0) close_fd(fd_);
  fd_ = -1;
}

}  // namespace orv
