#include "live_table.hpp"

#include <algorithm>
#include <utility>

#include "orvlib/libsh/item.hpp"

namespace varscope {

LiveTable::LiveTable(orv::OrvLibSh& store, const SymbolicNames& symbolic, ValueCache& cache)
    : store_(store), cache_(cache), index_(store.keys(), symbolic) {
  const std::size_t n = index_.size();
  cache_.resize(std::max(cache_.size(), n));
  views_.resize(n);
  for (std::size_t pos = 0; pos < n; ++pos) views_[pos] = store.table().view_at(pos);
}

const orv::ShValue* LiveTable::look(std::size_t pos, bool ignore_cache) {
  CachedValue& cached = cache_.at(pos);
  const bool use_cache = !ignore_cache && cached.present;
  // A scratch value of each kind, so that a text's buffer is not given up
  // for a number read in between.
  orv::ShValue& scratch =
      orv::item_kind(views_[pos].type) == orv::ItemKind::Text ? text_scratch_ : number_scratch_;
  store_.read_at(pos, scratch);
  if (const auto* raw = std::get_if<std::string>(&scratch)) {
    // Equal bytes decode to equal text: only changed bytes are decoded and
    // compared as text.
    if (use_cache && cached.raw == *raw) return nullptr;
    orv::ShValue shown = shown_value(scratch);
    cached.raw = *raw;
    if (use_cache && same_value(cached.value, shown)) return nullptr;
    cached.value = std::move(shown);
  } else {
    if (use_cache && same_value(cached.value, scratch)) return nullptr;
    cached.value = scratch;
  }
  cached.present = true;
  return &cached.value;
}

}  // namespace varscope
