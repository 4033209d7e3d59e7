#pragma once
// OrvCachedLibSh: a store that remembers, for each variable, the last value
// that item read returned or item write was given (before any reduction to
// the variable's width), and skips an item write of that same value.
//
// Only read and write take part. Iteration reads through read and so fills
// the cache; get, get_many, items, copy, set and update use the views
// directly and neither consult nor change it. A skipped write does not look
// at the shared memory, so it is skipped even when the control system has
// changed the variable since. Numbers are equal by value, integer or real
// (5 and 5.0); byte strings by their bytes. A refused write leaves the cache
// as it was. The cache is never cleared and belongs to this one store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/libsh/libsh.hpp"

namespace orv {

class OrvCachedLibSh : public OrvLibSh {
 public:
  explicit OrvCachedLibSh(const std::string& library = default_library());

  ShValue read(std::string_view name) override;
  void write(std::string_view name, const ShValue& value) override;

  /// The value that read returned or write was given last, if any.
  std::optional<ShValue> cached(std::string_view name) const;

  /// Whether two values count as the same for the cache.
  static bool same_value(const ShValue& a, const ShValue& b) noexcept;

 private:
  std::vector<std::optional<ShValue>> cache_;  // by the store's positions
};

}  // namespace orv
