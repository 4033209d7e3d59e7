// The structure builder. The first half (elements and their signals) mirrors
// the order of base.ini's sections; the second half wires the material flow,
// rebuilds the weighing of bins without an open output, merges in the
// parameters and adds the elements that single base.ini switches call for.
#include "orvlib/structure/builder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvlib/comm/parameters.hpp"
#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/structure/legacy_params.hpp"
#include "orvlib/structure/signals.hpp"
#include "orvlib/utils/logging.hpp"
#include "orvlib/utils/records.hpp"
#include "orvlib/utils/signals.hpp"
#include "orvlib/utils/vocabulary.hpp"

namespace orv {
namespace {

constexpr std::string_view kDI = "BinaryInput_Signals";
constexpr std::string_view kDO = "BinaryOutput_Signals";
constexpr std::string_view kAI = "AnalogInput_Signals";

using Material = MaterialAbbreviation;
constexpr const auto& kMaterials = kMaterialAbbreviations;

// Bins above this number have no signal keys in base.ini.
constexpr std::int64_t kSignalledBins = 10;
// Silo outlets are looked for up to this silo number.
constexpr std::int64_t kSignalledSilos = 20;
constexpr std::int64_t kThermometers = 20;

std::optional<std::string> di(const OrvConfigParser& base, const std::string& key) {
  return get_di_sig(base, kDI, key);
}
std::optional<std::string> do_(const OrvConfigParser& base, const std::string& key) {
  return get_do_sig(base, kDO, key);
}
std::optional<std::string> ai(const OrvConfigParser& base, const std::string& key) {
  return get_ai_sig(base, kAI, key);
}

Record new_element(const std::string& name, std::string_view type) {
  Record r;
  r.set("_name", Value(name));
  r.set("_type", Value(type));
  return r;
}

// The element record of a name; a missing one is an error naming it.
Record& element(Record& stru, std::string_view name) {
  if (Value* v = stru.find(name)) return v->as_record();
  raise<OrvKeyError>("no element '{}' in the structure", name);
}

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

// Analog input with its calibration: sig, offset, coefficient.
void set_calibrated_ai(Record& r, const OrvConfigParser& settings, const std::string& sig) {
  const auto [offset, coefficient] = get_ai_offset_coeff(settings, sig);
  r.set("sig", Value(sig));
  r.set("offset", Value(offset));
  r.set("coefficient", Value(coefficient));
}

// "1, 3" -> {1, 3}; a missing or empty entry is an empty list.
std::vector<std::int64_t> silo_list(const OrvConfigParser& base, const std::string& section,
                                    std::string_view key) {
  std::vector<std::int64_t> out;
  const std::optional<std::string> text = base.get_opt(section, key);
  if (!text || trim(*text).empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text->find(',', start);
    const std::string piece =
        text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::optional<std::int64_t> n = parse_int(trim(piece));
    if (!n)
      raise<OrvConversionError>("section '{}', key '{}': not a list of silo numbers: '{}'", section,
                                key, *text);
    out.push_back(*n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string silo_name(const Material& m, std::int64_t s) {
  return orv::sprintf("%sSilo%d", m.word, s);
}
std::string bin_name(const Material& m, std::int64_t b) {
  return orv::sprintf("%sBin%d", m.word, b);
}

// ------------------------------------------------------------ elements

void add_general(Record& stru, const OrvConfigParser& base) {
  Record general = new_element("General", "General");
  general.set("sig_pc", Value(di(base, "I_PC")));
  stru.set("General", Value(std::move(general)));

  stru.set("Final", Value(new_element("Final", "Final")));

  Record other = new_element("Other", "Other");
  other.set("sig_agg_req", Value(do_(base, "O_AggregateRequirement")));
  other.set("sig_agg_on", Value(di(base, "I_AggregateOn")));
  other.set("sig_cem_req", Value(do_(base, "O_CementRequirement")));
  other.set("sig_cem_on", Value(di(base, "I_CementOn")));
  other.set("sig_freepath", Value(di(base, "I_FreePath")));
  stru.set("Other", Value(std::move(other)));
}

void add_mixers(Record& stru, const OrvConfigParser& base, const OrvConfigParser& settings) {
  const std::int64_t count = base.getint("Structure", "Mixers");
  log_debug("creating %d mixers", count);
  for (std::int64_t i = 1; i <= count; ++i) {
    const std::optional<std::string> consistency = ai(base, "Consistency");
    const Value consistency_offset =
        consistency ? Value(get_ai_offset_coeff(settings, *consistency).first) : Value();
    const std::optional<std::string> moisture = ai(base, "Moisture_Probe_Mixer");
    const Value moisture_offset =
        moisture ? Value(get_ai_offset_coeff(settings, *moisture).first) : Value();

    const std::string name = orv::sprintf("Mixer%d", i);
    Record m = new_element(name, "Mixer");
    m.set("sig_start", Value(do_(base, orv::sprintf("O_Mxr%don", i))));
    m.set("sig_stop", Value(do_(base, orv::sprintf("O_Mxr%doff", i))));
    m.set("sig_open", Value(do_(base, orv::sprintf("O_Mxr%dopen", i))));
    m.set("sig_close", Value(do_(base, orv::sprintf("O_Mxr%dclose", i))));
    m.set("sig_is_running", Value(di(base, orv::sprintf("I_Mxr%don", i))));
    List is_open;
    if (auto s = di(base, orv::sprintf("I_Mxr%dsemi", i))) is_open.emplace_back(std::move(*s));
    if (auto s = di(base, orv::sprintf("I_Mxr%dopened", i))) is_open.emplace_back(std::move(*s));
    m.set("sigs_is_open", Value(std::move(is_open)));
    m.set("sig_is_closed", Value(di(base, orv::sprintf("I_Mxr%dclosed", i))));
    m.set("sig_is_cover_open", Value(di(base, orv::sprintf("I_Mxr%dcoverOpened", i))));
    m.set("sig_consistency", Value(consistency));
    m.set("consistency_offset", consistency_offset);
    m.set("sig_moisture", Value(moisture));
    m.set("moisture_offset", moisture_offset);
    m.set("sink", Value("Final"));
    // The section view insists on [General]; the key itself may be missing.
    m.set("consistency_is_decimal", Value(base["General"].getint("ConsistencyIsDecimal")));
    stru.set(name, Value(std::move(m)));
  }
}

void add_lifts(Record& stru, const OrvConfigParser& base) {
  const std::int64_t count = base.getint("Structure", "Lifts");
  log_debug("creating %d lifts", count);
  for (std::int64_t i = 1; i <= count; ++i) {
    const std::string name = orv::sprintf("Lift%d", i);
    Record l = new_element(name, "Lift");
    l.set("sig_go_up", Value(do_(base, orv::sprintf("O_Lft%dup", i))));
    l.set("sig_go_down", Value(do_(base, orv::sprintf("O_Lft%ddown", i))));
    l.set("sig_go_wait", Value(do_(base, orv::sprintf("O_Lft%dwait", i))));
    l.set("sig_is_down", Value(di(base, orv::sprintf("I_Lft%dbottom", i))));
    l.set("sig_is_waiting", Value(di(base, orv::sprintf("I_Lft%dwait", i))));
    l.set("sig_is_up", Value(di(base, orv::sprintf("I_Lft%dtop", i))));
    l.set("sig_is_total", Value(di(base, orv::sprintf("I_Lft%dtotal", i))));
    l.set("sink", Value("Mixer1"));
    stru.set(name, Value(std::move(l)));
  }
}

void add_conveyers_and_reservoirs(Record& stru, const OrvConfigParser& base) {
  const std::int64_t conveyers = base.getint("Structure", "Conveyers");
  log_debug("creating %d conveyers", conveyers);
  for (std::int64_t i = 1; i <= conveyers; ++i) {
    const std::string name = orv::sprintf("Conveyer%d", i);
    Record c = new_element(name, "Conveyer");
    c.set("sig_start", Value(do_(base, orv::sprintf("O_Cnv%dAGGon", i))));
    c.set("sig_stop", Value(do_(base, orv::sprintf("O_Cnv%dAGGoff", i))));
    c.set("sig_is_running", Value(di(base, orv::sprintf("I_Cnv%dAGGon", i))));
    c.set("sig_is_empty", Value(di(base, orv::sprintf("I_Cnv%dAGGempty", i))));
    c.set("length_sec", Value(5));
    stru.set(name, Value(std::move(c)));
  }
  const std::int64_t reservoirs = base.getint("Structure", "Reservoirs");
  log_debug("creating %d reservoirs", reservoirs);
  for (std::int64_t i = 1; i <= reservoirs; ++i) {
    const std::string name = orv::sprintf("Reservoir%d", i);
    Record r = new_element(name, "Reservoir");
    r.set("sig_open", Value(do_(base, orv::sprintf("O_Rsv%dAGGopen", i))));
    r.set("sig_is_closed", Value(di(base, orv::sprintf("I_Rsv%dAGGclosed", i))));
    stru.set(name, Value(std::move(r)));
  }
}

void add_horn_and_semaphore(Record& stru, const OrvConfigParser& base) {
  if (auto horn = do_(base, "O_Horn")) {
    log_debug("creating horn");
    Record h = new_element("TruckChangeHorn", "Horn");
    h.set("sig_out", Value(std::move(*horn)));
    stru.set("TruckChangeHorn", Value(std::move(h)));
  }
  if (auto green = do_(base, "O_Semaphore")) {
    log_debug("creating semaphore");
    Record s = new_element("Semaphore1", "Semaphore");
    s.set("sig_green", Value(std::move(*green)));
    stru.set("Semaphore1", Value(std::move(s)));
  }
}

void add_moisture_probes(Record& stru, const OrvConfigParser& base,
                         const OrvConfigParser& settings) {
  std::optional<std::int64_t> count = base.getint_opt("Aggregate", "MoistureProbes");
  if (!count) {
    log_warning(
        "MoistureProbes not found, probably running old version of control. trying HumidityProbes");
    count = base.getint("Aggregate", "HumidityProbes");
  }
  log_debug("creating %d moisture probes", *count);
  for (std::int64_t i = 1; i <= *count; ++i) {
    std::optional<std::string> sig = ai(base, orv::sprintf("Moisture_Probe%d", i));
    if (!sig) {
      log_warning(
          "Moisture_Probe%d not found, probably running old version of control. trying "
          "Humidity_Probe%d",
          i, i);
      sig = ai(base, orv::sprintf("Humidity_Probe%d", i));
    }
    const std::string name = orv::sprintf("MoistureProbe%d", i);
    // A probe needs its input to find its calibration; a probe without one is
    // a configuration fault better reported here than as a half-made element.
    if (!sig)
      raise<OrvValueError>(
          "{}: neither Moisture_Probe{} nor Humidity_Probe{} names an analog input", name, i, i);
    Record p = new_element(name, "MoistureProbe");
    set_calibrated_ai(p, settings, *sig);
    stru.set(name, Value(std::move(p)));
  }
}

void add_thermometers(Record& stru, const OrvConfigParser& base, const OrvConfigParser& settings) {
  for (std::int64_t i = 1; i <= kThermometers; ++i) {
    const std::optional<std::string> sig = ai(base, orv::sprintf("Thermometer%d", i));
    if (!sig) continue;
    log_debug("creating thermometer %d", i);
    const std::string name = orv::sprintf("Thermometer%d", i);
    Record t = new_element(name, "Thermometer");
    set_calibrated_ai(t, settings, *sig);
    stru.set(name, Value(std::move(t)));
  }
}

void add_material(Record& stru, const Material& m, const OrvConfigParser& base,
                  const OrvConfigParser& settings) {
  const std::string word(m.word);

  const std::int64_t scales = base.getint(word, "Scales");
  for (std::int64_t i = 1; i <= scales; ++i) {
    const std::string name = orv::sprintf("%sScale%d", word, i);
    Record s = new_element(name, "Scale");
    if (auto sig = ai(base, orv::sprintf("%s_Scale%d", word, i)))
      set_calibrated_ai(s, settings, *sig);
    stru.set(name, Value(std::move(s)));
  }

  const std::int64_t bins = base.getint(word, "Bins");
  std::int64_t max_silos = 0;
  for (std::int64_t n = 1; n <= bins; ++n) {
    const std::string section = orv::sprintf("%s_Bin%d", word, n);
    const std::string name = bin_name(m, n);
    Record b = new_element(name, "Bin");
    b.set("scale",
          Value(orv::sprintf("%sScale%d", word, base.getint(section, "CorrespondingScale"))));
    if (m.word == "Admixture" && base.getint("General", "AdmixtureBinsOpenWithoutTension", 0) != 0)
      b.set("_open_without_tension", Value(1));
    const std::int64_t overflows = base.getint(section, "OverflowsToBin", 0);
    if (overflows != 0) b.set("overflows_to", Value(orv::sprintf("%sBin%s", word, overflows)));
    if (auto target = base.get_opt(section, "Target")) b.set("_target", Value(std::move(*target)));
    stru.set(name, Value(std::move(b)));
    max_silos = std::max(max_silos, base.getint(section, "Silos"));
  }

  std::int64_t silos = base.getint(word, "Silos", 0);
  if (silos == 0) {
    log_warning(
        "number of silos not specified for %s! falling back to maximum value from individual bins.",
        word);
    log_debug("maximum value of silos for %s is %d", word, max_silos);
    silos = max_silos;
  }
  for (std::int64_t i = 1; i <= silos; ++i) {
    const std::string name = silo_name(m, i);
    stru.set(name, Value(new_element(name, "Silo")));
  }
}

void wire_material_signals(Record& stru, const Material& m, const OrvConfigParser& base) {
  for (std::int64_t b = 1; b <= kSignalledBins; ++b) {
    for (std::int64_t s = 1; s <= kSignalledSilos; ++s) {
      auto out = do_(base, silo_outlet_key(m.abbreviation, s, b));
      if (!out) continue;
      auto closed = di(base, silo_outlet_closed_key(m.abbreviation, s, b));
      Record& silo = element(stru, silo_name(m, s));
      silo.set("sig_open", Value(std::move(*out)));
      silo.set("sig_is_closed", Value(std::move(closed)));
      silo.set("sink", Value(bin_name(m, b)));
    }

    Value* bin_value = stru.find(bin_name(m, b));
    if (!bin_value) continue;
    Record& bin = bin_value->as_record();
    bin.set("sig_open", Value(do_(base, orv::sprintf("O_Bin%d%sopen", b, m.abbreviation))));
    bin.set("sig_is_closed", Value(di(base, orv::sprintf("I_Bin%d%sclosed", b, m.abbreviation))));
    bin.set("sig_flush", Value(do_(base, orv::sprintf("O_Bin%d%sflush", b, m.abbreviation))));
    bin.set("sig_vibrator",
            Value(do_(base, orv::sprintf("O_Bin%d%svibration", b, m.abbreviation))));

    const std::string section = orv::sprintf("%s_Bin%d", m.word, b);
    const Value fast(do_(base, orv::sprintf("O_Bin%d%sfast", b, m.abbreviation)));
    for (std::int64_t s : silo_list(base, section, "FastSilo"))
      element(stru, silo_name(m, s)).set("sig_fast", fast);
    const Value aid(do_(base, orv::sprintf("O_Bin%d%said", b, m.abbreviation)));
    for (std::int64_t s : silo_list(base, section, "VibrationSilo"))
      element(stru, silo_name(m, s)).set("sig_vibrator", aid);
    for (std::int64_t s : silo_list(base, section, "AerationSilo"))
      element(stru, silo_name(m, s)).set("sig_aeration", aid);
  }
}

// ------------------------------------------------------------ wiring

std::vector<std::string> names_of_type(const Record& stru, std::string_view type) {
  std::vector<std::string> out;
  for (const auto& [name, value] : stru)
    if (type_of(value.as_record()) == type) out.push_back(name);
  return out;
}

void set_sink_logged(Record& el, const std::string& name, std::string_view verb,
                     const std::string& sink) {
  log_debug(std::string(verb) + " sink of %s to " + sink, name);
  el.set("sink", Value(sink));
}

void wire_sinks(Record& stru) {
  for (const std::string& name : names_of_type(stru, "Reservoir"))
    set_sink_logged(element(stru, name), name, "setting", "Mixer1");

  const std::string conveyer_sink = stru.contains("Lift1")        ? "Lift1"
                                    : stru.contains("Reservoir1") ? "Reservoir1"
                                                                  : "Mixer1";
  for (const std::string& name : names_of_type(stru, "Conveyer"))
    set_sink_logged(element(stru, name), name, "setting", conveyer_sink);

  for (const std::string& name : names_of_type(stru, "Bin")) {
    Record& bin = element(stru, name);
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
      const std::optional<std::string> target = text_attr(bin, "_target");
      set_sink_logged(bin, name, "overriding",
                      target == "W1"   ? "WaterBin1"
                      : target == "W2" ? "WaterBin2"
                                       : "Mixer1");
      bin.erase("_target");
    } else {
      set_sink_logged(bin, name, "setting", "Mixer1");
    }
  }
}

// A bin without an open output is emptied by whatever it delivers into; an
// absent sig_open (bins above 10 carry no signals) counts as none.
bool has_no_open_output(const Record& bin) { return !text_attr(bin, "sig_open").has_value(); }

const Record& sink_of(Record& stru, const Record& bin) {
  const std::optional<std::string> sink = text_attr(bin, "sink");
  if (!sink) raise<OrvKeyError>("bin '{}' has no sink", text_attr(bin, "_name").value_or(""));
  return element(stru, *sink);
}

void hand_scales_to_lifts(Record& stru) {
  std::vector<std::string> removed;
  for (const std::string& name : names_of_type(stru, "Bin")) {
    const Record& bin = element(stru, name);
    if (!has_no_open_output(bin)) continue;
    if (type_of(sink_of(stru, bin)) != "Lift") continue;
    const std::string lift = *text_attr(bin, "sink");
    log_debug("rewiring scale from %s to %s", name, lift);
    const Value* scale = bin.find("scale");
    element(stru, lift).set("scale", scale ? *scale : Value());
    removed.push_back(name);
  }
  for (const std::string& name : removed) {
    const Value bin_sink = *element(stru, name).find("sink");
    std::vector<std::string> feeders;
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

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos;
       pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

void replace_bins_by_flowmeters(Record& stru) {
  std::vector<Record> flowmeters;
  std::vector<std::string> doomed;
  const auto doom = [&doomed](const std::string& name) {
    if (std::find(doomed.begin(), doomed.end(), name) == doomed.end()) doomed.push_back(name);
  };
  for (const std::string& name : names_of_type(stru, "Bin")) {
    const Record bin = element(stru, name);
    if (!has_no_open_output(bin)) continue;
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
    for (Record& earlier : flowmeters)
      if (text_attr(earlier, "sink") == name) earlier.set("sink", Value(fm_name));

    // A scale without an analog input leaves the flowmeter without an
    // accumulator input and calibration: none for all three.
    const std::optional<std::string> scale_name = text_attr(bin, "scale");
    if (!scale_name) raise<OrvKeyError>("bin '{}' has no scale", name);
    const Record& scale = element(stru, *scale_name);
    const auto attr = [&scale](std::string_view key) {
      const Value* v = scale.find(key);
      return v ? *v : Value();
    };
    fm.set("sig_accum", attr("sig"));
    fm.set("offset", attr("offset"));
    fm.set("coefficient", attr("coefficient"));
    fm.set("_params_from_k", Value(*scale_name));
    fm.set("_params_from_type", Value("Scale"));
    fm.set("sig_reset", Value("IORSH_DO_999"));
    flowmeters.push_back(std::move(fm));
    doom(name);
    doom(*scale_name);
  }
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

bool greater(const Value& a, const Value& b) { return a.as_real() > b.as_real(); }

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
  Record conveyer = new_element("AggregateBin1", "Conveyer");
  conveyer.set("sink", attr("sink"));
  conveyer.set("scale", attr("scale"));
  conveyer.set("sig_start", attr("sig_open"));
  conveyer.set("length_sec", length);
  if (const Value closed = attr("sig_is_closed"); !closed.is_none())
    conveyer.set("sig_is_not_running", closed);
  stru.set("AggregateBin1", Value(std::move(conveyer)));
}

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

// The counts that base.ini gives and the builder loops over, with what a
// plant can have: generous, but a bound, so that a stray "Lifts=2147483647"
// is an error naming it instead of minutes of work and all the memory.
struct CountLimit {
  std::string_view section;  // empty: each material's own section
  std::string_view key;
  std::int64_t max;
};
constexpr CountLimit kCountLimits[] = {
    {"Structure", "Mixers", 16},
    {"Structure", "Lifts", 16},
    {"Structure", "Conveyers", 64},
    {"Structure", "Reservoirs", 64},
    {"Aggregate", "MoistureProbes", 64},
    {"Aggregate", "HumidityProbes", 64},
    {"", "Scales", 64},
    {"", "Bins", 256},
    {"", "Silos", 256},
};
constexpr std::int64_t kMaxBinSilos = 256;

void check_count(const OrvConfigParser& base, std::string_view section, std::string_view key,
                 std::int64_t max) {
  const std::optional<std::int64_t> n = base.getint_opt(section, key);
  if (n && *n > max)
    raise<OrvValueError>("{}: section {}: {}={} is more than {}", base.source(), quote(section),
                         key, *n, max);
}

// Every count checked before anything is built.
void check_counts(const OrvConfigParser& base) {
  for (const CountLimit& c : kCountLimits) {
    if (!c.section.empty()) {
      check_count(base, c.section, c.key, c.max);
      continue;
    }
    for (const Material& m : kMaterials) check_count(base, m.word, c.key, c.max);
  }
  for (const Material& m : kMaterials) {
    const std::string word(m.word);
    const std::int64_t bins = base.getint_opt(word, "Bins").value_or(0);
    for (std::int64_t n = 1; n <= bins; ++n)
      check_count(base, orv::sprintf("%s_Bin%d", word, n), "Silos", kMaxBinSilos);
  }
}

}  // namespace

Record structure_from_base_ini_pre(const std::filesystem::path& base_ini_fn,
                                   const std::filesystem::path& parameters_ini_fn,
                                   const std::filesystem::path& settings_ini_fn) {
  const OrvConfigParser base(base_ini_fn);
  check_counts(base);
  const OrvConfigParser settings(settings_ini_fn);
  const SiloToBin silo_to_bin = load_silo_to_bin_mapping(base);  // base.ini is read once

  Record stru;
  add_general(stru, base);
  add_mixers(stru, base, settings);
  add_lifts(stru, base);
  add_conveyers_and_reservoirs(stru, base);
  add_horn_and_semaphore(stru, base);
  add_moisture_probes(stru, base, settings);
  add_thermometers(stru, base, settings);
  for (const Material& m : kMaterials) add_material(stru, m, base, settings);
  for (const Material& m : kMaterials) wire_material_signals(stru, m, base);

  wire_sinks(stru);
  hand_scales_to_lifts(stru);
  replace_bins_by_flowmeters(stru);

  const Record params = parameters_from_ini_f(parameters_ini_fn, &silo_to_bin);
  stru = merge_deep({stru, from_legacy_params(stru, params)});

  morph_weighing_conveyer(stru, base);
  add_chute(stru, base);
  add_additional_water(stru, base, settings);
  return stru;
}

OrvElements structure_from_base_ini(const std::filesystem::path& base_ini_fn,
                                    const std::filesystem::path& parameters_ini_fn,
                                    const std::filesystem::path& settings_ini_fn,
                                    const OrvElementFactory& cls_factory) {
  return add_sources(instances_from_dicts(
      structure_from_base_ini_pre(base_ini_fn, parameters_ini_fn, settings_ini_fn), cls_factory));
}

}  // namespace orv
