/*
 * Prepares each name list once: lowercase names, lowercase symbolic names and a flag for which
 * names have one, plus an index order sorted by the names' bytes. Each filter pass then only walks
 * that order, testing fragments against the lowercase texts.
 */
#include "name_index.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "filter.hpp"

namespace varscope {

NameIndex::NameIndex(std::vector<std::string> names, const SymbolicNames& symbolic)
    : names_(std::move(names)) {
  const std::size_t n = names_.size();
  lower_names_.resize(n);
  symbolic_.resize(n);
  lower_symbolic_.resize(n);
  has_symbolic_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    lower_names_[i] = lower_text(names_[i]);
    if (const auto it = symbolic.find(names_[i]); it != symbolic.end()) {
      has_symbolic_[i] = 1;
      symbolic_[i] = it->second;
      lower_symbolic_[i] = lower_text(it->second);
    }
  }
  // Byte order of UTF-8 is code-point order.
  sorted_.resize(n);
  std::iota(sorted_.begin(), sorted_.end(), std::size_t{0});
  // sorted_ holds indices rather than names, so matching hands back positions into the caller's
  // own list; for example, names {"b","a"} give sorted_ {1,0}.
  std::sort(sorted_.begin(), sorted_.end(),
            [this](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
}

void NameIndex::matching(std::string_view filter, std::vector<std::size_t>& out) const {
  const std::vector<std::string> fragments = filter_fragments(filter);
  out.clear();
  // When filter_fragments yields no fragment, every index is listed, in sorted order, without
  // calling filter_matches.
  if (fragments.empty()) {
    out.assign(sorted_.begin(), sorted_.end());
    return;
  }
  for (const std::size_t i : sorted_) {
    if (filter_matches(fragments, lower_names_[i],
                       has_symbolic_[i] ? &lower_symbolic_[i] : nullptr))
      out.push_back(i);
  }
}

}  // namespace varscope
