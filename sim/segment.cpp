#include "segment.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "orvlib/core/errors.hpp"

namespace orv::sim {

namespace {

// How long an opener waits for a creator in another process to finish.
constexpr auto kCreationWait = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(1);

#ifdef _WIN32

[[noreturn]] void fail(const std::string& name, const char* what, DWORD error) {
  raise<OrvFileError>("shared memory {}: {}: Windows error {}", name, what, error);
}

// "/orv_libsh" -> "Local\orv_libsh": the session's name space.
std::wstring mapping_name(const std::string& name) {
  std::wstring out = L"Local\\";
  for (std::size_t i = 1; i < name.size(); ++i)
    out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(name[i])));
  return out;
}

#else

[[noreturn]] void fail(const std::string& name, const char* what, int error) {
  raise<OrvFileError>("shared memory {}: {}: {}", name, what, std::strerror(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Only the creator may read or write the plant's variables, whatever the umask.
constexpr mode_t kSegmentMode = 0600;

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat), which tells a process from a later one with the same id;
// 0 when it cannot be read.
std::uint64_t process_start(std::uint64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold blanks.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

// Whether the process that made a table still runs.
bool creator_runs(std::uint64_t pid, std::uint64_t start) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  if (start == 0) return true;
  const std::uint64_t now = process_start(pid);
  return now == 0 || now == start;
}

std::string user_text(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid))
    return std::string(pw->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

// A table belongs to the caller or to root: any other user could have put it
// in place of the control system's, or could cut it short under a reader.
void check_owner(const std::string& name, const struct stat& st) {
  if (!S_ISREG(st.st_mode))
    raise<OrvFileError>("shared memory {}: not a shared-memory segment", name);
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0)
    raise<OrvFileError>(
        "shared memory {}: it belongs to user {}, not to {}: refusing to use another user's "
        "table (remove it, or choose another name with ORV_SHM_NAME)",
        name, user_text(st.st_uid), me == 0 ? "root" : "you (" + user_text(me) + ") or root");
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void refuse_running(const std::string& name, std::uint64_t pid) {
  raise<OrvFileError>(
      "shared memory {}: the control system that made it is still running (process {}); end "
      "it first, or give this one another name (plantsim --shm NAME, or ORV_SHM_NAME)",
      name, pid);
}

// Makes way for a new table of this name: unlinks one whose creating process
// has ended. Returns when the name is free (or was taken meanwhile, which the
// caller's next exclusive create finds out); refuses a table whose creator
// runs, or that belongs to another user.
void unlink_abandoned(const std::string& name) {
  Fd fd(::shm_open(name.c_str(), O_RDWR, 0));
  if (fd.get() < 0) {
    if (errno == ENOENT) return;
    fail(name, "cannot open the table in place", errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(name, "cannot inspect", errno);
  check_owner(name, st);
  // One taker at a time: another waits here, then finds the name gone or
  // naming a new table.
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) fail(name, "cannot lock", errno);
  {
    Fd again(::shm_open(name.c_str(), O_RDONLY, 0));
    struct stat now {};
    if (again.get() < 0 || ::fstat(again.get(), &now) != 0 || !same_file(st, now)) return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kCreationWait;
  for (;;) {
    SegmentHeader header{};
    if (::fstat(fd.get(), &st) != 0) fail(name, "cannot inspect", errno);
    if (static_cast<std::size_t>(st.st_size) >= sizeof header &&
        ::pread(fd.get(), &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
      if (creator_runs(header.creator_pid, header.creator_start))
        refuse_running(name, header.creator_pid);
      if (header.creator_pid != 0 || header.magic == kSegmentMagic) break;
    }
    // A creator that never wrote its header is waited for as an opener waits.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  ::shm_unlink(name.c_str());
}

#endif

void stamp_creator(SegmentHeader& header) {
#ifdef _WIN32
  header.creator_pid = GetCurrentProcessId();
  header.creator_start = 0;
#else
  header.creator_pid = static_cast<std::uint64_t>(::getpid());
  header.creator_start = process_start(header.creator_pid);
#endif
}

std::atomic_ref<std::uint64_t> magic_of(void* base) {
  return std::atomic_ref<std::uint64_t>(static_cast<SegmentHeader*>(base)->magic);
}

}  // namespace

std::string normalised_segment_name(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  return "/" + name;
}

std::string segment_name_from_environment() {
  const char* name = std::getenv("ORV_SHM_NAME");
  return normalised_segment_name(name && *name ? name : kDefaultSegmentName);
}

// The creator sets the magic last: until then the header may be half-written.
void Segment::await_complete(std::chrono::steady_clock::time_point deadline) {
  while (magic_of(base_).load(std::memory_order_acquire) != kSegmentMagic) {
    if (std::chrono::steady_clock::now() > deadline)
      raise<OrvFileError>("shared memory {}: not a complete item table", name_);
    std::this_thread::sleep_for(kPoll);
  }
  const auto* header = static_cast<const SegmentHeader*>(base_);
  if (header->version != kSegmentVersion || header->item_size != sizeof(Item))
    raise<OrvFileError>(
        "shared memory {}: an item table of another layout (version {}, item size {})", name_,
        header->version, header->item_size);
  // Divided, not multiplied: a damaged count must not wrap around.
  const std::size_t room = (size_ - sizeof(SegmentHeader)) / sizeof(Item);
  if (header->count > room)
    raise<OrvFileError>(
        "shared memory {}: its header counts {} records, but its {} bytes hold only {}: the "
        "table is cut short or damaged",
        name_, header->count, size_, room);
  count_ = static_cast<std::size_t>(header->count);
}

Segment::Segment(std::string name, void* base, std::size_t size, std::size_t count)
    : name_(std::move(name)),
      base_(base),
      size_(size),
      items_(reinterpret_cast<Item*>(static_cast<unsigned char*>(base) + sizeof(SegmentHeader))),
      count_(count) {}

Segment::Segment(Segment&& other) noexcept
    : name_(std::move(other.name_)),
      base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      items_(std::exchange(other.items_, nullptr)),
      count_(std::exchange(other.count_, 0)) {
#ifdef _WIN32
  mapping_ = std::exchange(other.mapping_, nullptr);
#else
  fd_ = std::exchange(other.fd_, -1);
#endif
}

Segment& Segment::operator=(Segment&& other) noexcept {
  if (this != &other) {
    unmap();
    name_ = std::move(other.name_);
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    items_ = std::exchange(other.items_, nullptr);
    count_ = std::exchange(other.count_, 0);
#ifdef _WIN32
    mapping_ = std::exchange(other.mapping_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

Segment::~Segment() { unmap(); }

#ifdef _WIN32

void Segment::unmap() noexcept {
  if (base_) UnmapViewOfFile(base_);
  if (mapping_) CloseHandle(mapping_);
  base_ = nullptr;
  mapping_ = nullptr;
}

Segment Segment::create(const std::string& name_in, const PlantTable& plant, bool replace) {
  const std::string name = normalised_segment_name(name_in);
  // A mapping lives while someone holds it, so there is nothing to unlink:
  // `replace` can only refuse less.
  const std::size_t size = sizeof(SegmentHeader) + plant.size() * sizeof(Item);
  const auto size64 = static_cast<unsigned long long>(size);
  HANDLE mapping = CreateFileMappingW(
      INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
      static_cast<DWORD>(size64 & 0xffffffffu), mapping_name(name).c_str());
  if (!mapping) fail(name, "cannot create", GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    if (!replace) raise<OrvFileError>("shared memory {}: cannot create: it exists", name);
    fail(name, "cannot replace a table that another process holds", ERROR_ALREADY_EXISTS);
  }
  void* base = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!base) {
    const DWORD err = GetLastError();
    CloseHandle(mapping);
    fail(name, "cannot map", err);
  }
  Segment segment(name, base, size, plant.size());
  segment.mapping_ = mapping;

  auto* header = static_cast<SegmentHeader*>(base);
  header->version = kSegmentVersion;
  header->item_size = static_cast<std::uint32_t>(sizeof(Item));
  header->count = plant.size();
  stamp_creator(*header);
  for (std::size_t i = 0; i < plant.size(); ++i) fill_item(segment.items_[i], plant[i]);
  magic_of(base).store(kSegmentMagic, std::memory_order_release);
  return segment;
}

std::optional<Segment> Segment::open(const std::string& name_in) {
  const std::string name = normalised_segment_name(name_in);
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, mapping_name(name).c_str());
  if (!mapping) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::nullopt;
    fail(name, "cannot open", err);
  }
  void* base = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!base) {
    const DWORD err = GetLastError();
    CloseHandle(mapping);
    fail(name, "cannot map", err);
  }
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(base, &info, sizeof info);
  Segment segment(name, base, info.RegionSize, 0);
  segment.mapping_ = mapping;
  segment.await_complete(std::chrono::steady_clock::now() + kCreationWait);
  return segment;
}

SegmentState Segment::state() const { return SegmentState::Present; }

bool Segment::remove_if_current() const { return false; }

#else

void Segment::unmap() noexcept {
  if (base_) ::munmap(base_, size_);
  if (fd_ >= 0) ::close(fd_);
  base_ = nullptr;
  fd_ = -1;
}

Segment Segment::create(const std::string& name_in, const PlantTable& plant, bool replace) {
  const std::string name = normalised_segment_name(name_in);
  int raw = -1;
  // Exclusively: a table in place is never opened as ours. One left by a
  // process that has ended makes way; the bound stops a name that others keep
  // taking from looping for ever.
  for (int attempt = 0;; ++attempt) {
    raw = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, kSegmentMode);
    if (raw >= 0) break;
    if (errno != EEXIST) fail(name, "cannot create", errno);
    if (!replace) raise<OrvFileError>("shared memory {}: cannot create: it exists", name);
    if (attempt >= 10)
      raise<OrvFileError>("shared memory {}: cannot create: other processes keep making it", name);
    unlink_abandoned(name);
  }
  Fd fd(raw);

  const std::size_t size = sizeof(SegmentHeader) + plant.size() * sizeof(Item);
  void* base = MAP_FAILED;
  try {
    // The umask can only take bits away; say the mode outright all the same.
    if (::fchmod(fd.get(), kSegmentMode) != 0) fail(name, "cannot set its mode", errno);
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) fail(name, "cannot size", errno);
    // Reserve the pages now: a full tmpfs reports ENOSPC here instead of
    // killing a later reader with SIGBUS.
    const int reserved = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
      fail(name, "cannot reserve", reserved);
    base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) fail(name, "cannot map", errno);
  } catch (...) {
    ::shm_unlink(name.c_str());
    throw;
  }

  // Nobody reads the table before the magic is set, so plain stores suffice.
  // The creator first, so that a would-be taker sees at once whose it is.
  auto* header = static_cast<SegmentHeader*>(base);
  stamp_creator(*header);
  header->version = kSegmentVersion;
  header->item_size = static_cast<std::uint32_t>(sizeof(Item));
  header->count = plant.size();
  auto* items = reinterpret_cast<Item*>(static_cast<unsigned char*>(base) + sizeof(SegmentHeader));
  for (std::size_t i = 0; i < plant.size(); ++i) fill_item(items[i], plant[i]);
  magic_of(base).store(kSegmentMagic, std::memory_order_release);
  Segment segment(name, base, size, plant.size());
  segment.fd_ = fd.release();
  return segment;
}

std::optional<Segment> Segment::open(const std::string& name_in) {
  const std::string name = normalised_segment_name(name_in);
  Fd fd(::shm_open(name.c_str(), O_RDWR, 0));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(name, "cannot open", errno);
  }

  // The creator sizes the segment in one step and sets the magic last.
  const auto deadline = std::chrono::steady_clock::now() + kCreationWait;
  struct stat st {};
  for (;;) {
    if (::fstat(fd.get(), &st) != 0) fail(name, "cannot inspect", errno);
    check_owner(name, st);
    if (static_cast<std::size_t>(st.st_size) >= sizeof(SegmentHeader)) break;
    if (std::chrono::steady_clock::now() > deadline)
      raise<OrvFileError>("shared memory {}: its creator did not finish", name);
    std::this_thread::sleep_for(kPoll);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) fail(name, "cannot map", errno);
  Segment segment(name, base, size, 0);
  segment.fd_ = fd.release();
  segment.await_complete(deadline);
  return segment;
}

SegmentState Segment::state() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return SegmentState::Present;
  if (st.st_nlink == 0) return SegmentState::Removed;
  if (static_cast<std::size_t>(st.st_size) < size_) return SegmentState::Truncated;
  return SegmentState::Present;
}

bool Segment::remove_if_current() const {
  if (fd_ < 0) return false;
  Fd fd(::shm_open(name_.c_str(), O_RDONLY, 0));
  struct stat named {};
  struct stat ours {};
  if (fd.get() < 0 || ::fstat(fd.get(), &named) != 0 || ::fstat(fd_, &ours) != 0 ||
      !same_file(named, ours))
    return false;
  return ::shm_unlink(name_.c_str()) == 0;
}

#endif

Segment Segment::open_or_create(const std::string& name, const std::function<PlantTable()>& plant) {
  // Another process may create it between our open and our create: then open again.
  for (int attempt = 0;; ++attempt) {
    if (auto segment = open(name)) return std::move(*segment);
    try {
      return create(name, plant(), false);
    } catch (const OrvFileError&) {
      if (attempt >= 3) throw;
    }
  }
}

bool Segment::remove(const std::string& name) {
#ifdef _WIN32
  // The mapping goes with its last handle; there is no name to remove.
  static_cast<void>(name);
  return false;
#else
  return ::shm_unlink(normalised_segment_name(name).c_str()) == 0;
#endif
}

}  // namespace orv::sim
