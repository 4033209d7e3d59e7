#pragma once
// The stand-in control system's shared-memory segment: a small header and
// then the Item array in exactly the layout of the store (item.hpp). On Linux
// a POSIX shared-memory object; on Windows a named file mapping backed by the
// paging file ("Local\orv_libsh"), which lasts while a process holds it.
//
//   offset 0    SegmentHeader (64 bytes): magic, version, item size, count
//   offset 64   Item[count], 16-byte aligned (the mapping is page aligned)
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
  std::uint64_t reserved[5];
};
static_assert(sizeof(SegmentHeader) == 64 && sizeof(SegmentHeader) % 16 == 0);

/// The segment name: ORV_SHM_NAME, or "/orv_libsh"; a leading "/" is added
/// when missing.
std::string segment_name_from_environment();
std::string normalised_segment_name(const std::string& name);

/// One mapping of a segment. Unmapping leaves the segment itself in place.
class Segment {
 public:
  Segment(Segment&& other) noexcept;
  Segment& operator=(Segment&& other) noexcept;
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment();

  /// Creates the segment and fills it with the plant table. With `replace`
  /// an existing segment of that name is unlinked first (processes that have
  /// it mapped keep the old one). OrvFileError on failure, and when the
  /// segment exists and `replace` is false.
  static Segment create(const std::string& name, const PlantTable& plant, bool replace);
  /// Maps an existing segment, waiting for its creator to finish; nullopt
  /// when there is none. OrvFileError when it is not a table of ours.
  static std::optional<Segment> open(const std::string& name);
  /// Maps the segment, creating it from plant() when it does not exist yet.
  static Segment open_or_create(const std::string& name, const std::function<PlantTable()>& plant);
  /// Unlinks the segment; false when there was none.
  static bool remove(const std::string& name);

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
#endif
};

}  // namespace orv::sim
