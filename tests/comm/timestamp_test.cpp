// Time stamps of batch documents: wall-clock time in Europe/Prague to seconds
// since the epoch, checked against the plant's known stamps and against an
// independent reckoning of the European summer-time rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "orvlib/comm/batch.hpp"
#include "orvlib/comm/timezone.hpp"
#include "orvlib/core/errors.hpp"

namespace orv {
namespace {

TEST(Timestamp, KnownStamps) {
  struct Case {
    const char* date;
    const char* time;
    double t;
  };
  const Case cases[] = {
      {"13.05.2020", "8:05", 1589349900.0},
      {"15.01.2021", "18:30:15", 1610731815.0},
      {"25.10.2020", "2:30", 1603585800.0},     // repeated hour: the earlier instant (still CEST)
      {"25.10.2020", "3:30", 1603593000.0},     // after the repeated hour
      {"25.10.2020", "1:59:59", 1603583999.0},  // just before it
      // Skipped hour: the clock as it ran before the change, so 2:30 is 3:30 CEST.
      {"29.03.2020", "2:30", 1585445400.0},
      {"29.03.2020", "3:30", 1585445400.0},
      {"29.03.2020", "1:59:59", 1585443599.0},
      {"01.01.1970", "1:00", 0.0},
      {"31.12.1969", "23:00",
       -7200.0},  // before the epoch; Prague kept CET then, 1h before midnight UTC
      {"29.02.2024", "00:00", 1709161200.0},
      {"13.05.2020", "08:05:00", 1589349900.0},
      {"13.05.2020", "08:05", 1589349900.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prague_timestamp(c.date, c.time), c.t) << c.date << " " << c.time;
}

TEST(Timestamp, RejectsTextsOfAnotherShapeAndTimesThatDoNotExist) {
  const std::pair<const char*, const char*> bad[] = {
      {"13.5.2020", "8:05"},
      {"13-05-2020", "8:05"},
      {"2020.05.13", "8:05"},
      {"13.05.20", "8:05"},
      {"13.05.2020", "8:5"},
      {"13.05.2020", "805"},
      {"13.05.2020", "8:05:3"},
      {"13.05.2020", "8.05"},
      {"13.05.2020", "8:05 "},
      {"13.05.2020", ""},
      {"", "8:05"},
      {"13.05.2020", "8:05:30:00"},
      {"13.05.2020", "24:00"},
      {"13.05.2020", "8:60"},
      {"13.05.2020", "8:05:60"},
      {"32.05.2020", "8:05"},
      {"29.02.2021", "8:05"},
      {"00.05.2020", "8:05"},
      {"13.13.2020", "8:05"},
      {"13.00.2020", "8:05"},
      {"+3.05.2020", "8:05"},
      {"01.01.0000", "8:05"},
      {"13.05.2020", "-8:05"},
      {"13.05.2020", "8:+5"},
      {"13.05.2020", "123:05"},
  };
  for (const auto& [date, time] : bad) {
    try {
      prague_timestamp(date, time);
      ADD_FAILURE() << "accepted " << date << " " << time;
    } catch (const OrvConversionError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(date) + " " + time), std::string::npos)
          << e.what();
    }
  }
}

// Past 2037 the database files list no transitions; their closing rule line
// takes over, so summer dates keep their summer time.
TEST(Timestamp, SummerTimeGoesOnPastTheLastListedYear) {
  struct Case {
    const char* date;
    const char* time;
    double t;
  };
  const Case cases[] = {
      {"01.07.2037", "12:00", 2130055200.0}, {"01.07.2038", "12:00", 2161591200.0},
      {"01.01.2038", "12:00", 2145956400.0}, {"01.07.2100", "12:00", 4118119200.0},
      {"28.03.2038", "2:30", 2153352600.0},  // skipped
      {"31.10.2038", "2:30", 2172097800.0},  // repeated: the earlier
  };
  for (const Case& c : cases)
    EXPECT_EQ(prague_timestamp(c.date, c.time), c.t) << c.date << " " << c.time;
}

TEST(PosixTzRule, OffsetsOfRulesOfBothHemispheresAndAllDateForms) {
  struct Case {
    const char* rule;
    std::int64_t utc;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2161591200, 7200},     // 2038-07-01 10:00 UTC
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2153350799, 3600},     // 2038-03-28 00:59:59 UTC
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2153350800, 7200},     // 01:00 UTC: summer time begins
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2172099599, 7200},     // 2038-10-31 00:59:59 UTC
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2172099600, 3600},     // 01:00 UTC: it ends
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 2145916800, 39600},  // 2038-01-01: southern summer
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 2161591200, 36000},  // 2038-07-01: winter
      {"JST-9", 2161591200, 32400},
      {"<-03>3", 2161591200, -10800},
      {"EST5EDT", 2161591200, -14400},  // the default dates: summer in July
      {"EST5EDT", 2145916800, -18000},
      {"XST-2XDT,J60/0,J300/0", 2151014400 + 3600,
       3600 * 3},  // J60 is March 1 even in a leap year (2038 is not)
      {"XST-2XDT,59/0,299/0", 2151014400 + 3600, 3600 * 3},  // zero-based 59 is March 1 in 2038
      {"XST+1:30XDT+0:30,M3.5.0/-1,M10.5.0/25", 2161591200, -1800},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PosixTzRule::parse(c.rule).offset_at(c.utc), c.offset) << c.rule << " " << c.utc;
  for (const char* bad : {"", "CET", "-1", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0",
                          "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0",
                          "CET-1CEST,J0,J100", "CET-1CEST,M3.5.0,M10.5.0/3x", "<CET-1"})
    EXPECT_THROW(PosixTzRule::parse(bad), OrvValueError) << bad;
}

// An independent reckoning: since 1996 Prague keeps CET (+1) and CEST (+2)
// from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday
// of October.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t last_sunday_utc_1am(int year, unsigned month) {
  std::int64_t day = days_from_civil(year, month, 31);
  while ((day + 4) % 7 != 0) --day;  // 1970-01-01 was a Thursday
  return day * 86400 + 3600;
}

std::int64_t reference(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  const std::int64_t local =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  const std::int64_t start = last_sunday_utc_1am(year, 3), end = last_sunday_utc_1am(year, 10);
  const auto summer = [&](std::int64_t utc) { return utc >= start && utc < end; };
  const bool as_cest = summer(local - 7200), as_cet = !summer(local - 3600);
  if (as_cest) return local - 7200;  // alone, or the earlier of a repeated time
  if (as_cet) return local - 3600;
  return local - 3600;  // skipped: the offset before the change
}

TEST(Timestamp, AgreesWithTheSummerTimeRuleOverManyYears) {
  const unsigned days_in[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int checked = 0;
  for (int year = 1996; year <= 2100; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      for (unsigned day = 1; day <= days_in[month - 1]; ++day) {
        if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
          continue;
        // Around the transitions every quarter hour; on other days a few times.
        const bool transition_month = (month == 3 || month == 10) && day >= 25;
        const int step = transition_month ? 15 * 60 : 5 * 3600 + 17 * 60 + 13;
        for (int s = 0; s < 86400; s += step) {
          const int h = s / 3600, m = s / 60 % 60, sec = s % 60;
          char date[16], time[16];
          std::snprintf(date, sizeof date, "%02u.%02u.%04d", day, month, year);
          std::snprintf(time, sizeof time, "%d:%02d:%02d", h, m, sec);
          ASSERT_EQ(prague_timestamp(date, time),
                    static_cast<double>(reference(year, month, day, h, m, sec)))
              << date << " " << time;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 150000);
}

// The moments of recordings as the plant's people write them, both ways.
TEST(PlantTime, ReadAndWritten) {
  struct Case {
    const char* text;
    double t;
    int decimals;
    const char* shown;  // nullptr: as `text`
  };
  const Case cases[] = {
      {"2020-05-13 08:05:00", 1589349900.0, 0, nullptr},
      {"2020-05-13 8:05", 1589349900.0, 0, "2020-05-13 08:05:00"},
      {"2020-05-13T08:05:00", 1589349900.0, 0, "2020-05-13 08:05:00"},
      {"  2021-01-15 18:30:15 ", 1610731815.0, 0, "2021-01-15 18:30:15"},
      {"2021-01-15 18:30:15.25", 1610731815.25, 2, "2021-01-15 18:30:15.25"},
      {"2021-01-15 18:30:15.999", 1610731815.999, 1, "2021-01-15 18:30:16.0"},  // rounds on
      {"2020-10-25 02:30:00", 1603585800.0, 0, nullptr},  // repeated hour: the earlier
      {"2020-03-29 02:30:00", 1585445400.0, 0, "2020-03-29 03:30:00"},  // skipped hour
      {"1969-12-31 23:00:00", -7200.0, 0, nullptr},
      {"1969-12-31 23:59:59.5", -3600.5, 1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(parse_plant_time(c.text), c.t) << c.text;
    EXPECT_EQ(format_plant_time(c.t, c.decimals), c.shown ? c.shown : c.text) << c.text;
  }
  // Summer time is shown as the plant's clock showed it.
  EXPECT_EQ(format_plant_time(1603585800.0 + 3600), "2020-10-25 02:30:00");
  EXPECT_EQ(format_plant_time(1603585800.0 + 7200), "2020-10-25 03:30:00");
}

TEST(PlantTime, RefusesWhatIsNoMoment) {
  for (const char* text :
       {"", "2020-05-13", "2020-05-13 08", "2020-5-13 08:05", "2020-05-13 08:5", "13.05.2020 08:05",
        "2020-05-13 08:05:00.", "2020-05-13 08:05:00x", "2020-02-30 08:05", "2020-05-13 24:00",
        "2020-05-13 08:60", "2020-05-13  08:05", "1734402725"}) {
    EXPECT_THROW(parse_plant_time(text), OrvValueError) << text;
  }
  try {
    parse_plant_time("2020-02-30 08:05");
    FAIL();
  } catch (const OrvValueError& e) {
    EXPECT_NE(std::string(e.what()).find("'2020-02-30 08:05'"), std::string::npos) << e.what();
  }
  EXPECT_THROW(format_plant_time(std::numeric_limits<double>::quiet_NaN()), OrvValueError);
}

}  // namespace
}  // namespace orv
