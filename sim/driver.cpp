/*
 * Animates a plant table in place. The constructor indexes the items by name, binds the named
 * scale, bin and silo variables, passes layout registers to assign_layout, and sorts the remaining
 * items into synthetic, digital and analog lists. Each step() advances a tick and then, in a fixed
 * order, drives the I/O lists, the batch cycle, the surroundings, the layout registers and the
 * synthetic variables. The batch cycle goes through Waiting, Dosing, EmptyingScales, Mixing and
 * Discharging in turn, and each phase is entered through enter() so that it is published.
 * Setpoints, levels and moisture are read back from the items at each step, so values written into
 * the table steer the run.
 */
#include "driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "driver_values.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/utils/vocabulary.hpp"
#include "plant.hpp"

namespace orv::sim {

namespace {

using namespace driver_values;

// Converts the kilograms a cement screw draws into silo level percent: at 60 kg/s and 10 steps per
// second, a step takes 6 kg and lowers the level by 0.01 %.
constexpr double kSiloCapacityKg = 60000.0;

}  // namespace

PlantDriver::PlantDriver(Item* items, std::size_t count, double rate, const IoLayout* io)
    : rate_(rate) {
  // A repeated name means its last record, as in the store.
  for (std::size_t i = 0; i < count; ++i)
    by_name_[item_name(reinterpret_cast<const unsigned char*>(&items[i]))] = &items[i];

  const char* scale_names[] = {"CEMENT", "WATER", "AGGREGATE", "ADMIXTURE"};
  const double scale_rates[] = {60.0, 30.0, 250.0, 0.8};
  const double scale_setpoints[] = {350.0, 165.0, 1850.0, 3.5};
  for (int s = 0; s < 4; ++s) {
    Scale& scale = scales_[s];
    scale = {find(fmt::format("SCALE_{}_KG", scale_names[s])),
             find(fmt::format("SCALE_{}_SETPOINT_KG", scale_names[s])),
             find(fmt::format("SCALE_{}_DOSING", scale_names[s])),
             find(fmt::format("SCALE_{}_EMPTYING", scale_names[s])),
             scale_rates[s],
             scale_setpoints[s],
             0.0};
    // A scale starts from the weight already in its item, but never below zero.
    scale.kg_now = std::max(0.0, value_of(scale.kg, 0));
  }
  // The bin shares of the aggregate setpoint add up to 1: of 1850 kg, bin 2 gets 647.5 kg and bin
  // 6 gets none, so bin 6 is passed over in dosing unless a setpoint is written into it.
  const double bin_share[] = {0.10, 0.35, 0.20, 0.25, 0.10, 0.0};
  const double bin_moisture[] = {6.5, 4.2, 2.1, 1.4, 1.1, 0.8};
  for (int b = 0; b < 6; ++b) {
    Bin& bin = bins_[b];
    bin = {find(fmt::format("BIN{}_SETPOINT_KG", b + 1)),
           find(fmt::format("BIN{}_DOSED_KG", b + 1)),
           find(fmt::format("BIN{}_GATE_OPEN", b + 1)),
           find(fmt::format("BIN{}_MOISTURE_PCT", b + 1)),
           scale_setpoints[kAggregate] * bin_share[b],
           0.0,
           0.0};
    bin.dosed_now = std::max(0.0, value_of(bin.dosed, 0));
    bin.moisture_now = value_of(bin.moisture, bin_moisture[b]);
  }
  for (int s = 0; s < 4; ++s)
    silos_[s] = {find(fmt::format("SILO{}_LEVEL_PCT", s + 1)),
                 find(fmt::format("SILO{}_SCREW_ON", s + 1)),
                 find(fmt::format("SILO{}_FILTER_ALARM", s + 1)), false};

  // The registers of a layout are driven by what they stand for, not in cycles.
  if (io) assign_layout(*io);
  // Items already driven through the layout are left out of the cycle lists below, so no item is
  // written by two drivers.
  std::unordered_map<const Item*, bool> by_layout;
  for (const auto* signals : {&io_outputs_, &io_inputs_, &io_analog_in_, &io_analog_out_})
    for (const Signal& s : *signals) by_layout[s.item] = true;

  for (std::size_t i = 0; i < count; ++i) {
    Item* item = &items[i];
    const std::string_view name = item_name(reinterpret_cast<const unsigned char*>(item));
    // Only the item that a name resolves to is driven, so a duplicated name is animated once,
    // through its last record.
    if (by_name_[name] != item || by_layout.contains(item)) continue;
    if (name.starts_with("SYN_")) {
      synthetic_.push_back(item);
    } else if (register_channel(name, digital_inputs())) {
      digital_in_.push_back(item);
    } else if (register_channel(name, digital_outputs())) {
      digital_out_.push_back(item);
    } else if (const auto ai = register_channel(name, analog_inputs())) {
      const int number = static_cast<int>(*ai);
      // Each channel carries its raw register and the two value forms found by name; either lookup
      // may return null.
      analog_in_.push_back({number, item,
                            find(register_value_twin(register_name(analog_inputs(), number))),
                            find(analog_value_alias(number))});
    } else if (const auto ao = register_channel(name, analog_outputs())) {
      const int number = static_cast<int>(*ao);
      analog_out_.push_back({number, item,
                             find(register_value_twin(register_name(analog_outputs(), number))),
                             find(value_alias(analog_outputs(), number))});
    }
  }
  // Feedback starts at 0 for every output, because the first step has no earlier output to echo.
  previous_out_.assign(digital_out_.size(), 0);

  // The phase texts are encoded once and indexed by phase number; the starting phase is published
  // before the first step.
  const char* phases[] = {"čeká", "dávkování", "vypouštění vah", "míchání", "vyprazdňování"};
  for (int p = 0; p < 5; ++p)
    status_texts_[p] = cp1250_encode(fmt::format("Míchačka 1: {}", phases[p]));
  show_phase();
}

Item* PlantDriver::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// Each call advances the generator state. The top 53 bits, scaled by 2^-53, give a fraction in [0,
// 1), which is mapped onto [-amplitude, amplitude).
double PlantDriver::noise(double amplitude) {
  // xorshift64: repeatable runs, no shared state with anyone.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 7;
  random_ ^= random_ << 17;
  const double unit = static_cast<double>(random_ >> 11) * 0x1p-53;  // [0, 1)
  return (unit * 2.0 - 1.0) * amplitude;
}

void PlantDriver::step() {
  ++ticks_;
  const double t = seconds();
  const double dt = 1.0 / rate_;
  step_io(t);
  step_batching(t, dt);
  step_surroundings(t, dt);
  step_layout(t, dt);
  step_synthetic();
}

void PlantDriver::step_io(double t) {
  for (const Channel& c : analog_in_) {
    // Every third channel ramps up and falls back; the others swing slowly.
    const double period = 20.0 + 7.0 * (c.number % 5);
    // Channel 6 (6 % 3 == 0, period 20 + 7 = 27 s) ramps from 0 to 100 % and drops back every 27
    // s; channel 7 (period 34 s) swings between 10 % and 90 % before noise.
    double percent = c.number % 3 == 0 ? 100.0 * std::fmod(t + c.number, period) / period
                                       : 50.0 + 40.0 * std::sin(kTwoPi * t / period + c.number);
    percent = std::clamp(percent + noise(0.4), 0.0, 100.0);
    put_int(c.raw, std::llround(percent / 100.0 * kFullScale));
    put(c.value, percent);
    put(c.value_twin, percent);
  }
  for (const Channel& c : analog_out_) {
    // Analog outputs swing between -50 % and 50 %, so their raw counts go negative for half of
    // each period.
    const double percent = 50.0 * std::sin(kTwoPi * t / (90.0 + 10.0 * c.number));
    put_int(c.raw, std::llround(percent / 100.0 * kFullScale));
    put(c.value, percent);
    put(c.value_twin, percent);
  }
  // Outputs switch in cycles of their own; the first inputs report them back
  // one step late, as contactor feedbacks do; the rest flip slowly.
  for (std::size_t k = 0; k < digital_in_.size(); ++k) {
    if (k < previous_out_.size()) {
      // Only the first min(inputs, outputs) inputs echo an output, each taking the value its
      // output had at the previous step.
      put_int(digital_in_[k], previous_out_[k]);
    } else {
      const double period = 3.0 + static_cast<double>(k % 11);
      put_int(digital_in_[k], static_cast<std::int64_t>(std::floor(t / period)) % 2);
    }
  }
  for (std::size_t k = 0; k < digital_out_.size(); ++k) {
    // Periods of 1.5 to 4.5 s and a phase shift of 0.37 per output index stagger the outputs'
    // switching.
    const double period = 1.5 + 0.5 * static_cast<double>(k % 7);
    const auto on =
        static_cast<std::uint8_t>(static_cast<std::int64_t>(std::floor(t / period + 0.37 * k)) % 2);
    put_int(digital_out_[k], on);
    previous_out_[k] = on;
  }
}

void PlantDriver::enter(Phase phase, double t) {
  phase_ = phase;
  phase_start_ = t;
  show_phase();
}

void PlantDriver::show_phase() {
  const auto p = static_cast<int>(phase_);
  put_int(find("MIXER1_STATE"), p);
  put_int(find("BATCH_PHASE"), p);
  put_text(find("MIXER1_STATUS"), status_texts_[p]);
  if (Item* message = find("PLANT_MESSAGE")) {
    // BATCH_COUNTER counts finished batches, so the message names the batch in progress as one
    // more.
    const auto batch = static_cast<std::int64_t>(value_of(find("BATCH_COUNTER"), 0)) + 1;
    const std::string text = phase_ == Phase::Waiting ? fmt::format("Záměs {}: připravena", batch)
                                                      : fmt::format("Záměs {}: {}", batch,
                                                                    p == 1   ? "dávkování"
                                                                    : p == 2 ? "vypouštění vah"
                                                                    : p == 3 ? "míchání"
                                                                             : "vyprazdňování");
    put_text(message, cp1250_encode(text));
  }
}

int PlantDriver::source_bin(int material) const {
  // Water and admixture come from their bins batch by batch in turn.
  const std::vector<int>& bins = bins_of_[material];
  // With no bins for the material it reports bin 1; otherwise the bins rotate with each finished
  // batch, so after 5 batches over 2 bins it uses the second.
  return bins.empty() ? 1 : bins[batches_ % bins.size()];
}

int PlantDriver::aggregate_bin(int demo_bin) const {
  // The demo recipe's aggregate components, on the bins the layout has.
  const std::vector<int>& bins = bins_of_[kAggregate];
  // Demo bins 1 to 6 wrap onto the layout's list: demo bin 4 on a layout with 3 aggregate bins
  // lands on index 0, the first of them.
  return bins.empty() ? demo_bin : bins[static_cast<std::size_t>(demo_bin - 1) % bins.size()];
}

void PlantDriver::step_dosing(double dt) {
  bool all_done = true;
  // Aggregate comes bin by bin onto its scale; the others from one source each.
  Scale& aggregate = scales_[kAggregate];
  double aggregate_kg = 0;
  double aggregate_target = 0;
  int open_bin = 0;
  for (int k = 0; k < 6; ++k) {
    Bin& bin = bins_[k];
    const double target = std::max(0.0, value_of(bin.setpoint, bin.default_setpoint));
    aggregate_target += target;
    // Only the first bin below its target opens, so the aggregate bins dose one after another in
    // order; a bin with target 0 is never below it and is passed over.
    const bool dosing = open_bin == 0 && bin.dosed_now < target;
    if (dosing) {
      open_bin = k + 1;
      // At 250 kg/s and dt 0.1 s, a step adds about 25 kg (±10 %), so a 185 kg bin closes after
      // about eight steps.
      bin.dosed_now =
          std::min(target, bin.dosed_now + aggregate.kg_per_s * dt * (1.0 + noise(0.1)));
      put(bin.dosed, bin.dosed_now);
      // target is positive here, because dosed_now is never negative and dosing requires it to be
      // below target.
      dosed_fraction_[kAggregate] = bin.dosed_now / target;
    }
    put_int(bin.gate, dosing ? 1 : 0);
    aggregate_kg += bin.dosed_now;
  }
  aggregate.kg_now = aggregate_kg;
  put(aggregate.kg, aggregate_kg);
  put(aggregate.setpoint, aggregate_target);
  put_int(aggregate.dosing, open_bin != 0 ? 1 : 0);
  dosing_bin_[kAggregate] = open_bin == 0 ? 0 : aggregate_bin(open_bin);
  all_done = all_done && open_bin == 0;

  cement_silo_ = static_cast<int>(value_of(find("CEMENT_SILO_SELECTED"), 1));
  for (int s : {kCement, kWater, kAdmixture}) {
    Scale& scale = scales_[s];
    const double target = std::max(0.0, value_of(scale.setpoint, scale.default_setpoint));
    const bool dosing = scale.kg_now < target;
    // The other materials dose in parallel and may stop up to 0.2 % of the target above it.
    if (dosing)
      scale.kg_now =
          std::min(target + std::abs(noise(target * 0.002)), scale.kg_now + scale.kg_per_s * dt);
    put(scale.kg, scale.kg_now);
    put_int(scale.dosing, dosing ? 1 : 0);
    dosing_bin_[s] = dosing ? source_bin(s) : 0;
    dosed_fraction_[s] = target > 0 ? scale.kg_now / target : 1.0;
    all_done = all_done && !dosing;
    if (s == kCement) {
      for (int k = 0; k < 4; ++k) {
        // Only the silo named by CEMENT_SILO_SELECTED (1 when absent) runs its screw and loses
        // level.
        const bool screw = dosing && k + 1 == cement_silo_;
        put_int(silos_[k].screw, screw ? 1 : 0);
        if (screw)
          put(silos_[k].level,
              value_of(silos_[k].level, 50) - scale.kg_per_s * dt / kSiloCapacityKg * 100);
      }
    }
  }
  for (int s = 0; s < 4; ++s)
    if (dosing_bin_[s] != 0) last_bin_[s] = dosing_bin_[s];
  // The phase changes only when every aggregate bin and every other scale has reached its target.
  if (all_done) enter(Phase::EmptyingScales, seconds());
}

void PlantDriver::step_batching(double t, double dt) {
  const double in_phase = t - phase_start_;
  switch (phase_) {
    case Phase::Waiting:
      mixer_current_ = 42.0 + noise(1.0);
      put(find("MIXER1_CURRENT_A"), mixer_current_);
      if (in_phase >= 3.0) {
        // Bin totals are reset before dosing so that each batch doses from zero; the scales were
        // already drained to zero in EmptyingScales.
        for (Bin& bin : bins_) {
          bin.dosed_now = 0;
          put(bin.dosed, 0.0);
        }
        enter(Phase::Dosing, t);
      }
      break;
    case Phase::Dosing:
      step_dosing(dt);
      break;
    case Phase::EmptyingScales: {
      bool empty = true;
      for (Scale& scale : scales_) {
        // Scales drain at three times their dosing rate; the lift stays at 2 until all four read
        // zero.
        scale.kg_now = std::max(0.0, scale.kg_now - 3.0 * scale.kg_per_s * dt);
        put(scale.kg, scale.kg_now);
        put_int(scale.emptying, scale.kg_now > 0 ? 1 : 0);
        empty = empty && scale.kg_now <= 0;
      }
      put_int(find("LIFT_POSITION"), empty ? 0 : 2);
      mixer_current_ = 60.0 + noise(4.0);
      put(find("MIXER1_CURRENT_A"), mixer_current_);
      if (empty) enter(Phase::Mixing, t);
      break;
    }
    case Phase::Mixing: {
      // The mix time comes from MIXER1_MIX_TIME_S (30 s when absent), held within 1 to 600 s; the
      // mixer current falls from about 85 to 75 over that time.
      const double mix_time = std::clamp(value_of(find("MIXER1_MIX_TIME_S"), 30), 1.0, 600.0);
      put_int(find("MIXER1_MIX_REMAINING_S"), std::llround(std::max(0.0, mix_time - in_phase)));
      mixer_current_ = 85.0 - 10.0 * std::min(1.0, in_phase / mix_time) + noise(3.0);
      put(find("MIXER1_CURRENT_A"), mixer_current_);
      if (in_phase >= mix_time) enter(Phase::Discharging, t);
      break;
    }
    case Phase::Discharging:
      put_int(find("MIXER1_DOOR_OPEN"), 1);
      mixer_current_ = 55.0 - 2.0 * in_phase + noise(2.0);
      put(find("MIXER1_CURRENT_A"), mixer_current_);
      if (in_phase >= 5.0) {
        ++batches_;
        put_int(find("MIXER1_DOOR_OPEN"), 0);
        put_int(find("BATCH_COUNTER"),
                static_cast<std::int64_t>(value_of(find("BATCH_COUNTER"), 0)) + 1);
        put_int(find("MIXER1_CYCLES"),
                static_cast<std::int64_t>(value_of(find("MIXER1_CYCLES"), 0)) + 1);
        put_int(find("BATCH_IN_ORDER"),
                static_cast<std::int64_t>(value_of(find("BATCH_IN_ORDER"), 0)) + 1);
        // Each batch adds BATCH_VOLUME_M3 (1.5 when absent) to the order. The 1e-9 tolerance lets
        // the summed volumes reach the total, so 16 batches of 1.5 close a 24 m3 order; the order
        // number then advances and both order counters restart.
        const double done =
            value_of(find("ORDER_DONE_M3"), 0) + value_of(find("BATCH_VOLUME_M3"), 1.5);
        if (done >= value_of(find("ORDER_TOTAL_M3"), 24) - 1e-9) {
          put_int(find("ORDER_NUMBER"),
                  static_cast<std::int64_t>(value_of(find("ORDER_NUMBER"), 0)) + 1);
          put(find("ORDER_DONE_M3"), 0.0);
          put_int(find("BATCH_IN_ORDER"), 0);
        } else {
          put(find("ORDER_DONE_M3"), done);
        }
        enter(Phase::Waiting, t);
      }
      break;
  }
}

void PlantDriver::step_surroundings(double t, double dt) {
  put_int(find("PLANT_HEARTBEAT"), static_cast<std::int64_t>(ticks_));
  put_int(find("PLANT_UPTIME_S"), static_cast<std::int64_t>(t));

  double moisture_sum = 0;
  double weight_sum = 0;
  // Starting from the item's own value keeps a moisture written into the table; it is only
  // jittered by ±0.01 and held within 0 to 12 %.
  for (Bin& bin : bins_) {
    // A probe's reading, or what the viewer wrote into it.
    const double m = std::clamp(value_of(bin.moisture, bin.moisture_now) + noise(0.01), 0.0, 12.0);
    bin.moisture_now = m;
    put(bin.moisture, m);
    // Weights are at least 1, so a bin with no setpoint still counts in the average.
    const double w = std::max(1.0, value_of(bin.setpoint, bin.default_setpoint));
    moisture_sum += m * w;
    weight_sum += w;
  }
  if (weight_sum > 0) put(find("AGGREGATE_MOISTURE_PCT"), moisture_sum / weight_sum);

  // A silo below 15 % gets a tanker until it is back over 90 %.
  for (Silo& silo : silos_) {
    if (!silo.level) continue;
    double level = value_of(silo.level, 50);
    // Refilling starts below 15 % and stops at 90 %, raising the level by 0.8 % per second, so a
    // refill from 15 % takes about 94 s.
    if (level < 15.0) silo.refilling = true;
    if (silo.refilling) {
      level += 0.8 * dt;
      if (level >= 90.0) silo.refilling = false;
    }
    put(silo.level, std::clamp(level, 0.0, 100.0));
  }
  // Every two minutes one silo filter reports clogging for five seconds.
  const auto cycle = static_cast<std::int64_t>(t / 120.0);
  // The alarm holds for seconds 60 to 65 of each 120 s cycle and picks silo cycle % 4. The error
  // code is 1000 plus that silo's number, and the horn sounds in the first half of each second
  // while the alarm lasts.
  const bool alarm = std::fmod(t, 120.0) >= 60.0 && std::fmod(t, 120.0) < 65.0;
  for (int k = 0; k < 4; ++k) put_int(silos_[k].filter_alarm, alarm && cycle % 4 == k ? 1 : 0);
  put_int(find("PLANT_ALARM_ACTIVE"), alarm ? 1 : 0);
  horn_ = alarm && static_cast<std::int64_t>(t * 2) % 2 == 0;
  put_int(find("PLANT_HORN"), horn_ ? 1 : 0);
  put_int(find("PLANT_ERROR_CODE"), alarm ? 1000 + cycle % 4 + 1 : 0);

  water_c_ = 12.0 + 2.0 * std::sin(kTwoPi * t / 600.0) + noise(0.05);
  air_c_ = 8.5 + 3.0 * std::sin(kTwoPi * t / 900.0) + noise(0.1);
  mixer_c_ = 0.6 * water_c_ + 0.4 * air_c_ + 2.0;
  put(find("WATER_TEMPERATURE_C"), water_c_);
  put(find("AIR_TEMPERATURE_C"), air_c_);
  put(find("MIXER1_TEMPERATURE_C"), mixer_c_);
  put(find("COMPRESSOR_PRESSURE_BAR"), 6.5 + 1.5 * std::fmod(t, 40.0) / 40.0);
  put(find("CONVEYER1_SPEED_PCT"), 100.0 + noise(0.5));
}

void PlantDriver::step_synthetic() {
  if (synthetic_.empty()) return;
  // Each synthetic variable changes about once a second, whatever the rate,
  // or at every step when churning.
  const auto stride =
      churn_ ? std::size_t{1} : static_cast<std::size_t>(std::max(1.0, std::round(rate_)));
  // Each tick updates every stride-th item, starting at offset ticks_ % stride: at rate 10 with 25
  // items, tick 13 updates items 3, 13 and 23, so each item changes once every 10 ticks.
  const std::size_t slice = ticks_ % stride;
  static const std::string text_prefix = cp1250_encode("Proměnná ");
  for (std::size_t i = slice; i < synthetic_.size(); i += stride) {
    Item& item = *synthetic_[i];
    // B, M, W and L count up, O and H flip their lowest bit, D follows a sine offset by the item's
    // index, and $ gets a text naming the index and tick; other types are left unchanged.
    switch (item.type) {
      case 'B':
      case 'M':
      case 'W':
      case 'L':
        set_item_integer(item, item_integer(item) + 1);
        break;
      case 'O':
      case 'H':
        set_item_integer(item, item_integer(item) ^ 1);
        break;
      case 'D':
        set_item_real(item,
                      100.0 * std::sin(seconds() / 10.0 + static_cast<double>(i)) + noise(0.5));
        break;
      case '$':
        set_item_text(item, fmt::format("{}{}: krok {}", text_prefix, i, ticks_));
        break;
      default:
        break;
    }
  }
}

}  // namespace orv::sim
