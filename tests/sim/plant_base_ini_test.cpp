// Plants made from an installation's base.ini: the registers it names and
// their types, the calibration from the settings.ini beside it, what is
// refused, the stand-in's table made from it, and the driver running the
// registers by what their symbolic names stand for.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base_ini.hpp"
#include "captured_stderr.hpp"
#include "driver.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "orvlib/utils/signals.hpp"
#include "plant.hpp"
#include "support/stand_in.hpp"
#include "support/temp_tree.hpp"

namespace orv::sim {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// The demo installation's base.ini, at the path given by the ORV_DEMO_BASE_INI macro.
const std::filesystem::path kDemoBaseIni = ORV_DEMO_BASE_INI;

// Returns nullptr for an absent name, so tests can assert absence as well as look values up.
const PlantVariable* find_variable(const PlantTable& table, std::string_view name) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const PlantVariable& v) { return v.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// A sorted set of the IORSH_ names. Duplicates collapse here, so callers compare table sizes
// separately to catch a register listed twice.
std::set<std::string> register_names(const PlantTable& table) {
  std::set<std::string> names;
  for (const PlantVariable& v : table)
    if (v.name.starts_with("IORSH_")) names.insert(v.name);
  return names;
}

TEST(BaseIniPlant, DemoRegistersHaveTheirTypes) {
  // Uses base_ini_plant's default second argument; the process-variable cases below show the demo
  // plant's own variables are kept.
  const PlantTable t = base_ini_plant(kDemoBaseIni).table;
  struct Case {
    const char* name;
    char type;
  };
  // Digital registers are B, raw analog counts are W, and both calibrated value registers of an
  // analog input (_VAL and VAL_ twin) are D.
  const Case cases[] = {
      {"IORSH_DI_001", 'B'},
      {"IORSH_DI_023", 'B'},
      {"IORSH_DO_001", 'B'},
      {"IORSH_DO_033", 'B'},
      {"IORSH_AI_01", 'W'},
      {"IORSH_AI_05", 'W'},
      {"IORSH_AI_05_VAL", 'D'},
      {"IORSH_AI_VAL_05", 'D'},
      {"IORSH_AI_08_VAL", 'D'},
      {"IORSH_AI_VAL_08", 'D'},
      {"IORSH_AO_01", 'W'},
      // The demo plant's process variables stay.
      {"MIXER1_STATE", 'B'},
      {"MIXER1_STATUS", '$'},
      {"BATCH_COUNTER", 'L'},
      {"SCALE_CEMENT_KG", 'D'},
      {"PLANT_MESSAGE", '$'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlantVariable* v = find_variable(t, c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
  }
  // "x" and "255" name no channel, and the demo plant's own registers are gone.
  for (const char* name :
       {"IORSH_DI_024", "IORSH_DO_034", "IORSH_DO_255", "IORSH_AI_09", "IORSH_AI_09_VAL",
        "IORSH_AI_VAL_09", "IORSH_AO_02", "IORSH_DI_096", "IORSH_AO_01_VAL"})
    EXPECT_EQ(find_variable(t, name), nullptr) << name;
}

// The expected register set is every name in ior_to_base, plus a VAL_ twin for each raw analog
// input.
TEST(BaseIniPlant, RegistersAreThoseOfTheSignalMapsAndTheirTwins) {
  const SignalMaps maps = build_signal_maps(kDemoBaseIni);
  std::set<std::string> expected;
  for (const auto& [name, symbol] : maps.ior_to_base) {
    expected.insert(name);
    // Skipping _VAL names avoids making a twin of a twin. substr(9) keeps what follows
    // "IORSH_AI_", so IORSH_AI_05 adds IORSH_AI_VAL_05.
    if (name.starts_with("IORSH_AI_") && !name.ends_with("_VAL"))
      expected.insert("IORSH_AI_VAL_" + name.substr(9));
  }
  // 23 digital inputs + 33 digital outputs + 8 analog inputs × 3 (raw, _VAL and VAL_) + 1 analog
  // output = 81.
  ASSERT_EQ(expected.size(), 23u + 33u + 3 * 8u + 1u);

  // false builds the registers alone. Equal names and equal size together mean no extra variables
  // and no register twice.
  const PlantTable registers = base_ini_plant(kDemoBaseIni, false).table;
  EXPECT_EQ(register_names(registers), expected);
  EXPECT_EQ(registers.size(), expected.size()) << "nothing else, and every register once";

  // true adds the demo plant's process variables. Each name must be unique, and the size must be
  // the registers plus the demo's non-IORSH_ variables, so none of the demo's own IORSH_ registers
  // remain.
  const PlantTable full = base_ini_plant(kDemoBaseIni, true).table;
  std::set<std::string> names;
  for (const PlantVariable& v : full) EXPECT_TRUE(names.insert(v.name).second) << v.name;
  EXPECT_EQ(register_names(full), expected);
  const PlantTable demo = demo_plant();
  const auto demo_process = std::count_if(demo.begin(), demo.end(), [](const PlantVariable& v) {
    return !v.name.starts_with("IORSH_");
  });
  EXPECT_EQ(full.size(), expected.size() + static_cast<std::size_t>(demo_process));
}

// Each signal links a base.ini symbol to its kind, channel number and register name.
TEST(BaseIniPlant, SignalsCarryTheirSymbolsByChannel) {
  const IoLayout io = base_ini_plant(kDemoBaseIni).io;
  struct Case {
    const char* symbol;
    IoSignal::Kind kind;
    int channel;
    const char* name;
  };
  const Case cases[] = {
      {"I_PC", IoSignal::Kind::DigitalIn, 1, "IORSH_DI_001"},
      {"I_WaterPulse", IoSignal::Kind::DigitalIn, 23, "IORSH_DI_023"},
      {"O_CementRequirement", IoSignal::Kind::DigitalOut, 33, "IORSH_DO_033"},
      {"Consistency", IoSignal::Kind::AnalogIn, 5, "IORSH_AI_05"},
      {"WaterValve", IoSignal::Kind::AnalogOut, 1, "IORSH_AO_01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto it = std::find_if(io.signals.begin(), io.signals.end(),
                                 [&](const IoSignal& s) { return s.symbol == c.symbol; });
    ASSERT_NE(it, io.signals.end());
    EXPECT_EQ(it->kind, c.kind);
    EXPECT_EQ(it->channel, c.channel);
    EXPECT_EQ(it->name, c.name);
  }
  // The signals must be ordered by kind, in the enumerators' order, then by channel within a kind.
  EXPECT_TRUE(
      std::is_sorted(io.signals.begin(), io.signals.end(), [](const auto& a, const auto& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.channel < b.channel;
      }));
}

// Calibration is read from the settings.ini next to the demo base.ini. Each empty scale's starting
// raw count equals its offset, so both value registers start at 0.0.
TEST(BaseIniPlant, DemoCalibrationFromTheSettingsBesideIt) {
  const BaseIniPlant plant = base_ini_plant(kDemoBaseIni);
  struct Case {
    int channel;
    double offset;
    double coefficient;
    std::int64_t raw;  // of an empty scale, as the card reports it
    double value;
  };
  const Case cases[] = {
      {1, 410, 1.25, 410, 0.0},
      {4, 400, 0.005, 400, 0.0},
      {5, 0, 0.1, 0, 0.0},
      {8, 0, 0.1, 0, 0.0},  // the thermometer counts tenths of a degree
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    const Calibration cal = plant.io.calibration_of(c.channel);
    EXPECT_EQ(cal.offset, c.offset);
    EXPECT_EQ(cal.coefficient, c.coefficient);
    const std::string raw = fmt::format("IORSH_AI_{:02}", c.channel);
    // The raw register's initial value is compared as an integer InitialValue.
    EXPECT_EQ(find_variable(plant.table, raw)->value, InitialValue(c.raw));
    // Checks both value names of the channel, the _VAL one and the VAL_ twin.
    for (const std::string& name : {raw + "_VAL", fmt::format("IORSH_AI_VAL_{:02}", c.channel)}) {
      const PlantVariable* v = find_variable(plant.table, name);
      ASSERT_NE(v, nullptr) << name;
      EXPECT_NEAR(std::get<double>(v->value), c.value, 1e-9) << name;
    }
  }
}

// Three analog inputs on channels 1 to 3, written with CRLF line ends; the cases below read
// calibrations from it.
constexpr const char* kThreeInputs =
    "[AnalogInput_Signals]\r\n"
    "A_Scale1=1\r\n"
    "B=2\r\n"
    "C=3\r\n";

TEST(BaseIniPlant, MissingSettingsEntriesMeanOffsetZeroCoefficientOne) {
  struct Case {
    const char* settings;  // nullptr: no settings.ini at all
    Calibration expected[3];
  };
  const Case cases[] = {
      {"[AnalogInput_Offsets]\nOffset1=100\nOffset2= -50 \n"
       "[AnalogInput_Coefficients]\nCoefficient1=2\nCoefficient3=0.5\n",
       {{100, 2}, {-50, 1}, {0, 0.5}}},
      {"[Counter_Coefficients]\nCounter0=1.0\n", {{0, 1}, {0, 1}, {0, 1}}},
      {nullptr, {{0, 1}, {0, 1}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no settings.ini");
    test::TempTree tree;
    tree.write("../set/base.ini", kThreeInputs);
    // settings.ini is written only when the case has one, into the same directory as base.ini.
    if (c.settings) tree.write("../set/settings.ini", c.settings);
    const BaseIniPlant plant = base_ini_plant("../set/base.ini");
    for (int channel = 1; channel <= 3; ++channel) {
      const Calibration cal = plant.io.calibration_of(channel);
      EXPECT_EQ(cal.offset, c.expected[channel - 1].offset) << channel;
      EXPECT_EQ(cal.coefficient, c.expected[channel - 1].coefficient) << channel;
    }
  }
}

// The error of reading a base.ini, or "accepted".
std::string refusal(const std::filesystem::path& base_ini) {
  // Only OrvError is caught. Any other exception escapes and fails the calling test, and a file
  // that loads yields "accepted".
  try {
    base_ini_plant(base_ini);
  } catch (const OrvError& e) {
    return e.what();
  }
  return "accepted";
}

// Each broken file must be refused with a message that names the offending file by the path given
// and contains the fault.
TEST(BaseIniPlant, BrokenFilesAreRefusedNamingThem) {
  struct Case {
    std::string base_ini;
    const char* settings;
    const char* names;  // the file the message names
    const char* message;
  };
  // The faults covered: a channel that is not a number, a key before any section, a repeated key,
  // an undecodable name byte, no usable channel at all, and settings values that are not numbers
  // (abc, the comma decimal "1,5", nan).
  const Case cases[] = {
      {"[BinaryInput_Signals]\nI_A=1\nI_B=abc\n", nullptr, "base.ini", "I_B"},
      {"I_A=1\n[BinaryInput_Signals]\n", nullptr, "base.ini", "line 1"},
      {"[BinaryInput_Signals]\nI_A=1\nI_A=2\n", nullptr, "base.ini", "duplicate key"},
      {"[BinaryInput_Signals]\nI_\x98=1\n", nullptr, "base.ini", "cannot be decoded"},
      {"[Structure]\nMixers=1\n", nullptr, "base.ini", "no signal names an I/O channel"},
      {"[BinaryInput_Signals]\nI_A=x\n[AnalogInput_Signals]\nB=255\n", nullptr, "base.ini",
       "no signal names an I/O channel"},
      {kThreeInputs, "[AnalogInput_Offsets]\nOffset2=abc\n", "settings.ini", "Offset2"},
      {kThreeInputs, "[AnalogInput_Coefficients]\nCoefficient1=1,5\n", "settings.ini",
       "Coefficient1"},
      {kThreeInputs, "[AnalogInput_Coefficients]\nCoefficient3=nan\n", "settings.ini",
       "Coefficient3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_ini + (c.settings ? c.settings : ""));
    test::TempTree tree;
    tree.write("../set/base.ini", c.base_ini);
    if (c.settings) tree.write("../set/settings.ini", c.settings);
    const std::string message = refusal("../set/base.ini");
    // The path is compared as passed in, "../set/" followed by the file name.
    EXPECT_THAT(message, HasSubstr("../set/"s + c.names));
    EXPECT_THAT(message, HasSubstr(c.message));
  }
}

// Both a missing base.ini and a directory path must raise OrvFileError naming the path. Writing
// settings.ini makes the set directory exist. Any other exception type escapes the try and fails
// the test.
TEST(BaseIniPlant, MissingFileIsAFileErrorNamingIt) {
  test::TempTree tree;
  tree.write("../set/settings.ini", "[AnalogInput_Offsets]\n");
  for (const char* path : {"../set/base.ini", "../set"}) {
    SCOPED_TRACE(path);
    try {
      base_ini_plant(path);
      // Reached only if no exception was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const OrvFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(path));
    }
  }
}

// names_base_ini accepts names ending in ".ini" in any letter case. "ini" with no dot and
// "set/base_ini" do not qualify.
TEST(BaseIniPlant, ChosenByANameEndingInIni) {
  const std::pair<const char*, bool> cases[] = {
      {"base.ini", true},      {"/orvsys/set/BASE.INI", true}, {"x.Ini", true},
      {"plant.txt", false},    {"base.ini.txt", false},        {"ini", false},
      {"set/base_ini", false},
  };
  for (const auto& [file, base_ini] : cases) EXPECT_EQ(names_base_ini(file), base_ini) << file;

  struct Env {
    const char* plant;
    PlantSource::Kind kind;
    const char* file;  // the base.ini or image it names
  };
  // ORV_PLANT chooses the source. A name ending in .ini is a base.ini, exactly "demo" is the demo
  // plant with no file, and anything else, "./demo" included, is an image file.
  for (const Env& e : {Env{"../set/base.ini", PlantSource::Kind::BaseIni, "../set/base.ini"},
                       Env{"plant.txt", PlantSource::Kind::Image, "plant.txt"},
                       Env{"demo", PlantSource::Kind::Demo, ""},
                       Env{"./demo", PlantSource::Kind::Image, "./demo"}}) {
    SCOPED_TRACE(e.plant);
    test::ScopedPlant scoped;
    ::setenv("ORV_PLANT", e.plant, 1);
    const std::optional<PlantSource> source = plant_source_from_environment();
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->kind, e.kind);
    // Joins the two file fields, so a case passes only when together they hold exactly the named
    // file; for demo both are empty.
    EXPECT_EQ(source->base_ini + source->image, e.file);
  }
  test::ScopedPlant scoped;
  ::setenv("ORV_PLANT", "", 1);
  EXPECT_FALSE(plant_source_from_environment().has_value()) << "empty: no table is asked for";
  ::unsetenv("ORV_PLANT");
  EXPECT_FALSE(plant_source_from_environment().has_value());
}

TEST(BaseIniStandIn, StoreOpensATableMadeFromIt) {
  test::ScopedPlant plant;
  ::setenv("ORV_PLANT", kDemoBaseIni.c_str(), 1);
  OrvLibSh store(test::stand_in());
  EXPECT_EQ(store.size(), base_ini_plant(kDemoBaseIni).table.size());
  const std::pair<const char*, char> types[] = {
      {"IORSH_DI_001", 'B'},    {"IORSH_DO_033", 'B'},    {"IORSH_AI_05", 'W'},
      {"IORSH_AI_05_VAL", 'D'}, {"IORSH_AI_VAL_05", 'D'}, {"IORSH_AO_01", 'W'},
      {"MIXER1_STATUS", '$'},
  };
  for (const auto& [name, type] : types) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store.contains(name));
    EXPECT_EQ(store.types().at(name), type);
  }
  EXPECT_FALSE(store.contains("IORSH_DO_255"));
  // The aggregate scale, empty: its calibrated zero in raw counts.
  EXPECT_EQ(store.read("IORSH_AI_01"), ShValue(std::int64_t{410}));
  EXPECT_EQ(store.read("IORSH_AI_VAL_01"), ShValue(0.0));
}

TEST(BaseIniStandIn, BrokenBaseIniFailsTheOpenNamingIt) {
  test::TempTree tree;
  tree.write("../set/base.ini", "[BinaryInput_Signals]\nI_A=one\n");
  // The path is built from the tree root, and the expected stderr text is "libsh: " followed by
  // this same path.
  const std::string path = (tree.root() / "set" / "base.ini").string();
  test::ScopedPlant plant;
  ::setenv("ORV_PLANT", path.c_str(), 1);
  test::CapturedStderr captured;
  // The exception only says the open failed; the path is checked on stderr.
  EXPECT_THROW(OrvLibSh store(test::stand_in()), OrvStoreError);
  EXPECT_THAT(captured.text(), HasSubstr("libsh: " + path));
}

// The demo installation's plant in an in-process table, driven with or
// without the demo plant's process variables.
class BaseIniDriverTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter selects whether process variables are included. Members initialize in
  // declaration order, so plant_ must stay declared before items_, which is sized from
  // plant_.table.
  BaseIniDriverTest()
      : plant_(base_ini_plant(kDemoBaseIni, GetParam())),
        maps_(build_signal_maps(kDemoBaseIni)),
        items_(plant_.table.size()) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      fill_item(items_[i], plant_.table[i]);
      // by_name_ keeps pointers into items_; items_ is never resized afterwards, so they stay
      // valid.
      by_name_[plant_.table[i].name] = &items_[i];
    }
    // analog_ keeps only analog inputs. digital_ holds the symbols of digital inputs and outputs
    // in io.signals order, which is also the column order of every Trace.
    for (const IoSignal& s : plant_.io.signals) {
      if (s.kind == IoSignal::Kind::AnalogIn) analog_.push_back(s);
      if (s.kind == IoSignal::Kind::DigitalIn || s.kind == IoSignal::Kind::DigitalOut)
        digital_.push_back(s.symbol);
    }
  }

  // Hands the driver pointers to the fixture's items and I/O layout, so the fixture must outlive
  // the driver.
  PlantDriver driver(double rate = 10.0) {
    return PlantDriver(items_.data(), items_.size(), rate, &plant_.io);
  }
  // unordered_map::at throws out_of_range for an unknown name.
  Item& at(std::string_view name) { return *by_name_.at(std::string(name)); }
  // Maps a base.ini symbol to its register name with base_to_ior, then to the Item. An unknown
  // symbol throws out_of_range.
  Item& reg(std::string_view symbol) { return at(maps_.base_to_ior.at(symbol)); }
  bool on(std::string_view symbol) { return item_integer(reg(symbol)) != 0; }

  // Every digital register, step by step.
  struct Trace {
    std::vector<std::string> symbols;
    std::vector<std::vector<std::uint8_t>> steps;

    // Returns a copy of one symbol's column over all steps. An unknown symbol throws out_of_range
    // naming it.
    std::vector<std::uint8_t> operator[](std::string_view symbol) const {
      const auto k = static_cast<std::size_t>(std::find(symbols.begin(), symbols.end(), symbol) -
                                              symbols.begin());
      if (k == symbols.size()) throw std::out_of_range(std::string(symbol));
      std::vector<std::uint8_t> column;
      for (const auto& step : steps) column.push_back(step[k]);
      return column;
    }
  };
  // Records the state after each step, so steps[k] is the state after k + 1 steps.
  Trace run(PlantDriver& d, int steps) {
    Trace trace{digital_, {}};
    for (int i = 0; i < steps; ++i) {
      d.step();
      std::vector<std::uint8_t> step;
      for (const std::string& symbol : digital_) step.push_back(on(symbol) ? 1 : 0);
      trace.steps.push_back(std::move(step));
    }
    return trace;
  }

  BaseIniPlant plant_;
  SignalMaps maps_;
  std::vector<Item> items_;
  std::unordered_map<std::string, Item*> by_name_;
  std::vector<IoSignal> analog_;
  std::vector<std::string> digital_;
};

// True when the column holds at least one 1 and at least one 0.
bool switches(const std::vector<std::uint8_t>& column) {
  return std::count(column.begin(), column.end(), 1) > 0 &&
         std::count(column.begin(), column.end(), 0) > 0;
}

// Over 1500 steps, each listed output must take both states. The interlocks are then checked at
// every step.
TEST_P(BaseIniDriverTest, BatchCycleSwitchesTheOutputs) {
  PlantDriver d = driver();
  const Trace trace = run(d, 10 * 150);
  for (const char* symbol : {"O_Mxr1on",
                             "O_Mxr1off",
                             "O_Mxr1open",
                             "O_Mxr1close",
                             "O_Lft1up",
                             "O_Lft1down",
                             "O_Lft1wait",
                             "O_Bin1AGGopen",
                             "O_Bin2AGGopen",
                             "O_Bin3AGGopen",
                             "O_Bin4AGGopen",
                             "O_Bin1AGGfast",
                             "O_Bin1AGGaid",
                             "O_Bin1CEMopen",
                             "O_Bin1WTRopen",
                             "O_Bin1ADMopen",
                             "O_Bin2ADMopen",
                             "O_Bin1ADMflush",
                             "O_AGG1intoBin1",
                             "O_AGG4intoBin4",
                             "O_WTR1intoBin1",
                             "O_AggregateRequirement",
                             "O_CementRequirement",
                             "O_Semaphore"})
    EXPECT_TRUE(switches(trace[symbol])) << symbol;

  const auto mixer_on = trace["O_Mxr1on"];
  const auto door_open = trace["O_Mxr1open"];
  const auto door_close = trace["O_Mxr1close"];
  const auto up = trace["O_Lft1up"];
  const auto down = trace["O_Lft1down"];
  std::vector<std::vector<std::uint8_t>> gates;
  for (const char* g : {"O_Bin1AGGopen", "O_Bin2AGGopen", "O_Bin3AGGopen", "O_Bin4AGGopen"})
    gates.push_back(trace[g]);
  // Exactly one of the two silo outputs may switch, which is why the != below compares the two
  // switches() results.
  const auto cement_1 = trace["O_CEM1intoBin1"];
  const auto cement_2 = trace["O_CEM2intoBin1"];
  for (std::size_t k = 0; k < trace.steps.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_FALSE(door_open[k] && door_close[k]);
    ASSERT_FALSE(door_open[k] && !mixer_on[k]) << "the door opens only on a running mixer";
    ASSERT_FALSE(up[k] && down[k]);
    int open = 0;
    for (const auto& g : gates) open += g[k];
    ASSERT_LE(open, 1) << "aggregate bins open in turn";
  }
  // One cement silo feeds, the selected one.
  EXPECT_NE(switches(cement_1), switches(cement_2));
}

// Each feedback input at step k equals its output at step k-1, flipped for "closed" inputs. A gate
// opened at k-1 (1) reads closed = 0 at k.
TEST_P(BaseIniDriverTest, FeedbacksFollowTheirOutputsOneStepLate) {
  struct Case {
    const char* input;
    const char* output;
    bool inverted;
  };
  const Case cases[] = {
      {"I_Mxr1on", "O_Mxr1on", false},
      {"I_Bin1AGGclosed", "O_Bin1AGGopen", true},
      {"I_Bin4AGGclosed", "O_Bin4AGGopen", true},
      {"I_Bin1CEMclosed", "O_Bin1CEMopen", true},
      {"I_Bin1WTRclosed", "O_Bin1WTRopen", true},
      {"I_Bin2ADMclosed", "O_Bin2ADMopen", true},
      {"I_CEM1intoBin1closed", "O_CEM1intoBin1", true},
      {"I_CEM2intoBin1closed", "O_CEM2intoBin1", true},
      {"I_AggregateOn", "O_AggregateRequirement", false},
      {"I_CementOn", "O_CementRequirement", false},
  };
  PlantDriver d = driver();
  const Trace trace = run(d, 10 * 120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto input = trace[c.input];
    const auto output = trace[c.output];
    // Starts at k = 1 because the first recorded step has no earlier output to compare with.
    for (std::size_t k = 1; k < input.size(); ++k)
      ASSERT_EQ(input[k], output[k - 1] ^ (c.inverted ? 1 : 0)) << "step " << k;
  }
}

// Door and lift positions switch but never contradict themselves. Dosing happens only with the
// mixer closed, and a hold at k-1 finds the lift at the waiting position at k.
TEST_P(BaseIniDriverTest, DoorAndLiftReportWhereTheyAre) {
  PlantDriver d = driver();
  const Trace trace = run(d, 10 * 150);
  const auto closed = trace["I_Mxr1closed"];
  const auto opened = trace["I_Mxr1opened"];
  const auto bottom = trace["I_Lft1bottom"];
  const auto top = trace["I_Lft1top"];
  const auto at_wait = trace["I_Lft1wait"];
  const auto hold = trace["O_Lft1wait"];
  const auto dosing = trace["O_Bin1AGGopen"];
  for (const auto* column : {&closed, &opened, &bottom, &top, &at_wait, &hold})
    EXPECT_TRUE(switches(*column));
  EXPECT_TRUE(switches(trace["I_Lft1total"]));
  for (std::size_t k = 1; k < closed.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_FALSE(closed[k] && opened[k]);
    ASSERT_FALSE(bottom[k] && top[k]);
    ASSERT_FALSE(dosing[k] && !closed[k]) << "the mixer is closed while the scales fill";
    if (hold[k - 1]) {
      ASSERT_TRUE(at_wait[k]) << "held at the waiting position";
    }
  }
}

// At every step, both value registers of each analog input equal cal.value of the raw count
// exactly. Each scale must reach its peak and then return near zero.
TEST_P(BaseIniDriverTest, AnalogInputsCountAsTheScalesFillAndEmpty) {
  struct Case {
    const char* symbol;
    double peak;
    double tolerance;
  };
  // Tolerances: the noise of a few counts, times the coefficient.
  const Case cases[] = {
      {"Aggregate_Scale1", 1850.0, 5.0},
      {"Cement_Scale1", 350.0, 3.0},
      {"Water_Scale1", 165.0, 2.0},
      {"Admixture_Scale1", 3.5, 0.05},
  };
  std::vector<double> peaks(std::size(cases), 0.0);
  std::vector<double> lows(std::size(cases), 1e9);
  std::set<std::int64_t> aggregate_counts;
  PlantDriver d = driver();
  for (int i = 0; i < 10 * 150; ++i) {
    d.step();
    for (const IoSignal& s : analog_) {
      SCOPED_TRACE(s.symbol);
      const Calibration cal = plant_.io.calibration_of(s.channel);
      const auto raw = static_cast<double>(item_integer(at(s.name)));
      ASSERT_EQ(item_real(at(s.value_name)), cal.value(raw));
      ASSERT_EQ(item_real(at(s.value_twin)), cal.value(raw));
    }
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      // The calibrated register's base.ini symbol is the scale's symbol plus "_val", for example
      // Cement_Scale1_val.
      const double value = item_real(reg(cases[c].symbol + "_val"s));
      peaks[c] = std::max(peaks[c], value);
      // The low is tracked only after the peak passes half the expected one, 175 kg for cement, so
      // the check requires emptying after filling.
      if (peaks[c] > cases[c].peak / 2) lows[c] = std::min(lows[c], value);
    }
    aggregate_counts.insert(item_integer(reg("Aggregate_Scale1")));
  }
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(cases[c].symbol);
    EXPECT_NEAR(peaks[c], cases[c].peak, cases[c].tolerance) << "fills to its set point";
    EXPECT_NEAR(lows[c], 0.0, cases[c].tolerance) << "and empties again";
  }
  // More than 50 distinct raw counts on the aggregate scale.
  EXPECT_GT(aggregate_counts.size(), 50u) << "the counts ramp";
}

// The water valve's count is positive exactly while O_Bin1WTRopen is on, never exceeds 27648, and
// is open at least once.
TEST_P(BaseIniDriverTest, WaterValveOpensWhileWaterIsDosed) {
  PlantDriver d = driver();
  int open_steps = 0;
  for (int i = 0; i < 10 * 120; ++i) {
    d.step();
    const std::int64_t valve = item_integer(reg("WaterValve"));
    ASSERT_EQ(valve > 0, on("O_Bin1WTRopen")) << i;
    ASSERT_LE(valve, 27648);
    open_steps += valve > 0;
  }
  EXPECT_GT(open_steps, 0);
}

// Counts falling edges of O_Semaphore over 200 simulated seconds: 2000 steps at 10 Hz and 8000 at
// 40 Hz. The counts may differ by at most one.
TEST_P(BaseIniDriverTest, BatchesTakeTheSameTimeAtAnyRate) {
  // Batches end as the truck signal goes off.
  const auto batches = [&](double rate) {
    PlantDriver d = driver(rate);
    const auto semaphore = run(d, static_cast<int>(rate * 200))["O_Semaphore"];
    int ends = 0;
    for (std::size_t k = 1; k < semaphore.size(); ++k) ends += semaphore[k - 1] && !semaphore[k];
    return ends;
  };
  const int at_10 = batches(10.0);
  EXPECT_GE(at_10, 3);
  EXPECT_NEAR(batches(40.0), at_10, 1);
}

// Runs every BaseIniDriverTest case twice, named RegistersOnly for false and WithProcessVariables
// for true.
INSTANTIATE_TEST_SUITE_P(DemoInstallation, BaseIniDriverTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "WithProcessVariables" : "RegistersOnly";
                         });

// Instantiated only with true, so the SCALE_ and CEMENT_ process variables it edits exist.
class BaseIniWithProcessTest : public BaseIniDriverTest {};

// A cement set point of 200 and silo 1 are edited in before the driver is built. The calibrated
// cement register must follow the edit, only silo 1's output may switch, and O_Semaphore is on
// exactly when MIXER1_STATE is 4.
TEST_P(BaseIniWithProcessTest, RegistersShowTheProcessVariablesPlant) {
  set_item_real(at("SCALE_CEMENT_SETPOINT_KG"), 200.0);
  set_item_integer(at("CEMENT_SILO_SELECTED"), 1);
  PlantDriver d = driver();
  double cement_peak = 0;
  bool silo_1 = false;
  bool silo_2 = false;
  // 900 steps, which is 90 simulated seconds.
  for (int i = 0; i < 10 * 90; ++i) {
    d.step();
    cement_peak = std::max(cement_peak, item_real(reg("Cement_Scale1_val")));
    silo_1 = silo_1 || on("O_CEM1intoBin1");
    silo_2 = silo_2 || on("O_CEM2intoBin1");
    // The mixer's own variables and its registers tell the same story.
    ASSERT_EQ(on("O_Semaphore"), item_integer(at("MIXER1_STATE")) == 4) << i;
  }
  EXPECT_NEAR(cement_peak, 200.0, 3.0) << "the edited set point";
  EXPECT_TRUE(silo_1);
  EXPECT_FALSE(silo_2);
}

INSTANTIATE_TEST_SUITE_P(DemoInstallation, BaseIniWithProcessTest, ::testing::Values(true));

}  // namespace
}  // namespace orv::sim
