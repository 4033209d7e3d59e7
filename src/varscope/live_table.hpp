#pragma once
// LiveTable: the viewer's index of the store, free of widgets. Built once
// from the store and the symbolic names (the store's names never change), it
// answers which variables a filter lists and in what order, and whether a
// variable's value has changed since the window last showed it.
//
// Values are read through the store's item read by position, as the
// write-back writes through its item write, so that a store variant (a
// cached store, say) takes part in both alike. The last shown values live in
// the value cache of the program-wide state, by store position.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "name_index.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "state.hpp"
#include "values.hpp"

namespace varscope {

class LiveTable {
 public:
  static constexpr std::size_t npos = orv::OrvItemTable::npos;

  /// The store and the cache must outlive the table.
  LiveTable(orv::OrvLibSh& store, const SymbolicNames& symbolic, ValueCache& cache);

  std::size_t size() const noexcept { return index_.size(); }
  const std::string& name(std::size_t pos) const { return index_.name(pos); }
  /// The variable's symbolic name, or nullptr when the map has none.
  const std::string* symbolic(std::size_t pos) const { return index_.symbolic(pos); }
  ValueKind kind(std::size_t pos) const { return kind_of_type(type(pos)); }
  /// The variable's type code.
  char type(std::size_t pos) const { return views_.at(pos).type; }
  /// The position of a name, or npos.
  std::size_t position(std::string_view name) const noexcept { return store_.index_of(name); }

  /// The positions that the filter text lists (see filter.hpp), in
  /// code-point order of their names, into `out` (its capacity reused: a
  /// large block freed at every keystroke would cost more than the filter).
  void matching(std::string_view filter, std::vector<std::size_t>& out) const {
    index_.matching(filter, out);
  }
  std::vector<std::size_t> matching(std::string_view filter) const {
    std::vector<std::size_t> out;
    matching(filter, out);
    return out;
  }

  /// Reads the variable now and compares it with the value last shown: the
  /// value to show (a text decoded from Windows-1250) when it differs, or
  /// always when `ignore_cache`; the cache then holds it. nullptr when the
  /// shown value can stay. The pointer lives until the next look at `pos`.
  const orv::ShValue* look(std::size_t pos, bool ignore_cache = false);

  /// Asks the memory for the variable's value ahead of its look: each value
  /// lives on its own cache line of the shared table.
  void prefetch(std::size_t pos) const noexcept {
#if defined(__GNUC__)
    if (pos < views_.size()) __builtin_prefetch(views_[pos].data);
#else
    (void)pos;
#endif
  }

 private:
  orv::OrvLibSh& store_;
  ValueCache& cache_;
  NameIndex index_;                           // by store position
  std::vector<orv::OrvView> views_;           // the type codes, and the values' places for prefetch
  orv::ShValue text_scratch_{std::string()};  // the value read, reusing a text's capacity
  orv::ShValue number_scratch_;
};

}  // namespace varscope
