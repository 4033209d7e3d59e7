#include "orvlib/structure/legacy_params.hpp"

#include "orvlib/core/errors.hpp"
#include "orvlib/core/printf.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/records.hpp"

namespace orv {

namespace {

LegacyParamsTable concat(LegacyParamsTable head, const LegacyParamsTable& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

OrderedMap<LegacyParamsTable> make_legacy_params_map() {
  // A lifted mixer is a mixer with its own skip, so it starts with the mixer's rows.
  const LegacyParamsTable mixer = {
      {"volume", "Volume"},
      // The legacy names are inverted: the empty drum reads the highest consistency.
      {"consistency_empty", "Consistency_Maximum"},
      {"consistency_full", "Consistency_Minimum"},
      {"autostop_timeout", "Idle_Duration"},
      {"horn_duration", "Horn_Duration"},
      {"semaphore_duration", "Semaphore_Duration"},
      {"start_impulse_duration", "Pulse_Duration"},
      {"vibration", "Vibration"},
      {"vibration_duration", "Vibration_Duration"},
      {"first_pour_confirm", "FirstPour_Confirm"},
  };
  // Positions are 0, 1, 3 here and 1, 2, 3 in the legacy keys.
  const LegacyParamsTable lift = {
      {"duration_0_1_limit", "Check_Duration12"},
      {"duration_1_3_limit", "Check_Duration23"},
      {"duration_3_0_limit", "Check_Duration31"},
      {"check_run_duration", "Check_Run_Duration"},
      {"coming_down_delay", "Coming_Down_Delay"},
      {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
  };
  // The skip of a lifted mixer has plain durations and no coming-down delay.
  const LegacyParamsTable mixer_skip = {
      {"duration_0_1", "Check_Duration12"},
      {"duration_1_3", "Check_Duration23"},
      {"duration_3_0", "Check_Duration31"},
      {"check_run_duration", "Check_Run_Duration"},
      {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
  };
  const LegacyParamsTable scale = {
      {"range", "Range"},
      {"steadying_duration", "Quiet_Duration"},
      {"empty_threshold", "Tolerance_Zero"},
      {"tolerance", "Tolerance"},
  };
  // A flowmeter weighs nothing, so it has no dosing tolerance.
  const LegacyParamsTable flowmeter = {
      {"range", "Range"},
      {"steadying_duration", "Quiet_Duration"},
      {"empty_threshold", "Tolerance_Zero"},
  };
  const LegacyParamsTable bin = {
      {"capacity", "Capacity"},
      {"flush_weight", "Flush_Weight"},
      {"flush_duration", "Flush_Duration"},
      {"filling_delay", "Filling_Delay"},
      {"close_delay", "Close_Delay"},
      {"addition_order", "Addition_Order"},
      {"vibration_amount", "Vibration_Amount"},
  };
  const LegacyParamsTable sbm_bin = {
      {"capacity", "Capacity"},
      {"filling_delay", "Filling_Delay"},
      {"close_delay", "Close_Delay"},
  };
  const LegacyParamsTable silo = {
      {"humidity_theoretical", "Humidity_Theoretical"},
      {"_moisture_probe_number", "HumidityProbe_Number"},
      {"temperature", "Temperature"},
      {"_thermometer_number", "Thermometer_Number"},
      {"density_current", "Density_Current"},
      {"density_average", "Density_Average"},
      {"time_distance_to_conveyer_end", "TimeDistanceToConveyerEnd"},
      {"measure_increment_volume_delay", "MeasureIncrement_Volume_Delay"},
      {"fine_dosing_threshold", "Batch_Fine"},
      {"vibration_automatic", "Vibration_Automatic"},
      {"vibrate_after", "Vibration_Start_Delay"},
      {"aeration_automatic", "Ripple_Automatic"},
      {"aerate_after", "Ripple_Start_Delay"},
  };

  OrderedMap<LegacyParamsTable> map;
  map.set("Mixer", mixer);
  map.set("Lift", lift);
  map.set("LiftedMixer", concat(mixer, mixer_skip));
  map.set("Scale", scale);
  map.set("Flowmeter", flowmeter);
  map.set("Bin", bin);
  map.set("SBMBin", sbm_bin);
  map.set("Silo", silo);
  map.set("FlowSilo", silo);
  return map;
}

// The override under the attribute when it is set (present, neither none nor
// empty text), else the fallback.
const Value& override_or(const Record& element, std::string_view attribute, const Value& fallback) {
  const Value* v = element.find(attribute);
  if (!v || v->is_none()) return fallback;
  if (const std::string* text = v->if_text(); text && text->empty()) return fallback;
  return *v;
}

// "<prefix>%d" of the number attribute, or none when it is absent, none or 0
// (no probe fitted).
Value probe_name(const Record& element, std::string_view element_name, std::string_view attribute,
                 std::string_view prefix) {
  const Value* v = element.find(attribute);
  if (!v || v->is_none()) return Value();
  // A boolean would print as 0/1 and hide a corrupt parameters record.
  if (!v->is_number())
    raise<OrvTypeError>("element {}: {} must be a number, not {}", quote(element_name), attribute,
                        v->a_kind_name());
  if (*v == Value(0)) return Value();
  return Value(orv::sprintf(std::string(prefix) + "%d", *v));
}

}  // namespace

const OrderedMap<LegacyParamsTable>& legacy_params_map() {
  static const OrderedMap<LegacyParamsTable> map = make_legacy_params_map();
  return map;
}

Record from_legacy_params(const Record& stru, const Record& params) {
  const auto& tables = legacy_params_map();
  Record out;
  for (const auto& [name, value] : stru) {
    const Record& element = value.as_record();

    // A kind or key that is not a text names no table or parameter group;
    // the description is not validated here.
    const Value* type = element.find("_type");
    const Value& kind = override_or(element, "_params_from_type", type ? *type : kNone);
    const LegacyParamsTable* table = kind.is_text() ? tables.find(kind.as_text()) : nullptr;
    if (!table) continue;

    const Value own_name(name);
    const Value& key = override_or(element, "_params_from_k", own_name);
    if (!key.is_text()) continue;
    for (const auto& [attribute, legacy_key] : *table) {
      const Value& v = at_path({key.as_text(), legacy_key}, params);
      if (v.is_none()) continue;
      // In place: the result is ours, so with_path's copy would only cost.
      set_path(out, KeyPath{name, attribute}, v);
    }
  }
  return _fill_probes(out);
}

Record _fill_probes(const Record& stru) {
  Record out;
  out.reserve(stru.size());
  for (const auto& [name, value] : stru) {
    Record element = value.as_record();
    Value moisture_probe = probe_name(element, name, "_moisture_probe_number", "MoistureProbe");
    Value thermometer = probe_name(element, name, "_thermometer_number", "Thermometer");
    element.set("moisture_probe", std::move(moisture_probe));
    element.set("thermometer", std::move(thermometer));
    out.append(name, Value(std::move(element)));
  }
  return out;
}

}  // namespace orv
