/*
 * Keeps each curve's samples in a fixed ring numbered by absolute sample count, and picks the part
 * a plot span needs. plot_window binary-searches that numbering by time, so samples must be pushed
 * in time order.
 */
#include "trend_history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varscope {

void TrendHistory::push(double t, double value, bool after_gap) {
  // While the vectors are below capacity, slot(end_) equals their size, so pushing back lands in
  // the right slot. From then on, for example at end_ = 6000, slot 0 is overwritten, dropping
  // sample 0, and first() becomes 1.
  const std::size_t at = slot(end_);
  if (times_.size() < capacity) {
    times_.push_back(t);
    values_.push_back(value);
    gaps_.push_back(after_gap ? 1 : 0);
  } else {
    times_[at] = t;
    values_[at] = value;
    gaps_[at] = after_gap ? 1 : 0;
  }
  ++end_;
}

void TrendHistory::clear() noexcept {
  times_.clear();
  values_.clear();
  gaps_.clear();
  end_ = 0;
}

std::uint64_t TrendHistory::lower_bound(double t) const noexcept {
  // The search runs over sample numbers rather than slots, so wrap-around is invisible to it. It
  // is correct only because times never decrease.
  std::uint64_t lo = first(), hi = end_;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (time(mid) < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

TrendWindow plot_window(const TrendHistory& history, double now, double span) {
  TrendWindow w;
  // A sample taken at `now` itself is inside.
  w.to = history.lower_bound(std::nextafter(now, HUGE_VAL));
  w.from = history.lower_bound(now - span);
  w.lo = std::numeric_limits<double>::infinity();
  w.hi = -w.lo;
  for (std::uint64_t n = w.from; n < w.to; ++n) {
    w.lo = std::min(w.lo, history.value(n));
    w.hi = std::max(w.hi, history.value(n));
  }
  // The line enters from one sample left of the span only when an older kept sample exists, the
  // span holds at least one sample, and no gap separates them.
  if (w.from > history.first() && w.from < w.to && !history.gap_before(w.from)) --w.from;
  return w;
}

}  // namespace varscope
