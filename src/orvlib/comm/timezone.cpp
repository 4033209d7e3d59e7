/*
 * Converts between UTC seconds and the wall-clock time of a named IANA time zone, and reads and
 * writes plant times in "YYYY-MM-DD HH:MM:SS" form. OrvTimeZone asks date/tz for offsets. From the
 * start of the period that covers the year 9999 onward, it uses instead the POSIX rule line that
 * ends the zone's TZif file, parsed by PosixTzRule through the RuleText cursor. to_utc inverts
 * offset_at by trying the offsets a day either side of the local time. parse_plant_time and
 * format_plant_time always use the Europe/Prague zone, built once on first use. On Windows, the
 * folder of the text database must be set before date/tz first reads it.
 */
#include "orvlib/comm/timezone.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv {

namespace {

// Seconds per day, used to turn days into seconds and for the floor divisions below.
constexpr std::int64_t kDay = 86400;

// Days from 1970-01-01 to the given civil date, for example 1970-01-02 gives 1; month and day are
// not range-checked here.
std::int64_t days_of(int year, unsigned month, unsigned day) noexcept {
  return date::sys_days{date::year{year} / date::month{month} / date::day{day}}
      .time_since_epoch()
      .count();
}

int civil_year(std::int64_t seconds) noexcept {
  // Floor division, so a negative second lands on the earlier day: -1 gives (-1 - 86400 + 1) /
  // 86400 = -1, which is 1969-12-31, year 1969.
  const auto days =
      date::sys_days{date::days{seconds >= 0 ? seconds / kDay : (seconds - kDay + 1) / kDay}};
  return static_cast<int>(date::year_month_day{days}.year());
}

// A small cursor over the rule text; every failure names the whole text.
class RuleText {
 public:
  explicit RuleText(std::string_view text) : text_(text) {}

  bool done() const noexcept { return pos_ == text_.size(); }
  char peek() const noexcept { return done() ? '\0' : text_[pos_]; }
  bool take(char c) noexcept {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!take(c)) fail();
  }
  // The position is reported 1-based, counting from the start of the whole rule text.
  [[noreturn]] void fail() const {
    raise<OrvValueError>("not a POSIX time-zone rule: {} (at character {})", quote(text_),
                         pos_ + 1);
  }

  // Accepts a quoted name such as "<+03>" with at least one character inside, or a run of ASCII
  // letters such as "CET".
  void name() {
    if (take('<')) {
      const std::size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos || close == pos_) fail();
      pos_ = close + 1;
      return;
    }
    const std::size_t start = pos_;
    while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z')))
      ++pos_;
    if (pos_ == start) fail();
  }

  // Reads at most three digits, so "1234" yields 123 and leaves the 4 for the next step; it fails
  // on no digit or a value above max, with no lower bound.
  int number(int max) {
    const std::size_t start = pos_;
    int n = 0;
    while (!done() && peek() >= '0' && peek() <= '9' && pos_ - start < 3)
      n = n * 10 + (text_[pos_++] - '0');
    if (pos_ == start || n > max) fail();
    return n;
  }

  // [+|-]hh[:mm[:ss]] in seconds.
  std::int64_t duration(int max_hours) {
    const bool negative = take('-');
    if (!negative) take('+');
    std::int64_t s = number(max_hours) * 3600;
    if (take(':')) {
      s += number(59) * 60;
      if (take(':')) s += number(59);
    }
    return negative ? -s : s;
  }

  // Tells whether the DST name is followed by an explicit offset or the one-hour default applies.
  bool at_offset() const noexcept {
    const char c = peek();
    return c == '+' || c == '-' || (c >= '0' && c <= '9');
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- PosixTzRule

PosixTzRule PosixTzRule::parse(std::string_view text) {
  RuleText in(text);
  PosixTzRule rule;
  in.name();
  // POSIX counts offsets west of Greenwich: "CET-1" is one hour ahead of UTC.
  rule.std_offset_ = -in.duration(24);
  if (in.done()) return rule;
  rule.has_dst_ = true;
  in.name();
  // Without an offset, summer time is one hour ahead of standard: "CET-1CEST" gives 7200.
  rule.dst_offset_ = in.at_offset() ? -in.duration(24) : rule.std_offset_ + 3600;
  if (in.done()) {
    // No dates given: the rule that POSIX systems assume.
    rule.start_ = {DateKind::MonthWeekDay, 3, 2, 0, 7200};
    rule.end_ = {DateKind::MonthWeekDay, 11, 1, 0, 7200};
    return rule;
  }
  // Start, then end, each written as ",date[/time]".
  for (Change* c : {&rule.start_, &rule.end_}) {
    in.expect(',');
    if (in.take('M')) {
      c->kind = DateKind::MonthWeekDay;
      c->month = in.number(12);
      in.expect('.');
      c->week = in.number(5);
      in.expect('.');
      c->day = in.number(6);
      // Month or week 0 passes number() but is refused here; day 0 stands for Sunday and is
      // allowed.
      if (c->month < 1 || c->week < 1) in.fail();
    } else if (in.take('J')) {
      c->kind = DateKind::Julian1;
      c->day = in.number(365);
      if (c->day < 1) in.fail();
    } else {
      c->kind = DateKind::Julian0;
      c->day = in.number(365);
    }
    // The change time may run up to 167 hours; without one it defaults to 02:00 local time.
    c->time = in.take('/') ? in.duration(167) : 7200;
  }
  // Any text left after the end date is refused.
  if (!in.done()) in.fail();
  return rule;
}

// The local change time is read with the offset in force before the change, so offset_at passes
// std for the start and dst for the end.
std::int64_t PosixTzRule::change_instant(const Change& c, int year,
                                         std::int64_t offset_before) noexcept {
  const bool leap = date::year{year}.is_leap();
  std::int64_t days = days_of(year, 1, 1);
  switch (c.kind) {
    case DateKind::Julian1:  // 1-365, February 29 never counted
      // Day 60 is always March 1: in a leap year the extra day skips February 29.
      days += c.day - 1 + (leap && c.day >= 60 ? 1 : 0);
      break;
    case DateKind::Julian0:  // 0-365
      days += c.day;
      break;
    case DateKind::MonthWeekDay: {
      const auto month = static_cast<unsigned>(c.month);
      const std::int64_t first = days_of(year, month, 1);
      const unsigned first_weekday = date::weekday{date::sys_days{date::days{first}}}.c_encoding();
      // First such weekday, then whole weeks on. M3.5.0 in 2024: March 1 is a Friday (5), so day =
      // 1 + (0 - 5 + 7) % 7 + 28 = 31, a Sunday.
      int day = 1 + (c.day - static_cast<int>(first_weekday) + 7) % 7 + (c.week - 1) * 7;
      const auto last = static_cast<int>(static_cast<unsigned>(
          date::year_month_day_last{date::year{year} / date::month{month} / date::last}.day()));
      while (day > last) day -= 7;  // week 5: the last such weekday
      days = first + day - 1;
      break;
    }
  }
  return days * kDay + c.time - offset_before;
}

std::int64_t PosixTzRule::offset_at(std::int64_t utc) const noexcept {
  if (!has_dst_) return std_offset_;
  // The year is taken at standard local time, so both changes of that year are compared.
  const int year = civil_year(utc + std_offset_);
  const std::int64_t start = change_instant(start_, year, std_offset_);
  const std::int64_t end = change_instant(end_, year, dst_offset_);
  // Summer time within a year (north), or across its turn (south).
  const bool summer = start < end ? (start <= utc && utc < end) : !(end <= utc && utc < start);
  return summer ? dst_offset_ : std_offset_;
}

// ---------------------------------------------------------------- OrvTimeZone

namespace {

// The closing rule line of a TZif file of version 2 or later, or "".
std::string tzif_rule(std::string_view zone) {
  const char* dir = std::getenv("TZDIR");
  const std::filesystem::path file =
      std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") /
      std::string(zone);
  const std::optional<std::string> bytes = read_file_bytes(file);
  // Byte 4 holds the version character; only versions '2' and later carry a closing rule line.
  if (!bytes || bytes->size() < 6 || !bytes->starts_with("TZif") || (*bytes)[4] < '2') return {};
  if (bytes->back() != '\n') return {};
  // The file ends "\n<rule>\n"; the rule is the text between the last two newlines and may be
  // empty, which the constructor treats as no rule.
  const std::size_t open = bytes->rfind('\n', bytes->size() - 2);
  if (open == std::string::npos) return {};
  return bytes->substr(open + 1, bytes->size() - open - 2);
}

#ifdef _WIN32

// Windows has no IANA database of its own: date/tz reads the text files of
// one from TZDIR, or else from the "tzdata" folder beside the program.
std::string text_database_folder() {
  const char* dir = std::getenv("TZDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  // The buffer doubles while GetModuleFileNameW fills it completely, which means the path was cut
  // off; a failed call falls back to a relative "tzdata".
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return "tzdata";
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  // date/tz opens the files by narrow names, in the system's code page.
  return (std::filesystem::path(exe).parent_path() / "tzdata").string();
}

const std::string& text_database() {
  // Computed once, and set_install runs before any zone lookup because the constructor calls this
  // first.
  static const std::string folder = [] {
    std::string f = text_database_folder();
    date::set_install(f);
    return f;
  }();
  return folder;
}

#endif

}  // namespace

OrvTimeZone::OrvTimeZone(std::string_view name) : name_(name) {
  try {
#ifdef _WIN32
    text_database();  // before date/tz first reads its database
#endif
    zone_ = date::locate_zone(name_);
  } catch (const std::exception& e) {
#ifdef _WIN32
    raise<OrvError>("time zone {} is not in the time-zone database in {}: {}", name_,
                    text_database(), e.what());
#else
    raise<OrvError>("time zone {} is not in the system's time-zone database (package tzdata): {}",
                    name_, e.what());
#endif
  }
  // The start of the period that covers 9999-01-01; from this instant on, offset_at prefers the
  // TZif rule when one was read.
  last_listed_ =
      zone_->get_info(date::sys_days{date::year{9999} / 1 / 1}).begin.time_since_epoch().count();
  const std::string rule = tzif_rule(name_);
  if (!rule.empty()) {
    try {
      rule_ = PosixTzRule::parse(rule);
      has_rule_ = true;
    } catch (const OrvValueError&) {
      // A rule we cannot read leaves the last listed offset in force.
    }
  }
}

std::int64_t OrvTimeZone::offset_at(std::int64_t utc) const {
  // Before last_listed_, or when no rule was read, the date/tz answer is used.
  if (has_rule_ && utc >= last_listed_) return rule_.offset_at(utc);
  const date::sys_seconds t{std::chrono::seconds{utc}};
  return zone_->get_info(t).offset.count();
}

// In Prague's spring gap, local 02:30 fits neither offset: as_before (UTC 01:30) has offset 7200,
// not 3600, so the result is UTC 01:30, which is 03:30 summer time. For autumn's repeated 02:30,
// both fit and UTC 00:30 is chosen.
std::int64_t OrvTimeZone::to_utc(std::int64_t local) const {
  // The offsets a day before and a day after bracket at most one change.
  const std::int64_t before = offset_at(local - kDay), after = offset_at(local + kDay);
  const std::int64_t as_before = local - before, as_after = local - after;
  const bool before_fits = offset_at(as_before) == before,
             after_fits = offset_at(as_after) == after;
  if (before_fits && after_fits) return std::min(as_before, as_after);  // repeated: the earlier
  if (after_fits) return as_after;
  return as_before;  // also the skipped hour: the clock as it ran before the change
}

const OrvTimeZone& prague_time_zone() {
  // Built on the first call; if the zone is missing, the constructor throws and a later call tries
  // again.
  static const OrvTimeZone zone("Europe/Prague");
  return zone;
}

}  // namespace orv

namespace orv {

namespace {

// Digits only, as an integer; nullopt for anything else or for an empty text.
std::optional<std::int64_t> digits(std::string_view s) noexcept {
  // At most nine digits, so the value stays far inside int64.
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

double parse_plant_time(std::string_view text) {
  const std::string_view s = trim(text);
  const auto fail = [&]() -> double {
    raise<OrvValueError>(
        "{} is no local date and time YYYY-MM-DD HH:MM[:SS[.fff]] (nor a number of seconds)",
        quote(std::string(text)));
  };
  // YYYY-MM-DD, then one space or "T", then H:MM, HH:MM, or either with :SS[.fff].
  if (s.size() < 15 || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T')) return fail();
  const auto year = digits(s.substr(0, 4)), month = digits(s.substr(5, 2)),
             day = digits(s.substr(8, 2));
  std::string_view time = s.substr(11);
  const std::size_t colon = time.find(':');
  // A colon at index 1 or 2 allows both "7:05" and "07:05".
  if (!year || !month || !day || (colon != 1 && colon != 2)) return fail();
  const auto hours = digits(time.substr(0, colon));
  time.remove_prefix(colon + 1);
  // Minutes must be exactly two digits.
  if (time.size() < 2) return fail();
  const auto minutes = digits(time.substr(0, 2));
  time.remove_prefix(2);
  std::optional<std::int64_t> seconds = 0;
  double fraction = 0;
  if (!time.empty()) {
    if (time.size() < 3 || time[0] != ':') return fail();
    seconds = digits(time.substr(1, 2));
    time.remove_prefix(3);
    if (!time.empty()) {
      if (time[0] != '.' || time.size() < 2) return fail();
      const auto part = digits(time.substr(1));
      if (!part) return fail();
      // ".25" gives 25 / 10^2 = 0.25; digits() limits the fraction to nine digits.
      fraction = static_cast<double>(*part) / std::pow(10.0, static_cast<double>(time.size() - 1));
    }
  }
  if (!hours || !minutes || !seconds) return fail();
  const date::year_month_day ymd{date::year{static_cast<int>(*year)},
                                 date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // ymd.ok() refuses dates such as 2023-02-29.
  if (!ymd.ok() || *hours > 23 || *minutes > 59 || *seconds > 59)
    raise<OrvValueError>("{} names no existing date and time of day", quote(std::string(text)));
  const std::int64_t local = date::sys_days{ymd}.time_since_epoch().count() * kDay +
                             (*hours * 60 + *minutes) * 60 + *seconds;
  // The fraction is added only after the whole-second local time is converted to UTC.
  return static_cast<double>(prague_time_zone().to_utc(local)) + fraction;
}

std::string format_plant_time(double t, int decimals) {
  decimals = std::clamp(decimals, 0, 6);
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Past some thousand years the days no longer make a calendar date.
  if (!std::isfinite(t) || std::fabs(t) > 1e13)
    raise<OrvValueError>("{} seconds is no moment of a calendar date", t);
  // Rounding to units of 10^-decimals lets 59.9996 with three decimals carry into the next second
  // instead of printing a wrong fraction.
  const auto units = static_cast<std::int64_t>(std::llround(t * static_cast<double>(scale)));
  std::int64_t utc = units / scale, part = units % scale;
  // Floor division for negative times: -1.5 with one decimal gives units -15, utc -1 and part -5,
  // corrected to utc -2 and part 5.
  if (part < 0) {
    part += scale;
    --utc;
  }
  const std::int64_t local = utc + prague_time_zone().offset_at(utc);
  std::int64_t days = local / kDay, in_day = local % kDay;
  // The same floor step keeps in_day within 0 to 86399 before local times before 1970.
  if (in_day < 0) {
    in_day += kDay;
    --days;
  }
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  in_day / 3600, in_day / 60 % 60, in_day % 60);
  // part is zero-padded to the requested width, so part 5 with three decimals prints ".005".
  if (decimals > 0) out += fmt::format(".{:0{}}", part, decimals);
  return out;
}

}  // namespace orv
