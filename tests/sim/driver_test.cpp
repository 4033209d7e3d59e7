// plantsim's driver over an in-process table of the demo plant: it must
// behave like a batching plant, and leave alone what it does not drive.
#include "driver.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/libsh/item.hpp"
#include "plant.hpp"

namespace orv::sim {
namespace {

class DriverTest : public ::testing::Test {
 protected:
  // The demo plant is the default table; a subclass passes another one. items_ gets one Item per
  // table entry, filled in table order.
  explicit DriverTest(PlantTable plant = demo_plant()) : items_(plant.size()) {
    for (std::size_t i = 0; i < plant.size(); ++i) fill_item(items_[i], plant[i]);
  }

  // Linear search by name over the raw bytes of each Item. An unknown name throws out_of_range
  // carrying the name, so a mistyped name fails the test instead of reading some other item.
  Item& at(std::string_view name) {
    for (Item& item : items_)
      if (item_name(reinterpret_cast<const unsigned char*>(&item)) == name) return item;
    throw std::out_of_range(std::string(name));
  }
  double real(std::string_view name) { return item_real(at(name)); }
  std::int64_t integer(std::string_view name) { return item_integer(at(name)); }
  // load_text fills a kItemDataSize buffer and returns the length used. The bytes go through
  // cp1250_decode so they compare with the accented literals in the tests.
  std::string text(std::string_view name) {
    char buffer[kItemDataSize];
    return cp1250_decode(std::string(buffer, item_access::load_text(at(name).data, buffer)));
  }

  // Steps for the given simulated seconds at 10 Hz.
  void run(PlantDriver& driver, double seconds) {
    // Truncates seconds times 10: 1.0 gives 10 steps and 0.15 gives 1 step.
    for (int i = 0; i < static_cast<int>(seconds * 10); ++i) driver.step();
  }

  std::vector<Item> items_;
};

// Runs 150 simulated seconds, 1500 steps at 10 Hz. The counters give the clock: the heartbeat
// rises once per step and the uptime once per 10 steps, so 1500 steps give 1500 and 150.
TEST_F(DriverTest, BatchesFollowOneAnother) {
  // The driver is built on items_.data(), so each step writes into the same Items that at(),
  // real(), integer() and text() read afterwards.
  PlantDriver driver(items_.data(), items_.size(), 10.0);
  const auto batches = integer("BATCH_COUNTER");
  const auto cycles = integer("MIXER1_CYCLES");
  std::set<std::string> statuses;
  double cement_peak = 0;
  for (int i = 0; i < 10 * 150; ++i) {
    driver.step();
    // Every status seen in any step is collected, so the set equality below also fails on a status
    // outside the five phases.
    statuses.insert(text("MIXER1_STATUS"));
    cement_peak = std::max(cement_peak, real("SCALE_CEMENT_KG"));
  }
  EXPECT_GE(integer("BATCH_COUNTER"), batches + 2);
  // Each new batch must add exactly one mixer cycle.
  EXPECT_EQ(integer("MIXER1_CYCLES") - cycles, integer("BATCH_COUNTER") - batches);
  EXPECT_EQ(statuses, (std::set<std::string>{"Míchačka 1: čeká", "Míchačka 1: dávkování",
                                             "Míchačka 1: vypouštění vah", "Míchačka 1: míchání",
                                             "Míchačka 1: vyprazdňování"}));
  EXPECT_NEAR(cement_peak, 350.0, 2.0) << "the scale fills to its set point";
  EXPECT_EQ(integer("PLANT_HEARTBEAT"), 1500);
  EXPECT_EQ(integer("PLANT_UPTIME_S"), 150);
}

// The set point and mix time are edited before the driver is built. The driver must dose to the
// new water set point and leave both edited values as they are.
TEST_F(DriverTest, EditedSetPointIsFollowed) {
  set_item_real(at("SCALE_WATER_SETPOINT_KG"), 100.0);
  set_item_integer(at("MIXER1_MIX_TIME_S"), 2);
  PlantDriver driver(items_.data(), items_.size(), 10.0);
  double water_peak = 0;
  // 600 steps, which is 60 simulated seconds.
  for (int i = 0; i < 10 * 60; ++i) {
    driver.step();
    water_peak = std::max(water_peak, real("SCALE_WATER_KG"));
  }
  EXPECT_NEAR(water_peak, 100.0, 1.0);
  EXPECT_EQ(real("SCALE_WATER_SETPOINT_KG"), 100.0);
  EXPECT_EQ(integer("MIXER1_MIX_TIME_S"), 2);
  EXPECT_EQ(text("CEMENT_NAME"), "Cement CEM II/B-S 42,5 R") << "texts that nobody drives stay";
}

// Outputs are snapshotted before each step; after the step every input must equal its output's
// snapshot. switches counts output changes over the 100 steps and must exceed 64.
TEST_F(DriverTest, InputsFollowOutputsOneStepLate) {
  PlantDriver driver(items_.data(), items_.size(), 10.0);
  int switches = 0;
  for (int i = 0; i < 100; ++i) {
    std::vector<std::int64_t> outputs;
    // {:03} pads the channel, so k = 7 reads IORSH_DO_007.
    for (int k = 1; k <= 64; ++k) outputs.push_back(integer(fmt::format("IORSH_DO_{:03}", k)));
    driver.step();
    for (int k = 1; k <= 64; ++k) {
      ASSERT_EQ(integer(fmt::format("IORSH_DI_{:03}", k)), outputs[k - 1]) << k;
      switches += integer(fmt::format("IORSH_DO_{:03}", k)) != outputs[k - 1];
    }
  }
  EXPECT_GT(switches, 64);
}

// The 16 analog inputs stay within 0 to 100. The VAL twin matches the _VAL register exactly, and
// the raw count is value/100*27648 within half a count, so 50.0 corresponds to 13824.
TEST_F(DriverTest, AnalogCountsAndValuesAgree) {
  PlantDriver driver(items_.data(), items_.size(), 10.0);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 50; ++i) {
    driver.step();
    for (int k = 1; k <= 16; ++k) {
      const double value = real(fmt::format("IORSH_AI_{:02}_VAL", k));
      ASSERT_GE(value, 0.0);
      ASSERT_LE(value, 100.0);
      EXPECT_EQ(real(fmt::format("IORSH_AI_VAL_{:02}", k)), value);
      EXPECT_NEAR(static_cast<double>(integer(fmt::format("IORSH_AI_{:02}", k))),
                  value / 100 * 27648, 0.5);
    }
    // Only channel 1's raw counts are collected; more than 10 distinct counts in 50 steps shows it
    // moves.
    seen.insert(integer("IORSH_AI_01"));
  }
  EXPECT_GT(seen.size(), 10u) << "the inputs move";
}

class SyntheticDriverTest : public DriverTest {
 protected:
  // Runs the same fixture on synthetic_plant(80) instead of the demo plant.
  SyntheticDriverTest() : DriverTest(synthetic_plant(80)) {}
};

// After one simulated second (10 steps) every item's data differs from before. Items whose type
// letter is one of B, M, W or L must have advanced by exactly one.
TEST_F(SyntheticDriverTest, EveryVariableChangesOnceASecond) {
  std::vector<Item> before = items_;
  PlantDriver driver(items_.data(), items_.size(), 10.0);
  run(driver, 1.0);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    SCOPED_TRACE(items_[i].name);
    EXPECT_NE(std::memcmp(before[i].data, items_[i].data, kItemDataSize), 0);
    if (std::string("BMWL").find(items_[i].type) != std::string::npos) {
      Item expected = before[i];
      // The expected value goes through set_item_integer and item_integer, so it is stored the
      // same way as the driven value.
      set_item_integer(expected, item_integer(before[i]) + 1);
      EXPECT_EQ(item_integer(items_[i]), item_integer(expected));
    }
  }
}

// Churning, one step changes every variable (the text too, whose step number
// moves on), where without it a step changes a tenth of them at 10 Hz.
TEST_F(SyntheticDriverTest, ChurnChangesEveryVariableAtEveryStep) {
  // A copy of the freshly filled table, restored before each setting so both runs start from the
  // same values.
  const std::vector<Item> filled = items_;
  for (const bool churn : {false, true}) {
    SCOPED_TRACE(churn ? "churning" : "not churning");
    items_ = filled;
    PlantDriver driver(items_.data(), items_.size(), 10.0);
    driver.set_churn(churn);
    for (int step = 0; step < 3; ++step) {
      const std::vector<Item> before = items_;
      driver.step();
      std::size_t changed = 0;
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (std::memcmp(before[i].data, items_[i].data, kItemDataSize) != 0) ++changed;
      // With 80 items: 80 change per step when churning, and 80/10 = 8 per step when not.
      EXPECT_EQ(changed, churn ? items_.size() : items_.size() / 10) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace orv::sim
