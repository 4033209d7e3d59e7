// The registers of a base.ini plant, driven by what their symbolic names
// stand for. The names follow the control system's conventions (O_Mxr1on,
// I_Bin2AGGclosed, O_CEM1intoBin1, Cement_Scale1, ...); the mixer and lift
// numbers are not told apart, since the simulated plant has one of each.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "driver.hpp"
#include "driver_values.hpp"

namespace orv::sim {

namespace {

using namespace driver_values;

// How the mixer door and the skip lift move.
constexpr double kDoorTravelS = 1.0;
constexpr double kDoorOpenForS = 3.5;  // of the five seconds of discharging
// Each step moves the lift dt/4 of its full travel. Rising from the bottom, it reaches the waiting
// position after 3 s, holds there for kLiftHoldS, then needs 1 s more to reach the top.
constexpr double kLiftTravelS = 4.0;
constexpr double kLiftWaitAt = 0.75;  // the waiting position below the top
constexpr double kLiftHoldS = 1.0;
// The lift stays at the top this long before it starts down. The LiftEmptied input turns on one
// second before the end of that stay.
constexpr double kLiftTipS = 3.0;
constexpr double kFastUntil = 0.85;  // of a component: coarse flow, then fine with an aid
// The amplitude of the noise added to each analog input before it is rounded and clamped to the
// card's range.
constexpr double kRawNoise = 2.0;    // counts

// Only ASCII letters are folded. Any other byte, including the bytes of UTF-8, passes unchanged,
// so symbols match without regard to case only in their ASCII letters.
std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Reads a lowercase symbol piece by piece; a failed read may leave it part
// way, so every pattern starts from a fresh copy.
class Words {
 public:
  explicit Words(std::string_view s) : s_(s) {}

  bool take(std::string_view word) {
    if (!s_.starts_with(word)) return false;
    s_.remove_prefix(word.size());
    return true;
  }
  // Reads at most six digits, so n cannot overflow an int, and any further digits stay in rest().
  // It fails when no digit comes first, consuming nothing but still setting n to 0.
  bool number(int& n) {
    std::size_t k = 0;
    n = 0;
    while (k < s_.size() && k < 6 && s_[k] >= '0' && s_[k] <= '9') n = n * 10 + (s_[k++] - '0');
    s_.remove_prefix(k);
    return k > 0;
  }
  // The material codes and words, numbered as the driver's scales.
  bool material_code(int& m) { return one_of({"cem", "wtr", "agg", "adm"}, m); }
  bool material_word(int& m) { return one_of({"cement", "water", "aggregate", "admixture"}, m); }
  std::string_view rest() const { return s_; }

 private:
  // The first word that is a prefix wins, and m is its index in the list: "agg2..." gives m = 2.
  // When nothing matches, m ends equal to the list's length.
  bool one_of(std::initializer_list<std::string_view> words, int& m) {
    m = 0;
    for (std::string_view w : words) {
      if (take(w)) return true;
      ++m;
    }
    return false;
  }

  std::string_view s_;
};

// A string without the prefix is returned as it is, so "mxr1on" and "o_mxr1on" give the same name.
std::string_view without_prefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

// Only signals whose register name is in the table are kept. The indices of io_outputs_,
// io_inputs_ and the analog vectors therefore count found signals only, and output_on and input_on
// use those indices for their own cycles.
void PlantDriver::assign_layout(const IoLayout& io) {
  using R = Role;
  // The role the rest of a symbol names, if any.
  const auto pick = [](std::string_view rest,
                       std::initializer_list<std::pair<std::string_view, Role>> table, Role& role) {
    // The whole rest must equal a word, so "onx" names no role and stays Other.
    for (const auto& [word, r] : table) {
      if (rest == word) {
        role = r;
        return true;
      }
    }
    return false;
  };
  // If two outputs share a name, emplace keeps the index of the first.
  std::unordered_map<std::string, std::size_t> output_of;  // lowercase symbol without "o_"
  std::vector<std::string> input_symbols;

  for (const IoSignal& io_signal : io.signals) {
    Signal s;
    s.item = find(io_signal.name);
    if (!s.item) continue;
    // A symbol such as O_Mxr1on becomes "o_mxr1on". Below, it reads as "mxr", number 1, rest "on",
    // which gives MixerRun.
    const std::string symbol = lowercase(io_signal.symbol);
    int n = 0;
    int m = 0;
    int b = 0;
    switch (io_signal.kind) {
      case IoSignal::Kind::DigitalOut: {
        const std::string_view name = without_prefix(symbol, "o_");
        if (Words w1(name); w1.take("mxr") && w1.number(n)) {
          pick(w1.rest(),
               {{"on", R::MixerRun},
                {"off", R::MixerStop},
                {"open", R::MixerOpen},
                {"close", R::MixerClose}},
               s.role);
        } else if (Words w2(name); w2.take("lft") && w2.number(n)) {
          pick(w2.rest(), {{"up", R::LiftUp}, {"down", R::LiftDown}, {"wait", R::LiftWait}},
               s.role);
        } else if (Words w3(name); w3.take("bin") && w3.number(b) && w3.material_code(m)) {
          // Material and bin are set only when the rest is a known word. Otherwise material stays
          // -1, which keeps output_on from indexing dosing_bin_ with it.
          if (pick(w3.rest(),
                   {{"open", R::BinOpen},
                    {"fast", R::BinFast},
                    {"aid", R::BinAid},
                    {"vibration", R::BinAid},
                    {"flush", R::BinFlush}},
                   s.role)) {
            s.material = m;
            s.bin = b;
          }
        } else if (Words w4(name); w4.material_code(m) && w4.number(n) && w4.take("intobin") &&
                                   w4.number(b) && w4.rest().empty()) {
          // "cem2intobin1" gives Feed with material 0, silo number 2 and bin 1. As a cement feed,
          // it switches on only while silo 2 is the current cement silo.
          s = {R::Feed, m, n, b, 0, s.item, nullptr, nullptr, {}};
        } else if (Words w5(name); w5.material_word(m) && w5.rest() == "requirement") {
          s.role = R::Requirement;
          s.material = m;
        } else {
          pick(name, {{"horn", R::Horn}, {"semaphore", R::Semaphore}}, s.role);
        }
        // bins_of_ gets one entry per BinOpen output; repeats are removed after the loop.
        if (s.role == R::BinOpen) bins_of_[s.material].push_back(s.bin);
        output_of.emplace(std::string(name), io_outputs_.size());
        io_outputs_.push_back(s);
        break;
      }
      case IoSignal::Kind::DigitalIn: {
        // Stripping "i_" here and "o_" above lets an input share its name with an output, which
        // the Follows pass below relies on.
        const std::string_view name = without_prefix(symbol, "i_");
        if (Words w1(name); w1.take("mxr") && w1.number(n)) {
          pick(w1.rest(),
               {{"on", R::MixerRunning},
                {"closed", R::MixerClosed},
                {"semi", R::MixerSemi},
                {"opened", R::MixerOpened},
                {"coveropened", R::Off}},
               s.role);
        } else if (Words w2(name); w2.take("lft") && w2.number(n)) {
          pick(w2.rest(),
               {{"bottom", R::LiftBottom},
                {"wait", R::LiftAtWait},
                {"top", R::LiftTop},
                {"total", R::LiftEmptied}},
               s.role);
        } else if (Words w3(name);
                   w3.take("bin") && w3.number(b) && w3.material_code(m) && w3.rest() == "closed") {
          // "bin2aggclosed" gives BinClosed for aggregate (material 2) in bin 2. The input is on
          // whenever that bin is not the one being dosed from.
          s = {R::BinClosed, m, 0, b, 0, s.item, nullptr, nullptr, {}};
        } else if (Words w4(name); w4.material_code(m) && w4.number(n) && w4.take("intobin") &&
                                   w4.number(b) && w4.rest() == "closed") {
          s = {R::FeedClosed, m, n, b, 0, s.item, nullptr, nullptr, {}};
        } else if (Words w5(name); w5.material_word(m) && w5.rest() == "on") {
          s.role = R::MaterialOn;
          s.material = m;
        } else {
          pick(name, {{"pc", R::On}, {"waterpulse", R::WaterPulse}, {"freepath", R::FreePath}},
               s.role);
        }
        // Kept parallel to io_inputs_ by index, for the Follows pass.
        input_symbols.emplace_back(name);
        io_inputs_.push_back(s);
        break;
      }
      case IoSignal::Kind::AnalogIn: {
        // A missing value register stays null, and put() then writes nothing for it.
        s.value = io_signal.value_name.empty() ? nullptr : find(io_signal.value_name);
        s.value_twin = io_signal.value_twin.empty() ? nullptr : find(io_signal.value_twin);
        // number starts as the channel. Probes and thermometers replace it with the number in
        // their symbol, and the default analog cycle uses it as its phase.
        s.calibration = io.calibration_of(io_signal.channel);
        s.number = io_signal.channel;
        if (Words w1(symbol); w1.material_word(m) && w1.take("_scale") && w1.number(n)) {
          s.role = R::ScaleWeight;
          s.material = m;
        } else if (Words w2(symbol);
                   w2.take("moisture_probe") && w2.number(n) && w2.rest().empty()) {
          s.role = R::Moisture;
          s.number = n;
        } else if (Words w3(symbol); w3.take("thermometer") && w3.number(n) && w3.rest().empty()) {
          s.role = R::Thermometer;
          s.number = n;
        } else if (symbol == "consistency") {
          s.role = R::Consistency;
        }
        io_analog_in_.push_back(s);
        break;
      }
      case IoSignal::Kind::AnalogOut:
        s.number = io_signal.channel;
        // Any symbol that contains "water" anywhere counts as the water valve.
        if (symbol.find("water") != std::string::npos) s.role = R::WaterValve;
        io_analog_out_.push_back(s);
        break;
    }
  }
  // An input of no known meaning reports the output of its own name, if any.
  for (std::size_t k = 0; k < io_inputs_.size(); ++k) {
    if (io_inputs_[k].role != R::Other) continue;
    if (const auto it = output_of.find(input_symbols[k]); it != output_of.end()) {
      io_inputs_[k].role = R::Follows;
      io_inputs_[k].output = it->second;
    }
  }
  for (std::vector<int>& bins : bins_of_) {
    std::sort(bins.begin(), bins.end());
    bins.erase(std::unique(bins.begin(), bins.end()), bins.end());
  }
  // The first input image is worked out at t = 0, so the first step_layout writes real feedback
  // rather than all zeros.
  io_output_on_.assign(io_outputs_.size(), 0);
  io_input_next_.assign(io_inputs_.size(), 0);
  for (std::size_t k = 0; k < io_inputs_.size(); ++k)
    io_input_next_[k] = input_on(io_inputs_[k], k, 0.0) ? 1 : 0;
}

// The lift is a state machine. lift_loaded_ is set at the end of every step spent in
// EmptyingScales, and the lift leaves the bottom only after that phase has ended. A load taken
// while the lift is away sends it up again once it is back.
void PlantDriver::step_lift(double dt) {
  const double t = seconds();
  const double travel = dt / kLiftTravelS;
  switch (lift_) {
    case Lift::Bottom:
      // The aggregate scale empties into the lift; it goes up once that is done.
      if (lift_loaded_ && phase_ != Phase::EmptyingScales) {
        lift_loaded_ = false;
        lift_ = Lift::Rising;
      }
      break;
    case Lift::Rising: {
      const double before = lift_position_;
      lift_position_ = std::min(1.0, lift_position_ + travel);
      // Holding is entered only when the wait position is crossed from below. After the hold,
      // position starts at exactly kLiftWaitAt, the test fails, and rising goes on to the top.
      if (before < kLiftWaitAt && lift_position_ >= kLiftWaitAt) {
        lift_position_ = kLiftWaitAt;
        lift_ = Lift::Holding;
        lift_since_ = t;
      } else if (lift_position_ >= 1.0) {
        lift_ = Lift::Top;
        lift_since_ = t;
      }
      break;
    }
    case Lift::Holding:
      if (t - lift_since_ >= kLiftHoldS) lift_ = Lift::Rising;
      break;
    case Lift::Top:
      if (t - lift_since_ >= kLiftTipS) lift_ = Lift::Lowering;
      break;
    case Lift::Lowering:
      // Going down passes the wait position without a stop.
      lift_position_ = std::max(0.0, lift_position_ - travel);
      if (lift_position_ <= 0.0) lift_ = Lift::Bottom;
      break;
  }
  if (phase_ == Phase::EmptyingScales) lift_loaded_ = true;
}

bool PlantDriver::output_on(const Signal& s, std::size_t index, double t) const {
  const double in_phase = t - phase_start_;
  const bool door_opening = phase_ == Phase::Discharging && in_phase < kDoorOpenForS;
  // dosing_bin_ holds 0 when a material is not dosing, so bin_open compares against the bin number
  // taken from the symbol.
  const bool bin_open = s.material >= 0 && dosing_bin_[s.material] == s.bin;
  switch (s.role) {
    case Role::MixerRun:
      return phase_ == Phase::EmptyingScales || phase_ == Phase::Mixing ||
             phase_ == Phase::Discharging;
    case Role::MixerStop:
      // A one-second stop pulse at the start of each waiting phase, but not before the first
      // batch.
      return phase_ == Phase::Waiting && in_phase < 1.0 && batches_ > 0;
    case Role::MixerOpen:
      return door_opening;
    case Role::MixerClose:
      // step_layout moves door_ before it asks for outputs. Closing is therefore reported on
      // exactly the steps the door still travels shut after the 3.5 s of opening.
      return !door_opening && door_ > 0;
    case Role::LiftUp:
      return lift_ == Lift::Rising;
    case Role::LiftDown:
      return lift_ == Lift::Lowering;
    case Role::LiftWait:
      return lift_ == Lift::Holding;
    case Role::BinOpen:
      return bin_open;
    case Role::BinFast:
      return bin_open && dosed_fraction_[s.material] < kFastUntil;
    case Role::BinAid:
      return bin_open && dosed_fraction_[s.material] >= kFastUntil;
    case Role::BinFlush:
      // Flushes the bin the material last came from, during the first 2 s of mixing.
      return phase_ == Phase::Mixing && in_phase < 2.0 && last_bin_[s.material] == s.bin;
    case Role::Feed:
      return bin_open && (s.material != kCement || s.number == cement_silo_);
    case Role::Requirement:
      return dosing_bin_[s.material] != 0;
    case Role::Horn:
      return horn_;
    case Role::Semaphore:
      return phase_ == Phase::Discharging;
    default: {
      // Of no known meaning: a cycle of its own.
      const double period = 1.5 + 0.5 * static_cast<double>(index % 7);
      return static_cast<std::int64_t>(std::floor(t / period + 0.37 * static_cast<double>(index))) %
                 2 !=
             0;
    }
  }
}

// step_layout calls this after the outputs are set and writes the result only at the next step.
// Follows therefore reports this step's output one step late.
bool PlantDriver::input_on(const Signal& s, std::size_t index, double t) const {
  switch (s.role) {
    case Role::On:
      return true;
    case Role::Off:
      return false;
    case Role::MixerRunning:
      return phase_ == Phase::EmptyingScales || phase_ == Phase::Mixing ||
             phase_ == Phase::Discharging;
    case Role::MixerClosed:
      return door_ <= 0.0;
    case Role::MixerSemi:
      return door_ > 0.0 && door_ < 1.0;
    case Role::MixerOpened:
      return door_ >= 1.0;
    case Role::LiftBottom:
      return lift_position_ <= 0.0;
    case Role::LiftAtWait:
      // True for positions 0.69 to 0.81, so the input also flickers on as the lift passes by on
      // its way up or down.
      return std::abs(lift_position_ - kLiftWaitAt) < 0.06;
    case Role::LiftTop:
      return lift_position_ >= 1.0;
    case Role::LiftEmptied:
      return lift_ == Lift::Top && t - lift_since_ >= kLiftTipS - 1.0;
    case Role::BinClosed:
      return dosing_bin_[s.material] != s.bin;
    case Role::FeedClosed:
      return !(dosing_bin_[s.material] == s.bin &&
               (s.material != kCement || s.number == cement_silo_));
    case Role::MaterialOn:
      return dosing_bin_[s.material] != 0;
    case Role::WaterPulse:
      // A flow meter: one pulse every two litres.
      return dosing_bin_[kWater] != 0 &&
             static_cast<std::int64_t>(std::floor(scales_[kWater].kg_now / 2.0)) % 2 != 0;
    case Role::FreePath:
      return lift_ == Lift::Bottom;
    case Role::Follows:
      return io_output_on_[s.output] != 0;
    default: {
      // Periods of 3 to 13 s, chosen by index mod 11.
      const double period = 3.0 + static_cast<double>(index % 11);
      return static_cast<std::int64_t>(std::floor(t / period)) % 2 != 0;
    }
  }
}

// Returns the value in engineering units; step_layout turns it into raw counts through the
// signal's calibration.
double PlantDriver::analog_in(const Signal& s, std::size_t index, double t) const {
  switch (s.role) {
    case Role::ScaleWeight:
      return scales_[s.material].kg_now;
    case Role::Moisture:
      // A probe number outside 1..6 reads the moisture of bin 1.
      return bins_[s.number >= 1 && s.number <= 6 ? s.number - 1 : 0].moisture_now;
    case Role::Thermometer:
      // Thermometer 1 reads water, 2 reads air, and any other number reads the mixer.
      return s.number == 1 ? water_c_ : s.number == 2 ? air_c_ : mixer_c_;
    case Role::Consistency:
      // The mixer's load while it holds a batch.
      return phase_ == Phase::Mixing || phase_ == Phase::Discharging ? mixer_current_ : 0.0;
    default: {
      // Of no known meaning: ramps or swings over the card's range.
      const double period = 20.0 + 7.0 * static_cast<double>(index % 5);
      const double phase = static_cast<double>(s.number);
      // Channels divisible by 3 ramp from 0 to 100 % and drop back; the others swing between 10
      // and 90 %. For example, 50 % is 13824 counts before calibration.
      const double percent = s.number % 3 == 0
                                 ? 100.0 * std::fmod(t + phase, period) / period
                                 : 50.0 + 40.0 * std::sin(kTwoPi * t / period + phase);
      return s.calibration.value(percent / 100.0 * kFullScale);
    }
  }
}

double PlantDriver::analog_out_percent(const Signal& s, std::size_t index, double t) const {
  if (s.role == Role::WaterValve) {
    if (dosing_bin_[kWater] == 0) return 0.0;
    return dosed_fraction_[kWater] < kFastUntil ? 100.0 : 30.0;
  }
  // Outputs other than the water valve swing between 5 and 95 %, with a period of 90 s plus 10 s
  // per index.
  return 50.0 + 45.0 * std::sin(kTwoPi * t / (90.0 + 10.0 * static_cast<double>(index)));
}

// The order matters. Inputs are written first from the image saved last step; then the door and
// lift move, the outputs are set, and the next input image is saved. Feedback therefore trails its
// output by exactly one step.
void PlantDriver::step_layout(double t, double dt) {
  if (io_outputs_.empty() && io_inputs_.empty() && io_analog_in_.empty() && io_analog_out_.empty())
    return;
  // The inputs show the plant as it was a step ago, as feedbacks do.
  for (std::size_t k = 0; k < io_inputs_.size(); ++k)
    put_int(io_inputs_[k].item, io_input_next_[k]);

  const bool door_opening = phase_ == Phase::Discharging && t - phase_start_ < kDoorOpenForS;
  // With a 1 s travel, the door opens fully in the first second of discharging and closes within a
  // second after 3.5 s.
  door_ = std::clamp(door_ + (door_opening ? dt : -dt) / kDoorTravelS, 0.0, 1.0);
  step_lift(dt);

  for (std::size_t k = 0; k < io_outputs_.size(); ++k) {
    const bool on = output_on(io_outputs_[k], k, t);
    put_int(io_outputs_[k].item, on ? 1 : 0);
    io_output_on_[k] = on ? 1 : 0;
  }
  for (std::size_t k = 0; k < io_inputs_.size(); ++k)
    io_input_next_[k] = input_on(io_inputs_[k], k, t) ? 1 : 0;

  for (std::size_t k = 0; k < io_analog_in_.size(); ++k) {
    const Signal& s = io_analog_in_[k];
    const double wanted = s.calibration.raw(analog_in(s, k, t)) + noise(kRawNoise);
    // The noisy count is clamped to 0..kAnalogRawMax before it is written.
    const std::int64_t raw = std::clamp<std::int64_t>(std::llround(wanted), 0, kAnalogRawMax);
    put_int(s.item, raw);
    // The values are the raw counts as the card gave them, calibrated.
    const double value = s.calibration.value(static_cast<double>(raw));
    put(s.value, value);
    put(s.value_twin, value);
  }
  for (std::size_t k = 0; k < io_analog_out_.size(); ++k) {
    const Signal& s = io_analog_out_[k];
    // 100 % is 27648 counts, so the water valve's 30 % becomes llround(8294.4) = 8294.
    put_int(s.item, std::llround(analog_out_percent(s, k, t) / 100.0 * kFullScale));
  }
}

}  // namespace orv::sim
