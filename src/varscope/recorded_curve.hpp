#pragma once
// RecordedCurve: one member's recorded history over a window of time, as the
// trend dock draws it in replay: a step curve (a value holds until the next
// change), from the value held when the window begins to the one held at its
// end. Values that are no numbers (texts, NaN) leave a gap. Free of widgets.
#include <cstddef>
#include <string_view>
#include <vector>

#include "orvlib/replay/recording.hpp"

namespace varscope {

struct RecordedCurve {
  // The corners of the steps, in time order; gap_before[i]: no line from
  // point i-1 to point i.
  std::vector<double> t;
  std::vector<double> v;
  std::vector<char> gap_before;
  // The range of the values; lo > hi when the window holds no number.
  double lo = 0;
  double hi = -1;

  std::size_t size() const noexcept { return t.size(); }
};

/// The member's curve over [t0, t1]: from Recording::changes over the window,
/// entered with the value the member holds at t0.
RecordedCurve recorded_curve(const orv::Recording& recording, std::string_view name, double t0,
                             double t1);

}  // namespace varscope
