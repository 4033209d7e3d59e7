// Reading and writing whole files on Windows.
#ifdef _WIN32

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fileio_common.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"

namespace orv {

namespace {

using namespace fileio;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// False with GetLastError() set, or ERROR_FILE_TOO_LARGE past the limit.
bool read_all(HANDLE h, std::string& out, std::uintmax_t limit) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return false;
  if (static_cast<std::uintmax_t>(size.QuadPart) > limit) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(size.QuadPart));
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return false;
  char buf[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return false;
    if (got == 0) return true;
    if (out.size() + got > limit) {
      SetLastError(ERROR_FILE_TOO_LARGE);
      return false;
    }
    out.append(buf, got);
  }
}

// The file's lock: one byte far beyond any end a plant file reaches, so that
// the lock (which Windows enforces on the bytes it covers) keeps other
// programs from nothing they read or write.
bool lock_file(const Names& names, HANDLE h, bool exclusive) {
  LockWait wait(names);
  for (;;) {
    OVERLAPPED at{};
    at.Offset = 0xfffffffeu;
    at.OffsetHigh = 0x7fffffffu;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h, flags, 0, 1, 0, &at)) return true;
    const DWORD err = GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) return false;  // no locks here
    wait.pause();
  }
}

struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

bool file_id(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// Whether the name still leads to the open file.
bool names_file(const fs::path& path, HANDLE h) {
  Handle now(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  FileId a, b;
  return now && file_id(now.get(), a) && file_id(h, b) && a == b;
}

// Rewrites a file that cannot be replaced by a rename because another program
// has it open: from the start, cut to the new length, flushed; the old bytes
// are put back if a write fails. False when the file cannot be opened for
// writing beside that program (it denies writers, or the file is read-only),
// so that the caller reports the rename's failure.
bool rewrite_held_file(const Names& names, std::string_view bytes) {
  Handle h(CreateFileW(names.target.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  std::string old;
  if (!read_all(h.get(), old, static_cast<std::uintmax_t>(-1)))
    fail(names, "cannot read the file to rewrite it in place", static_cast<int>(GetLastError()));
  auto rewrite = [&](std::string_view content) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(h.get(), zero, nullptr, FILE_BEGIN) && write_all(h.get(), content) &&
           SetEndOfFile(h.get()) && FlushFileBuffers(h.get());
  };
  if (!rewrite(bytes)) {
    const DWORD err = GetLastError();
    const bool restored = rewrite(old);
    fail(names,
         restored ? "rewriting in place failed (the old content is back)"
                  : "rewriting in place failed, and so did writing the old content back",
         static_cast<int>(err));
  }
  return true;
}

std::wstring temp_prefix(const fs::path& target) {
  const std::string stem = helper_stem(target.filename().string()) + std::string(kTempMark);
  return (target.parent_path() / fs::path(stem)).wstring();
}

// Removes the temporaries of this file that a killed writer left beside it.
// A live writer holds its temporary open without sharing, so it cannot be
// deleted; one that was just closed for the rename is spared by its age.
void remove_stale_temporaries(const fs::path& target) {
  constexpr ULONGLONG kSpared = 60ull * 10'000'000;  // a minute, in 100 ns
  const std::wstring pattern = temp_prefix(target) + L"*";
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_ft{};
  GetSystemTimeAsFileTime(&now_ft);
  auto ticks = [](const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  const std::string prefix = fs::path(temp_prefix(target)).filename().string();
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = fs::path(found.cFileName).string();
    if (!name.starts_with(prefix) ||
        !is_unique_suffix(std::string_view(name).substr(prefix.size())))
      continue;
    const ULONGLONG written = ticks(found.ftLastWriteTime), now = ticks(now_ft);
    if (written > now || now - written < kSpared) continue;
    DeleteFileW((target.parent_path() / found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Writes the bytes to a new temporary and moves it to the target: over the
// old file when `replace`, only while the name is free otherwise. False when
// another writer created the file first.
bool write_by_move(const Names& names, std::string_view bytes, bool replace) {
  fs::path tmp;
  Handle h;
  for (int attempt = 0; !h; ++attempt) {
    tmp = fs::path(temp_prefix(names.target) + fs::path(unique_suffix()).wstring());
    h = Handle(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
      const DWORD err = GetLastError();
      if (err != ERROR_FILE_EXISTS || attempt == 100)
        fail(names, "cannot create a temporary file", static_cast<int>(err));
    }
  }
  auto discard = [&](std::string_view what, DWORD err) {
    h.reset();
    DeleteFileW(tmp.c_str());
    fail(names, what, static_cast<int>(err));
  };
  if (!write_all(h.get(), bytes)) discard("write failed", GetLastError());
  if (!FlushFileBuffers(h.get())) discard("flushing failed", GetLastError());
  h.reset();
  const DWORD how = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(tmp.c_str(), names.target.c_str(), how)) return true;
  const DWORD err = GetLastError();
  DeleteFileW(tmp.c_str());
  if (!replace && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) return false;
  // A file that another program holds open without sharing its deletion
  // cannot be renamed over; the program keeps its handle on the same file
  // when the bytes are rewritten in place.
  if (replace && (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED))
    if (rewrite_held_file(names, bytes)) return true;
  fail(names, replace ? "cannot replace" : "cannot create", static_cast<int>(err));
}

bool missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

int write_to_descriptor(int fd, std::string_view bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const unsigned chunk =
        static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    const int n = _write(fd, bytes.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

namespace fileio {

void append(const fs::path& file, std::string_view bytes) {
  struct Closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> out(_wfopen(file.c_str(), L"ab"));
  if (!out)
    raise<OrvFileError>("{}: cannot open for appending: {}", file.string(), std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  if (!written || std::fclose(out.release()) != 0)
    raise<OrvFileError>("{}: append failed: {}", file.string(), std::strerror(errno));
}

void write_file(const fs::path& file, bool wants_old, const Produce& produce) {
  for (int round = 0; round < 10'000; ++round) {
    const Names names{file, resolve_links(file)};
    remove_stale_temporaries(names.target);
    const DWORD attributes = GetFileAttributesW(names.target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD err = GetLastError();
      if (!missing(err)) fail(names, "cannot inspect", static_cast<int>(err));
      if (write_by_move(names, produce(std::nullopt), false)) return;
      continue;  // another writer made it first: its content counts
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      fail(names, "cannot write", static_cast<int>(ERROR_DIRECTORY));
    // A read-only file is refused as on Linux, whatever the rename would do.
    if (attributes & FILE_ATTRIBUTE_READONLY)
      fail(names, "cannot write", static_cast<int>(ERROR_ACCESS_DENIED));
    // The lock needs read or write access; a file we may write but not read
    // is locked through a write handle.
    auto open_held = [&](DWORD access) {
      return CreateFileW(names.target.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    Handle held(open_held(GENERIC_READ));
    if (!held && GetLastError() == ERROR_ACCESS_DENIED && !wants_old)
      held = Handle(open_held(GENERIC_WRITE));
    if (!held) {
      const DWORD err = GetLastError();
      if (missing(err)) continue;
      fail(names, wants_old ? "cannot read to rewrite it" : "cannot open", static_cast<int>(err));
    }
    if (GetFileType(held.get()) != FILE_TYPE_DISK) fail(names, "cannot write: not a regular file");
    lock_file(names, held.get(), true);
    if (!names_file(names.target, held.get())) continue;  // replaced while we waited
    std::optional<std::string> old;
    if (wants_old) {
      old.emplace();
      if (!read_all(held.get(), *old, kMaxWholeFileBytes)) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_TOO_LARGE) fail_too_large(names, kMaxWholeFileBytes);
        fail(names, "cannot read to rewrite it", static_cast<int>(err));
      }
    }
    write_by_move(names, produce(old), true);
    return;
  }
  raise<OrvFileError>("{}: cannot write: the file kept changing while it was written",
                      file.string());
}

namespace {

// The file opened for reading, or none when it does not exist (or cannot be
// opened at all and `lenient`).
Handle open_regular(const Names& names, bool lenient) {
  const DWORD attributes = GetFileAttributesW(names.given.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (missing(err) || (lenient && err == ERROR_ACCESS_DENIED)) return Handle();
    fail(names, "cannot read", static_cast<int>(err));
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (lenient) return Handle();
    fail(names, "cannot read: it is a folder");
  }
  Handle h(CreateFileW(names.given.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    const DWORD err = GetLastError();
    if (missing(err) || (lenient && err == ERROR_ACCESS_DENIED)) return Handle();
    fail(names, "cannot read", static_cast<int>(err));
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK) fail(names, "cannot read: not a regular file");
  return h;
}

}  // namespace

bool check_readable(const Names& names) { return static_cast<bool>(open_regular(names, false)); }

std::optional<std::string> read_locked(const Names& names, bool lenient) {
  const Handle h = open_regular(names, lenient);
  if (!h) return std::nullopt;
  lock_file(names, h.get(), false);
  std::string bytes;
  if (!read_all(h.get(), bytes, kMaxWholeFileBytes)) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_TOO_LARGE) fail_too_large(names, kMaxWholeFileBytes);
    fail(names, "read failed", static_cast<int>(err));
  }
  return bytes;
}

}  // namespace fileio

}  // namespace orv

#endif
