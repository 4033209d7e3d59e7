#pragma once
// OrvCachedLibSh: a store that remembers, for each variable, the last value
// that item read returned or item write was given (before any reduction to
// the variable's width), and skips an item write of that same value.
//
// Only item read and item write take part (by name or by position). Iteration reads through read
// and so fills the cache; get, get_many, items, copy, set and update use the views directly and
// neither consult nor change it. A skipped write does not look at the shared memory, so it is
// skipped even when the control system has changed the variable since. Numbers are equal by value,
// integer or real (5 and 5.0); byte strings by their bytes. A refused write leaves the cache as it
// was. The cache is never cleared and belongs to this one store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/libsh/libsh.hpp"

namespace orv {

class OrvCachedLibSh : public OrvLibSh {
 public:
  explicit OrvCachedLibSh(const std::string& library = default_library());

  /// A store over an item table that the caller keeps in place.
  explicit OrvCachedLibSh(OrvItemTable table);

  // Item read and item write, by name or by position.
  void read_at(std::size_t position, ShValue& out) override;
  void write_at(std::size_t position, const ShValue& value) override;
  using OrvLibSh::read_at;

  /// The value that read returned or write was given last, if any.
  std::optional<ShValue> cached(std::string_view name) const;

  /// Whether two values count as the same for the cache.
  static bool same_value(const ShValue& a, const ShValue& b) noexcept;

 private:
  std::vector<std::optional<ShValue>> cache_;  // by the store's positions
};

}  // namespace orv
