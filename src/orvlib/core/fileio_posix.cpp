// Reading and writing whole files on POSIX systems (Linux first; the other
// systems lack only unnamed temporaries and inode flags).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include "fileio_common.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"

namespace orv {

namespace {

using namespace fileio;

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

// For write_all: the bytes go where the descriptor stands (the end, for one
// opened to append) instead of to an offset.
constexpr off_t kWherePositioned = -1;

// 0 or an errno. Writes the whole of the bytes, from the offset; `done`
// counts those that went out.
int write_all(int fd, std::string_view bytes, off_t offset, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const char* from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    const ssize_t n = offset == kWherePositioned
                          ? ::write(fd, from, left)
                          : ::pwrite(fd, from, left, offset + static_cast<off_t>(done));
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

// 0, an errno, or EFBIG when the file holds more than `limit` bytes.
int read_all(int fd, std::string& out, std::uintmax_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return EFBIG;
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
    // A file that grows while it is read (/proc, a log) is cut off here.
    if (out.size() + static_cast<std::size_t>(n) > limit) return EFBIG;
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

bool no_locks_here(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// The file's lock (LOCK_SH or LOCK_EX), waited for as LockWait allows. On a
// file system without locks the file is used unlocked.
void lock_file(const Names& names, int fd, int op) {
  LockWait wait(names);
  while (::flock(fd, op | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      wait.pause();
      continue;
    }
    if (no_locks_here(errno)) return;
    fail(names, "cannot lock", errno);
  }
}

// Whether the name in the folder is still the open file.
bool names_file(int dir, const std::string& name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::string temp_prefix(const std::string& base) {
  return "." + helper_stem(base) + std::string(kTempMark);
}

std::string journal_name(const std::string& base) {
  return "." + helper_stem(base) + std::string(kJournalMark);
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
    std::string name = temp_prefix(base) + unique_suffix();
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
  const std::string prefix = temp_prefix(base);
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
    std::string name = temp_prefix(base) + unique_suffix();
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
  // linkat never replaces: the fallback keeps "only if still missing".
  if (::linkat(tmp.dir, tmp.name.c_str(), tmp.dir, base.c_str(), 0) != 0) return errno;
  ::unlinkat(tmp.dir, tmp.name.c_str(), 0);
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

// Whether the temporary now carries the inode flags (chattr) the old file has
// that a user may set: nodump, noatime, sync and the like. File systems
// without flags have nothing to carry.
bool carry_inode_flags(int old_fd, int tmp_fd) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  int old_flags = 0;
  if (::ioctl(old_fd, FS_IOC_GETFLAGS, &old_flags) != 0) return true;
  const int wanted = old_flags & FS_FL_USER_MODIFIABLE;
  if (wanted == 0) return true;
  int flags = 0;
  if (::ioctl(tmp_fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = (flags & ~FS_FL_USER_MODIFIABLE) | wanted;
  if (::ioctl(tmp_fd, FS_IOC_SETFLAGS, &flags) != 0) return false;
  // Checked, not assumed: some flags are kept only by some file systems.
  return ::ioctl(tmp_fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_FL_USER_MODIFIABLE) == wanted;
#else
  (void)old_fd;
  (void)tmp_fd;
  return true;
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
bool replace_by_rename(const Names& names, int dir, const std::string& base, int old_fd,
                       const struct stat& old, std::string_view bytes) {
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
  if (!carry_inode_flags(old_fd, tmp.fd.get())) return false;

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
int put_back(int fd, std::string_view old, std::size_t changed) {
  if (const int err = write_all(fd, old.substr(0, changed), 0)) return err;
  if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0) return errno;
  return sync_fd(fd);
}

bool refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The rollback journal of one in-place rewrite, from before the first byte of
// the file changes until the new content is flushed.
class Journal {
 public:
  // Writes the old content to the journal and flushes it with its folder.
  // Where the folder does not let us create it, the rewrite goes on without.
  Journal(const Names& names, int dir, const std::string& base, const struct stat& held,
          std::string_view old)
      : names_(names), dir_(dir), name_(journal_name(base)) {
    Fd fd(::openat(dir, name_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      if (refused(errno)) return;
      fail(names, "cannot create the rollback journal " + name_, errno);
    }
    kept_ = true;
    // Readable by whoever may read the file, so that any reader can use it.
    [[maybe_unused]] const int mode_set = ::fchmod(fd.get(), held.st_mode & 0666);
    const std::string header =
        journal_header({base, static_cast<std::uint64_t>(held.st_dev),
                        static_cast<std::uint64_t>(held.st_ino), old.size(), checksum(old)});
    int err = write_all(fd.get(), header, 0);
    if (!err) err = write_all(fd.get(), old, static_cast<off_t>(header.size()));
    if (!err) err = sync_fd(fd.get());
    if (!err) err = sync_folder(dir);
    if (err) {
      remove();
      fail(names, "cannot write the rollback journal " + name_, err);
    }
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Once the file holds a complete content again (new or old).
  void finish() {
    if (!kept_) return;
    if (::unlinkat(dir_, name_.c_str(), 0) != 0)
      fail(names_, "cannot remove the rollback journal " + name_, errno);
    kept_ = false;
    if (const int err = sync_folder(dir_)) fail(names_, "flushing the folder failed", err);
  }

 private:
  void remove() {
    ::unlinkat(dir_, name_.c_str(), 0);
    kept_ = false;
  }

  const Names& names_;
  int dir_;
  std::string name_;
  bool kept_ = false;
};

// Puts back the old content that an interrupted in-place rewrite left in its
// journal, while holding the file's exclusive lock (so no live writer owns
// the journal). A journal cut short was written before the file was touched
// and is simply removed. Returns the old content instead when the file may
// not be written here and `read_instead`; a writer gets an error then.
std::optional<std::string> recover(const Names& names, int dir, const std::string& base, int fd,
                                   bool read_instead) {
  const std::string name = journal_name(base);
  const Fd journal(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!journal) {
    if (errno == ENOENT) return std::nullopt;
    fail(names,
         "an interrupted rewrite left the rollback journal " + name + ", which cannot be read",
         errno);
  }
  struct stat st {};
  struct stat held {};
  if (::fstat(journal.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fstat(fd, &held) != 0)
    return std::nullopt;
  std::string bytes;
  if (const int err = read_all(journal.get(), bytes, static_cast<std::uintmax_t>(-1)))
    fail(names, "cannot read the rollback journal " + name, err);
  const std::string owner_line = "\n" + base + "\n";
  const std::optional<std::string_view> old =
      journal_content(bytes, base, static_cast<std::uint64_t>(held.st_dev),
                      static_cast<std::uint64_t>(held.st_ino));
  if (!old) {
    // Cut short, or left for a file that has since been replaced: stale. A
    // long name's hash could be shared; another file's journal stays.
    const std::size_t first_lf = bytes.find('\n');
    const bool others = first_lf != std::string::npos &&
                        bytes.find('\n', first_lf + 1) != std::string::npos &&
                        bytes.compare(first_lf, owner_line.size(), owner_line) != 0;
    if (!others && ::unlinkat(dir, name.c_str(), 0) == 0) sync_folder(dir);
    return std::nullopt;
  }
  Fd out(::openat(dir, base.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!out) {
    if (read_instead && refused(errno)) return std::string(*old);
    fail(names,
         "an interrupted rewrite left its old content in " + name + " and it cannot be put back",
         errno);
  }
  if (const int err = put_back(out.get(), *old, old->size()))
    fail(names, "putting back the old content from " + name + " failed", err);
  if (::unlinkat(dir, name.c_str(), 0) != 0) {
    if (read_instead) return std::nullopt;
    fail(names, "cannot remove the rollback journal " + name, errno);
  }
  sync_folder(dir);
  return std::nullopt;
}

void rewrite_in_place(const Names& names, int dir, const std::string& base, std::string_view bytes,
                      const std::string* known_old) {
  Fd fd(::openat(dir, base.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) fail(names, "cannot open for rewriting", errno);
  std::string read_old;
  if (known_old == nullptr) {
    if (const int err = read_all(fd.get(), read_old, static_cast<std::uintmax_t>(-1)))
      fail(names, "cannot read", err);
  }
  const std::string_view old = known_old ? std::string_view(*known_old) : read_old;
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
  Journal journal(names, dir, base, held, old);
  // The bytes that may differ from the old ones: every one once the file is
  // cut, only those that went out before a write failed.
  std::size_t changed = old.size();
  auto undo = [&](std::string_view what, int err) {
    if (const int again = put_back(fd.get(), old, changed))
      raise<OrvFileError>("{}: {}: {}; putting the old content back failed too: {}", names.shown(),
                          what, std::system_category().message(err),
                          std::system_category().message(again));
    journal.finish();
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
  journal.finish();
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

fs::path folder_of(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

int write_to_descriptor(int fd, std::string_view bytes, std::size_t& done) {
  return write_all(fd, bytes, kWherePositioned, done);
}

namespace fileio {

void append(const fs::path& file, std::string_view bytes) {
  // The file must keep whole pieces: one cut short (a full disk) is taken
  // back, and a file that this call made is removed again.
  // O_NONBLOCK: a FIFO in the file's place is refused at once, not waited on.
  bool created = false;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0)
    raise<OrvFileError>("{}: cannot open for appending: {}", file.string(), std::strerror(errno));
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    const int err = S_ISREG(before.st_mode) ? errno : 0;
    ::close(fd);
    raise<OrvFileError>("{}: cannot append: {}", file.string(),
                        err ? std::strerror(err) : "not a regular file");
  }
  std::size_t done = 0;
  const int err = write_all(fd, bytes, kWherePositioned, done);
  if (err == 0) {
    if (::close(fd) != 0)
      raise<OrvFileError>("{}: append failed: {}", file.string(), std::strerror(errno));
    return;
  }
  // Only while the part is still the file's end: another appender's pieces
  // after it are not ours to cut.
  struct stat now {};
  const bool ours_at_end =
      ::fstat(fd, &now) == 0 && now.st_size == before.st_size + static_cast<off_t>(done);
  bool undone = done == 0 && !created;
  if (ours_at_end && created && before.st_size == 0) {
    undone = ::unlink(file.c_str()) == 0;
  } else if (ours_at_end && done > 0) {
    undone = ::ftruncate(fd, before.st_size) == 0;
  }
  ::close(fd);
  raise<OrvFileError>("{}: append failed: {}{}", file.string(), std::strerror(err),
                      undone ? "" : "; the part written may remain at the end");
}

// Everything a write does, under the file's exclusive lock. `wants_old`: the
// new content depends on the old one, which is then read under the lock.
void write_file(const fs::path& file, bool wants_old, const Produce& produce) {
  // A file created, linked or replaced by someone else between the look and
  // the lock sends us round again; the lock's timeout bounds the waiting.
  for (int round = 0; round < 10'000; ++round) {
    const Names names{file, resolve_links(file)};
    const std::string base = names.target.filename().string();
    if (base.empty() || base == "." || base == "..") fail(names, "not a file name", EISDIR);
    const Fd dir = open_folder(names, folder_of(names.target));
    remove_stale_temporaries(dir.get(), base);

    struct stat st {};
    if (::fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(names, "cannot inspect", errno);
      const std::string_view bytes = produce(std::nullopt);
      bool raced = false;
      create_new_file(names, dir.get(), base, bytes, raced);
      if (raced) continue;  // another writer made it first: its content counts
      return;
    }
    if (S_ISLNK(st.st_mode)) continue;  // became a link after we followed the chain
    if (S_ISDIR(st.st_mode)) fail(names, "cannot write", EISDIR);
    if (!S_ISREG(st.st_mode)) fail(names, "cannot write: not a regular file");
    // Whichever way it is written, a file we may not write is refused: a
    // rename in a writable folder could otherwise replace a read-only file.
    if (::faccessat(dir.get(), base.c_str(), W_OK, AT_EACCESS) != 0)
      fail(names, "cannot write", errno);

    // The lock is taken on the file itself. O_NONBLOCK: should a FIFO take
    // its place in this moment, opening it must not wait for a writer.
    Fd held(::openat(dir.get(), base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!held && errno == EACCES && !wants_old)  // a file we may write but not read
      held = Fd(::openat(dir.get(), base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!held) {
      if (errno == ENOENT || errno == ELOOP) continue;
      fail(names, wants_old ? "cannot read to rewrite it" : "cannot open", errno);
    }
    struct stat now {};
    if (::fstat(held.get(), &now) != 0) fail(names, "cannot inspect", errno);
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) continue;
    lock_file(names, held.get(), LOCK_EX);
    // Replaced by another writer while we waited: the lock was on the old one.
    if (!names_file(dir.get(), base, held.get())) continue;
    recover(names, dir.get(), base, held.get(), false);

    std::optional<std::string> old;
    if (wants_old) {
      old.emplace();
      if (const int err = read_all(held.get(), *old, kMaxWholeFileBytes)) {
        if (err == EFBIG) fail_too_large(names, kMaxWholeFileBytes);
        fail(names, "cannot read to rewrite it", err);
      }
    }
    const std::string_view bytes = produce(old);
    if (::fstat(held.get(), &now) != 0) fail(names, "cannot inspect", errno);
    if (replace_by_rename(names, dir.get(), base, held.get(), now, bytes)) return;
    rewrite_in_place(names, dir.get(), base, bytes, old ? &*old : nullptr);
    return;
  }
  raise<OrvFileError>("{}: cannot write: the file kept changing while it was written",
                      file.string());
}

namespace {

// The file opened for reading, or none when it does not exist (or cannot be
// opened at all and `lenient`). Opening never waits: O_NONBLOCK lets a FIFO
// be refused rather than waited on.
Fd open_regular(const Names& names, bool lenient, struct stat& st) {
  Fd fd(::open(names.given.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return fd;
    if (lenient && (errno == EACCES || errno == EPERM || errno == EISDIR)) return fd;
    fail(names, "cannot read", errno);
  }
  if (::fstat(fd.get(), &st) != 0) fail(names, "cannot inspect", errno);
  if (S_ISDIR(st.st_mode)) {
    if (lenient) return Fd();
    fail(names, "cannot read: it is a folder");
  }
  if (!S_ISREG(st.st_mode)) fail(names, "cannot read: not a regular file");
  return fd;
}

}  // namespace

bool check_readable(const Names& names) {
  struct stat st {};
  return static_cast<bool>(open_regular(names, false, st));
}

std::optional<std::string> read_locked(const Names& names, bool lenient) {
  struct stat st {};
  const Fd fd = open_regular(names, lenient, st);
  if (!fd) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxWholeFileBytes)
    fail_too_large(names, kMaxWholeFileBytes);

  lock_file(names, fd.get(), LOCK_SH);
  const std::string base = names.target.filename().string();
  struct stat journal {};
  const fs::path journal_path = folder_of(names.target) / journal_name(base);
  if (::lstat(journal_path.c_str(), &journal) == 0) {
    // Left by a writer that is gone (a live one would hold the lock): put
    // the old content back, as a writer would, before reading.
    lock_file(names, fd.get(), LOCK_EX);
    const Fd dir = open_folder(names, folder_of(names.target));
    if (names_file(dir.get(), base, fd.get()))
      if (std::optional<std::string> old = recover(names, dir.get(), base, fd.get(), true))
        return old;
  }
  std::string bytes;
  if (const int err = read_all(fd.get(), bytes, kMaxWholeFileBytes)) {
    if (err == EFBIG) fail_too_large(names, kMaxWholeFileBytes);
    fail(names, "read failed", err);
  }
  return bytes;
}

}  // namespace fileio

}  // namespace orv

#endif
