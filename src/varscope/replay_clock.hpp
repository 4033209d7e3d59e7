#pragma once
// The moment of a replay and how it moves, free of widgets: the play clock
// (the moment advancing with the wall clock at a chosen speed, stopping at
// the end of the recording), the steps to the previous and next record and
// to a member's previous and next change, and the moment as the plant's local
// date and time, written and read back.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvlib/replay/recording.hpp"

namespace varscope {

class ReplayClock {
 public:
  /// The speeds offered, recorded seconds per second of the wall clock.
  static std::span<const int> speeds() noexcept;

  /// A clock over the span [start, end], at its start, paused, at 1x.
  ReplayClock(double start, double end);

  double start() const noexcept { return start_; }
  double end() const noexcept { return end_; }
  double moment() const noexcept { return moment_; }
  /// Moves to `t`, held inside the span; returns the moment taken.
  double set_moment(double t) noexcept;
  bool contains(double t) const noexcept { return t >= start_ && t <= end_; }

  bool playing() const noexcept { return playing_; }
  /// Plays from the moment, or from the start when the moment is at the end.
  void play() noexcept;
  void pause() noexcept { playing_ = false; }
  int speed() const noexcept { return speed_; }
  /// One of speeds(); another value is ignored.
  void set_speed(int speed) noexcept;
  /// While playing: `wall_seconds` of the wall clock went by. The moment
  /// moves on by speed times that and stops at the end, which pauses the
  /// clock. Returns whether the moment moved.
  bool advance(double wall_seconds) noexcept;

  /// The slider position of the moment on a slider of `steps` steps over the
  /// span, and the moment of a slider position.
  int slider_position(int steps) const noexcept;
  double moment_at(int position, int steps) const noexcept;

 private:
  double start_, end_, moment_;
  bool playing_ = false;
  int speed_ = 1;
};

/// A record's "t" as seconds.
double seconds_of(const orv::Value& t);
/// The span of a recording in seconds; nullopt without records.
std::optional<std::pair<double, double>> span_seconds(const orv::Recording& recording);
/// The time of the first record after `t`, and of the last record before it;
/// nullopt when there is none.
std::optional<double> next_record(const orv::Recording& recording, double t);
std::optional<double> previous_record(const orv::Recording& recording, double t);
/// The time of the member's first change after `t`, and of its last one before it.
std::optional<double> next_change(const orv::Recording& recording, std::string_view name, double t);
std::optional<double> previous_change(const orv::Recording& recording, std::string_view name,
                                      double t);

/// The moment as the plant's local date and time, with the fraction of its
/// second when it has one (to milliseconds): "2026-12-17 03:12:05.25".
std::string moment_text(double t);
/// A moment typed by the user or given with --at: seconds since the epoch
/// ("1734402725.5"), or the plant's local date and time ("2026-12-17 03:12:05").
/// OrvValueError naming the text for anything else.
double parse_moment(std::string_view text);

}  // namespace varscope
