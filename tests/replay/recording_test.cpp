// Recording against a brute-force replay: the merged stream folded record by
// record into a state, every question answered by walking it.
#include "orvlib/replay/recording.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvlib/core/json.hpp"
#include "orvlib/utils/streams.hpp"
#include "orvlib/utils/xz_writer.hpp"
#include "support/files.hpp"
#include "support/print_value.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

using test::TempTree;
namespace fs = std::filesystem;

// Values compare as the recording compares them: kind and bits, NaN the
// same as NaN; JSON text shows exactly that (1 and 1.0 differ, NaN is NaN).
std::string shown(const Value& v) { return to_json(v); }
// An absent value prints as a marker rather than as JSON, so a missing value and a null value
// never compare equal in the assertions below.
std::string shown(const std::optional<Value>& v) { return v ? to_json(*v) : "<no value>"; }
std::string shown(const Record& r) { return to_json(Value(r)); }
// Each change prints as time=value followed by one blank, trailing blank included; the clock test
// further down expects "10=10 20=20 20=15 20=16 30=30 " in exactly this form.
std::string shown(const std::vector<Change>& changes) {
  std::string out;
  for (const Change& c : changes) out += to_json(c.t) + "=" + to_json(c.value) + " ";
  return out;
}
std::string shown(const ChangeList& changes) { return shown(changes.to_vector()); }
std::string shown(const std::optional<Change>& c) {
  return c ? to_json(c->t) + "=" + to_json(c->value) : "<none>";
}

// Used by Replay to decide whether a member changed, and by the diff test to decide whether a
// member differs. Kind is checked as well as the JSON text, so equal text of different kinds still
// counts as a change.
bool same(const Value& a, const Value& b) { return a.kind() == b.kind() && shown(a) == shown(b); }

// The brute force: the merged records, each with its time as taken (never
// below the one before) and the state after it.
struct Replay {
  // The taken time of each merged record. It is never below the entry before it, because Replay
  // raises any time that goes back.
  std::vector<Number> times;
  std::vector<Value> ts;  // the time as a value (integer or real)
  // A full copy of the state after each record, indexed like times. The brute force can then
  // answer any moment by picking one entry.
  std::vector<Record> states;
  // Member names in the order each was first seen in the merged stream; "t" is never among them.
  std::vector<std::string> members;
  // Counts the records whose own time was below the previous taken time and was raised to it.
  std::size_t out_of_order = 0;
  // name -> (record, value) of every change
  std::map<std::string, std::vector<std::pair<std::size_t, Value>>> changes;

  // Merges the files with merge_iterables_by_t and folds each merged record into one running
  // state. Along the way it fills every field above in a single pass.
  explicit Replay(const std::vector<std::vector<Value>>& files) {
    std::vector<RecordStream> sources;
    for (const auto& items : files) sources.push_back(RecordStream::from_items(items));
    Record state;
    for (Value& item : merge_iterables_by_t(std::move(sources))) {
      const Record& r = item.as_record();
      const Value* tv = r.find("t");
      // A record without "t" is taken at 0. The dereference assumes any "t" present is a number;
      // random_files only writes integer or real times.
      Number t = tv ? *Number::of(*tv) : Number(0);
      // A time that goes back is taken at the previous time. For example, 10, 20, 15 is taken as
      // 10, 20, 20, and out_of_order becomes 1.
      if (!times.empty() && t < times.back()) {
        t = times.back();
        ++out_of_order;
      }
      // The record's position in merged order. Changes are stored against this index, so
      // listed.record(i) can be checked against it later.
      const std::size_t index = times.size();
      times.push_back(t);
      ts.push_back(t.value());
      for (const auto& [key, value] : r) {
        if (key == "t") continue;
        const Value* before = state.find(key);
        if (before == nullptr) members.push_back(key);
        // A change is noted when a member first appears or when its value differs by same(). A
        // repeated value, including a repeated NaN, adds no change.
        if (before == nullptr || !same(*before, value)) changes[key].emplace_back(index, value);
        // Members are only ever set, never removed. A member missing from a later record keeps its
        // last value in every later state.
        state.set(key, value);
      }
      states.push_back(state);
    }
  }

  // The last record with time <= t.
  std::optional<std::size_t> at(Number t) const {
    // A linear scan that keeps overwriting. Because times never decrease, this yields the last of
    // several records that share a time. It stays empty when there are no records or all are after
    // t.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < times.size(); ++i)
      if (times[i] <= t) found = i;
    return found;
  }

  // The state carries the given t, not the record's time, followed by the members in first-seen
  // order. With no index it holds only "t", as state_at(5) on an empty recording gives {"t": 5}.
  Record state(std::optional<std::size_t> index, const Value& t) const {
    Record out;
    out.append("t", t);
    if (!index) return out;
    for (const std::string& m : members)
      if (const Value* v = states[*index].find(m)) out.append(m, *v);
    return out;
  }

  // Both bounds are inclusive and are compared against taken times. Each change reports its taken
  // time, so a record written at 15 after one at 20 is listed at 20. Unknown names, "t" among
  // them, give an empty list.
  std::vector<Change> changes_of(const std::string& name, std::optional<Number> since,
                                 std::optional<Number> till) const {
    std::vector<Change> out;
    auto it = changes.find(name);
    if (it == changes.end()) return out;
    for (const auto& [index, value] : it->second) {
      if (since && times[index] < *since) continue;
      if (till && times[index] > *till) continue;
      out.push_back({ts[index], value});
    }
    return out;
  }
};

// A random recording: several files, each sorted by "t" (mostly), with
// members that come late, vanish, or skip records, of every kind.
std::vector<std::vector<Value>> random_files(std::uint32_t seed) {
  // The seed alone fixes every file, so a failing seed reproduces exactly. pick(n) yields 0 to
  // n-1.
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Between one and four files, with two to eight members shared by all of them.
  const int file_count = 1 + pick(4);
  const int member_count = 2 + pick(7);
  std::vector<std::vector<Value>> files(static_cast<std::size_t>(file_count));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto& items : files) {
    // Zero to 39 records per file, so a file, or the whole recording, can be empty.
    const int records = pick(40);
    std::int64_t t = pick(5);
    for (int i = 0; i < records; ++i) {
      Record r;
      const int step = pick(10);
      // Of ten steps, three keep the time (ties), six add 1, and one goes back by 2. The going
      // back is what exercises out-of-order handling.
      t += step < 3 ? 0 : step < 9 ? 1 : -2;  // ties, steps, and now and then back
      // One in twelve records has no "t"; three in twelve get a real time, half of those with .5
      // added; the rest get an integer time.
      const int how = pick(12);
      if (how == 0) {
        // no "t": counts as 0
      } else if (how < 4) {
        r.append("t", static_cast<double>(t) + (pick(2) ? 0.5 : 0.0));
      } else {
        r.append("t", t);
      }
      for (int m = 0; m < member_count; ++m) {
        // Odd members are absent before record m*3, and members with m % 3 == 2 are absent after
        // record 20+4m. For example, m1 first appears at record 3, and m2 disappears after record
        // 28. On top of that, one in five values is skipped at random.
        const int late = m * 3, vanish = 20 + m * 4;
        if (i < late && m % 2 == 1) continue;
        if (i > vanish && m % 3 == 2) continue;
        if (pick(5) == 0) continue;
        Value v;
        // Member m0 only takes a bool, an int or a real; the others can take any of the eleven
        // cases. Cases 1 and 2 give the same numbers as integer or real, so a kind change alone
        // must count as a change.
        switch (pick(m == 0 ? 3 : 11)) {
          case 0:
            v = Value(pick(2) == 0);
            break;
          case 1:
            v = Value(pick(3));
            break;
          case 2:
            v = Value(static_cast<double>(pick(3)));
            break;
          case 3:
            v = Value(nan);
            break;
          case 4:
            v = Value(pick(3) == 0 ? "auf" : "zu");
            break;
          case 5:
            v = Value();
            break;
          case 6:
            v = Value(List{Value(1), Value(pick(2))});
            break;
          case 7:
            v = Value(Record{{"a", Value(pick(2) ? 1.0 : 1)}});
            break;
          case 8:
            v = Value(std::int64_t{1} << (pick(63)));
            break;
          case 9:
            v = Value(-0.0);
            break;
          default:
            // A power of two between 2^-1000 and 2^999, with a random sign.
            v = Value(std::ldexp(1.0, pick(2000) - 1000) * (pick(2) ? 1 : -1));
            break;
        }
        r.append("m" + std::to_string(m), v);
      }
      items.push_back(Value(std::move(r)));
    }
  }
  return files;
}

std::vector<Number> moments_of(const Replay& replay) {
  // Fixed moments lie before, at and far after the records. Each record's time is added along with
  // a quarter either side. A whole real time is also added as an integer, to check that lookups
  // treat 3.0 and 3 alike.
  std::vector<Number> out{Number(-1000), Number(-0.5), Number(0), Number(1e6),
                          Number(std::int64_t{9007199254740993})};
  for (std::size_t i = 0; i < replay.times.size(); ++i) {
    const Number t = replay.times[i];
    out.push_back(t);
    out.push_back(Number(t.as_real() + 0.25));
    out.push_back(Number(t.as_real() - 0.25));
    if (!t.is_int() && t.as_real() == std::floor(t.as_real()))
      out.push_back(Number(static_cast<std::int64_t>(t.as_real())));
  }
  return out;
}

TEST(RecordingTest, AnswersAsABruteForceReplayOfTheMergedStream) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto files = random_files(seed);
    const Replay replay(files);
    std::vector<RecordStream> sources;
    for (const auto& items : files) sources.push_back(RecordStream::from_items(items));
    // Fresh streams are built from the same items for the recording, since the ones Replay used
    // were moved into its merge.
    const Recording rec = Recording::from_streams(std::move(sources));

    ASSERT_EQ(rec.size(), replay.times.size());
    ASSERT_EQ(rec.members(), replay.members);
    EXPECT_EQ(rec.records_out_of_order(), replay.out_of_order);
    EXPECT_TRUE(rec.failures().empty());
    if (replay.times.empty()) {
      EXPECT_FALSE(rec.span());
    } else {
      ASSERT_TRUE(rec.span());
      EXPECT_EQ(shown(rec.span()->first), shown(replay.ts.front()));
      EXPECT_EQ(shown(rec.span()->second), shown(replay.ts.back()));
    }
    for (std::size_t i = 0; i < replay.times.size(); ++i) {
      ASSERT_EQ(shown(rec.time_of(i)), shown(replay.ts[i])) << i;
      // state_of(i) must carry the record's taken time as "t", just as Replay builds it.
      ASSERT_EQ(shown(rec.state_of(i)), shown(replay.state(i, replay.ts[i]))) << i;
    }
    // Besides the members, two names are asked about: one never recorded, and "t", which is never
    // a change.
    std::vector<std::string> names = replay.members;
    names.push_back("nobody");
    names.push_back("t");
    const std::vector<Number> moments = moments_of(replay);
    for (const Number t : moments) {
      SCOPED_TRACE("t " + shown(t.value()));
      const std::optional<std::size_t> at = replay.at(t);
      ASSERT_EQ(rec.record_at(t), at);
      // record_after is the record following record_at, or the first record when none lies at or
      // before t. It is empty when that would pass the end.
      const std::size_t after = at ? *at + 1 : 0;
      ASSERT_EQ(rec.record_after(t),
                after < replay.times.size() ? std::optional<std::size_t>(after) : std::nullopt);
      ASSERT_EQ(shown(rec.state_at(t)), shown(replay.state(at, t.value())));
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<Change> all = replay.changes_of(name, std::nullopt, std::nullopt);
        std::optional<Change> next, previous;
        // Changes exactly at t count as neither next nor previous. Next is the first change
        // strictly after t; previous is the last strictly before t.
        for (const Change& c : all) {
          const Number ct = *Number::of(c.t);
          if (ct > t && !next) next = c;
          if (ct < t) previous = c;
        }
        ASSERT_EQ(shown(rec.next_change(name, t)), shown(next));
        ASSERT_EQ(shown(rec.previous_change(name, t)), shown(previous));
        // A lower bound alone and an upper bound alone, both inclusive.
        ASSERT_EQ(shown(rec.changes(name, t)), shown(replay.changes_of(name, t, std::nullopt)));
        ASSERT_EQ(shown(rec.changes(name, std::nullopt, t)),
                  shown(replay.changes_of(name, std::nullopt, t)));
      }
    }
    for (const std::string& name : names) {
      const ChangeList listed = rec.changes(name);
      ASSERT_EQ(shown(listed), shown(replay.changes_of(name, std::nullopt, std::nullopt)));
      // Each change names the record that made it, also among records of one time.
      const auto it = replay.changes.find(name);
      // The i-th listed change must name the same merged record index that Replay stored. This
      // holds even when several records share one time.
      for (std::size_t i = 0; i < listed.size(); ++i)
        ASSERT_EQ(listed.record(i), it->second[i].first) << name << " change " << i;
    }
    // Windows and differences between pairs of moments.
    std::mt19937 rng(seed);
    // Forty random pairs of moments and names. t1 may exceed t2, in which case Replay's inclusive
    // window yields no changes.
    for (int k = 0; k < 40 && !moments.empty(); ++k) {
      const Number t1 = moments[rng() % moments.size()], t2 = moments[rng() % moments.size()];
      const std::string& name = names[rng() % names.size()];
      ASSERT_EQ(shown(rec.changes(name, t1, t2)), shown(replay.changes_of(name, t1, t2)));
      const std::optional<std::size_t> a = replay.at(t1), b = replay.at(t2);
      std::vector<Difference> expected;
      // The expected diff walks members in first-seen order. It skips a member absent at both
      // moments or equal by same(), and marks a member absent on one side with no value.
      for (const std::string& m : replay.members) {
        const Value* before = a ? replay.states[*a].find(m) : nullptr;
        const Value* after = b ? replay.states[*b].find(m) : nullptr;
        if (before == nullptr && after == nullptr) continue;
        if (before != nullptr && after != nullptr && same(*before, *after)) continue;
        expected.push_back({m, before ? std::optional<Value>(*before) : std::nullopt,
                            after ? std::optional<Value>(*after) : std::nullopt});
      }
      const std::vector<Difference> got = rec.diff(t1, t2);
      ASSERT_EQ(got.size(), expected.size()) << shown(t1.value()) << " " << shown(t2.value());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(shown(got[i].before), shown(expected[i].before));
        EXPECT_EQ(shown(got[i].after), shown(expected[i].after));
      }
    }
  }
}

// Enough changes of one member to fill many blocks: the answers inside and
// across block boundaries.
TEST(RecordingTest, AnswersAcrossManyBlocksOfChanges) {
  // 20000 records at times 0 to 19999. "real" and "int" take random values each record, "slow"
  // appears every seventh record and only changes every 700, and "bit" is random.
  std::vector<Value> items;
  std::mt19937_64 rng(7);
  for (std::int64_t i = 0; i < 20000; ++i) {
    Record r;
    r.append("t", i);
    const Value real(std::bit_cast<double>(rng() & 0x7fefffffffffffffULL));
    const Value integer(static_cast<std::int64_t>(rng()));
    r.append("real", real);
    r.append("int", integer);
    if (i % 7 == 0) r.append("slow", i / 700);
    r.append("bit", (rng() & 1) == 1);
    items.push_back(Value(std::move(r)));
  }
  std::vector<std::vector<Value>> files;
  files.push_back(items);
  const Replay replay(files);
  std::vector<RecordStream> sources;
  sources.push_back(RecordStream::from_items(items));
  const Recording rec = Recording::from_streams(std::move(sources));
  for (const char* name : {"real", "int", "slow", "bit"})
    ASSERT_EQ(shown(rec.changes(name)), shown(replay.changes_of(name, std::nullopt, std::nullopt)));
  // State and a window of 3000 times are checked every 97 records, so many windows start and end
  // at different places within the stored changes.
  for (std::int64_t t = 0; t < 20000; t += 97) {
    ASSERT_EQ(shown(rec.state_at(t)), shown(replay.state(replay.at(t), Value(t))));
    ASSERT_EQ(shown(rec.changes("int", t, t + 3000)), shown(replay.changes_of("int", t, t + 3000)));
  }
  EXPECT_LT(rec.memory_bytes(), 20000u * (8 + 8 + 9 + 1) * 2);
}

// ---- files --------------------------------------------------------------------------

std::string jsons_of(const std::vector<Value>& items) {
  std::string out;
  for (const Value& v : items) {
    append_json(out, v);
    out += '\n';
  }
  return out;
}

// A small MessagePack writer: maps, texts, integers, doubles, booleans, nil.
void pack(std::string& out, const Value& v) {
  // Appends the low `bytes` bytes of x, most significant first. For example, x = 300 with 4 bytes
  // gives 00 00 01 2C.
  auto be = [&](std::uint64_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(x >> (8 * i));
  };
  switch (v.kind()) {
    case Value::Kind::None:
      out += '\xc0';
      break;
    case Value::Kind::Bool:
      out += v.as_bool() ? '\xc3' : '\xc2';
      break;
    case Value::Kind::Int:
      out += '\xd3';
      be(static_cast<std::uint64_t>(v.as_int()), 8);
      break;
    case Value::Kind::Real:
      out += '\xcb';
      be(std::bit_cast<std::uint64_t>(v.as_real()), 8);
      break;
    case Value::Kind::Text:
      out += '\xdb';
      be(v.as_text().size(), 4);
      out += v.as_text();
      break;
    case Value::Kind::List:
      out += '\xdd';
      be(v.as_list().size(), 4);
      for (const Value& item : v.as_list()) pack(out, item);
      break;
    case Value::Kind::Record:
      out += '\xdf';
      be(v.as_record().size(), 4);
      // A record is written as a map whose keys are packed as text values, each followed by its
      // value, in the record's own order.
      for (const auto& [key, item] : v.as_record()) {
        pack(out, Value(key));
        pack(out, item);
      }
      break;
  }
}

// The objects are simply concatenated, with no separator or count in front.
std::string msgpack_of(const std::vector<Value>& items) {
  std::string out;
  for (const Value& v : items) pack(out, v);
  return out;
}

// finish follows write to close the stream. Even for no bytes this gives a complete stream holding
// nothing, which the empty-file test uses as empty.jsons.xz.
std::string xz_of(const std::string& bytes) {
  XzEncoder encoder;
  std::string out;
  encoder.write(bytes, out);
  encoder.finish(out);
  return out;
}

// Records from t = from to from+count-1, each with tag = i*10 and "shared" = tag plus i % 3. For
// example, (0, 3, "a") gives shared a0, a1, a2.
std::vector<Value> simple_records(std::int64_t from, std::int64_t count, const std::string& tag) {
  std::vector<Value> out;
  for (std::int64_t i = from; i < from + count; ++i) {
    Record r;
    r.append("t", i);
    r.append(tag, i * 10);
    r.append("shared", tag + std::to_string(i % 3));
    out.push_back(Value(std::move(r)));
  }
  return out;
}

TEST(RecordingFilesTest, ReadsEveryFormatByItsName) {
  TempTree tree;
  const auto a = simple_records(0, 50, "a"), b = simple_records(10, 50, "b"),
             c = simple_records(20, 50, "c"), d = simple_records(5, 50, "d");
  test::put("a.jsons", jsons_of(a));
  test::put("b.jsons.xz", xz_of(jsons_of(b)));
  test::put("c.msgpack", msgpack_of(c));
  test::put("d.msgpack.xz", xz_of(msgpack_of(d)));
  // The reader for each file is chosen by its name's ending. The four files overlap in time (0 to
  // 69), so the merge interleaves them.
  const Recording rec = Recording::open({"a.jsons", "b.jsons.xz", "c.msgpack", "d.msgpack.xz"});
  const Replay replay({a, b, c, d});
  EXPECT_TRUE(rec.failures().empty());
  // The title names the first file and how many others follow.
  EXPECT_EQ(rec.title(), "a.jsons and 3 more");
  ASSERT_EQ(rec.size(), 200u);
  EXPECT_EQ(rec.members(), replay.members);
  for (std::size_t i = 0; i < rec.size(); ++i)
    ASSERT_EQ(shown(rec.state_of(i)), shown(replay.state(i, replay.ts[i]))) << i;
}

TEST(RecordingFilesTest, AnEmptyFileAddsNothing) {
  TempTree tree;
  test::put("a.jsons", jsons_of(simple_records(0, 3, "a")));
  test::put("empty.jsons", "");
  test::put("empty.msgpack", "");
  test::put("empty.jsons.xz", xz_of(""));
  const Recording rec =
      Recording::open({"empty.jsons", "a.jsons", "empty.msgpack", "empty.jsons.xz"});
  // The message after << is only built when the expectation fails, so front() is reached only when
  // there is a failure to show.
  EXPECT_TRUE(rec.failures().empty()) << rec.failures().front();
  EXPECT_EQ(rec.size(), 3u);
  // Empty files add neither records nor members, wherever they stand in the list.
  EXPECT_EQ(rec.members(), (std::vector<std::string>{"a", "shared"}));
  const Recording none = Recording::open({"empty.jsons"});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.members().empty());
  EXPECT_EQ(none.title(), "empty.jsons");
  EXPECT_FALSE(none.record_at(0));
  EXPECT_FALSE(none.record_after(0));
  EXPECT_FALSE(none.next_change("a", 0));
  EXPECT_TRUE(none.diff(0, 1).empty());
}

TEST(RecordingFilesTest, RefusesNamesNoReaderTakesAndFilesThatCannotBeOpened) {
  TempTree tree;
  test::put("a.jsons", jsons_of(simple_records(0, 3, "a")));
  test::put("notes.txt", "{}\n");
  // One name that no reader takes fails the whole open, even though the other file is fine.
  EXPECT_THROW(Recording::open({"a.jsons", "notes.txt"}), OrvValueError);
  try {
    Recording::open({"a.jsons", "missing.jsons"});
    FAIL() << "no error";
  } catch (const OrvFileError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.jsons"), std::string::npos) << e.what();
  }
  // Opening no files gives an empty recording that still answers: state_at carries only the asked
  // t.
  const Recording none = Recording::open({});
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.span());
  EXPECT_EQ(shown(none.state_at(5)), R"({"t": 5})");
  EXPECT_TRUE(none.changes("a").empty());
}

// A file failing part-way keeps what came before; the others are read on.
TEST(RecordingFilesTest, KeepsTheRecordsBeforeAFailureAndReadsTheOtherFilesOn) {
  const std::string good = jsons_of(simple_records(0, 5, "a"));
  const std::string head = jsons_of(simple_records(0, 2, "b"));
  std::string packed_head = msgpack_of(simple_records(0, 2, "b"));
  const std::string long_xz = xz_of(jsons_of(simple_records(0, 3000, "b")));
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::size_t kept;   // records of the failing file kept
    const char* place;  // what the message names
  };
  // head holds two good records, the third line fails, and head follows again. The records after
  // the failure are not read, hence kept = 2. The cut xz stream gives an unknown number of
  // records, so kept is 0 and only a lower bound is checked.
  const std::vector<Case> cases = {
      {"a broken line", "b.jsons", head + "{\"t\": 3, \"b\": }\n" + head, 2, "line 3"},
      {"a NaN t", "b.jsons", head + "{\"t\": NaN, \"b\": 1}\n" + head, 2, "line 3"},
      {"a text t", "b.jsons", head + "{\"t\": \"x\", \"b\": 1}\n" + head, 2, "line 3"},
      {"a cut xz stream", "b.jsons.xz", long_xz.substr(0, long_xz.size() / 2), 0, "b.jsons.xz"},
      {"an item that is no record", "b.msgpack", packed_head + "\x05" + packed_head, 2,
       "MessagePack object 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    test::put("a.jsons", good);
    test::put(c.name, c.bytes);
    test::put("z.jsons", good);
    const Recording rec = Recording::open({"a.jsons", c.name, "z.jsons"});
    ASSERT_EQ(rec.failures().size(), 1u);
    const std::string& message = rec.failures().front();
    EXPECT_NE(message.find(c.name), std::string::npos) << message;
    EXPECT_NE(message.find(c.place), std::string::npos) << message;
    if (c.kept > 0) {
      // Ten is five records from each of a.jsons and z.jsons. Each kept record of the failing file
      // adds one change of "b", since its values 0 and 10 differ.
      EXPECT_EQ(rec.size(), 10 + c.kept);
      EXPECT_EQ(rec.changes("b").size(), c.kept);
    } else {
      EXPECT_GE(rec.size(), 10u);  // what the cut stream gave before its end
    }
    EXPECT_EQ(rec.changes("a").size(), 5u);
    // Record 4 of simple_records(0, 5, "a") has a = 40, so both good files were read to their end.
    EXPECT_EQ(shown(rec.state_at(4)).find("\"a\": 40") != std::string::npos, true);
  }
}

TEST(RecordingFilesTest, ReportsProgressUpToOneAndStopsWhenCancelled) {
  TempTree tree;
  test::put("a.jsons", jsons_of(simple_records(0, 60000, "a")));
  test::put("b.jsons.xz", xz_of(jsons_of(simple_records(0, 60000, "b"))));
  std::vector<double> seen;
  RecordingOptions options;
  options.progress = [&](double f) { seen.push_back(f); };
  const Recording rec = Recording::open({"a.jsons", "b.jsons.xz"}, options);
  // Each file adds 60000 records.
  EXPECT_EQ(rec.size(), 120000u);
  ASSERT_GE(seen.size(), 3u);
  // Progress must rise, start at or above zero, stay below one halfway through, and end at exactly
  // 1.0.
  EXPECT_LE(seen.size(), 202u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.front(), 0.0);
  EXPECT_LT(seen[seen.size() / 2], 1.0);
  EXPECT_EQ(seen.back(), 1.0);

  // cancel is handed over by pointer, so setting it inside the progress callback stops the open
  // that is running, which then throws OrvCancelled.
  std::atomic<bool> cancel{false};
  RecordingOptions stop;
  stop.cancel = &cancel;
  stop.progress = [&](double f) {
    if (f > 0.1) cancel = true;
  };
  EXPECT_THROW(Recording::open({"a.jsons", "b.jsons.xz"}, stop), OrvCancelled);
  // A flag already set stops the open even with no progress callback.
  cancel = true;
  stop.progress = nullptr;
  EXPECT_THROW(Recording::open({"a.jsons"}, stop), OrvCancelled);
}

TEST(RecordingFilesTest, OpensTheRecorderFilesOfAFolderInNameOrder) {
  TempTree tree;
  fs::create_directories("rec/c.jsons");  // a folder, not a file
  test::put("rec/b.jsons", jsons_of(simple_records(0, 3, "b")));
  test::put("rec/a.msgpack", msgpack_of(simple_records(0, 3, "a")));
  test::put("rec/notes.txt", "{\"t\": 0, \"x\": 1}\n");
  // Upper case before lower case, as code points go (and a name that differs
  // from another only in case would be that same file on Windows).
  test::put("rec/Z.jsons", jsons_of(simple_records(0, 3, "Z")));
  // The folder named c.jsons and notes.txt are not read; the title counts three files. Z.jsons
  // comes first because upper-case letters sort before lower-case by code point.
  const Recording rec = Recording::open_folder("rec");
  EXPECT_EQ(rec.title(), "Z.jsons and 2 more");
  // Members follow first sight in the merged stream. At time 0 the files go in name order, so Z
  // comes before a and b.
  EXPECT_EQ(rec.members(), (std::vector<std::string>{"Z", "shared", "a", "b"}));
  ASSERT_EQ(rec.size(), 9u);
  // Equal times: the files in name order.
  EXPECT_EQ(shown(rec.changes("shared", 0, 0)), R"(0="Z0" 0="a0" 0="b0" )");

  // A folder with no recorder files, or no folder at all, is an OrvFileError, and the message
  // names the folder.
  fs::create_directories("empty");
  test::put("empty/notes.txt", "x");
  try {
    Recording::open_folder("empty");
    FAIL() << "no error";
  } catch (const OrvFileError& e) {
    EXPECT_NE(std::string(e.what()).find("empty"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Recording::open_folder("nowhere"), OrvFileError);
}

// A recorder's clock set back: the records stay in file order, taken at the
// time before them.
TEST(RecordingTest, TakesARecordWhoseTimeGoesBackAtTheTimeBeforeIt) {
  std::vector<Value> items;
  for (std::int64_t t : {10, 20, 15, 16, 30}) {
    Record r;
    r.append("t", t);
    r.append("v", t);
    items.push_back(Value(std::move(r)));
  }
  std::vector<RecordStream> sources;
  sources.push_back(RecordStream::from_items(items));
  const Recording rec = Recording::from_streams(std::move(sources));
  // Times 15 and 16 both fall below 20 and are taken at 20, so two records are out of order.
  EXPECT_EQ(rec.records_out_of_order(), 2u);
  EXPECT_EQ(shown(rec.time_of(2)), "20");
  // All three records taken at 20 lie at or before 20, so the last of them, v = 16, wins. It holds
  // until the record at 30.
  EXPECT_EQ(shown(rec.state_at(20)), R"({"t": 20, "v": 16})");
  EXPECT_EQ(shown(rec.state_at(29)), R"({"t": 29, "v": 16})");
  EXPECT_EQ(shown(rec.changes("v")), "10=10 20=20 20=15 20=16 30=30 ");
  // next_change is strictly after 10 and previous_change strictly before 30, so these are the
  // first and last changes taken at 20.
  EXPECT_EQ(shown(rec.next_change("v", 10)), "20=20");
  EXPECT_EQ(shown(rec.previous_change("v", 30)), "20=16");
  // A NaN moment is refused rather than answered.
  EXPECT_THROW(rec.state_at(std::numeric_limits<double>::quiet_NaN()), OrvValueError);
}

}  // namespace
}  // namespace orv
