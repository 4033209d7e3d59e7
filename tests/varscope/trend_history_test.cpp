// The trend history, free of widgets: the ring of a plotted variable's
// samples, and the part of it that the plot reads for a span.
#include "trend_history.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace varscope {
namespace {

// ---- the ring ----------------------------------------------------------------

TEST(TrendHistory, KeepsTheLastSamplesInOrderAcrossTheWrap) {
  constexpr std::uint64_t cap = TrendHistory::capacity;
  struct Case {
    std::uint64_t pushed;
    std::uint64_t first;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{cap, 0}, Case{cap + 1, 1}, Case{cap + 100, 100},
                       Case{3 * cap + 7, 2 * cap + 7}}) {
    SCOPED_TRACE(c.pushed);
    TrendHistory h;
    for (std::uint64_t n = 0; n < c.pushed; ++n)
      h.push(static_cast<double>(n) / 10.0, static_cast<double>(n) * 2.0, n % 1000 == 999);
    EXPECT_EQ(h.end(), c.pushed);
    EXPECT_EQ(h.first(), c.first);
    EXPECT_EQ(h.size(), c.pushed - c.first);
    // Every kept sample is the one pushed under its number.
    for (std::uint64_t n = h.first(); n < h.end(); ++n) {
      if (h.time(n) != static_cast<double>(n) / 10.0 || h.value(n) != static_cast<double>(n) * 2 ||
          h.gap_before(n) != (n % 1000 == 999)) {
        ADD_FAILURE() << "sample " << n << " is " << h.time(n) << ", " << h.value(n);
        break;
      }
    }
  }
}

TEST(TrendHistory, LowerBoundFindsTheFirstSampleAtOrAfterATime) {
  TrendHistory h;
  // Times 0.0, 0.5, ... over more than the capacity: the oldest are gone.
  const std::uint64_t pushed = TrendHistory::capacity + 10;
  for (std::uint64_t n = 0; n < pushed; ++n) h.push(static_cast<double>(n) * 0.5, 1.0);
  struct Case {
    double t;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {-1.0, 10},            // before everything kept: the oldest kept
      {0.0, 10},             // a time whose sample is overwritten
      {5.0, 10},             // the oldest kept exactly
      {5.2, 11},             // between two samples
      {1000.0, 2000},        // exactly one in the middle
      {3004.5, pushed - 1},  // the newest
      {3004.6, pushed},      // after the newest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(h.lower_bound(c.t), c.expected);
  }
  h.clear();
  EXPECT_EQ(h.size(), 0u);
  EXPECT_EQ(h.lower_bound(0.0), 0u);
}

// ---- what the plot reads ------------------------------------------------------

// Samples at 0, 1, ..., 9 s holding 0, 10, ..., 90, with a gap before the
// one at 5 s: the span's samples, the one the line enters from, and the
// value range of the span's samples alone.
TEST(TrendWindow, TheSpansSamplesAndTheOneTheLineEntersFrom) {
  TrendHistory h;
  for (int n = 0; n < 10; ++n) h.push(n, n * 10.0, n == 5);
  constexpr double none = std::numeric_limits<double>::infinity();
  struct Case {
    double now, span;
    std::uint64_t from, to;
    double lo, hi;
  };
  const Case cases[] = {
      {9.0, 3.0, 5, 10, 60, 90},           // 6..9 inside, entered from 5
      {9.0, 4.0, 5, 10, 50, 90},           // 5..9 inside; the gap before 5 keeps 4 out
      {9.0, 3.5, 5, 10, 60, 90},           // 6..9 inside, the span's edge between samples
      {4.5, 2.0, 2, 5, 30, 40},            // 3 and 4 inside, entered from 2; 5 is after now
      {7.0, 1.0, 5, 8, 60, 70},            // a sample at now itself is inside
      {9.0, 100.0, 0, 10, 0, 90},          // everything: nothing before it to enter from
      {100.0, 10.0, 10, 10, none, -none},  // nothing inside: nothing to read
      {-1.0, 10.0, 0, 0, none, -none},     // before the first sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "now " << c.now << ", span " << c.span);
    const TrendWindow w = plot_window(h, c.now, c.span);
    EXPECT_EQ(w.from, c.from);
    EXPECT_EQ(w.to, c.to);
    EXPECT_EQ(w.lo, c.lo);
    EXPECT_EQ(w.hi, c.hi);
  }
}

// Once the ring has wrapped, the window never reaches before the oldest kept sample.
TEST(TrendWindow, StaysWithinTheKeptSamplesAfterTheWrap) {
  TrendHistory h;
  const std::uint64_t pushed = TrendHistory::capacity + 50;
  for (std::uint64_t n = 0; n < pushed; ++n) h.push(static_cast<double>(n), static_cast<double>(n));
  const auto now = static_cast<double>(pushed - 1);
  const TrendWindow all = plot_window(h, now, 1e9);
  EXPECT_EQ(all.from, h.first());
  EXPECT_EQ(all.to, h.end());
  EXPECT_EQ(all.lo, 50.0);
  EXPECT_EQ(all.hi, now);
  // Ten seconds: the last 11 samples, and the one before them.
  const TrendWindow ten = plot_window(h, now, 10.0);
  EXPECT_EQ(ten.from, pushed - 12);
  EXPECT_EQ(ten.to, pushed);
  EXPECT_EQ(ten.lo, now - 10);
}

}  // namespace
}  // namespace varscope
