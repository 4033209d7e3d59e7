#pragma once
// OrvItemTable: typed views over a span of Item records, addressed by position
// and found by name. It owns no memory and knows no library: the store lays
// one over the control system's shared memory, a test over a buffer of its own.
//
// Building the table checks every record (a name of valid UTF-8, an ASCII type
// code that this table knows); a repeated name keeps its first place and takes
// the later record. The accesses follow item.hpp: atomic at the value's width,
// so the control system may write the same memory while we read it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvlib/core/ordered_map.hpp"
#include "orvlib/libsh/item.hpp"

namespace orv {

/// A variable's value: integer, real or byte string.
using ShValue = std::variant<std::int64_t, double, std::string>;

/// A typed accessor bound to one record's data area; it owns nothing.
struct OrvView {
  char type = 0;                  // type code: B O H M W L D $
  unsigned char* data = nullptr;  // first byte of the record's data area
};

class OrvItemTable {
 public:
  static constexpr std::size_t npos = OrderedMap<OrvView>::npos;

  /// An empty table.
  OrvItemTable() = default;
  /// Views over `count` records from `records` (8-byte aligned, or null when
  /// there are none); the memory must outlive the table. OrvDecodeError for a
  /// name that is not UTF-8 or a type byte that is not ASCII, OrvTypeError for
  /// an unknown type code, OrvStoreError for a misplaced table.
  OrvItemTable(unsigned char* records, std::size_t count);
  explicit OrvItemTable(std::span<Item> items)
      : OrvItemTable(reinterpret_cast<unsigned char*>(items.data()), items.size()) {}

  std::size_t size() const noexcept { return views_.size(); }
  bool contains(std::string_view name) const noexcept { return views_.contains(name); }
  /// Position of a name, or npos.
  std::size_t index_of(std::string_view name) const noexcept { return views_.index_of(name); }
  /// Position of a name; OrvKeyError naming it when unknown.
  std::size_t position(std::string_view name) const;
  /// Names in table order.
  std::vector<std::string> keys() const { return views_.keys(); }
  const std::string& name_at(std::size_t position) const;
  /// The view at a position; OrvKeyError past the end.
  const OrvView& view_at(std::size_t position) const {
    if (position >= by_position_.size()) raise_no_position(position);
    return by_position_[position];
  }
  /// The view of a name; OrvKeyError naming it when unknown.
  const OrvView& view(std::string_view name) const;
  const OrvView* find(std::string_view name) const noexcept { return views_.find(name); }
  /// (name, view) pairs in table order.
  const OrderedMap<OrvView>& views() const noexcept { return views_; }
  /// Type codes by name, with the same keys as the views.
  const OrderedMap<char>& types() const noexcept { return types_; }

  /// The current value behind a view (no allocation unless it is a text).
  static ShValue read(const OrvView& view);
  /// The current value into `out`, reusing a text's capacity. Inline: the
  /// viewer's refresh reads every listed variable through it.
  static void read(const OrvView& view, ShValue& out) {
    const ItemKind kind = item_kind(view.type);
    if (is_integer_kind(kind)) {
      const std::int64_t value = item_access::load_integer(kind, view.data);
      if (auto* i = std::get_if<std::int64_t>(&out))
        *i = value;
      else
        out = value;
    } else if (kind == ItemKind::Real) {
      const double value = item_access::load<double>(view.data);
      if (auto* d = std::get_if<double>(&out))
        *d = value;
      else
        out = value;
    } else {
      read_other(view, out);
    }
  }
  /// Reads a text view into `out`, reusing its capacity; OrvTypeError for another type.
  static void read_text(const OrvView& view, std::string& out);
  /// Stores a value: integer views take integers and keep their low-order
  /// bits, "D" a real or an integer, "$" at most 64 bytes (a shorter text
  /// ends with one zero byte). OrvTypeError for a value of the wrong kind,
  /// OrvValueError for a longer text; nothing is stored then. `name` is for
  /// the messages.
  static void write(const OrvView& view, std::string_view name, const ShValue& value);

 private:
  [[noreturn]] void raise_no_position(std::size_t position) const;
  static void read_other(const OrvView& view, ShValue& out);  // a text, or an unknown type

  OrderedMap<OrvView> views_;
  OrderedMap<char> types_;
  std::vector<OrvView> by_position_;  // the views again, densely, for access by position
};

}  // namespace orv
