#pragma once
// The Item record of the control system's shared-memory table, and the
// accesses of a variable's value inside it.
//
// The record is a format shared with the control system's native library, so
// its layout is fixed by C rules: the width of `length` is the platform's C
// long (4 bytes on 64-bit Windows, 8 on 64-bit Linux) and moves `data`:
//
//   field    Linux offset  Windows offset
//   name     0   (256)     0   (256)   UTF-8, ends at the first zero byte
//   type     256 (1)       256 (1)     type code, one ASCII character
//   length   264 (8)       260 (4)     filled by the library, never read here
//   data     272 (64)      264 (64)    the value, from the first byte
//   stride   336           328
//
// The control system writes the values while we read them, from another
// process. Every access is therefore an atomic access of the value's width
// with relaxed order (lock-free, hence address-free and valid across
// processes): a number is never torn, a text may mix old and new bytes.
// Header-only, and free of the rest of the library, so that the stand-in
// control system under sim/ lays out and writes its table with the same code.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace orv {

/// Offsets and sizes of one Item record on one platform.
struct ItemLayout {
  std::size_t size;
  std::size_t name;
  std::size_t type;
  std::size_t length;
  std::size_t length_size;
  std::size_t data;
};

inline constexpr std::size_t kItemNameSize = 256;
inline constexpr std::size_t kItemDataSize = 64;
inline constexpr ItemLayout kLinuxItemLayout{336, 0, 256, 264, 8, 272};
inline constexpr ItemLayout kWindowsItemLayout{328, 0, 256, 260, 4, 264};

/// One record of the item table, laid out by the C rules of this platform.
struct Item {
  char name[kItemNameSize];
  char type;
  long length;
  unsigned char data[kItemDataSize];
};

/// The layout this build reads and writes; a C long of 4 bytes is the Windows one.
inline constexpr ItemLayout kItemLayout = sizeof(long) == 4 ? kWindowsItemLayout : kLinuxItemLayout;
inline constexpr std::size_t kItemSize = kItemLayout.size;

static_assert(sizeof(Item) == kItemLayout.size);
static_assert(offsetof(Item, name) == kItemLayout.name);
static_assert(offsetof(Item, type) == kItemLayout.type);
static_assert(offsetof(Item, length) == kItemLayout.length);
static_assert(sizeof(Item::length) == kItemLayout.length_size);
static_assert(offsetof(Item, data) == kItemLayout.data);
// With an 8-byte aligned table every data area is 8-byte aligned, which the
// atomic accesses of doubles and longs below need.
static_assert(kItemLayout.data % 8 == 0 && kItemLayout.size % 8 == 0);

/// What a type code stores: integers of three widths, a real, a text.
enum class ItemKind { Unknown, Byte, Int16, UInt16, Long, Real, Text };

/// The one reading of the type codes: B, O and H a byte, M a signed and W an
/// unsigned 16-bit integer, L a C long, D a double, $ a text of 64 bytes.
constexpr ItemKind item_kind(char type) noexcept {
  switch (type) {
    case 'B':
    case 'O':
    case 'H':
      return ItemKind::Byte;
    case 'M':
      return ItemKind::Int16;
    case 'W':
      return ItemKind::UInt16;
    case 'L':
      return ItemKind::Long;
    case 'D':
      return ItemKind::Real;
    case '$':
      return ItemKind::Text;
    default:
      return ItemKind::Unknown;
  }
}

constexpr bool is_integer_kind(ItemKind kind) noexcept {
  return kind == ItemKind::Byte || kind == ItemKind::Int16 || kind == ItemKind::UInt16 ||
         kind == ItemKind::Long;
}

/// Width in bytes of the view that a type code selects, 0 for an unknown code.
constexpr std::size_t item_view_width(char type) noexcept {
  switch (item_kind(type)) {
    case ItemKind::Byte:
      return 1;
    case ItemKind::Int16:
    case ItemKind::UInt16:
      return 2;
    case ItemKind::Long:
      return sizeof(long);
    case ItemKind::Real:
      return sizeof(double);
    case ItemKind::Text:
      return kItemDataSize;
    case ItemKind::Unknown:
      break;
  }
  return 0;
}

/// The record's name: up to its first zero byte, all 256 bytes if none.
inline std::string_view item_name(const unsigned char* record) noexcept {
  const auto* name = reinterpret_cast<const char*>(record);
  const void* zero = std::memchr(name, 0, kItemNameSize);
  return {name,
          zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - name) : kItemNameSize};
}

namespace item_access {

template <class T>
concept Scalar = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, long> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>;

/// The value of width sizeof(T) at p (p aligned to it), read atomically.
template <Scalar T>
inline T load(const unsigned char* p) noexcept {
  static_assert(std::atomic_ref<T>::is_always_lock_free, "must be address-free across processes");
  // atomic_ref needs a non-const object; a load does not write it.
  T& object = *reinterpret_cast<T*>(const_cast<unsigned char*>(p));
  return std::atomic_ref<T>(object).load(std::memory_order_relaxed);
}

/// Stores the value of width sizeof(T) at p atomically; the bytes behind it stay.
template <Scalar T>
inline void store(unsigned char* p, T value) noexcept {
  static_assert(std::atomic_ref<T>::is_always_lock_free, "must be address-free across processes");
  std::atomic_ref<T>(*reinterpret_cast<T*>(p)).store(value, std::memory_order_relaxed);
}

/// The integer of an integer kind at p, read atomically at its width (0 for
/// another kind).
inline std::int64_t load_integer(ItemKind kind, const unsigned char* p) noexcept {
  switch (kind) {
    case ItemKind::Byte:
      return load<std::uint8_t>(p);
    case ItemKind::Int16:
      return load<std::int16_t>(p);
    case ItemKind::UInt16:
      return load<std::uint16_t>(p);
    case ItemKind::Long:
      return load<long>(p);
    default:
      return 0;
  }
}

/// Stores an integer at the kind's width, keeping its low-order bits (the
/// conversions to unsigned and, since C++20, to signed types are modulo
/// 2^width); nothing for another kind.
inline void store_integer(ItemKind kind, unsigned char* p, std::int64_t value) noexcept {
  switch (kind) {
    case ItemKind::Byte:
      store(p, static_cast<std::uint8_t>(value));
      break;
    case ItemKind::Int16:
      store(p, static_cast<std::int16_t>(value));
      break;
    case ItemKind::UInt16:
      store(p, static_cast<std::uint16_t>(value));
      break;
    case ItemKind::Long:
      store(p, static_cast<long>(value));
      break;
    default:
      break;
  }
}

/// Copies the 64-byte text area at p (8-byte aligned) into out, as eight word
/// loads, and returns the text's length: up to the first zero byte, 64 if none.
inline std::size_t load_text(const unsigned char* p, char (&out)[kItemDataSize]) noexcept {
  for (std::size_t i = 0; i < kItemDataSize; i += 8) {
    const std::uint64_t word = load<std::uint64_t>(p + i);
    std::memcpy(out + i, &word, 8);
  }
  const void* zero = std::memchr(out, 0, kItemDataSize);
  return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - out) : kItemDataSize;
}

/// Stores a text of at most 64 bytes byte by byte, then one zero byte when it
/// is shorter; the bytes behind that zero byte are not touched.
inline void store_text(unsigned char* p, std::string_view bytes) noexcept {
  const std::size_t n = bytes.size() < kItemDataSize ? bytes.size() : kItemDataSize;
  for (std::size_t i = 0; i < n; ++i)
    std::atomic_ref<unsigned char>(p[i]).store(static_cast<unsigned char>(bytes[i]),
                                               std::memory_order_relaxed);
  if (n < kItemDataSize) std::atomic_ref<unsigned char>(p[n]).store(0, std::memory_order_relaxed);
}

}  // namespace item_access
}  // namespace orv
