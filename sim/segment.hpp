#pragma once
// The stand-in control system's shared-memory segment: a small header and
// then the Item array in exactly the layout of the store (item.hpp). On Linux
// a POSIX shared-memory object; on Windows a named file mapping backed by the
// paging file ("Local\orv_libsh"), which lasts while a process holds it.
//
//   offset 0    SegmentHeader (64 bytes): magic, version, item size, count,
//               the creating process (id and start time, for a take-over)
//   offset 64   Item[count], 16-byte aligned (the mapping is page aligned)
//
// On Linux the segment is the creator's alone (mode 0600 whatever the umask),
// made exclusively, and opened only when its owner is the caller or root: a
// table that another user made in its place is refused, not read or written.
// A table whose creating process still runs is never replaced; one that a
// process left behind when it ended may be.
//
// The creator fills the table first and sets `magic` last (release), so a
// process that maps a segment being created waits until it is complete.
// Several processes map the same segment; values are written with relaxed
// atomics of their width (item_access), never with plain stores.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvlib/libsh/item.hpp"
#include "plant.hpp"

namespace orv::sim {

inline constexpr const char* kDefaultSegmentName = "/orv_libsh";
inline constexpr std::uint64_t kSegmentMagic = 0x4F52565F4C494253ULL;  // marks a complete table
inline constexpr std::uint32_t kSegmentVersion = 1;

struct SegmentHeader {
  std::uint64_t magic;
  std::uint32_t version;
  std::uint32_t item_size;
  std::uint64_t count;
  std::uint64_t creator_pid;    // the creating process; 0 when unknown
  std::uint64_t creator_start;  // its start time in clock ticks since boot; 0 when unknown
  std::uint64_t reserved[3];
};
static_assert(sizeof(SegmentHeader) == 64 && sizeof(SegmentHeader) % 16 == 0);

/// The segment name: ORV_SHM_NAME, or "/orv_libsh"; a leading "/" is added
/// when missing.
std::string segment_name_from_environment();
std::string normalised_segment_name(const std::string& name);

/// What has become of a mapped segment since it was opened.
enum class SegmentState { Present, Removed, Truncated };

/// One mapping of a segment. Unmapping leaves the segment itself in place.
class Segment {
 public:
  Segment(Segment&& other) noexcept;
  Segment& operator=(Segment&& other) noexcept;
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment();

  /// Creates the segment exclusively and fills it with the plant table. With
  /// `replace` a segment of that name that its creating process left behind
  /// (that process has ended) is unlinked first (processes that have it
  /// mapped keep the old one). OrvFileError on failure, when the segment
  /// exists and `replace` is false, and when its creator still runs or it
  /// belongs to another user.
  static Segment create(const std::string& name, const PlantTable& plant, bool replace);
  /// Maps an existing segment, waiting for its creator to finish; nullopt
  /// when there is none. OrvFileError when it is not a table of ours, when
  /// it belongs to a user other than the caller or root, or when it is
  /// shorter than its header says.
  static std::optional<Segment> open(const std::string& name);
  /// Maps the segment, creating it from plant() when it does not exist yet.
  static Segment open_or_create(const std::string& name, const std::function<PlantTable()>& plant);
  /// Unlinks the segment; false when there was none.
  static bool remove(const std::string& name);
  /// Unlinks the name when it still names this very segment (not one that
  /// another process has made since); false otherwise.
  bool remove_if_current() const;
  /// Whether the segment is still there, as mapped: unlinked (Removed), or
  /// cut shorter than the mapping (Truncated, where reading the mapping
  /// would fault). Always Present on Windows, where a mapping lasts while
  /// it is held.
  SegmentState state() const;

  Item* items() const noexcept { return items_; }
  std::size_t count() const noexcept { return count_; }
  const std::string& name() const noexcept { return name_; }

 private:
  Segment(std::string name, void* base, std::size_t size, std::size_t count);
  void unmap() noexcept;
  // Waits for the creator's magic, then takes the count from a header of
  // this layout; an error naming the segment past the deadline or otherwise.
  void await_complete(std::chrono::steady_clock::time_point deadline);

  std::string name_;
  void* base_ = nullptr;
  std::size_t size_ = 0;
  Item* items_ = nullptr;
  std::size_t count_ = 0;
#ifdef _WIN32
  // The file mapping: Windows keeps a named mapping while a handle is open.
  void* mapping_ = nullptr;
#else
  // Kept open to tell whether the segment is still there (state()).
  int fd_ = -1;
#endif
};

}  // namespace orv::sim
