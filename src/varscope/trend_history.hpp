#pragma once
// TrendHistory: one plotted variable's recent samples, a ring of the last
// 6000 (10 min at 10 Hz), and the part of it that the plot shows for a span
// ending now. Free of widgets: the trend dock (trend_dock.hpp) fills one
// per curve at each refresh, and its plot reads the samples straight out of
// the ring.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varscope {

/// One variable's recent samples: the last `capacity` (time, value) pairs, the
/// oldest overwritten first. Samples are numbered from 0 since the history
/// began; the kept ones are [first(), end()).
class TrendHistory {
 public:
  static constexpr std::size_t capacity = 6000;  // 10 min at 10 Hz

  /// Appends a sample, `t` in seconds, no earlier than the last one;
  /// `after_gap` keeps the line from joining it to the sample before.
  void push(double t, double value, bool after_gap = false);
  void clear() noexcept;

  std::uint64_t first() const noexcept { return end_ > capacity ? end_ - capacity : 0; }
  std::uint64_t end() const noexcept { return end_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - first()); }
  /// Sample n, first() <= n < end().
  double time(std::uint64_t n) const noexcept { return times_[slot(n)]; }
  double value(std::uint64_t n) const noexcept { return values_[slot(n)]; }
  bool gap_before(std::uint64_t n) const noexcept { return gaps_[slot(n)] != 0; }
  /// The first kept sample at or after `t`, or end() when there is none.
  std::uint64_t lower_bound(double t) const noexcept;

 private:
  static std::size_t slot(std::uint64_t n) noexcept {
    return static_cast<std::size_t>(n % capacity);
  }
  // Grown up to the capacity, then reused in a ring.
  std::vector<double> times_;
  std::vector<double> values_;
  std::vector<char> gaps_;
  std::uint64_t end_ = 0;
};

/// What the plot reads of a history for the span of `span` seconds ending at
/// `now`: samples [from, to), which are those inside the span and the one
/// before it, from which the line enters at the left edge (unless a gap lies
/// between). `lo` and `hi` are the range of the values inside the span alone;
/// lo > hi when the span holds none.
struct TrendWindow {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  double lo = 0;
  double hi = 0;
};
TrendWindow plot_window(const TrendHistory& history, double now, double span);

}  // namespace varscope
