#pragma once
// What makes the stand-in table look like a running batching plant. The
// driver finds its variables by name, so it drives whatever part of the demo
// plant a table holds, every I/O register image (IORSH_*) and every synthetic
// variable (SYN_*); other variables keep the values they are given, so that
// set points and recipe texts written by a viewer stay.
//
// The plant itself - scales, mixer door, skip lift - is kept inside the
// driver; the table shows it. With the I/O layout of a base.ini the registers
// it names show that plant by what their symbolic names stand for: mixer,
// lift and bin outputs switch with the batch cycle, their feedback inputs
// follow one step late, scale inputs count as the scales fill and empty, and
// the value twins are the calibrated raw counts. Registers without a known
// meaning, and those of a table without a layout, cycle on their own.
//
// Time is the step count over the rate, so the plant goes through the same
// motions at any rate. Every value is written with the atomic accesses of
// the store (item_access): the driver is a concurrent writer like the
// control system itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base_ini.hpp"
#include "orvlib/libsh/item.hpp"

namespace orv::sim {

class PlantDriver {
 public:
  /// `io`, when given, says what the registers of a base.ini plant stand for;
  /// it is read here and need not outlive the driver.
  PlantDriver(Item* items, std::size_t count, double rate, const IoLayout* io = nullptr);

  /// Advances the plant by one step of 1/rate seconds.
  void step();

  /// Every synthetic variable changes at every step rather than about once a
  /// second: the heaviest load a viewer can meet.
  void set_churn(bool churn) noexcept { churn_ = churn; }

  /// Simulated seconds so far.
  double seconds() const noexcept { return static_cast<double>(ticks_) / rate_; }

  // Material numbers of the scales.
  static constexpr int kCement = 0;
  static constexpr int kWater = 1;
  static constexpr int kAggregate = 2;
  static constexpr int kAdmixture = 3;

 private:
  enum class Phase { Waiting, Dosing, EmptyingScales, Mixing, Discharging };
  enum class Lift { Bottom, Rising, Holding, Top, Lowering };

  struct Channel {
    int number = 0;
    Item* raw = nullptr;
    Item* value = nullptr;
    Item* value_twin = nullptr;
  };
  struct Scale {
    Item* kg = nullptr;
    Item* setpoint = nullptr;
    Item* dosing = nullptr;
    Item* emptying = nullptr;
    double kg_per_s = 0;
    double default_setpoint = 0;  // when the table has no set point
    double kg_now = 0;
  };
  struct Bin {
    Item* setpoint = nullptr;
    Item* dosed = nullptr;
    Item* gate = nullptr;
    Item* moisture = nullptr;
    double default_setpoint = 0;
    double dosed_now = 0;
    double moisture_now = 0;
  };
  struct Silo {
    Item* level = nullptr;
    Item* screw = nullptr;
    Item* filter_alarm = nullptr;
    bool refilling = false;
  };

  /// What a register of the layout stands for (driver_io.cpp).
  enum class Role : std::uint8_t {
    Other,
    // outputs
    MixerRun,
    MixerStop,
    MixerOpen,
    MixerClose,
    LiftUp,
    LiftDown,
    LiftWait,
    BinOpen,
    BinFast,
    BinAid,
    BinFlush,
    Feed,
    Requirement,
    Horn,
    Semaphore,
    // inputs
    On,
    Off,
    MixerRunning,
    MixerClosed,
    MixerSemi,
    MixerOpened,
    LiftBottom,
    LiftAtWait,
    LiftTop,
    LiftEmptied,
    BinClosed,
    FeedClosed,
    MaterialOn,
    WaterPulse,
    FreePath,
    Follows,
    // analog
    ScaleWeight,
    Moisture,
    Thermometer,
    Consistency,
    WaterValve
  };
  struct Signal {
    Role role = Role::Other;
    int material = -1;
    int number = 0;  // silo, probe or thermometer number
    int bin = 0;
    std::size_t output = 0;  // Role::Follows: the output it reports
    Item* item = nullptr;
    Item* value = nullptr;
    Item* value_twin = nullptr;
    Calibration calibration;
  };

  Item* find(std::string_view name) const;
  double noise(double amplitude);

  void step_io(double t);
  void step_batching(double t, double dt);
  void step_dosing(double dt);
  void step_surroundings(double t, double dt);
  void step_synthetic();
  void enter(Phase phase, double t);
  void show_phase();
  int source_bin(int material) const;
  int aggregate_bin(int demo_bin) const;

  void assign_layout(const IoLayout& io);
  void step_layout(double t, double dt);
  void step_lift(double dt);
  bool output_on(const Signal& s, std::size_t index, double t) const;
  bool input_on(const Signal& s, std::size_t index, double t) const;
  double analog_in(const Signal& s, std::size_t index, double t) const;
  double analog_out_percent(const Signal& s, std::size_t index, double t) const;

  double rate_;
  std::uint64_t ticks_ = 0;
  bool churn_ = false;
  std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;
  std::unordered_map<std::string_view, Item*> by_name_;

  std::vector<Channel> analog_in_;
  std::vector<Channel> analog_out_;
  std::vector<Item*> digital_in_;
  std::vector<Item*> digital_out_;
  std::vector<std::uint8_t> previous_out_;
  std::vector<Item*> synthetic_;

  Phase phase_ = Phase::Waiting;
  double phase_start_ = 0;
  Scale scales_[4];
  Bin bins_[6];
  Silo silos_[4];
  std::string status_texts_[5];

  // The plant as the registers of a layout show it.
  std::vector<Signal> io_outputs_;
  std::vector<Signal> io_inputs_;
  std::vector<Signal> io_analog_in_;
  std::vector<Signal> io_analog_out_;
  std::vector<std::uint8_t> io_output_on_;
  std::vector<std::uint8_t> io_input_next_;  // shown at the next step: feedback lags
  std::vector<int> bins_of_[4];              // bins with a gate output, by material
  int dosing_bin_[4] = {};                   // the bin each material comes from now; 0 none
  int last_bin_[4] = {};
  double dosed_fraction_[4] = {};  // of the current component
  std::uint64_t batches_ = 0;
  int cement_silo_ = 1;
  double door_ = 0;  // mixer door: 0 closed .. 1 open
  Lift lift_ = Lift::Bottom;
  double lift_position_ = 0;  // 0 bottom .. 1 top
  double lift_since_ = 0;
  bool lift_loaded_ = false;
  double mixer_current_ = 0;
  double water_c_ = 12.0;
  double air_c_ = 8.5;
  double mixer_c_ = 14.5;
  bool horn_ = false;
};

}  // namespace orv::sim
