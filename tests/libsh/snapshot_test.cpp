// Snapshots of the store: which variables, in what order, with what values,
// and the JSON line that the recorder writes of them.
#include "orvlib/libsh/snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"
#include "support/item_buffer.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using Names = std::vector<std::string>;

// "Míchačka 1" in Windows-1250, and a text with an unassigned byte (0x81).
const std::string kMixerBytes =
    "M\xED"
    "cha\xE8ka 1";
const std::string kOddBytes = "a\x81z";
// A counter that needs all of "L", a C long (8 bytes on Linux, 4 on Windows).
constexpr std::int64_t kCounter = sizeof(long) == 8 ? -5000000000 : -2000000000;

// A small table in the test's own memory, in neither name nor code-point
// order, with every kind of value and an analog input with its value twin.
test::ItemBuffer sample_buffer() {
  test::ItemBuffer buffer;
  buffer.add("IORSH_DI_001", 'B', std::int64_t{1})
      .add("IORSH_AI_05_VAL", 'D', 37.5)
      .add(
          "\xC5\xBD"
          "LUTA",
          'M', std::int64_t{-3})  // ŽLUTA: past every ASCII name
      .add("IORSH_AI_05", 'W', std::int64_t{40000})
      .add("MIXER1_NAME", '$', kMixerBytes)
      .add("BATCH_COUNTER", 'L', kCounter)
      .add("ODD_TEXT", '$', kOddBytes)
      .add("PUMP_DIRECT", 'O', std::int64_t{0});
  return buffer;
}

class SnapshotTest : public ::testing::Test {
 protected:
  Names names_of(const std::vector<std::size_t>& positions) const {
    Names out;
    for (const std::size_t pos : positions) out.push_back(store_.table().name_at(pos));
    return out;
  }

  test::ItemBuffer buffer_ = sample_buffer();
  OrvLibSh store_{buffer_.table()};
  const SymbolicNames symbolic_{{"IORSH_DI_001", "mixer door"},
                                {"IORSH_AI_05", "Cement scale"},
                                {"IORSH_AI_05_VAL", "Cement scale_val"}};
};

TEST_F(SnapshotTest, RecordHoldsTimeThenEveryValueInCodePointOrder) {
  const Record record = snapshot_record(store_, snapshot_positions(store_), 1700000000.25);
  Record expected;
  expected.append("t", Value(1700000000.25));
  expected.append("BATCH_COUNTER", Value(kCounter));
  expected.append("IORSH_AI_05", Value(std::int64_t{40000}));
  expected.append("IORSH_AI_05_VAL", Value(37.5));
  expected.append("IORSH_DI_001", Value(std::int64_t{1}));
  expected.append("MIXER1_NAME", Value("M\xC3\xAD"
                                       "cha\xC4\x8Dka 1"));  // decoded
  expected.append("ODD_TEXT", Value("a\xEF\xBF\xBDz"));      // the unassigned byte as U+FFFD
  expected.append("PUMP_DIRECT", Value(std::int64_t{0}));
  expected.append(
      "\xC5\xBD"
      "LUTA",
      Value(std::int64_t{-3}));
  EXPECT_EQ(record, expected);
}

TEST_F(SnapshotTest, FilterListsWhatTheViewerLists) {
  struct Case {
    const char* filter;
    bool with_symbolic;
    Names names;
  };
  const Case cases[] = {
      {"",
       true,
       {"BATCH_COUNTER", "IORSH_AI_05", "IORSH_AI_05_VAL", "IORSH_DI_001", "MIXER1_NAME",
        "ODD_TEXT", "PUMP_DIRECT",
        "\xC5\xBD"
        "LUTA"}},
      {"ai", true, {"IORSH_AI_05", "IORSH_AI_05_VAL"}},
      {"_VAL|di", true, {"IORSH_AI_05_VAL", "IORSH_DI_001", "PUMP_DIRECT"}},
      {"counter,name", false, {"BATCH_COUNTER", "MIXER1_NAME"}},
      {"door", true, {"IORSH_DI_001"}},  // by its symbolic name
      {"door", false, {}},               // without the map, by the name alone
      {"CEMENT", true, {"IORSH_AI_05", "IORSH_AI_05_VAL"}},
      {"\xC5\xBE"
       "lut",
       true,
       {"\xC5\xBD"
        "LUTA"}},  // žlut finds ŽLUTA
      {" | ",
       true,
       {"BATCH_COUNTER", "IORSH_AI_05", "IORSH_AI_05_VAL", "IORSH_DI_001", "MIXER1_NAME",
        "ODD_TEXT", "PUMP_DIRECT",
        "\xC5\xBD"
        "LUTA"}},
      {"nothing", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(
        names_of(snapshot_positions(store_, c.filter, c.with_symbolic ? &symbolic_ : nullptr)),
        c.names);
  }
}

TEST_F(SnapshotTest, LineIsTheRecordsJsonLineAndReadsBack) {
  for (const char* filter : {"", "ai|text", "nothing"}) {
    SCOPED_TRACE(filter);
    const std::vector<std::size_t> positions = snapshot_positions(store_, filter, &symbolic_);
    const Record record = snapshot_record(store_, positions, 1700000001.5);
    std::string line, expected;
    append_snapshot_line(line, store_, positions, 1700000001.5);
    append_jsons_line(expected, Value(record));
    EXPECT_EQ(line, expected);

    std::istringstream in(line);
    const std::vector<Value> read = collect(read_jsons_raw(in));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], Value(record));
  }
}

TEST_F(SnapshotTest, NamesRecordMapsListedNamesToSymbolicNames) {
  const Record names =
      snapshot_names_record(store_, snapshot_positions(store_, "ai|di"), symbolic_);
  Record expected;
  expected.append("IORSH_AI_05", Value("Cement scale"));
  expected.append("IORSH_AI_05_VAL", Value("Cement scale_val"));
  expected.append("IORSH_DI_001", Value("mixer door"));
  expected.append("PUMP_DIRECT", Value());  // listed, but without a symbolic name
  EXPECT_EQ(names, expected);
}

TEST_F(SnapshotTest, RecordNowIsStampedWithTheCurrentTime) {
  const double before = unix_time_now();
  const Record record = snapshot_record(store_, "mixer");
  const double after = unix_time_now();
  ASSERT_EQ(record.size(), 2u);
  const double t = record.at("t").as_real();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(record.at("MIXER1_NAME"), Value("M\xC3\xAD"
                                            "cha\xC4\x8Dka 1"));
}

TEST(Snapshot, VariableNamedTIsRefusedOnlyWhenListed) {
  test::ItemBuffer buffer;
  buffer.add("t", 'B', std::int64_t{1}).add("TEMP", 'D', 20.0);
  const OrvLibSh store(buffer.table());
  std::string line;
  EXPECT_THROW(snapshot_record(store, snapshot_positions(store), 1.0), OrvValueError);
  EXPECT_THROW(append_snapshot_line(line, store, snapshot_positions(store), 1.0), OrvValueError);
  // "te" lists TEMP alone.
  const Record record = snapshot_record(store, snapshot_positions(store, "te"), 1.0);
  EXPECT_EQ(record.keys(), (Names{"t", "TEMP"}));
}

// Against the stand-in control system: the values that the store holds, read
// through the library that a plant runs.
TEST(Snapshot, HoldsWhatTheStandInsTableHolds) {
  test::ScopedPlant plant(
      "SCALE_CEMENT_KG D 1234.5\n"
      "MIXER1_STATUS $ M\xC3\xAD"
      "cha\xC4\x8Dka 1: d\xC3\xA1vkov\xC3\xA1n\xC3\xAD\n"
      "BATCH_COUNTER L 1523\n"
      "MIXER1_STATE B 3\n");
  OrvLibSh store(test::stand_in());
  store.write("MIXER1_STATE", std::int64_t{7});
  const Record record = snapshot_record(store, snapshot_positions(store), 5.0);
  Record expected;
  expected.append("t", Value(5.0));
  expected.append("BATCH_COUNTER", Value(std::int64_t{1523}));
  expected.append("MIXER1_STATE", Value(std::int64_t{7}));
  expected.append("MIXER1_STATUS", Value("M\xC3\xAD"
                                         "cha\xC4\x8Dka 1: d\xC3\xA1vkov\xC3\xA1n\xC3\xAD"));
  expected.append("SCALE_CEMENT_KG", Value(1234.5));
  EXPECT_EQ(record, expected);
}

}  // namespace
}  // namespace orv
