#pragma once
// The program-wide state that the window and its delegate share: the store,
// the value cache, the symbolic-name map and the editing flag. Start-up makes
// it before the window and keeps it until the program ends. Without a control
// system (a replay on a machine without the plant) it holds no store.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvlib/libsh/libsh.hpp"

namespace varscope {

/// From variable name to the text that names its place in the plant.
using SymbolicNames = std::unordered_map<std::string, std::string>;

/// What a value cell last showed for one variable.
struct CachedValue {
  bool present = false;
  orv::ShValue value;  // integer, real, or text decoded from Windows-1250
  std::string raw;     // a text's bytes as read, so that an unchanged text is not decoded again
};

/// The value cache: the value last put into each variable's value cell. It is
/// held by store position rather than by name, which is the same thing since
/// names are unique in the store, and lets the refresh reach an entry without
/// hashing the name. It is never cleared; a new filter keeps it.
class ValueCache {
 public:
  ValueCache() = default;
  explicit ValueCache(std::size_t variables) : entries_(variables) {}

  std::size_t size() const noexcept { return entries_.size(); }
  /// Makes room for `variables` entries, keeping the ones there are.
  void resize(std::size_t variables) { entries_.resize(variables); }
  CachedValue& at(std::size_t position) { return entries_.at(position); }
  const CachedValue& at(std::size_t position) const { return entries_.at(position); }
  /// The number of variables that have been shown.
  std::size_t shown() const noexcept;

 private:
  std::vector<CachedValue> entries_;
};

struct ViewerState {
  std::unique_ptr<orv::OrvLibSh> mem;
  ValueCache mem_cache;
  SymbolicNames ior_to_base;
  /// One flag for the whole table: an editor is open on a cell.
  bool editor_active = false;
  /// --read-only: the table is shown, and nothing is written into it.
  bool read_only = false;
  /// The table shows a recording, not the plant: nothing may be edited. The
  /// store is null when no control system runs here (replay only).
  bool replaying = false;
};

}  // namespace varscope
