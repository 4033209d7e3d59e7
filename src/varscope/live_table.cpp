#include "live_table.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "filter.hpp"
#include "orvlib/libsh/item.hpp"

namespace varscope {

LiveTable::LiveTable(orv::OrvLibSh& store, const SymbolicNames& symbolic, ValueCache& cache)
    : store_(store), cache_(cache), names_(store.keys()) {
  const std::size_t n = names_.size();
  cache_.resize(std::max(cache_.size(), n));
  views_.resize(n);
  lower_names_.resize(n);
  symbolic_.resize(n);
  lower_symbolic_.resize(n);
  has_symbolic_.assign(n, 0);
  for (std::size_t pos = 0; pos < n; ++pos) {
    views_[pos] = store.table().view_at(pos);
    lower_names_[pos] = lower_text(names_[pos]);
    if (const auto it = symbolic.find(names_[pos]); it != symbolic.end()) {
      has_symbolic_[pos] = 1;
      symbolic_[pos] = it->second;
      lower_symbolic_[pos] = lower_text(it->second);
    }
  }
  // Byte order of UTF-8 is code-point order.
  sorted_.resize(n);
  std::iota(sorted_.begin(), sorted_.end(), std::size_t{0});
  std::sort(sorted_.begin(), sorted_.end(),
            [this](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
}

void LiveTable::matching(std::string_view filter, std::vector<std::size_t>& out) const {
  const std::vector<std::string> fragments = filter_fragments(filter);
  out.clear();
  if (fragments.empty()) {
    out.assign(sorted_.begin(), sorted_.end());
    return;
  }
  for (const std::size_t pos : sorted_) {
    if (filter_matches(fragments, lower_names_[pos],
                       has_symbolic_[pos] ? &lower_symbolic_[pos] : nullptr))
      out.push_back(pos);
  }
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
