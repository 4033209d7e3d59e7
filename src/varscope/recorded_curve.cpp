#include "recorded_curve.hpp"

#include <algorithm>
#include <optional>

#include "replay_clock.hpp"
#include "replay_table.hpp"

namespace varscope {

namespace {

class Builder {
 public:
  explicit Builder(RecordedCurve& curve) : c_(curve) {}

  // The member takes `value` (nullopt: no number) at time t.
  void take(double t, std::optional<double> value) {
    if (held_) point(t, *held_, false);  // the step's level up to t
    if (value) point(t, *value, !held_);
    held_ = value;
  }
  // The window ends at t: the held value reaches it.
  void finish(double t) {
    if (held_ && (c_.t.empty() || c_.t.back() < t)) point(t, *held_, false);
  }

 private:
  void point(double t, double v, bool gap) {
    c_.t.push_back(t);
    c_.v.push_back(v);
    c_.gap_before.push_back(gap ? 1 : 0);
    c_.lo = c_.size() == 1 ? v : std::min(c_.lo, v);
    c_.hi = c_.size() == 1 ? v : std::max(c_.hi, v);
  }

  RecordedCurve& c_;
  std::optional<double> held_;
};

}  // namespace

RecordedCurve recorded_curve(const orv::Recording& recording, std::string_view name, double t0,
                             double t1) {
  RecordedCurve curve;
  if (!(t1 >= t0)) return curve;
  Builder b(curve);
  // The value held when the window begins, unless a change at t0 itself sets it.
  if (const auto before = recording.previous_change(name, t0))
    b.take(t0, plotted_number(before->value));
  for (const orv::Change& c : recording.changes(name, t0, t1))
    b.take(seconds_of(c.t), plotted_number(c.value));
  b.finish(t1);
  return curve;
}

}  // namespace varscope
