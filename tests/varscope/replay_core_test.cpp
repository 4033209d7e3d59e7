// The replay's core, free of widgets: the recording's table (rows, values at
// a moment, the cells that changed in the last step), the moment and its play
// clock, the recorded curves of the trend dock, and the opening of a
// recording on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "orvlib/comm/timezone.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"
#include "recorded_curve.hpp"
#include "recording_loader.hpp"
#include "replay_clock.hpp"
#include "replay_table.hpp"
#include "support/temp_tree.hpp"

namespace varscope {
namespace {

namespace fs = std::filesystem;
using orv::Record;
using orv::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Value record(std::initializer_list<std::pair<const char*, Value>> items) {
  Record r;
  for (const auto& [k, v] : items) r.set(k, v);
  return Value(std::move(r));
}

orv::Recording recording_of(std::vector<Value> records) {
  std::vector<orv::RecordStream> sources;
  sources.push_back(orv::RecordStream::from_items(std::move(records)));
  return orv::Recording::from_streams(std::move(sources));
}

// t 10: a=1 b="on"; t 20: a=2; t 30: c=0.5 appears; t 40: b="off", a=2 again;
// t 50: c NaN; t 60: c NaN again, a=2.0 (a real now).
orv::Recording sample_recording() {
  return recording_of({
      record({{"t", 10}, {"a", 1}, {"b", "on"}}),
      record({{"t", 20}, {"a", 2}}),
      record({{"t", 30}, {"c", 0.5}}),
      record({{"t", 40}, {"b", "off"}, {"a", 2}}),
      record({{"t", 50}, {"c", kNaN}}),
      record({{"t", 60}, {"c", kNaN}, {"a", 2.0}}),
  });
}

std::vector<std::string> names_of(const ReplayTable& table, const std::vector<std::size_t>& ms) {
  std::vector<std::string> out;
  for (const std::size_t m : ms) out.push_back(table.name(m));
  return out;
}

std::string shown(const ReplayTable& table, const std::string& name) {
  const Value* v = table.value(table.member(name));
  return v ? recorded_value_text(*v) : "<none>";
}

TEST(ReplayTable, ListsMembersAsTheLiveTableListsVariables) {
  const orv::Recording rec = recording_of({record({{"t", 1},
                                                   {"b_valve", 1},
                                                   {"Čerpadlo", 2},
                                                   {"a_level", 3},
                                                   {"Z_motor", 4},
                                                   {"IORSH_DI_001", 5}})});
  const ReplayTable table(rec, {{"b_valve", "Ventil cementu"}, {"IORSH_DI_001", "MÍCHAČKA"}});
  struct Case {
    const char* filter;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      // Code-point order: capitals before small letters, "Č" after both.
      {"", {"IORSH_DI_001", "Z_motor", "a_level", "b_valve", "Čerpadlo"}},
      {"ventil|míchačka", {"IORSH_DI_001", "b_valve"}},  // by symbolic name, any case
      {"LEVEL,čerp", {"a_level", "Čerpadlo"}},
      {" |", {"IORSH_DI_001", "Z_motor", "a_level", "b_valve", "Čerpadlo"}},
      // " motor" keeps its blank and misses Z_motor; "a" is in MÍCHAČKA.
      {"a, motor", {"IORSH_DI_001", "a_level", "b_valve", "Čerpadlo"}},
  };
  std::vector<std::size_t> out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    table.matching(c.filter, out);
    EXPECT_EQ(names_of(table, out), c.listed);
  }
  EXPECT_EQ(*table.symbolic(table.member("b_valve")), "Ventil cementu");
  EXPECT_EQ(table.symbolic(table.member("a_level")), nullptr);
  EXPECT_EQ(table.member("t"), ReplayTable::npos);
}

TEST(ReplayTable, ValuesAtTheMomentAndTheCellsThatChangedInTheStep) {
  const orv::Recording rec = sample_recording();
  ReplayTable table(rec, {});
  struct Step {
    double t;
    std::string a, b, c;
    std::vector<std::string> changed;
  };
  // Each step moves from the moment of the step before.
  const Step steps[] = {
      {10, "1", "on", "<none>", {}},  // the first moment shown: nothing changed
      {25, "2", "on", "<none>", {"a"}},
      {30, "2", "on", "0.5", {"c"}},               // a member that appears
      {40, "2", "off", "0.5", {"b"}},              // a=2 again is no change
      {55, "2", "off", "nan", {"c"}},              // 0.5 to NaN
      {60, "2.0", "off", "nan", {"a"}},            // NaN again is none; 2 to 2.0 is one
      {15, "1", "on", "<none>", {"a", "b", "c"}},  // back before c had a value
      {5, "<none>", "<none>", "<none>", {"a", "b"}},
      {5, "<none>", "<none>", "<none>", {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t);
    table.show(s.t);
    EXPECT_EQ(table.moment(), s.t);
    EXPECT_EQ(shown(table, "a"), s.a);
    EXPECT_EQ(shown(table, "b"), s.b);
    EXPECT_EQ(shown(table, "c"), s.c);
    EXPECT_EQ(names_of(table, table.changed_members()), s.changed);
    for (const char* name : {"a", "b", "c"}) {
      const bool listed = std::find(s.changed.begin(), s.changed.end(), name) != s.changed.end();
      EXPECT_EQ(table.changed(table.member(name)), listed) << name;
    }
  }
}

TEST(ReplayTable, CellTextsOfRecordedValues) {
  struct Case {
    Value value;
    std::string text, type;
  };
  const Case cases[] = {
      {Value(-7), "-7", "int"},         {Value(2.5), "2.5", "float"},
      {Value(100.0), "100.0", "float"}, {Value(1e-05), "1e-05", "float"},
      {Value(kNaN), "nan", "float"},    {Value("Míchačka 1"), "Míchačka 1", "str"},
      {Value(true), "true", "boolean"}, {Value(orv::List{Value(1), Value(2)}), "[1, 2]", "list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(recorded_value_text(c.value), c.text);
    EXPECT_EQ(recorded_type_text(c.value), c.type);
  }
}

TEST(ReplayClock, PlaysAtItsSpeedAndStopsAtTheEnd) {
  ReplayClock clock(100, 200);
  EXPECT_EQ(clock.moment(), 100);
  EXPECT_FALSE(clock.advance(1.0)) << "paused, it stands";
  clock.play();
  EXPECT_TRUE(clock.advance(0.5));
  EXPECT_DOUBLE_EQ(clock.moment(), 100.5);
  clock.set_speed(20);
  EXPECT_TRUE(clock.advance(1.0));
  EXPECT_DOUBLE_EQ(clock.moment(), 120.5);
  clock.set_speed(7);  // no such speed: kept at 20
  EXPECT_EQ(clock.speed(), 20);
  clock.set_speed(1000);
  EXPECT_TRUE(clock.advance(1.0));
  EXPECT_EQ(clock.moment(), 200) << "held at the end";
  EXPECT_FALSE(clock.playing()) << "the end pauses it";
  clock.play();
  EXPECT_EQ(clock.moment(), 100) << "played at the end, it starts again";
  EXPECT_TRUE(clock.playing());
  clock.pause();
  EXPECT_FALSE(clock.advance(1.0));
  EXPECT_EQ(clock.moment(), 100);
}

TEST(ReplayClock, MomentsHeldInsideTheSpanAndTheSlider) {
  ReplayClock clock(1000, 2000);
  EXPECT_EQ(clock.set_moment(500), 1000);
  EXPECT_EQ(clock.set_moment(2500), 2000);
  EXPECT_EQ(clock.set_moment(kNaN), 1000);
  EXPECT_EQ(clock.set_moment(1250), 1250);
  EXPECT_EQ(clock.slider_position(1000), 250);
  EXPECT_EQ(clock.moment_at(250, 1000), 1250);
  EXPECT_EQ(clock.moment_at(0, 1000), 1000);
  EXPECT_EQ(clock.moment_at(1000, 1000), 2000);
  EXPECT_EQ(ReplayClock(5, 5).slider_position(1000), 0) << "a recording of one moment";
}

TEST(ReplaySteps, RecordsAndChangesAroundAMoment) {
  // Two records at t 20: a step goes past both at once.
  const orv::Recording rec = recording_of({
      record({{"t", 10}, {"a", 1}}),
      record({{"t", 20}, {"a", 2}}),
      record({{"t", 20}, {"b", 1}}),
      record({{"t", 30}, {"a", 2}}),
      record({{"t", 40}, {"a", 3}}),
  });
  using O = std::optional<double>;
  EXPECT_EQ(next_record(rec, 10), O(20));
  EXPECT_EQ(next_record(rec, 20), O(30));
  EXPECT_EQ(next_record(rec, 40), std::nullopt);
  EXPECT_EQ(next_record(rec, 5), O(10));
  EXPECT_EQ(previous_record(rec, 30), O(20));
  EXPECT_EQ(previous_record(rec, 25), O(20));
  EXPECT_EQ(previous_record(rec, 20), O(10));
  EXPECT_EQ(previous_record(rec, 10), std::nullopt);
  // a=2 at t 30 is no change.
  EXPECT_EQ(next_change(rec, "a", 20), O(40));
  EXPECT_EQ(previous_change(rec, "a", 40), O(20));
  EXPECT_EQ(previous_change(rec, "a", 10), std::nullopt);
  EXPECT_EQ(next_change(rec, "nobody", 0), std::nullopt);
}

TEST(ReplayMoment, WrittenAsPlantTimeAndReadBack) {
  const double t = orv::parse_plant_time("2026-12-17 03:12:05");
  struct Case {
    double t;
    std::string text;
  };
  const Case cases[] = {
      {t, "2026-12-17 03:12:05"},
      {t + 0.25, "2026-12-17 03:12:05.25"},
      {t + 0.5, "2026-12-17 03:12:05.5"},
      {t + 0.125, "2026-12-17 03:12:05.125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(moment_text(c.t), c.text);
    EXPECT_DOUBLE_EQ(parse_moment(c.text), c.t);
  }
  EXPECT_EQ(parse_moment(" 1734402725.5 "), 1734402725.5);
  EXPECT_EQ(parse_moment("2026-12-17T03:12"), t - 5);
  for (const char* wrong : {"", "yesterday", "2026-13-01 00:00:00", "12abc", "inf", "nan"}) {
    SCOPED_TRACE(wrong);
    try {
      parse_moment(wrong);
      ADD_FAILURE() << "taken";
    } catch (const orv::OrvValueError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + wrong + "'"), std::string::npos)
          << e.what();
    }
  }
}

// The corners of a curve as "t:v", a gap as "|".
std::string corners(const RecordedCurve& c) {
  std::string out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c.gap_before[i] && i > 0) out += "| ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g:%g ", c.t[i], c.v[i]);
    out += buf;
  }
  return out;
}

TEST(RecordedCurve, StepsThroughTheWindowFromTheValueHeldAtItsStart) {
  const orv::Recording rec = recording_of({
      record({{"t", 10}, {"x", 1}, {"s", "text"}}),
      record({{"t", 20}, {"x", 3}}),
      record({{"t", 30}, {"x", "off"}}),
      record({{"t", 40}, {"x", 2.5}}),
      record({{"t", 50}, {"x", kNaN}}),
      record({{"t", 60}, {"x", true}}),
  });
  struct Case {
    double t0, t1;
    std::string corners;
    double lo, hi;
  };
  const Case cases[] = {
      // Entered with the value held at 15, a step at 20, held to the end.
      {15, 25, "15:1 20:1 20:3 25:3 ", 1, 3},
      // A text breaks the line until the next number.
      {15, 45, "15:1 20:1 20:3 30:3 | 40:2.5 45:2.5 ", 1, 3},
      // NaN breaks it too; a boolean is 0 or 1.
      {35, 65, "40:2.5 50:2.5 | 60:1 65:1 ", 1, 2.5},
      // Before the member's first value there is nothing to draw.
      {0, 10, "10:1 ", 1, 1},
      {0, 5, "", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corners);
    const RecordedCurve curve = recorded_curve(rec, "x", c.t0, c.t1);
    EXPECT_EQ(corners(curve), c.corners);
    EXPECT_EQ(curve.lo, c.lo);
    EXPECT_EQ(curve.hi, c.hi);
  }
  EXPECT_EQ(recorded_curve(rec, "s", 0, 100).size(), 0u) << "a text has no curve";
  EXPECT_EQ(recorded_curve(rec, "nobody", 0, 100).size(), 0u);
}

TEST(RecordingLoader, OpensOffTheCallersThreadWithProgress) {
  orv::test::TempTree tree;
  std::string lines;
  for (int i = 0; i < 1000; ++i)
    lines += "{\"t\": " + std::to_string(1000 + i) + ", \"a\": " + std::to_string(i % 7) + "}\n";
  orv::test::TempTree::write("signals1.jsons", lines);
  RecordingLoader loader({"signals1.jsons"});
  while (!loader.done()) std::this_thread::yield();
  EXPECT_EQ(loader.progress(), 1.0);
  const orv::Recording rec = loader.take();
  EXPECT_EQ(rec.size(), 1000u);
  EXPECT_EQ(rec.title(), "signals1.jsons");
}

TEST(RecordingLoader, AnOpeningThatFailsGivesItsErrorToTheTaker) {
  orv::test::TempTree tree;
  fs::create_directories("rec");
  orv::test::TempTree::write("rec/signals1.jsons", "{\"t\": 1, \"a\": 1}\n");
  orv::test::TempTree::write("rec/notes.txt", "{\"t\": 1, \"a\": 1}\n");
  struct Case {
    std::vector<fs::path> paths;
    std::string error;
  };
  const Case cases[] = {
      {{"nosuch.jsons"}, "nosuch.jsons"},
      {{"rec", "rec/signals1.jsons"}, "rec is a folder: name one folder alone"},
      {{"rec/notes.txt"}, "notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RecordingLoader loader(c.paths);
    while (!loader.done()) std::this_thread::yield();
    try {
      loader.take();
      ADD_FAILURE() << "opened";
    } catch (const orv::OrvError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // The one folder alone is its recorder files.
  RecordingLoader folder({"rec"});
  while (!folder.done()) std::this_thread::yield();
  EXPECT_EQ(folder.take().size(), 1u);
}

// Cancelled while it reads, the opening ends with OrvCancelled, and dropping
// a loader that still runs waits for its thread without hanging.
TEST(RecordingLoader, CancelledWhileItReads) {
  orv::test::TempTree tree;
  std::string lines;
  for (int i = 0; i < 300000; ++i)
    lines += "{\"t\": " + std::to_string(i) + ", \"a\": " + std::to_string(i % 13) + "}\n";
  orv::test::TempTree::write("signals1.jsons", lines);
  {
    RecordingLoader loader({"signals1.jsons"});
    while (loader.progress() == 0 && !loader.done()) std::this_thread::yield();
    loader.cancel();
    while (!loader.done()) std::this_thread::yield();
    EXPECT_THROW(loader.take(), orv::OrvCancelled);
  }
  for (int round = 0; round < 5; ++round) {
    RecordingLoader dropped({"signals1.jsons"});  // the destructor cancels and joins
  }
}

}  // namespace
}  // namespace varscope
