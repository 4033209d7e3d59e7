/*
 * Moves the replay's moment and converts it. ReplayClock keeps a moment inside [start, end], moves
 * it by the caller's wall-clock ticks times a speed from a fixed list, and maps it to and from
 * slider positions. The free functions turn recording times into seconds, find the neighbouring
 * records and changes through the Recording's lookups, and write a moment as plant local time and
 * read it back.
 */
#include "replay_clock.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "orvlib/comm/timezone.hpp"
#include "orvlib/core/errors.hpp"

namespace varscope {

namespace {

constexpr std::array<int, 10> kSpeeds = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};

}  // namespace

std::span<const int> ReplayClock::speeds() noexcept { return kSpeeds; }

// end_ is raised to start when given below it, so the span is never negative and std::clamp in
// set_moment always gets lo <= hi.
ReplayClock::ReplayClock(double start, double end)
    : start_(start), end_(std::max(start, end)), moment_(start) {}

double ReplayClock::set_moment(double t) noexcept {
  // std::clamp passes NaN through unchanged, so NaN is sent to the start instead.
  moment_ = std::isnan(t) ? start_ : std::clamp(t, start_, end_);
  return moment_;
}

void ReplayClock::play() noexcept {
  if (moment_ >= end_) moment_ = start_;
  playing_ = true;
}

void ReplayClock::set_speed(int speed) noexcept {
  if (std::find(kSpeeds.begin(), kSpeeds.end(), speed) != kSpeeds.end()) speed_ = speed;
}

bool ReplayClock::advance(double wall_seconds) noexcept {
  // The negated test also turns away NaN; zero or negative ticks never move the moment back.
  if (!playing_ || !(wall_seconds > 0)) return false;
  const double before = moment_;
  moment_ = std::min(end_, moment_ + wall_seconds * speed_);
  if (moment_ >= end_) playing_ = false;
  return moment_ != before;
}

int ReplayClock::slider_position(int steps) const noexcept {
  if (end_ <= start_) return 0;
  // Example: start 100, end 200, moment 125, steps 1000 gives 0.25 * 1000 = 250. An empty span
  // maps to 0.
  return static_cast<int>(std::lround((moment_ - start_) / (end_ - start_) * steps));
}

double ReplayClock::moment_at(int position, int steps) const noexcept {
  // The last position gives end_ exactly rather than through the product, and a slider without
  // steps maps to the end.
  if (steps <= 0 || position >= steps) return end_;
  if (position <= 0) return start_;
  return start_ + (end_ - start_) * static_cast<double>(position) / steps;
}

double seconds_of(const orv::Value& t) { return t.as_real(); }

std::optional<std::pair<double, double>> span_seconds(const orv::Recording& recording) {
  const auto span = recording.span();
  if (!span) return std::nullopt;
  return std::pair{seconds_of(span->first), seconds_of(span->second)};
}

std::optional<double> next_record(const orv::Recording& recording, double t) {
  const auto i = recording.record_after(t);
  if (!i) return std::nullopt;
  return seconds_of(recording.time_of(*i));
}

std::optional<double> previous_record(const orv::Recording& recording, double t) {
  // The last record strictly before t: records at t itself are the moment's own.
  const auto i = recording.record_at(std::nextafter(t, -HUGE_VAL));
  if (!i) return std::nullopt;
  return seconds_of(recording.time_of(*i));
}

std::optional<double> next_change(const orv::Recording& recording, std::string_view name,
                                  double t) {
  const auto c = recording.next_change(name, t);
  if (!c) return std::nullopt;
  return seconds_of(c->t);
}

std::optional<double> previous_change(const orv::Recording& recording, std::string_view name,
                                      double t) {
  const auto c = recording.previous_change(name, t);
  if (!c) return std::nullopt;
  return seconds_of(c->t);
}

std::string moment_text(double t) {
  std::string text = orv::format_plant_time(t, 3);
  // "…:05.250" reads "…:05.25", and "…:05.000" reads "…:05".
  if (const std::size_t point = text.rfind('.'); point != std::string::npos) {
    // When every digit after the point is zero, the last non-zero character is the point itself;
    // stepping back one drops the point too.
    std::size_t end = text.find_last_not_of('0');
    if (end == point) --end;
    text.erase(end + 1);
  }
  return text;
}

double parse_moment(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
    trimmed.remove_suffix(1);
  double seconds = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [ptr, ec] = std::from_chars(trimmed.data(), end, seconds);
  // The whole trimmed text must read as a number: for "2026-12-17 03:12:05" from_chars stops at
  // the first '-', so ptr falls short of end and the text goes to the plant time parser.
  if (!trimmed.empty() && ec == std::errc() && ptr == end) {
    if (!std::isfinite(seconds))
      orv::raise<orv::OrvValueError>("'{}' is no moment: seconds must be a finite number", text);
    return seconds;
  }
  try {
    return orv::parse_plant_time(trimmed);
  } catch (const orv::OrvValueError&) {
    orv::raise<orv::OrvValueError>(
        "'{}' is no moment: write the plant's local date and time (2026-12-17 03:12:05) or "
        "seconds since 1970",
        text);
  }
}

}  // namespace varscope
