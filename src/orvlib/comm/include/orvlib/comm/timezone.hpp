#pragma once
// Wall-clock time of a plant's time zone to seconds since the Unix epoch.
//
// Offsets come from the system's IANA database through date/tz. The database
// files list transitions only up to a last year (2037) and state the rule for
// the years after it in a closing POSIX TZ line ("CET-1CEST,M3.5.0,M10.5.0/3");
// date/tz reads only the list, so past the last transition the offset is
// taken from that rule. Without it a summer date in 2038 would be an hour off.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace orv {

/// A POSIX TZ rule: a standard offset and name, and optionally a summer-time
/// offset and name with the local dates and times at which summer time starts
/// and ends ("Mm.w.d", "Jn" or "n", each with an optional "/time").
class PosixTzRule {
 public:
  /// OrvValueError naming the text when it is not such a rule.
  static PosixTzRule parse(std::string_view text);

  /// The offset from UTC in force at the instant (seconds since the epoch).
  std::int64_t offset_at(std::int64_t utc) const noexcept;

 private:
  enum class DateKind { Julian1, Julian0, MonthWeekDay };
  struct Change {
    DateKind kind = DateKind::MonthWeekDay;
    int month = 0, week = 0, day = 0;  // day: weekday, or the day number of Jn/n
    std::int64_t time = 7200;          // local time of day of the change, in seconds
  };
  // Seconds since the epoch of the change's local date and time in the year,
  // as a UTC instant given the offset in force before it.
  static std::int64_t change_instant(const Change& c, int year,
                                     std::int64_t offset_before) noexcept;

  std::int64_t std_offset_ = 0;
  std::int64_t dst_offset_ = 0;
  bool has_dst_ = false;
  Change start_, end_;
};

/// One IANA time zone of the system's database.
class OrvTimeZone {
 public:
  /// OrvError naming the zone when the database does not have it.
  explicit OrvTimeZone(std::string_view name);

  const std::string& name() const noexcept { return name_; }
  /// The offset from UTC in force at the instant (seconds since the epoch).
  std::int64_t offset_at(std::int64_t utc) const;
  /// The instant of a wall-clock time (local seconds since 1970-01-01 00:00).
  /// A time that occurs twice, when summer time ends, is the earlier instant;
  /// one skipped when it begins is read with the offset in force before the
  /// change (02:30 becomes 03:30 summer time).
  std::int64_t to_utc(std::int64_t local) const;

 private:
  std::string name_;
  const date::time_zone* zone_ = nullptr;
  std::int64_t last_listed_ = 0;  // the last transition that the database lists
  bool has_rule_ = false;
  PosixTzRule rule_;  // in force after it
};

/// Europe/Prague, the plant's zone, located once.
const OrvTimeZone& prague_time_zone();

/// Seconds since the epoch of a moment written as the plant's local date and
/// time, "2026-12-17 03:12:05": the seconds may be left out or carry a
/// fraction ("03:12:05.25"), and "T" may stand for the space. Surrounding
/// white space is taken. OrvValueError naming the text for anything else,
/// and for a date or time of day that does not exist.
double parse_plant_time(std::string_view text);

/// The plant's local date and time of a moment, "2026-12-17 03:12:05", with
/// `decimals` digits of the second after a point when asked for (at most 6;
/// the moment is rounded to them, never shown past its second).
std::string format_plant_time(double t, int decimals = 0);

}  // namespace orv
