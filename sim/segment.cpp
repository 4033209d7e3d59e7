#include "segment.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

 private:
  int fd_;
};

#endif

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
  count_ = static_cast<std::size_t>(header->count);
  if (header->version != kSegmentVersion || header->item_size != sizeof(Item) ||
      sizeof(SegmentHeader) + count_ * sizeof(Item) > size_)
    raise<OrvFileError>(
        "shared memory {}: an item table of another layout (version {}, item size {})", name_,
        header->version, header->item_size);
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

#else

void Segment::unmap() noexcept {
  if (base_) ::munmap(base_, size_);
  base_ = nullptr;
}

Segment Segment::create(const std::string& name_in, const PlantTable& plant, bool replace) {
  const std::string name = normalised_segment_name(name_in);
  if (replace) ::shm_unlink(name.c_str());
  Fd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
  if (fd.get() < 0) fail(name, "cannot create", errno);

  const std::size_t size = sizeof(SegmentHeader) + plant.size() * sizeof(Item);
  void* base = MAP_FAILED;
  try {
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
  auto* header = static_cast<SegmentHeader*>(base);
  header->version = kSegmentVersion;
  header->item_size = static_cast<std::uint32_t>(sizeof(Item));
  header->count = plant.size();
  auto* items = reinterpret_cast<Item*>(static_cast<unsigned char*>(base) + sizeof(SegmentHeader));
  for (std::size_t i = 0; i < plant.size(); ++i) fill_item(items[i], plant[i]);
  magic_of(base).store(kSegmentMagic, std::memory_order_release);
  return Segment(name, base, size, plant.size());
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
    if (static_cast<std::size_t>(st.st_size) >= sizeof(SegmentHeader)) break;
    if (std::chrono::steady_clock::now() > deadline)
      raise<OrvFileError>("shared memory {}: its creator did not finish", name);
    std::this_thread::sleep_for(kPoll);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) fail(name, "cannot map", errno);
  Segment segment(name, base, size, 0);
  segment.await_complete(deadline);
  return segment;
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
