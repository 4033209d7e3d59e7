// The structure builder's elements and their signals, in the order of
// base.ini's sections.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder_steps.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/printf.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/logging.hpp"

namespace orv::builder_steps {
namespace {

// Looks the key up in the analog inputs section; an empty optional means base.ini gives no signal
// for it.
std::optional<std::string> ai(const OrvConfigParser& base, const std::string& key) {
  return get_ai_sig(base, analog_inputs().section, key);
}

using Material = MaterialAbbreviation;
constexpr const auto& kMaterials = kMaterialAbbreviations;

// Bins above this number have no signal keys in base.ini.
constexpr std::int64_t kSignalledBins = 10;
// Silo outlets are looked for up to this silo number.
constexpr std::int64_t kSignalledSilos = 20;
// Thermometers are looked for up to this number; unlike mixers or lifts, base.ini gives no count
// for them.
constexpr std::int64_t kThermometers = 20;

// Analog input with its calibration: sig, offset, coefficient.
void set_calibrated_ai(Record& r, const OrvConfigParser& settings, const std::string& sig) {
  // Both calibration values are looked up in settings by the signal name, not by the element, so
  // two elements on one input get the same calibration.
  const auto [offset, coefficient] = get_ai_offset_coeff(settings, sig);
  r.set("sig", Value(sig));
  r.set("offset", Value(offset));
  r.set("coefficient", Value(coefficient));
}

// "1, 3" -> {1, 3}; a missing or empty entry is an empty list.
std::vector<std::int64_t> silo_list(const OrvConfigParser& base, const std::string& section,
                                    std::string_view key) {
  // Splits on commas and trims each piece, so "1, 3" gives the pieces "1" and " 3", parsed as 1
  // and 3. Any piece that is not an integer raises an error quoting the whole entry. A blank entry
  // returns before the split.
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

// The element names that wiring and bins refer to; for a material whose word is W, silo 2 is
// "WSilo2" and bin 2 is "WBin2".
std::string silo_name(const Material& m, std::int64_t s) {
  return orv::sprintf("%sSilo%d", m.word, s);
}
std::string bin_name(const Material& m, std::int64_t b) {
  return orv::sprintf("%sBin%d", m.word, b);
}

// "Final" has no signals; mixers name it as their sink.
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

// Every mixer gets the same consistency and moisture inputs, since those keys do not depend on i.
// An offset is looked up only when its input exists; otherwise it is an empty Value.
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
    // Holds the semi-open and opened inputs that exist, so zero to two signals.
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

// Every lift delivers into Mixer1, whatever the number of mixers.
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

// The belt time is fixed at 5 seconds here, whatever base.ini says. Conveyers and reservoirs get
// no sink in this step.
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

// Each of the two is made only when its output exists, and under a fixed name, so there is at most
// one horn and one semaphore.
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

// Falls back to HumidityProbes when MoistureProbes is missing. That fallback read uses getint with
// no default, unlike the getint_opt before it. Each probe then tries the Moisture key before the
// Humidity key of the same number.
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

// Missing numbers are skipped and the names keep their numbers: with only Thermometer3 in
// base.ini, the one element is "Thermometer3", and there is no Thermometer1.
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

// Builds the scales, bins and silos of one material from its own section. Signals between silos
// and bins come later, in wire_material_signals.
void add_material(Record& stru, const Material& m, const OrvConfigParser& base,
                  const OrvConfigParser& settings) {
  const std::string word(m.word);

  const std::int64_t scales = base.getint(word, "Scales");
  for (std::int64_t i = 1; i <= scales; ++i) {
    const std::string name = orv::sprintf("%sScale%d", word, i);
    Record s = new_element(name, "Scale");
    // A scale without an analog input is still made, with no sig, offset or coefficient.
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
    // The scale named by CorrespondingScale is not checked here against the number of scales made.
    b.set("scale",
          Value(orv::sprintf("%sScale%d", word, base.getint(section, "CorrespondingScale"))));
    if (m.word == "Admixture" && base.getint("General", "AdmixtureBinsOpenWithoutTension", 0) != 0)
      b.set("_open_without_tension", Value(1));
    const std::int64_t overflows = base.getint(section, "OverflowsToBin", 0);
    if (overflows != 0) b.set("overflows_to", Value(orv::sprintf("%sBin%s", word, overflows)));
    if (auto target = base.get_opt(section, "Target")) b.set("_target", Value(std::move(*target)));
    stru.set(name, Value(std::move(b)));
    // Each bin section must give Silos, because getint is called with no default. The largest
    // value is the silo count when the material's section gives none.
    max_silos = std::max(max_silos, base.getint(section, "Silos"));
  }

  // A missing or zero count falls back to that largest value. For example, bins giving Silos=2 and
  // Silos=5 lead to silos 1 to 5.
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

// Scans the fixed grid of bins 1 to 10 and silos 1 to 20 for outlet outputs. Each outlet found
// makes its silo deliver into that bin. If a silo has outlets into several bins, the
// highest-numbered bin is written last and wins.
void wire_material_signals(Record& stru, const Material& m, const OrvConfigParser& base) {
  for (std::int64_t b = 1; b <= kSignalledBins; ++b) {
    for (std::int64_t s = 1; s <= kSignalledSilos; ++s) {
      auto out = do_(base, silo_outlet_key(m.abbreviation, s, b));
      if (!out) continue;
      auto closed = di(base, silo_outlet_closed_key(m.abbreviation, s, b));
      // element raises if base.ini has an outlet for a silo number beyond the silos that
      // add_material made.
      Record& silo = element(stru, silo_name(m, s));
      silo.set("sig_open", Value(std::move(*out)));
      silo.set("sig_is_closed", Value(std::move(closed)));
      silo.set("sink", Value(bin_name(m, b)));
    }

    // Bins numbered up to 10 but beyond the material's count are skipped. Bins above 10 get no
    // signals from this loop.
    Value* bin_value = stru.find(bin_name(m, b));
    if (!bin_value) continue;
    Record& bin = bin_value->as_record();
    bin.set("sig_open", Value(do_(base, orv::sprintf("O_Bin%d%sopen", b, m.abbreviation))));
    bin.set("sig_is_closed", Value(di(base, orv::sprintf("I_Bin%d%sclosed", b, m.abbreviation))));
    bin.set("sig_flush", Value(do_(base, orv::sprintf("O_Bin%d%sflush", b, m.abbreviation))));
    bin.set("sig_vibrator",
            Value(do_(base, orv::sprintf("O_Bin%d%svibration", b, m.abbreviation))));

    const std::string section = orv::sprintf("%s_Bin%d", m.word, b);
    // One output value, present or empty, goes to every silo listed under FastSilo for this bin.
    const Value fast(do_(base, orv::sprintf("O_Bin%d%sfast", b, m.abbreviation)));
    for (std::int64_t s : silo_list(base, section, "FastSilo"))
      element(stru, silo_name(m, s)).set("sig_fast", fast);
    // The same aid output serves both the silos listed for vibration and those listed for
    // aeration.
    const Value aid(do_(base, orv::sprintf("O_Bin%d%said", b, m.abbreviation)));
    for (std::int64_t s : silo_list(base, section, "VibrationSilo"))
      element(stru, silo_name(m, s)).set("sig_vibrator", aid);
    for (std::int64_t s : silo_list(base, section, "AerationSilo"))
      element(stru, silo_name(m, s)).set("sig_aeration", aid);
  }
}

// The counts that base.ini gives and the builder loops over, with what a
// plant can have: generous, but a bound, so that a stray "Lifts=2147483647"
// is an error naming it instead of minutes of work and all the memory.
struct CountLimit {
  // An empty section means the check runs once in each material's own section.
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
// The upper bound on Silos in each bin's own section, checked for bins 1 to Bins of each material.
constexpr std::int64_t kMaxBinSilos = 256;

// A missing key passes. Only the upper bound is checked, so a zero or negative count passes too,
// and the builder's loops then run zero times.
void check_count(const OrvConfigParser& base, std::string_view section, std::string_view key,
                 std::int64_t max) {
  const std::optional<std::int64_t> n = base.getint_opt(section, key);
  if (n && *n > max)
    raise<OrvValueError>("{}: section {}: {}={} is more than {}", base.source(), quote(section),
                         key, *n, max);
}

}  // namespace

// Every count checked before anything is built.
void check_counts(const OrvConfigParser& base) {
  // The per-material Bins count is checked in this loop before the loop below uses it as a bound.
  // That keeps the per-bin checks to at most 256 sections for each material.
  for (const CountLimit& c : kCountLimits) {
    if (!c.section.empty()) {
      check_count(base, c.section, c.key, c.max);
      continue;
    }
    for (const Material& m : kMaterials) check_count(base, m.word, c.key, c.max);
  }
  for (const Material& m : kMaterials) {
    const std::string word(m.word);
    // A material without a Bins count has no bin sections to check.
    const std::int64_t bins = base.getint_opt(word, "Bins").value_or(0);
    for (std::int64_t n = 1; n <= bins; ++n)
      check_count(base, orv::sprintf("%s_Bin%d", word, n), "Silos", kMaxBinSilos);
  }
}

// The order matters: every material's silos and bins must exist before any wiring, because element
// raises on a name not yet in the structure.
void add_elements(Record& stru, const OrvConfigParser& base, const OrvConfigParser& settings) {
  add_general(stru, base);
  add_mixers(stru, base, settings);
  add_lifts(stru, base);
  add_conveyers_and_reservoirs(stru, base);
  add_horn_and_semaphore(stru, base);
  add_moisture_probes(stru, base, settings);
  add_thermometers(stru, base, settings);
  for (const Material& m : kMaterials) add_material(stru, m, base, settings);
  for (const Material& m : kMaterials) wire_material_signals(stru, m, base);
}

}  // namespace orv::builder_steps
