/*
 * Counts the variables whose cached value is marked present, that is, the ones already shown.
 */
#include "state.hpp"

#include <algorithm>

namespace varscope {

std::size_t ValueCache::shown() const noexcept {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                [](const CachedValue& e) { return e.present; }));
}

}  // namespace varscope
