#include "orvlib/core/fileio.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#endif

#include "orvlib/core/errors.hpp"

namespace fs = std::filesystem;

namespace orv {

std::optional<std::string> read_file_bytes(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  const auto size = fs::file_size(file, ec);
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  if (in.bad()) raise<OrvFileError>("{}: read failed", file.string());
  return bytes;
}

namespace {

// What the errors call the file: the name the caller gave, and where a link
// led when it is elsewhere.
struct Names {
  fs::path given;
  fs::path target;

  std::string shown() const {
    if (given == target) return given.string();
    return fmt::format("{} (-> {})", given.string(), target.string());
  }
};

[[noreturn]] void fail(const Names& names, std::string_view what, const std::error_code& ec) {
  raise<OrvFileError>("{}: {}: {}", names.shown(), what, ec.message());
}

// err: an errno, or GetLastError() on Windows.
[[noreturn]] void fail(const Names& names, std::string_view what, int err) {
  fail(names, what, std::error_code(err, std::system_category()));
}

// The file a chain of symbolic links ends at. std::filesystem::canonical
// would refuse a dangling link, whose target is what must be created.
fs::path resolve_links(const fs::path& file) {
  constexpr int kMaxHops = 40;  // the kernel's own limit
  fs::path p = file;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    if (hops == kMaxHops)
      fail({file, p}, "cannot follow the symbolic link",
           std::make_error_code(std::errc::too_many_symbolic_link_levels));
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) fail({file, p}, "cannot read the symbolic link", ec);
    // Relative links count from the link's folder, and ".." in them must
    // resolve on disk, so the path is joined, not normalised.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

constexpr std::string_view kTempMark = ".orvtmp";

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  const auto stamp =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return fmt::format("{}-{}-{:x}", pid, counter.fetch_add(1), stamp & 0xffffffu);
}

// Whether the text is a suffix that unique_suffix() makes: pid-count-hex.
bool is_unique_suffix(std::string_view s) {
  auto run = [&s](bool hex) {
    std::size_t n = 0;
    while (n < s.size() &&
           (std::isdigit(static_cast<unsigned char>(s[n])) || (hex && s[n] >= 'a' && s[n] <= 'f')))
      ++n;
    s.remove_prefix(n);
    return n > 0;
  };
  auto dash = [&s] {
    if (s.empty() || s.front() != '-') return false;
    s.remove_prefix(1);
    return true;
  };
  return run(false) && dash() && run(false) && dash() && run(true) && s.empty();
}

}  // namespace

#ifdef _WIN32

namespace {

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

// Rewrites a file that cannot be replaced by a rename because another program
// has it open: from the start, cut to the new length, flushed; the old bytes
// are put back if a write fails. False when the file cannot be opened for
// writing beside that program (it denies writers, or the file is read-only),
// so that the caller reports the rename's failure.
bool rewrite_held_file(const Names& names, std::string_view bytes) {
  HANDLE h = CreateFileW(names.target.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string old;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) != 0;
  if (ok) {
    old.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (ok && done < old.size()) {
      DWORD got = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(old.size() - done, 1u << 30));
      ok = ReadFile(h, old.data() + done, chunk, &got, nullptr) && got > 0;
      done += got;
    }
  }
  if (!ok) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    fail(names, "cannot read the file to rewrite it in place", static_cast<int>(err));
  }
  auto rewrite = [&](std::string_view content) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && write_all(h, content) &&
           SetEndOfFile(h) && FlushFileBuffers(h);
  };
  if (!rewrite(bytes)) {
    const DWORD err = GetLastError();
    const bool restored = rewrite(old);
    CloseHandle(h);
    fail(names,
         restored ? "rewriting in place failed (the old content is back)"
                  : "rewriting in place failed, and so did writing the old content back",
         static_cast<int>(err));
  }
  CloseHandle(h);
  return true;
}

// Removes the temporaries of this file that a killed writer left beside it.
// A live writer holds its temporary open without sharing, so it cannot be
// deleted; one that was just closed for the rename is spared by its age.
void remove_stale_temporaries(const fs::path& target) {
  constexpr ULONGLONG kSpared = 60ull * 10'000'000;  // a minute, in 100 ns
  fs::path pattern = target;
  pattern += std::wstring(kTempMark.begin(), kTempMark.end()) + L"*";
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_ft{};
  GetSystemTimeAsFileTime(&now_ft);
  auto ticks = [](const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  const std::string prefix = target.filename().string() + std::string(kTempMark);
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

}  // namespace

void replace_file_contents(const fs::path& file, std::string_view bytes) {
  const Names names{file, resolve_links(file)};
  remove_stale_temporaries(names.target);
  // A read-only file is refused as on Linux, whatever the rename would do.
  const DWORD attributes = GetFileAttributesW(names.target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    fail(names, "cannot write", static_cast<int>(ERROR_ACCESS_DENIED));
  fs::path tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = names.target;
    tmp += std::string(kTempMark) + unique_suffix();
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err != ERROR_FILE_EXISTS || attempt == 100)
        fail(names, "cannot create a temporary file", static_cast<int>(err));
    }
  }
  auto discard = [&](std::string_view what, DWORD err) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(tmp.c_str());
    fail(names, what, static_cast<int>(err));
  };
  if (!write_all(h, bytes)) discard("write failed", GetLastError());
  if (!FlushFileBuffers(h)) discard("flushing failed", GetLastError());
  CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  if (MoveFileExW(tmp.c_str(), names.target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return;
  const DWORD err = GetLastError();
  DeleteFileW(tmp.c_str());
  // A file that another program holds open without sharing its deletion
  // cannot be renamed over; the program keeps its handle on the same file
  // when the bytes are rewritten in place.
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED)
    if (rewrite_held_file(names, bytes)) return;
  fail(names, "cannot replace", static_cast<int>(err));
}

#else

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A temporary in the target's folder: unnamed (O_TMPFILE) until it is linked,
// or a hidden name that the destructor removes unless it was renamed away.
struct Temp {
  Fd fd;
  int dir = -1;
  std::string name;

  Temp() = default;
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  ~Temp() {
    if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
  }
};

// 0 or an errno. Writes the whole of the bytes, from the offset; `done`
// counts those that went out.
int write_all(int fd, std::string_view bytes, off_t offset, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no reason: do not spin
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all(int fd, std::string_view bytes, off_t offset) {
  std::size_t done = 0;
  return write_all(fd, bytes, offset, done);
}

int read_all(int fd, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The folder must reach the disk too, or a crash can lose the new name.
// Folders that cannot be flushed (opened for lookups only, some file systems)
// are passed over: there is nothing more we could do for them.
int sync_folder(int dir) {
  const int err = sync_fd(dir);
  return (err == EBADF || err == EINVAL) ? 0 : err;
}

bool can_link_unnamed() {
#ifdef O_TMPFILE
  // linkat of an unnamed file goes through its /proc entry, which needs no
  // privilege (AT_EMPTY_PATH would).
  return ::access("/proc/self/fd", X_OK) == 0;
#else
  return false;
#endif
}

// A writer holds an exclusive lock on its temporary from before the
// temporary has a name until it is gone; a named temporary that anyone can
// lock has lost its writer. Where the file system has no locks, nothing is
// taken for stale (see remove_stale_temporaries).
bool lock_temp(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
  return true;
}

// Whether the name in the folder is still the open file.
bool names_file(int dir, const std::string& name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::string temp_name(const std::string& base) {
  return "." + base + std::string(kTempMark) + unique_suffix();
}

// 0 or an errno. Creates the temporary with the mode (less the umask).
int make_temp(int dir, const std::string& base, mode_t mode, Temp& tmp) {
  tmp.dir = dir;
#ifdef O_TMPFILE
  if (can_link_unnamed()) {
    const int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      tmp.fd = Fd(fd);
      lock_temp(fd);  // nobody else can reach it yet
      return 0;
    }
    // Unsupported by the file system or the kernel: try a named one. Any other
    // refusal would hit a named temporary just the same.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
#endif
  for (int attempt = 0;; ++attempt) {
    std::string name = temp_name(base);
    Fd fd(::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd) {
      // Another writer tidying the folder may have taken the name away in
      // the moment before the lock; then start again under another one.
      if (lock_temp(fd.get()) && names_file(dir, name, fd.get())) {
        tmp.fd = std::move(fd);
        tmp.name = std::move(name);
        return 0;
      }
      if (names_file(dir, name, fd.get())) ::unlinkat(dir, name.c_str(), 0);
      if (attempt == 100) return EBUSY;
      continue;
    }
    if (errno != EEXIST || attempt == 100) return errno;
  }
}

// Removes the hidden temporaries of this file that their writers left: a
// writer killed between naming its replacement and the rename leaves one
// beside the untouched file (where the file system has no unnamed files, one
// killed at any time during its write does). Best effort: a folder we may not
// list, or a temporary we may not lock or remove, stays as it is.
void remove_stale_temporaries(int dir, const std::string& base) {
  const std::string prefix = "." + base + std::string(kTempMark);
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.starts_with(prefix) && is_unique_suffix(name.substr(prefix.size())))
      found.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : found) {
    const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int locked = 0;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Without locks on this file system a live writer cannot be told from
    // a dead one: leave it.
    if (locked != 0) continue;
    if (names_file(dir, name, fd.get())) ::unlinkat(dir, name.c_str(), 0);
  }
}

// 0 or an errno. Gives an unnamed temporary a hidden name in its folder.
int name_unnamed(Temp& tmp, const std::string& base) {
  if (!tmp.name.empty()) return 0;
  const std::string proc = "/proc/self/fd/" + std::to_string(tmp.fd.get());
  for (int attempt = 0;; ++attempt) {
    std::string name = temp_name(base);
    if (::linkat(AT_FDCWD, proc.c_str(), tmp.dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tmp.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST || attempt == 100) return errno;
  }
}

// 0, EEXIST when the file appeared meanwhile, or another errno. Puts the
// temporary under the name without replacing anything.
int publish_new(Temp& tmp, const std::string& base) {
  if (tmp.name.empty()) {
    const std::string proc = "/proc/self/fd/" + std::to_string(tmp.fd.get());
    return ::linkat(AT_FDCWD, proc.c_str(), tmp.dir, base.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                           : errno;
  }
#ifdef RENAME_NOREPLACE
  if (::renameat2(tmp.dir, tmp.name.c_str(), tmp.dir, base.c_str(), RENAME_NOREPLACE) == 0) {
    tmp.name.clear();
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::renameat(tmp.dir, tmp.name.c_str(), tmp.dir, base.c_str()) != 0) return errno;
  tmp.name.clear();
  return 0;
}

// Extended attributes (ACLs, security labels, user attributes) would not
// follow the content to a new file. An unreadable list counts as present:
// rewriting in place keeps whatever is there.
bool has_extended_attributes(const fs::path& target) {
#ifdef __linux__
  const ssize_t n = ::llistxattr(target.c_str(), nullptr, 0);
  if (n >= 0) return n > 0;
  return errno != ENOTSUP && errno != ENOSYS;
#else
  (void)target;
  return false;
#endif
}

// Room for the new content, taken before the old one is touched, so that a
// full disk is found out while the file is still whole. The size stays, so a
// refusal leaves the file as it was. File systems that cannot reserve (or
// that need fresh blocks on every write anyway) rely on the write-back of
// the old content.
int reserve(int fd, std::size_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (size == 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return 0;
  return errno;
#else
  (void)fd;
  (void)size;
  return 0;
#endif
}

void create_new_file(const Names& names, int dir, const std::string& base, std::string_view bytes,
                     bool& raced) {
  raced = false;
  Temp tmp;
  if (const int err = make_temp(dir, base, 0666, tmp)) fail(names, "cannot create", err);
  if (const int err = write_all(tmp.fd.get(), bytes, 0)) fail(names, "write failed", err);
  if (const int err = sync_fd(tmp.fd.get())) fail(names, "flushing failed", err);
  if (const int err = publish_new(tmp, base)) {
    if (err == EEXIST) {
      raced = true;
      return;
    }
    fail(names, "cannot create", err);
  }
  if (const int err = sync_folder(dir)) fail(names, "flushing the folder failed", err);
}

// False, having touched nothing, when a new file cannot carry the old one's
// identity; true once the new content is in place.
bool replace_by_rename(const Names& names, int dir, const std::string& base, const struct stat& old,
                       std::string_view bytes) {
  if (old.st_nlink != 1 || has_extended_attributes(names.target)) return false;
  Temp tmp;
  // A folder we may not write (or any other refusal) leaves the in-place way.
  if (make_temp(dir, base, 0600, tmp) != 0) return false;
  const mode_t bits = old.st_mode & 07777;
  // Owner first: a change of owner clears setuid and setgid, the mode then sets
  // them again. The result is checked, not assumed: the kernel quietly drops
  // setgid for a group we are not in, and some file systems (vfat "quiet")
  // report success for changes they do not make.
  if (::fchown(tmp.fd.get(), old.st_uid, old.st_gid) != 0) return false;
  if (::fchmod(tmp.fd.get(), bits) != 0) return false;
  struct stat now {};
  if (::fstat(tmp.fd.get(), &now) != 0) return false;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != bits)
    return false;

  if (const int err = write_all(tmp.fd.get(), bytes, 0)) fail(names, "write failed", err);
  if (const int err = sync_fd(tmp.fd.get())) fail(names, "flushing failed", err);
  if (const int err = name_unnamed(tmp, base)) fail(names, "cannot create a temporary file", err);
  if (::renameat(dir, tmp.name.c_str(), dir, base.c_str()) != 0)
    fail(names, "cannot replace", errno);
  tmp.name.clear();
  if (const int err = sync_folder(dir)) fail(names, "flushing the folder failed", err);
  return true;
}

// 0 or an errno: the old content and length back, flushed. Only the first
// `changed` bytes can differ from the old ones; writing no further matters
// when the write failed at a limit that the old file already reaches.
int put_back(int fd, const std::string& old, std::size_t changed) {
  const std::string_view back = std::string_view(old).substr(0, changed);
  if (const int err = write_all(fd, back, 0)) return err;
  if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0) return errno;
  return sync_fd(fd);
}

void rewrite_in_place(const Names& names, int dir, const std::string& base,
                      std::string_view bytes) {
  Fd fd(::openat(dir, base.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) fail(names, "cannot open for rewriting", errno);
  std::string old;
  if (const int err = read_all(fd.get(), old)) fail(names, "cannot read", err);
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0) fail(names, "cannot inspect", errno);
  if (const int err = reserve(fd.get(), bytes.size())) {
    // Some file systems keep part of a refused reservation past the end of the
    // file; cutting to the same length frees it. Only then, because it also
    // stamps the file as modified.
    struct stat now {};
    if (::fstat(fd.get(), &now) == 0 && now.st_blocks > held.st_blocks) {
      [[maybe_unused]] const int ignored = ::ftruncate(fd.get(), static_cast<off_t>(old.size()));
    }
    fail(names, "no room for the new content", err);
  }
  // The bytes that may differ from the old ones: every one once the file is
  // cut, only those that went out before a write failed.
  std::size_t changed = old.size();
  auto undo = [&](std::string_view what, int err) {
    if (const int again = put_back(fd.get(), old, changed))
      raise<OrvFileError>("{}: {}: {}; putting the old content back failed too: {}", names.shown(),
                          what, std::system_category().message(err),
                          std::system_category().message(again));
    raise<OrvFileError>("{}: {}: {}; the old content was put back", names.shown(), what,
                        std::system_category().message(err));
  };
  std::size_t written = 0;
  if (const int err = write_all(fd.get(), bytes, 0, written)) {
    changed = std::min(written, old.size());
    undo("write failed", err);
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
    undo("cannot set the length", errno);
  if (const int err = sync_fd(fd.get())) undo("flushing failed", err);
}

Fd open_folder(const Names& names, const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  // A folder we may search and write but not list still works by name.
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) fail(names, "cannot open the folder", errno);
  return Fd(fd);
}

}  // namespace

void replace_file_contents(const fs::path& file, std::string_view bytes) {
  // A file created or linked by someone else between the look and the write
  // sends us round again; more than a few rounds is not a plant's doing.
  for (int round = 0; round < 3; ++round) {
    const Names names{file, resolve_links(file)};
    const std::string base = names.target.filename().string();
    if (base.empty() || base == "." || base == "..") fail(names, "not a file name", EISDIR);
    const fs::path parent = names.target.parent_path();
    const Fd dir = open_folder(names, parent.empty() ? fs::path(".") : parent);
    remove_stale_temporaries(dir.get(), base);

    struct stat st {};
    if (::fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(names, "cannot inspect", errno);
      bool raced = false;
      create_new_file(names, dir.get(), base, bytes, raced);
      if (raced) continue;
      return;
    }
    if (S_ISLNK(st.st_mode)) continue;  // became a link after we followed the chain
    if (S_ISDIR(st.st_mode)) fail(names, "cannot write", EISDIR);
    if (!S_ISREG(st.st_mode))
      raise<OrvFileError>("{}: cannot write: not a regular file", names.shown());
    // Whichever way it is written, a file we may not write is refused: a
    // rename in a writable folder could otherwise replace a read-only file.
    if (::faccessat(dir.get(), base.c_str(), W_OK, AT_EACCESS) != 0)
      fail(names, "cannot write", errno);

    if (replace_by_rename(names, dir.get(), base, st, bytes)) return;
    rewrite_in_place(names, dir.get(), base, bytes);
    return;
  }
  raise<OrvFileError>("{}: cannot write: the file kept changing while it was written",
                      file.string());
}

#endif

}  // namespace orv
