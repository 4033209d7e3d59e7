// The structure builder's wiring: the material flow, the weighing of bins
// without an open output, and the elements that single base.ini switches
// call for.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder_steps.hpp"
#include "orvlib/utils/logging.hpp"

namespace orv::builder_steps {
namespace {

// Gives an empty view when "_type" is absent or not a text, so a comparison with any kind name
// fails. The view points into the record and lives only as long as it does.
std::string_view type_of(const Record& el) {
  const Value* t = el.find("_type");
  return t && t->is_text() ? std::string_view(t->as_text()) : std::string_view();
}

// The text of an attribute, or nullopt when absent, none or not a text.
std::optional<std::string> text_attr(const Record& el, std::string_view key) {
  const Value* v = el.find(key);
  if (v && v->is_text()) return v->as_text();
  return std::nullopt;
}

// Names are copied out first, so callers may add, overwrite or erase elements of stru while they
// walk the list. Every element is assumed to be a record.
std::vector<std::string> names_of_type(const Record& stru, std::string_view type) {
  std::vector<std::string> out;
  for (const auto& [name, value] : stru)
    if (type_of(value.as_record()) == type) out.push_back(name);
  return out;
}

// The verb only shapes the debug message; "overriding" and "setting" both overwrite any existing
// sink.
void set_sink_logged(Record& el, const std::string& name, std::string_view verb,
                     const std::string& sink) {
  log_debug(std::string(verb) + " sink of %s to " + sink, name);
  el.set("sink", Value(sink));
}

}  // namespace

// Every Reservoir and every Bin ends up with a sink; Conveyers do too. Aggregate and Admixture
// bins are told apart by name prefix, and all other bins go to Mixer1.
void wire_sinks(Record& stru) {
  for (const std::string& name : names_of_type(stru, "Reservoir"))
    set_sink_logged(element(stru, name), name, "setting", "Mixer1");

  // Takes the first of Lift1, Reservoir1 and Mixer1 that the description holds; with no lift but
  // Reservoir1 present, conveyers feed Reservoir1.
  const std::string conveyer_sink = stru.contains("Lift1")        ? "Lift1"
                                    : stru.contains("Reservoir1") ? "Reservoir1"
                                                                  : "Mixer1";
  for (const std::string& name : names_of_type(stru, "Conveyer"))
    set_sink_logged(element(stru, name), name, "setting", conveyer_sink);

  for (const std::string& name : names_of_type(stru, "Bin")) {
    Record& bin = element(stru, name);
    // Aggregate bins prefer Conveyer1, then Lift1, Reservoir1 and Mixer1; a plant with Lift1 and
    // Reservoir1 but no conveyer sends them to Lift1.
    if (name.starts_with("Aggregate")) {
      if (stru.contains("Conveyer1"))
        set_sink_logged(bin, name, "overriding", "Conveyer1");
      else if (stru.contains("Lift1"))
        set_sink_logged(bin, name, "overriding", "Lift1");
      else if (stru.contains("Reservoir1"))
        set_sink_logged(bin, name, "setting", "Reservoir1");
      else
        set_sink_logged(bin, name, "setting", "Mixer1");
    } else if (name.starts_with("Admixture")) {
      // An absent or non-text _target gives nullopt, which equals neither "W1" nor "W2", so such a
      // bin doses into Mixer1.
      const std::optional<std::string> target = text_attr(bin, "_target");
      set_sink_logged(bin, name, "overriding",
                      target == "W1"   ? "WaterBin1"
                      : target == "W2" ? "WaterBin2"
                                       : "Mixer1");
      // _target is used up here, so it is removed and does not remain in the record.
      bin.erase("_target");
    } else {
      set_sink_logged(bin, name, "setting", "Mixer1");
    }
  }
}

namespace {

// A bin without an open output is emptied by whatever it delivers into; an
// absent sig_open (bins above 10 carry no signals) counts as none.
bool has_no_open_output(const Record& bin) { return !text_attr(bin, "sig_open").has_value(); }

// Raises OrvKeyError when the bin has no text sink, naming the bin by its "_name" or by an empty
// name.
const Record& sink_of(Record& stru, const Record& bin) {
  const std::optional<std::string> sink = text_attr(bin, "sink");
  if (!sink) raise<OrvKeyError>("bin '{}' has no sink", text_attr(bin, "_name").value_or(""));
  return element(stru, *sink);
}

// Each bin without an open output that feeds a Lift is dissolved: the lift takes the bin's scale,
// or none if the bin had none. Whatever fed the bin is then aimed at the bin's own sink. For
// example, Silo1 → AggregateBin1 → Lift1 becomes Silo1 → Lift1, with Lift1 weighing.
void hand_scales_to_lifts(Record& stru) {
  std::vector<std::string> removed;
  for (const std::string& name : names_of_type(stru, "Bin")) {
    const Record& bin = element(stru, name);
    if (!has_no_open_output(bin)) continue;
    if (type_of(sink_of(stru, bin)) != "Lift") continue;
    // sink_of has already raised if the sink were missing, so the optional holds a value here.
    const std::string lift = *text_attr(bin, "sink");
    log_debug("rewiring scale from %s to %s", name, lift);
    const Value* scale = bin.find("scale");
    element(stru, lift).set("scale", scale ? *scale : Value());
    removed.push_back(name);
  }
  for (const std::string& name : removed) {
    // Copied before the bin is erased, so the value outlives the element.
    const Value bin_sink = *element(stru, name).find("sink");
    std::vector<std::string> feeders;
    // Feeders are gathered first and reassigned afterwards, so stru is not changed while it is
    // being walked.
    for (const auto& [other, value] : stru)
      if (text_attr(value.as_record(), "sink") == name) feeders.push_back(other);
    for (const std::string& other : feeders) {
      log_debug("setting sink of %s from %s to %s", other, name, bin_sink);
      element(stru, other).set("sink", bin_sink);
    }
    log_debug("removing %s", name);
    stru.erase(name);
  }
}

// The search resumes after the inserted text, so text that contains `from` is not replaced again;
// "AdmixtureBin2" becomes "AdmixtureFlowmeter2".
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos;
       pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// Each remaining bin without an open output whose sink is not a Lift becomes a flowmeter. The
// flowmeter keeps the bin's sink and takes its signal and calibration from the bin's scale. The
// bin and its scale are then deleted. New flowmeters wait in a list and are added only after the
// loop; the doomed names are erased last.
void replace_bins_by_flowmeters(Record& stru) {
  std::vector<Record> flowmeters;
  std::vector<std::string> doomed;
  // Keeps each name once, since two bins may name the same scale.
  const auto doom = [&doomed](const std::string& name) {
    if (std::find(doomed.begin(), doomed.end(), name) == doomed.end()) doomed.push_back(name);
  };
  for (const std::string& name : names_of_type(stru, "Bin")) {
    // A copy, so the bin's attributes stay readable while the loop changes other elements of stru.
    const Record bin = element(stru, name);
    if (!has_no_open_output(bin)) continue;
    // Bins feeding a lift are handled by hand_scales_to_lifts, which rebuild_weighing runs first.
    if (type_of(sink_of(stru, bin)) == "Lift") continue;
    log_debug("creating flowmeter to replace %s", name);
    const std::string fm_name = replace_all(name, "Bin", "Flowmeter");
    Record fm = new_element(fm_name, "Flowmeter");
    fm.set("sink", *bin.find("sink"));

    // Silos follow the flowmeter, and so does anything else aimed at the bin
    // (an admixture bin dosing into a water bin), else linking would fail on
    // the vanished name. Flowmeters made earlier in this step count too.
    for (auto& [other, value] : stru) {
      Record& el = value.as_record();
      if (other != name && text_attr(el, "sink") == name) el.set("sink", Value(fm_name));
    }
    // Pending flowmeters are not yet in stru, so a sink that aims at this bin is redirected here
    // as well.
    for (Record& earlier : flowmeters)
      if (text_attr(earlier, "sink") == name) earlier.set("sink", Value(fm_name));

    // A scale without an analog input leaves the flowmeter without an
    // accumulator input and calibration: none for all three.
    const std::optional<std::string> scale_name = text_attr(bin, "scale");
    // The flowmeter cannot be built without a scale, so a bin that names none stops the build.
    if (!scale_name) raise<OrvKeyError>("bin '{}' has no scale", name);
    const Record& scale = element(stru, *scale_name);
    const auto attr = [&scale](std::string_view key) {
      const Value* v = scale.find(key);
      return v ? *v : Value();
    };
    fm.set("sig_accum", attr("sig"));
    fm.set("offset", attr("offset"));
    fm.set("coefficient", attr("coefficient"));
    // from_legacy_params reads this flowmeter's parameters from the scale's parameter group, using
    // the Scale table.
    fm.set("_params_from_k", Value(*scale_name));
    fm.set("_params_from_type", Value("Scale"));
    fm.set("sig_reset", Value(register_name(digital_outputs(), 999)));
    flowmeters.push_back(std::move(fm));
    doom(name);
    doom(*scale_name);
  }
  // Added only now, after every redirection, so the list of bins being walked did not include
  // them.
  for (Record& fm : flowmeters) {
    const std::string fm_name = text_attr(fm, "_name").value_or("");
    log_debug("adding %s", fm_name);
    stru.set(fm_name, Value(std::move(fm)));
  }
  for (const std::string& name : doomed) {
    log_debug("deleting %s", name);
    stru.erase(name);
  }
}

// Compares both values as reals.
bool greater(const Value& a, const Value& b) { return a.as_real() > b.as_real(); }

// Runs only when WeighingConveyer is nonzero and AggregateBin1 exists. The length is the largest
// time_distance_to_conveyer_end of any element whose name contains "Silo", raised to at least 5;
// silos at 3 and 4 give 5, and silos at 3 and 7 give 7.
void morph_weighing_conveyer(Record& stru, const OrvConfigParser& base) {
  if (base.getint("General", "WeighingConveyer", 0) == 0 || !stru.contains("AggregateBin1")) return;
  log_debug("morphing AggregateBin1 to weighing conveyer");
  Value length(0);
  for (const auto& [name, value] : stru) {
    if (name.find("Silo") == std::string::npos) continue;
    const Value* t = value.as_record().find("time_distance_to_conveyer_end");
    if (t && !t->is_none() && greater(*t, length)) length = *t;
  }
  log_debug("max time_distance_to_conveyer_end is %s", length);
  if (length.as_real() < 5) {
    log_debug("length_sec too small, overriding to 5");
    length = Value(5);
  }
  const Record& bin = element(stru, "AggregateBin1");
  const auto attr = [&bin](std::string_view key) {
    const Value* v = bin.find(key);
    return v ? *v : Value();
  };
  // The conveyer keeps the name AggregateBin1 and replaces the bin in place. Its sig_open becomes
  // sig_start, and a set sig_is_closed becomes sig_is_not_running.
  Record conveyer = new_element("AggregateBin1", "Conveyer");
  conveyer.set("sink", attr("sink"));
  conveyer.set("scale", attr("scale"));
  conveyer.set("sig_start", attr("sig_open"));
  conveyer.set("length_sec", length);
  if (const Value closed = attr("sig_is_closed"); !closed.is_none())
    conveyer.set("sig_is_not_running", closed);
  stru.set("AggregateBin1", Value(std::move(conveyer)));
}

// When the vibration output is configured, Chute1 is spliced in between Mixer1 and Mixer1's former
// sink, or none if the mixer had none.
void add_chute(Record& stru, const OrvConfigParser& base) {
  std::optional<std::string> vibrator = do_(base, "O_ChuteOfConcreteVibration");
  if (!vibrator) return;
  log_debug("creating chute of concrete and plugging it after Mixer1");
  Record& mixer = element(stru, "Mixer1");
  const Value* sink = mixer.find("sink");
  Record chute = new_element("Chute1", "Chute");
  chute.set("sig_vibrator", Value(std::move(*vibrator)));
  chute.set("sink", sink ? *sink : Value());
  mixer.set("sink", Value("Chute1"));
  stru.set("Chute1", Value(std::move(chute)));
}

// A valve output makes WaterAdditionalSilo. When a pulse input also exists,
// WaterAdditionalFlowmeter is placed between the silo and Mixer1, using the counter coefficient
// from settings; otherwise the silo feeds Mixer1 directly. The silo is set before the meter, so it
// comes first in description order.
void add_additional_water(Record& stru, const OrvConfigParser& base,
                          const OrvConfigParser& settings) {
  std::optional<std::string> valve = do_(base, "O_WTRadditional");
  if (!valve) return;
  log_debug("additional water found");
  Record silo = new_element("WaterAdditionalSilo", "Silo");
  silo.set("sig_open", Value(std::move(*valve)));
  silo.set("speed", Value(2));
  std::optional<std::string> pulse = di(base, "I_WTRadditional");
  std::optional<Record> meter;
  if (pulse) {
    log_debug("adding flowmeter for additional water");
    const double coefficient = get_counter_coeff(settings, *pulse);
    meter = new_element("WaterAdditionalFlowmeter", "Flowmeter");
    meter->set("sink", Value("Mixer1"));
    meter->set("sig_pulse", Value(std::move(*pulse)));
    meter->set("pulse_coefficient", Value(coefficient));
    silo.set("sink", Value("WaterAdditionalFlowmeter"));
  } else {
    log_debug("additional water has no meter");
    silo.set("sink", Value("Mixer1"));
  }
  stru.set("WaterAdditionalSilo", Value(std::move(silo)));
  if (meter) stru.set("WaterAdditionalFlowmeter", Value(std::move(*meter)));
}

}  // namespace

// Bins feeding lifts are dissolved first, so the flowmeter step sees only the bins that remain,
// with their feeders already redirected.
void rebuild_weighing(Record& stru) {
  hand_scales_to_lifts(stru);
  replace_bins_by_flowmeters(stru);
}

// Each switch is read from base.ini and does nothing when it is off or its signal is absent.
void add_switched_elements(Record& stru, const OrvConfigParser& base,
                           const OrvConfigParser& settings) {
  morph_weighing_conveyer(stru, base);
  add_chute(stru, base);
  add_additional_water(stru, base, settings);
}

}  // namespace orv::builder_steps
