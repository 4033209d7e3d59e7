#pragma once
// OrvLibSh: the control system's live variables as a mapping from variable
// name to value, straight over its shared-memory item table.
//
// The table is an array of Item records (see item.hpp) that the control
// system's native library `libsh` opens and hands out. At construction the
// store's loader (loader.hpp) loads the library, checks that both sides agree
// on the record size and opens the table; the store lays an OrvItemTable
// (item_table.hpp), a typed view over every record's data area, over it. After
// that no call goes into the library: a read is a hash lookup of the name and
// one access of the variable's width; a write stores in place, and the control
// system sees it at once. The control system writes the same memory
// concurrently; every access is an atomic access of the view's width (a text
// is read as eight 8-byte words and written byte by byte), so a torn text is
// possible but undefined behaviour is not. A store is used from one thread.
//
// Construction calls the library's LibShGetItemSize, LibShOpen,
// LibShGetPointer and LibShGetNumberOfItems in this order; destruction calls
// LibShClose, and so does a construction that fails once the library is
// loaded (a size mismatch closes without having opened).
//
// Values are integers, reals or byte strings (ShValue); texts are not decoded
// here (the plant writes them in Windows-1250).
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/ordered_map.hpp"
#include "orvlib/libsh/item_table.hpp"
#include "orvlib/libsh/loader.hpp"

namespace orv {

class OrvLibSh {
 public:
  /// The platform's library: "libsh.so" (found by the system's library search)
  /// on Linux, "/orvsys/libsh64.dll" on Windows.
  static std::string default_library();

  /// Opens the store over the given library (tests pass a path; the viewer
  /// uses the default).
  explicit OrvLibSh(const std::string& library = default_library());
  /// A store over an item table that the caller keeps in place (no library).
  explicit OrvLibSh(OrvItemTable table);
  virtual ~OrvLibSh();
  OrvLibSh(const OrvLibSh&) = delete;
  OrvLibSh& operator=(const OrvLibSh&) = delete;

  // Item read and item write. An unknown name is an OrvKeyError naming it.
  // Integer views take integers and keep their low-order bits (256 in "B"
  // stores 0, 40000 in "M" reads -25536); "D" takes a real or an integer;
  // "$" takes at most 64 bytes and ends a shorter text with one zero byte,
  // leaving the bytes behind it. A value of the wrong kind is an
  // OrvTypeError, a longer text an OrvValueError; nothing is stored then.
  // By name they find the position and go through the by-position forms
  // below, which are what a derived store replaces.
  virtual ShValue read(std::string_view name);
  virtual void write(std::string_view name, const ShValue& value);
  ShValue operator[](std::string_view name) { return read(name); }

  /// Item read by position (positions follow keys()), into `out`, reusing a
  /// text's capacity: for callers that resolve names once (the viewer's
  /// refresh). OrvKeyError past the end.
  virtual void read_at(std::size_t position, ShValue& out);
  ShValue read_at(std::size_t position) {
    ShValue out;
    read_at(position, out);
    return out;
  }
  /// Item write by position.
  virtual void write_at(std::size_t position, const ShValue& value);

  bool contains(std::string_view name) const noexcept { return table_.contains(name); }
  /// Variable names in table order (a repeated name once, at its first place).
  std::vector<std::string> keys() const { return table_.keys(); }
  std::size_t size() const noexcept { return table_.size(); }
  /// Position of a name in keys(), or OrvItemTable::npos.
  std::size_t index_of(std::string_view name) const noexcept { return table_.index_of(name); }

  /// (name, value) pairs read now, through the views (not through `read`).
  std::vector<std::pair<std::string, ShValue>> items() const;
  OrderedMap<ShValue> copy() const;
  /// Every (name, value) pair through `read`, as iteration does.
  std::vector<std::pair<std::string, ShValue>> iterate();

  std::optional<ShValue> get(std::string_view name) const;
  ShValue get(std::string_view name, ShValue fallback) const;
  /// Writes through the view, as item write of this class does.
  void set(std::string_view name, const ShValue& value);
  /// Each listed name once, in list order; one unknown name fails the call.
  OrderedMap<ShValue> get_many(std::span<const std::string> names) const;
  /// Writes every pair in order, stopping at the first failure; the pairs
  /// before it stay written.
  void update(const std::vector<std::pair<std::string, ShValue>>& values);

  /// Whether the table under the store is still the control system's (see
  /// OrvTableState): a caller that reads for long (a recorder, the viewer)
  /// asks before it reads, so that it stops on a removed table instead of
  /// repeating its last values, and never reads one cut short. Unknown for
  /// a store over a given table and for a library that cannot tell.
  OrvTableState table_state() const noexcept {
    return loader_ ? loader_->table_state() : OrvTableState::Unknown;
  }

  /// Type codes by name, with the same keys as the views.
  const OrderedMap<char>& types() const noexcept { return table_.types(); }
  /// The views under the store.
  const OrvItemTable& table() const noexcept { return table_; }

 private:
  std::unique_ptr<OrvLibShLoader> loader_;  // none for a store over a given table
  OrvItemTable table_;
};

}  // namespace orv
