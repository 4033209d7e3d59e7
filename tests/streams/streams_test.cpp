// Record streams: the stream type and the operations on streams (window,
// progress, merge, writing JSON lines, file stamps), each pulled lazily.
#include "orvlib/utils/streams.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/utils/xz_writer.hpp"
#include "support/line_ends.hpp"
#include "support/memory_source.hpp"
#include "support/print_value.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

using test::TempTree;
using testing::HasSubstr;

// Members are set in list order, and the JSON written by save_to_jsons later keeps that order (t,
// name, ok, v), so the order of the pairs matters to the expected text.
Value rec(std::initializer_list<std::pair<const char*, Value>> members) {
  Record r;
  for (const auto& [k, v] : members) r.set(k, v);
  return Value(std::move(r));
}

// The record {"t": t} with a real t, which ts prints with a trailing ".0", as in "5.0"; integer
// times are built with rec instead and print bare.
Value at(double t) { return rec({{"t", Value(t)}}); }

// A stream over the items that counts how many were pulled from it.
RecordStream counted(std::vector<Value> items, int& pulled) {
  // The items sit behind a shared_ptr captured by the lambda, so they live as long as the stream's
  // function does; pulled is captured by reference and must outlive the stream.
  auto shared = std::make_shared<std::vector<Value>>(std::move(items));
  return RecordStream::from_function(
      [shared, &pulled, i = std::size_t{0}]() mutable -> std::optional<Value> {
        // Past the last item the function returns nullopt, which ends the stream; pulled counts
        // only items actually handed out, so a test can tell how far a consumer read.
        if (i == shared->size()) return std::nullopt;
        ++pulled;
        return (*shared)[i++];
      });
}

// Prints each item's "t" as JSON, or the whole item when it is no record with a "t"; for {at(1),
// Value(), at(2)} this gives "1.0 null 2.0".
std::string ts(std::vector<Value> items) {
  std::string out;
  for (const Value& item : items) {
    if (!out.empty()) out += ' ';
    out += item.is_record() && item.as_record().find("t") ? to_json(item.get("t")) : to_json(item);
  }
  return out;
}

// None values pass through a plain stream like records, and the range-for ends at the first
// nullopt from next().
TEST(RecordStream, RangeForAndTheEnd) {
  RecordStream s = RecordStream::from_items({at(1), Value(), at(2)});
  std::vector<Value> seen;
  for (Value& item : s) seen.push_back(std::move(item));
  EXPECT_EQ(ts(seen), "1.0 null 2.0");
  // Once ended, the stream stays ended: done() is true and each further next() is empty.
  EXPECT_TRUE(s.done());
  EXPECT_FALSE(s.next());

  // A pull that throws ends the stream.
  int calls = 0;
  // The first call yields at(1) and the second throws, so the stream fails on its second pull.
  RecordStream failing = RecordStream::from_function([&]() -> std::optional<Value> {
    if (++calls == 2) throw OrvValueError("broken");
    return at(calls);
  });
  EXPECT_TRUE(failing.next());
  EXPECT_THROW(failing.next(), OrvValueError);
  // The exception reaches the caller and also ends the stream; calls staying at 2 shows the
  // function is not called again after it threw.
  EXPECT_TRUE(failing.done());
  EXPECT_FALSE(failing.next());
  EXPECT_EQ(calls, 2);
}

TEST(FilterSinceTill, WindowIsInclusiveAndStopsAtTheFirstRecordPastTill) {
  int pulled = 0;
  EXPECT_EQ(ts(collect(filter_since_till(
                counted({at(5), at(10), at(15), at(20), at(25), at(12)}, pulled), 10.0, 20.0))),
            "10.0 15.0 20.0");
  // Items 5, 10, 15, 20 and 25 are pulled; 25 is past till = 20, so the window ends the stream
  // there instead of reading on, which assumes the times only grow.
  EXPECT_EQ(pulled, 5);  // 12 is never read
  struct Case {
    std::optional<double> since, till;
    const char* expected;
  };
  // An absent bound leaves that side open; since = 20 lies past every time, so nothing is kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "5.0 10.0 15.0"},
      {10.0, std::nullopt, "10.0 15.0"},
      {std::nullopt, 10.0, "5.0 10.0"},
      {20.0, 30.0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ts(collect(filter_since_till(RecordStream::from_items({at(5), at(10), at(15)}),
                                           c.since, c.till))),
              c.expected);
}

TEST(FilterSinceTill, TIsNeededOnlyAgainstABound) {
  // A fresh vector is built for each call because from_items consumes its items.
  const auto items = [] { return std::vector<Value>{rec({{"v", Value(1)}}), Value(), at(3)}; };
  // With no bounds nothing is compared, so a record without "t" and a none value both pass.
  EXPECT_EQ(collect(filter_since_till(RecordStream::from_items(items()))).size(), 3u);
  // With since = 0 the first record, which has no "t", is refused with OrvKeyError before the none
  // value is reached; with only till, the none value itself is refused with OrvTypeError.
  EXPECT_THROW(collect(filter_since_till(RecordStream::from_items(items()), 0.0)), OrvKeyError);
  EXPECT_THROW(
      collect(filter_since_till(RecordStream::from_items({Value(), at(3)}), std::nullopt, 9.0)),
      OrvTypeError);
}

TEST(Progress, ReportsSteppedFractionsWhenTheyChangeAndOneAtTheEnd) {
  std::vector<double> calls;
  // With span 0..10 the fraction is t/10 at hundredth steps: 0 gives 0.0, 0.5 gives 0.05, 0.504
  // gives 0.0504, still 0.05, so no call; 10 gives 1.0, 12 clamps to 1.0 with no new call, and the
  // end adds the last 1.0.
  const auto seen =
      collect(progress(RecordStream::from_items({at(0), at(0.5), at(0.504), at(10), at(12)}), 0, 10,
                       [&](double f) { calls.push_back(f); }));
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(calls, (std::vector<double>{0.0, 0.05, 1.0, 1.0}));

  // Stepped down in doubles: 0.29 reports 0.28; below since clamps to 0.
  calls.clear();
  // Scaled to hundredths, 0.29 comes out just under 29 in doubles, so it steps down to 0.28; -5
  // lies below since and reports 0.0.
  collect(progress(RecordStream::from_items({at(-5), at(0.29)}), 0, 1,
                   [&](double f) { calls.push_back(f); }));
  EXPECT_EQ(calls, (std::vector<double>{0.0, 0.28, 1.0}));

  // Each report comes before its record; a consumer that stops early gets no final call.
  calls.clear();
  // With the step 0.5, t = 0 reports 0.0 and t = 5 reports 0.5, each before its record is
  // returned; t = 10 is never pulled.
  RecordStream s = progress(
      RecordStream::from_items({at(0), at(5), at(10)}), 0, 10,
      [&](double f) { calls.push_back(f); }, 0.5);
  ASSERT_TRUE(s.next());
  ASSERT_TRUE(s.next());
  EXPECT_EQ(calls, (std::vector<double>{0.0, 0.5}));
  // Assigning an empty stream destroys the progress stream mid-way, and no closing 1.0 is
  // reported.
  s = RecordStream();
  EXPECT_EQ(calls.size(), 2u);

  // A span with since equal to till is refused with OrvValueError, as no fraction can be formed
  // over it.
  EXPECT_THROW(collect(progress(RecordStream::from_items({at(1)}), 5, 5, [](double) {})),
               OrvValueError);
  EXPECT_THROW(
      collect(progress(RecordStream::from_items({rec({{"v", Value(1)}})}), 0, 5, [](double) {})),
      OrvKeyError);
}

TEST(Merge, OrdersByTTiesToTheEarlierSourceOneItemAhead) {
  // Both sources start at the integer time 1, tagged by "s", so the tie's winner can be seen; the
  // empty stream between them adds nothing.
  const auto a = [] {
    return std::vector<Value>{rec({{"t", Value(1)}, {"s", Value("a")}}), at(5)};
  };
  const auto b = [] {
    return std::vector<Value>{rec({{"t", Value(1)}, {"s", Value("b")}}), at(3)};
  };
  std::vector<RecordStream> sources;
  sources.push_back(RecordStream::from_items(a()));
  sources.push_back(RecordStream());
  sources.push_back(RecordStream::from_items(b()));
  const auto merged = collect(merge_iterables_by_t(std::move(sources)));
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].get("s"), Value("a"));
  EXPECT_EQ(merged[1].get("s"), Value("b"));
  // Integer times print bare and real ones with ".0", so "1 1 3.0 5.0" also shows the records are
  // handed out unchanged.
  EXPECT_EQ(ts(merged), "1 1 3.0 5.0");

  // Missing "t" counts as 0.
  std::vector<RecordStream> with_missing;
  with_missing.push_back(RecordStream::from_items({at(-1), at(2)}));
  with_missing.push_back(RecordStream::from_items({rec({{"v", Value(7)}})}));
  // The record without "t" merges as 0, between -1 and 2.
  EXPECT_EQ(ts(collect(merge_iterables_by_t(std::move(with_missing)))), "-1.0 {\"v\": 7} 2.0");

  // Lazy: nothing is read before the first pull, then every source one item ahead.
  int pulled_a = 0, pulled_b = 0;
  std::vector<RecordStream> lazy;
  lazy.push_back(counted({at(1), at(2), at(3)}, pulled_a));
  lazy.push_back(counted({at(10), at(20)}, pulled_b));
  RecordStream m = merge_iterables_by_t(std::move(lazy));
  EXPECT_EQ(pulled_a + pulled_b, 0);
  // The first pull reads the head of every source to compare them; the second replaces only the
  // head just handed out, from a, leaving b's 10 waiting.
  m.next();
  EXPECT_EQ(pulled_a, 1);
  EXPECT_EQ(pulled_b, 1);
  m.next();
  EXPECT_EQ(pulled_a, 2);
  EXPECT_EQ(pulled_b, 1);

  std::vector<RecordStream> marker;
  marker.push_back(RecordStream::from_items({at(1), Value()}));
  // Unlike an unbounded window, the merge needs a record to order, so a none value is refused with
  // OrvTypeError.
  EXPECT_THROW(collect(merge_iterables_by_t(std::move(marker))), OrvTypeError);
}

TEST(Merge, ManySourcesStayInOrder) {
  std::vector<RecordStream> sources;
  for (int s = 0; s < 7; ++s) {
    std::vector<Value> items;
    // Source s holds t = 7i + (3s mod 7); the offsets 0, 3, 6, 2, 5, 1, 4 are distinct, so
    // together the seven sources cover each t from 0 to 349 once, and the merge must give them
    // non-decreasing and all 350.
    for (int i = 0; i < 50; ++i) items.push_back(at(i * 7 + (s * 3) % 7));
    sources.push_back(RecordStream::from_items(std::move(items)));
  }
  double last = -1;
  std::size_t n = 0;
  for (Value& item : merge_iterables_by_t(std::move(sources))) {
    const double t = item.get("t").as_real();
    EXPECT_LE(last, t);
    last = t;
    ++n;
  }
  EXPECT_EQ(n, 350u);
}

// ---- where a refused record comes from ------------------------------------------------

RecordStream jsons(const char* name, std::string bytes) {
  return read_jsons_raw(
      std::make_unique<test::MemorySource>(std::move(bytes), test::kWhole, nullptr, name));
}

RecordStream msgpacks(const char* name, std::string bytes) {
  return read_msgpacks_raw(
      std::make_unique<test::MemorySource>(std::move(bytes), test::kWhole, nullptr, name));
}

// Streams are pushed one by one because elements of an initializer_list can only be copied, not
// moved out.
std::vector<RecordStream> streams(RecordStream a, RecordStream b) {
  std::vector<RecordStream> out;
  out.push_back(std::move(a));
  out.push_back(std::move(b));
  return out;
}

// The message of the failure that ends the stream.
std::string failure(RecordStream stream) {
  // Draining the stream runs every operation in it; the first OrvError ends the drain, and its
  // message is returned.
  try {
    collect(std::move(stream));
  } catch (const OrvError& e) {
    return e.what();
  }
  return "no failure";
}

// Every operation names the file and the line or object of the record it
// refuses, through whatever operations the record came: never itself.
TEST(StreamErrors, NameTheFileAndThePlaceOfTheRecord) {
  const std::string map_t1("\x81\xa1t\x01", 4);  // {"t": 1} in MessagePack
  const struct {
    const char* label;
    std::function<RecordStream()> make;
    std::string message;
  } cases[] = {
      {"window, no t",
       [] { return filter_since_till(jsons("a.jsons", "{\"t\": 1}\n\n{\"v\": 2}\n"), 0); },
       "a.jsons: line 3: the record has no \"t\""},
      {"merge, t a text",
       [] {
         return merge_iterables_by_t(streams(jsons("a.jsons", "{\"t\": 1}\n{\"t\": \"x\"}\n"),
                                             jsons("b.jsons", "{\"t\": 2}")));
       },
       "a.jsons: line 2: \"t\" is a text, not a number"},
      {"merge, an integer",
       [&] {
         return merge_iterables_by_t(
             streams(jsons("a.jsons", "{\"t\": 1}\n"), msgpacks("b.msgpack", map_t1 + "\x05")));
       },
       "b.msgpack: MessagePack object 2 at byte offset 4: an integer, not a record"},
      {"merge, a marker",
       [] {
         return merge_iterables_by_t(
             streams(jsons("a.jsons", "xx{\"t\": 1}\n"), jsons("b.jsons", "{\"t\": 2}")));
       },
       "a.jsons: line 1: a none marker (of a cut line), not a record"},
      {"merge, t NaN",
       [] {
         return merge_iterables_by_t(
             streams(jsons("a.jsons", "{\"t\": 2}\n"), jsons("b.jsons", "\n{\"t\": NaN}")));
       },
       "b.jsons: line 2: \"t\" is NaN, which has no place in time"},
      // Merged first (no "t" counts as 0), refused by the window after.
      {"window over a merge",
       [] {
         return filter_since_till(
             merge_iterables_by_t(streams(jsons("a.jsons", "{\"t\": 1}\n"),
                                          jsons("b.jsons", "{\"t\": 0}\n{\"v\": 1}\n"))),
             0);
       },
       "b.jsons: line 2: the record has no \"t\""},
      {"progress, t none",
       [] { return progress(jsons("a.jsons", "{\"t\": null}\n"), 0, 1, [](double) {}); },
       "a.jsons: line 1: \"t\" is none, not a number"},
      {"records only", [&] { return records_only(msgpacks("b.msgpack", map_t1 + "\x05")); },
       "b.msgpack: MessagePack object 2 at byte offset 4: an integer, not a record"},
      {"in memory, no name",
       [] {
         // An unnamed in-memory stream names only the record's index, counted from 1; named() adds
         // a prefix.
         return filter_since_till(RecordStream::from_items({at(1), rec({{"v", Value(1)}})}), 0);
       },
       "record 2: the record has no \"t\""},
      {"in memory, named",
       [] {
         return filter_since_till(
             RecordStream::from_items({at(1), rec({{"v", Value(1)}})}).named("mem"), 0);
       },
       "mem: record 2: the record has no \"t\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failure(c.make()), c.message);
  }

  // Writing JSON lines refuses what is no record by its place too.
  TempTree tree;
  // The refusal comes through records_only inside save_to_jsons, which is why a TempTree is
  // needed: the save writes into it.
  EXPECT_EQ(failure(save_to_jsons("s.jsons", records_only(msgpacks("b.msgpack", map_t1 + "\x05")))),
            "b.msgpack: MessagePack object 2 at byte offset 4: an integer, not a record");
}

TEST(RecordsOnly, DropsMarkersAndKeepsRecords) {
  // The text around the first record yields markers, which records_only drops, keeping the records
  // 1 and 2.
  EXPECT_EQ(ts(collect(records_only(jsons("a.jsons", "xx{\"t\": 1}yy\n{\"t\": 2}\n")))), "1 2");
}

// ---- recorder files by name ----------------------------------------------------------

std::string xz(std::string_view bytes) {
  // finish must follow write to complete the compressed data in out.
  XzEncoder encoder;
  std::string out;
  encoder.write(bytes, out);
  encoder.finish(out);
  return out;
}

TEST(ReadRecording, TheNameChoosesTheReader) {
  // Each file holds what only its own reader reads as {"t": 1}; the last of
  // two suffixes counts.
  const std::string line = "{\"t\": 1}\n";
  // The MessagePack form of {"t": 1}, the same bytes as map_t1 above.
  const std::string object("\x81\xa1t\x01", 4);
  const struct {
    const char* name;
    std::string bytes;
    RecordingFormat format;
  } cases[] = {
      {"a.jsons", line, RecordingFormat::kJsons},
      {"a.jsons.xz", xz(line), RecordingFormat::kJsonsXz},
      {"a.msgpack", object, RecordingFormat::kMsgpack},
      {"a.msgpack.xz", xz(object), RecordingFormat::kMsgpackXz},
      {"a.msgpack.jsons", line, RecordingFormat::kJsons},
      {"a.jsons.msgpack", object, RecordingFormat::kMsgpack},
      {"dir.msgpack/a.jsons.xz", xz(line), RecordingFormat::kJsonsXz},
  };
  TempTree tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the last suffix of the file name chooses the reader; the folder's ".msgpack" in
    // "dir.msgpack/a.jsons.xz" does not count.
    TempTree::write(c.name, c.bytes);
    EXPECT_EQ(recording_format(c.name), c.format);
    RecordStream stream = read_recording(c.name);
    // The stream's name starts with the path, which is what error messages lead with.
    EXPECT_THAT(stream.name(), testing::StartsWith(c.name));
    EXPECT_EQ(collect(std::move(stream)), std::vector<Value>{rec({{"t", Value(1)}})});
  }
}

TEST(ReadRecording, OtherNamesAreRefusedAtTheCall) {
  // Refused by the name alone: none of these files exists.
  for (const char* name : {"a.JSONS", "a.Jsons.xz", "a.jsons.XZ", "a.jsons.gz", "a.xz", "a.json",
                           "jsons", "a.jsons ", "a.msgpack.xz/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(recording_format(name), std::nullopt);
    try {
      // None of these files exists, yet the error is OrvValueError about the name, so the format
      // is checked before any file is opened.
      read_recording(name);
      ADD_FAILURE() << "a reader was chosen";
    } catch (const OrvValueError& e) {
      EXPECT_EQ(
          std::string(e.what()),
          std::string(name) + ": not a recorder file (.jsons, .jsons.xz, .msgpack or .msgpack.xz)");
    }
  }
}

TEST(ReadRecording, MarkersComeAsTheReaderGivesThemAndRecordsOnlyLeavesThemOut) {
  TempTree tree;
  TempTree::write("cut.jsons", "xx{\"t\": 1}yy\n{\"t\": 2}\n{\"t\": 3}zz\n");
  EXPECT_EQ(ts(collect(read_recording("cut.jsons"))), "null 1 null 2 3 null");
  EXPECT_EQ(ts(collect(records_only(read_recording("cut.jsons")))), "1 2 3");
}

// ---- exact times -----------------------------------------------------------------------

constexpr std::int64_t k2To53 = std::int64_t{1} << 53;  // the last integer every double above holds

// Integer times past 2^53 and reals near them compare as the numbers they
// are, in the window and in the merge; a NaN bound is refused at once.
TEST(StreamTimes, IntegersAndRealsCompareExactly) {
  // 2^53 + 1 has no double of its own and rounds to 2^53, so comparing through doubles would call
  // these two records equal; the window and the merge must keep them apart.
  const Value real_2to53 = at(static_cast<double>(k2To53));   // 9007199254740992.0
  const Value int_2to53_1 = rec({{"t", Value(k2To53 + 1)}});  // 9007199254740993
  const Value int_2to53 = rec({{"t", Value(k2To53)}});
  const auto two = [&] { return RecordStream::from_items({real_2to53, int_2to53_1}); };
  // Till = 2^53 keeps the real 2^53 and ends at the integer 2^53 + 1, whether the bound is given
  // as an integer or as a real.
  EXPECT_EQ(ts(collect(filter_since_till(two(), std::nullopt, k2To53))), "9007199254740992.0");
  EXPECT_EQ(ts(collect(filter_since_till(two(), std::nullopt, static_cast<double>(k2To53)))),
            "9007199254740992.0");
  // Since = 2^53 + 1 drops the real 2^53, which is one less.
  EXPECT_EQ(ts(collect(filter_since_till(two(), k2To53 + 1))), "9007199254740993");
  EXPECT_EQ(ts(collect(filter_since_till(two(), k2To53, k2To53 + 1))),
            "9007199254740992.0 9007199254740993");

  // The smaller time first, whatever its source or kind.
  const struct {
    Value first_source, second_source;
    const char* merged;
  } merges[] = {
      {int_2to53_1, real_2to53, "9007199254740992.0 9007199254740993"},
      {int_2to53_1, int_2to53, "9007199254740992 9007199254740993"},
      {real_2to53, int_2to53, "9007199254740992.0 9007199254740992"},  // equal: the first source
      {int_2to53, real_2to53, "9007199254740992 9007199254740992.0"},
  };
  for (const auto& m : merges)
    EXPECT_EQ(
        ts(collect(merge_iterables_by_t(streams(RecordStream::from_items({m.first_source}),
                                                RecordStream::from_items({m.second_source}))))),
        m.merged);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN bound is refused when the window is built, with no pull needed; a NaN time is refused
  // only when its record is pulled.
  EXPECT_THROW(filter_since_till(two(), nan), OrvValueError);
  EXPECT_THROW(filter_since_till(two(), std::nullopt, nan), OrvValueError);
  EXPECT_THROW(collect(filter_since_till(RecordStream::from_items({at(nan)}), 0.0)), OrvValueError);
}

// Number's order: exact across kinds, NaN unordered with everything.
TEST(StreamTimes, NumberOrder) {
  using O = std::partial_ordering;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const struct {
    // Number holds an integer or a real; these cases compare across the two kinds at the edges of
    // int64 and of double precision.
    Number a, b;
    O order;
  } cases[] = {
      {k2To53 + 1, static_cast<double>(k2To53), O::greater},
      {k2To53, static_cast<double>(k2To53), O::equivalent},
      {max, 0x1p63, O::less},  // 2^63, just past int64
      {min, -0x1p63, O::equivalent},
      {min, -0x1p63 * 2, O::greater},
      {-1, -0.5, O::less},
      {-1, -1.5, O::greater},
      {2, 1.9999999999999998, O::greater},
      {0, -0.0, O::equivalent},
      {max, inf, O::less},
      {min, -inf, O::greater},
      {1, nan, O::unordered},
      {nan, nan, O::unordered},
      {std::uint64_t{1} << 63, 0x1p63, O::equivalent},  // past int64: kept as the real
      {1.5, 2.5, O::less},
      {3, 2, O::greater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << to_json(c.a.value()) << " <=> " << to_json(c.b.value()));
    EXPECT_TRUE((c.a <=> c.b) == c.order);
    // Swapping the operands must reverse the order: 0 <=> order turns less into greater and keeps
    // equivalent and unordered.
    EXPECT_TRUE((c.b <=> c.a) == (0 <=> c.order));
  }
}

// ---- memory --------------------------------------------------------------------------

// Running out of memory while reading is an error that names the file and
// the line or offset being read, not a bare std::bad_alloc.
TEST(StreamErrors, OutOfMemoryNamesWhatWasBeingRead) {
  const std::string map_t1("\x81\xa1t\x01", 4);
  const struct {
    const char* label;
    std::function<RecordStream()> make;
    std::size_t delivered;
    std::string message;
  } cases[] = {
      {"JSON lines",
       [] {
         return read_jsons_raw(
             std::make_unique<test::OutOfMemorySource>("{\"t\": 1}\n{\"t\": 2", "a.jsons"));
       },
       1, "a.jsons: line 2: out of memory while reading it"},
      {"MessagePack",
       [&] {
         return read_msgpacks_raw(
             std::make_unique<test::OutOfMemorySource>(map_t1 + "\x81", "b.msgpack"));
       },
       1, "b.msgpack: byte offset 4: out of memory while reading the MessagePack object there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::Outcome out = test::drain(c.make());
    // delivered is the count of items produced before the error ended the drain.
    EXPECT_EQ(out.items.size(), c.delivered);
    ASSERT_TRUE(out.error);
    try {
      // Rethrowing sorts the stored error by type: anything but OrvMemoryError, such as a bare
      // std::bad_alloc, fails the test.
      std::rethrow_exception(out.error);
    } catch (const OrvMemoryError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "failed with " << e.what();
    }
  }
}

std::vector<std::string> folder_names() {
  std::vector<std::string> names;
  // Relative names here resolve inside the TempTree, and the listing is sorted because
  // directory_iterator gives no fixed order.
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveToJsons, LinesAreWrittenBeforeTheirRecordsAndTheFileAppearsAtTheEnd) {
  TempTree tree;
  const std::vector<Value> five = {
      rec({{"t", Value(1.5)}, {"name", Value("Z\u00e1")}, {"ok", Value(true)}, {"v", Value()}}),
      at(2), at(3), at(4), rec({{"t", Value(5)}, {"x", Value(List{Value(1e16), Value(-0.0)})}})};
  // A leftover file at the temporary name (the target name plus "_") is replaced, as the check
  // after the abandoned save shows: "stale" is gone.
  TempTree::write("s.jsons_", "stale\n");
  {
    RecordStream s = save_to_jsons("s.jsons", RecordStream::from_items(five));
    ASSERT_TRUE(s.next());
    ASSERT_TRUE(s.next());
  }  // abandoned after two of five
  // Each record's line is in the temporary before the record is returned, so two pulls leave two
  // lines; the target name is never created.
  EXPECT_EQ(TempTree::read("s.jsons_"),
            test::native_lines("{\"t\": 1.5, \"name\": \"Z\\u00e1\", \"ok\": true, \"v\": null}\n"
                               "{\"t\": 2.0}\n"));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"s.jsons_"}));

  TempTree::write("s.jsons", "old\n");
#ifdef _WIN32
  // Windows renames onto no existing file: the records stay in the temporary.
  EXPECT_THROW(collect(save_to_jsons("s.jsons", RecordStream::from_items(five))), OrvFileError);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"s.jsons", "s.jsons_"}));
  EXPECT_EQ(TempTree::read("s.jsons"), "old\n");
  std::filesystem::remove("s.jsons");
#endif
  // On other systems the rename replaces the existing "old" target; afterwards the temporary is
  // gone and only s.jsons remains.
  const auto all = collect(save_to_jsons("s.jsons", RecordStream::from_items(five)));
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"s.jsons"}));
  EXPECT_EQ(
      TempTree::read("s.jsons"),
      test::native_lines("{\"t\": 1.5, \"name\": \"Z\\u00e1\", \"ok\": true, \"v\": null}\n{\"t\": "
                         "2.0}\n{\"t\": 3.0}\n"
                         "{\"t\": 4.0}\n{\"t\": 5, \"x\": [1e+16, -0.0]}\n"));

  // Nothing is created before the first pull; a failing record leaves the temporary.
  RecordStream lazy = save_to_jsons("l.jsons", RecordStream::from_items({at(1), Value(), at(2)}));
  // Building the stream creates no file; the temporary appears on the first pull.
  EXPECT_FALSE(std::filesystem::exists("l.jsons_"));
  EXPECT_TRUE(lazy.next());
  // The none value fails as OrvTypeError; the line written for at(1) stays in the temporary, and
  // the target is never made.
  EXPECT_THROW(lazy.next(), OrvTypeError);
  EXPECT_EQ(TempTree::read("l.jsons_"), test::native_lines("{\"t\": 1.0}\n"));
  EXPECT_FALSE(std::filesystem::exists("l.jsons"));
}

// Only a regular file of the temporary name is replaced; whatever else has
// the name is left as it is, and nothing is written through a link.
TEST(SaveToJsons, NeverWritesThroughALinkAtTheTemporaryName) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
  TempTree tree;
  TempTree::write("precious", "keep\n");
  // One link points at a real file and one dangles; both must be refused before anything is
  // written.
  std::filesystem::create_symlink("precious", "s.jsons_");
  std::filesystem::create_symlink("nowhere", "d.jsons_");
  for (const char* name : {"s.jsons", "d.jsons"}) {
    SCOPED_TRACE(name);
    try {
      collect(save_to_jsons(name, RecordStream::from_items({at(1)})));
      ADD_FAILURE() << "written";
    } catch (const OrvFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string(name) + "_: exists and is not a regular file"));
    }
    EXPECT_FALSE(std::filesystem::exists(name));
  }
  // The linked file is unchanged, the dangling target was not created, and the link itself is left
  // in place.
  EXPECT_EQ(TempTree::read("precious"), "keep\n");
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
  EXPECT_TRUE(std::filesystem::is_symlink("s.jsons_"));
}

TEST(AppendToJsons, OneLinePerCallCreatingTheFile) {
  TempTree tree;
  Record r;
  r.set("t", Value(0.0001));
  r.set("n", Value(std::numeric_limits<double>::quiet_NaN()));
  // Each call adds one line, creating the file on the first; NaN and -Infinity are written as bare
  // words, not as strings.
  append_to_jsons("a.jsons", r);
  r.set("t", Value(-std::numeric_limits<double>::infinity()));
  r.set("n", Value("\xf0\x9f\x98\x80"));
  append_to_jsons("a.jsons", r);
  EXPECT_EQ(TempTree::read("a.jsons"),
            test::native_lines(
                "{\"t\": 0.0001, \"n\": NaN}\n{\"t\": -Infinity, \"n\": \"\\ud83d\\ude00\"}\n"));
  // A missing folder is not created; the call fails with OrvFileError.
  EXPECT_THROW(append_to_jsons("no/such/folder/a.jsons", r), OrvFileError);
}

TEST(FindFilesWithAge, StampsCarryOverForFilesThatStay) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
  TempTree tree;
  std::filesystem::create_directory("rec");
  TempTree::write("rec/a");
  TempTree::write("rec/b");
  std::filesystem::create_directory("rec/c");
  std::filesystem::create_symlink("a", "rec/link");
  std::filesystem::create_symlink("nowhere", "rec/dangling");
  Record previous;
  previous.set("a", Value(100));
  previous.set("gone", Value(50));
  // Regular files and a link to one are listed, while the folder c and the dangling link are not;
  // a name already in previous keeps its stamp (a = 100), new names get the given one (200), and
  // names no longer present, such as "gone", are dropped.
  const Record got = find_files_with_age("rec", Value(200), previous);
  // Listing order is the file system's; compare as a set of pairs.
  std::vector<std::string> pairs;
  for (const auto& [name, stamp] : got) pairs.push_back(name + "=" + to_json(stamp));
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"a=100", "b=200", "link=200"}));
  std::vector<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator("rec"))
    if (got.contains(e.path().filename().string())) listed.push_back(e.path().filename().string());
  // Keys come in the file system's listing order, so a second listing, filtered to the names
  // returned, must match them.
  EXPECT_EQ(got.keys(), listed);
  // previous is read, not changed: it still holds its two entries.
  EXPECT_EQ(previous.size(), 2u);
  // Calling find_files_with_t on the same folder finds the same three entries.
  EXPECT_EQ(find_files_with_t("rec", Value(1)).size(), 3u);
  EXPECT_THROW(find_files_with_age("missing", Value(1)), OrvFileError);
}

}  // namespace
}  // namespace orv
