// The structure builder: element creation, wiring, the bins without an open
// output, parameters and the optional elements, over small hand-written
// plants; then whole golden plants checked attribute by attribute.
#include "orvlib/structure/builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"
#include "orvlib/core/ordered_map.hpp"
#include "orvlib/utils/logging.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// An INI file under construction: section -> key -> value.
using Ini = OrderedMap<OrderedMap<std::string>>;

// Renders sections and keys in the map's own order: a "[section]" header, one "key=value" line per
// key, then a blank line. For example {"General": {"ConsistencyIsDecimal": "1"}} becomes
// "[General]\nConsistencyIsDecimal=1\n\n". A section with no keys still gets its header.
std::string ini_text_of(const Ini& ini) {
  std::string out;
  for (const auto& [section, keys] : ini) {
    out += "[" + section + "]\n";
    for (const auto& [k, v] : keys) out += k + "=" + v + "\n";
    out += "\n";
  }
  return out;
}

// The smallest plant that builds: one mixer, one aggregate scale, bin and
// silo, the other materials empty (their Silos given, so no warnings).
Ini minimal_base() {
  // The cases' expectations rest on these numbers: AnalogInput_Signals Aggregate_Scale1=1 gives
  // AggregateScale1.sig "IORSH_AI_01", and O_AGG1intoBin1=2 gives AggregateSilo1.sig_open
  // "IORSH_DO_002". An edit must change these entries, not rely on them being absent.
  Ini ini;
  // Lifts, Conveyers and Reservoirs stay at zero, so the bins' sinks default to Mixer1 unless a
  // case raises these counts.
  ini["Structure"] = {{"Mixers", "1"}, {"Lifts", "0"}, {"Conveyers", "0"}, {"Reservoirs", "0"}};
  ini["General"] = {{"ConsistencyIsDecimal", "1"}};
  ini["Aggregate"] = {{"Scales", "1"}, {"Bins", "1"}, {"Silos", "1"}, {"MoistureProbes", "0"}};
  // OverflowsToBin 0 here gives no overflows_to attribute, as the CementBin1 expectations in the
  // targets case show.
  ini["Aggregate_Bin1"] = {{"CorrespondingScale", "1"}, {"OverflowsToBin", "0"}, {"Silos", "1"}};
  // Each of these materials gets an explicit Silos count; without one, the build falls back to the
  // largest per-bin count and logs a warning, as one of the cases below checks.
  for (const char* m : {"Admixture", "Cement", "Water"})
    ini[m] = {{"Scales", "0"}, {"Bins", "0"}, {"Silos", "1"}};
  // I_PC=1 ends up as General.sig_pc "IORSH_DI_001" in the minimal case.
  ini["BinaryInput_Signals"] = {{"I_PC", "1"}};
  ini["BinaryOutput_Signals"] = {{"O_Bin1AGGopen", "1"}, {"O_AGG1intoBin1", "2"}};
  ini["AnalogInput_Signals"] = {{"Aggregate_Scale1", "1"}};
  return ini;
}

// Offsets 101 to 109 and coefficients 0.5 exist only for analog inputs 1 to 9. So Aggregate_Scale1
// on input 1 gets offset 101, and a probe on input 12 fails naming "Offset12". Counter3's 0.25 is
// the pulse_coefficient the pulse-meter case expects, and the failure case on input 12 names
// "Counter4".
Ini minimal_settings() {
  Ini ini;
  // Creating the two sections first fixes their order in the written file, offsets before
  // coefficients.
  ini["AnalogInput_Offsets"] = {};
  ini["AnalogInput_Coefficients"] = {};
  for (int i = 1; i <= 9; ++i) {
    // The key is the input number appended to the word, so input 5 reads "Offset5" = "105". The
    // consistency case expects this as Mixer1.consistency_offset.
    ini["AnalogInput_Offsets"].set("Offset" + std::to_string(i), std::to_string(100 + i));
    ini["AnalogInput_Coefficients"].set("Coefficient" + std::to_string(i), "0.5");
  }
  // Only Counter3 is present, so any pulse input that needs another counter coefficient fails the
  // build.
  ini["Counter_Coefficients"] = {{"Counter3", "0.25"}};
  return ini;
}

// One change to a fixture file: set a key, or with no value remove it (a
// section with no key left is dropped).
struct Edit {
  // Only 'b' and 's' are tested explicitly in Plant. Any other character, 'p' included, edits
  // parameters.ini.
  char file;  // 'b' base.ini, 's' settings.ini, 'p' parameters.ini
  std::string section;
  std::string key;
  // nullopt removes the key instead of setting it, which is how cases take an entry out of the
  // minimal plant.
  std::optional<std::string> value;
};

// Setting a value creates the section if it is missing. Removing a key from a section that doesn't
// exist does nothing. Removing the last key of a section also drops the section, so it isn't
// written as an empty header.
void apply(Ini& ini, const Edit& e) {
  if (e.value) {
    ini[e.section].set(e.key, *e.value);
  } else if (auto* s = ini.find(e.section)) {
    s->erase(e.key);
    if (s->empty()) ini.erase(e.section);
  }
}

class Plant {
 public:
  // Starts from fresh copies of the two fixtures and applies the edits in order, so a later edit
  // to the same key wins. It then writes the files; all members, tree_ included, are built before
  // this body runs.
  explicit Plant(const std::vector<Edit>& edits) {
    Ini base = minimal_base(), settings = minimal_settings(), params;
    for (const Edit& e : edits) apply(e.file == 'b' ? base : e.file == 's' ? settings : params, e);
    TempTree::write(base_, ini_text_of(base));
    TempTree::write(settings_, ini_text_of(settings));
    // parameters.ini is written only if some edit left a key in it. Otherwise build() still passes
    // its path, and the cases without 'p' edits expect the build to succeed with the file absent.
    if (!params.empty()) TempTree::write(params_, ini_text_of(params));
  }
  // Argument order is base, parameters, settings, which differs from the order of the path fields
  // below.
  Record build() const { return structure_from_base_ini_pre(base_, params_, settings_); }
  // Relative paths, so they resolve against the process's current directory when written and when
  // read.
  fs::path base_ = "base.ini", params_ = "parameters.ini", settings_ = "settings.ini";

 private:
  TempTree tree_;
};

// Log lines "<SEVERITY>: <message>" captured through a log file.
class LogCapture {
 public:
  // Removes any stale file of the same name and resets the logger before setting it up. The level
  // is Debug because most cases check DEBUG lines, which a higher level would drop.
  LogCapture() {
    fs::remove(file_);
    detail::reset_logging_for_tests();
    logging_setup(LogLevel::Debug, file_, false);
  }
  // Resets logging before removing the file, so later tests don't log into a deleted file. The
  // error_code overload of remove keeps the destructor from throwing if the file is already gone.
  ~LogCapture() {
    detail::reset_logging_for_tests();
    std::error_code ec;
    fs::remove(file_, ec);
  }
  // Reads the whole log file at call time, so it must be called while the capture is still alive;
  // the tests call it inside the capture's scope. Each line is cut after its first ": ", so
  // "<date> <time>: DEBUG: creating 1 mixers" becomes "DEBUG: creating 1 mixers". A line with no
  // ": " is kept whole.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(TempTree::read(file_));
    for (std::string line; std::getline(in, line);) {
#ifdef _WIN32
      if (line.ends_with('\r')) line.pop_back();  // the log's lines end in CR LF here
#endif
      // drop the time stamp: "<date> <time>: "
      const std::size_t cut = line.find(": ");
      // cut + 2 skips the colon and the space.
      out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    }
    return out;
  }

 private:
  // The process id plus a steady-clock tick count keeps separate test processes that share the
  // temp directory from writing to one log file.
  fs::path file_ =
      fs::temp_directory_path() /
      ("orv_builder_log_" + std::to_string(::getpid()) + "_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
};

// Exact, whole-line match; a logged line that only contains the wanted text doesn't count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// "Element" or "Element.attribute"; nullopt expects it absent.
struct Expect {
  std::string path;
  std::optional<Value> value;
};

// Splits at the first dot only: "AggregateBin1.sink" looks up element "AggregateBin1", then key
// "sink". With no dot, substr(0, npos) is the whole path and the element itself is returned. A
// missing element or key gives nullptr. Every element found is treated as a record.
const Value* lookup(const Record& stru, const std::string& path) {
  const std::size_t dot = path.find('.');
  const Value* el = stru.find(path.substr(0, dot));
  if (!el || dot == std::string::npos) return el;
  return el->as_record().find(path.substr(dot + 1));
}

// Builds a list value of strings, such as the expected Mixer1.sigs_is_open in the mixer-input
// case.
Value names(std::initializer_list<const char*> list) {
  List out;
  for (const char* s : list) out.emplace_back(s);
  return Value(std::move(out));
}

// Builds an element record in the order given; the comparison goes through to_json, so key order
// matters.
Record rec(std::initializer_list<Record::value_type> items) { return Record(items); }

struct Case {
  std::string name;
  std::vector<Edit> edits;
  std::vector<Expect> expects;
  // Checked by exact line, after the time stamp is cut.
  std::vector<std::string> logs = {};     // lines that must be logged
  std::vector<std::string> no_logs = {};  // lines that must not be
  // When set, the name of the last element in the built record, which checks where an element was
  // inserted.
  std::optional<std::string> last_element = {};
};

// Lets gtest print a case by its name instead of dumping the whole struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A default-constructed Value. An Expect holding it requires the attribute to be present and equal
// to this value, unlike nullopt, which requires it to be absent.
const Value kNone;

std::vector<Case> cases() {
  // Each case applies its edits to the minimal plant and lists the paths to check. Signal numbers
  // appear in the results as names, for example DI 1 as "IORSH_DI_001", AI 5 as "IORSH_AI_05" and
  // DO 40 as "IORSH_DO_040". Lowercase "x" on O_Bin1AGGopen leaves the bin without an open output,
  // while "X" is a failure case naming the key. The order of the names in a case's logs list
  // doesn't matter; each is looked up alone.
  return {
      {"minimal plant",
       {},
       {{"General", rec({{"_name", "General"}, {"_type", "General"}, {"sig_pc", "IORSH_DI_001"}})},
        {"AggregateScale1", rec({{"_name", "AggregateScale1"},
                                 {"_type", "Scale"},
                                 {"sig", "IORSH_AI_01"},
                                 {"offset", 101},
                                 {"coefficient", 0.5}})},
        {"AggregateBin1.sink", Value("Mixer1")},
        {"AggregateSilo1", rec({{"_name", "AggregateSilo1"},
                                {"_type", "Silo"},
                                {"sig_open", "IORSH_DO_002"},
                                {"sig_is_closed", kNone},
                                {"sink", "AggregateBin1"}})},
        {"Mixer1.sigs_is_open", Value(List{})},
        {"Mixer1.consistency_is_decimal", Value(1)},
        {"MoistureProbe1", std::nullopt}},
       {"DEBUG: creating 1 mixers", "DEBUG: creating 0 moisture probes",
        "DEBUG: setting sink of AggregateBin1 to Mixer1"},
       {"WARNING: MoistureProbes not found, probably running old version of control. trying "
        "HumidityProbes"},
       "WaterSilo1"},
      {"old control: HumidityProbes and Humidity_Probe%d",
       {{'b', "Aggregate", "MoistureProbes", {}},
        {'b', "Aggregate", "HumidityProbes", "2"},
        {'b', "AnalogInput_Signals", "Humidity_Probe1", "3"},
        {'b', "AnalogInput_Signals", "Moisture_Probe2", "4"}},
       {{"MoistureProbe1", rec({{"_name", "MoistureProbe1"},
                                {"_type", "MoistureProbe"},
                                {"sig", "IORSH_AI_03"},
                                {"offset", 103},
                                {"coefficient", 0.5}})},
        {"MoistureProbe2.sig", Value("IORSH_AI_04")}},
       {"WARNING: MoistureProbes not found, probably running old version of control. trying "
        "HumidityProbes",
        "DEBUG: creating 2 moisture probes",
        "WARNING: Moisture_Probe1 not found, probably running old version of control. trying "
        "Humidity_Probe1"},
       {"WARNING: Moisture_Probe2 not found, probably running old version of control. trying "
        "Humidity_Probe2"}},
      {"mixer inputs: opened without semi, consistency with its offset",
       {{'b', "BinaryInput_Signals", "I_Mxr1opened", "7"},
        {'b', "BinaryInput_Signals", "I_Mxr1semi", "x"},
        {'b', "AnalogInput_Signals", "Consistency", "5"},
        {'b', "General", "ConsistencyIsDecimal", "yes"}},
       {{"Mixer1.sigs_is_open", names({"IORSH_DI_007"})},
        {"Mixer1.sig_consistency", Value("IORSH_AI_05")},
        {"Mixer1.consistency_offset", Value(105)},
        {"Mixer1.moisture_offset", kNone},
        {"Mixer1.consistency_is_decimal", kNone}}},
      {"only Thermometer7",
       {{'b', "AnalogInput_Signals", "Thermometer7", "6"}},
       {{"Thermometer7", rec({{"_name", "Thermometer7"},
                              {"_type", "Thermometer"},
                              {"sig", "IORSH_AI_06"},
                              {"offset", 106},
                              {"coefficient", 0.5}})},
        {"Thermometer1", std::nullopt}},
       {"DEBUG: creating thermometer 7"},
       {"DEBUG: creating thermometer 1"}},
      {"scale without analog input",
       {{'b', "AnalogInput_Signals", "Aggregate_Scale1", "255"}},
       {{"AggregateScale1", rec({{"_name", "AggregateScale1"}, {"_type", "Scale"}})}}},
      {"material Silos missing: the largest of the bins",
       {{'b', "Aggregate", "Silos", {}},
        {'b', "Aggregate", "Bins", "2"},
        {'b', "Aggregate_Bin1", "Silos", "3"},
        {'b', "Aggregate_Bin2", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin2", "Silos", "5"},
        {'b', "BinaryOutput_Signals", "O_Bin2AGGopen", "9"}},
       {{"AggregateSilo5", rec({{"_name", "AggregateSilo5"}, {"_type", "Silo"}})},
        {"AggregateSilo6", std::nullopt}},
       {"WARNING: number of silos not specified for Aggregate! falling back to maximum value from "
        "individual bins.",
        "DEBUG: maximum value of silos for Aggregate is 5"}},
      {"silo into two bins ends at the higher; fast, vibration and aeration lists",
       {{'b', "Aggregate", "Silos", "3"},
        {'b', "Aggregate", "Bins", "2"},
        {'b', "Aggregate_Bin2", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin2", "Silos", "3"},
        {'b', "Aggregate_Bin2", "FastSilo", "1, 3"},
        {'b', "Aggregate_Bin2", "VibrationSilo", "2"},
        {'b', "Aggregate_Bin2", "AerationSilo", " 2 "},
        {'b', "BinaryOutput_Signals", "O_AGG1intoBin2", "3"},
        {'b', "BinaryOutput_Signals", "O_Bin2AGGopen", "4"},
        {'b', "BinaryOutput_Signals", "O_Bin2AGGfast", "5"},
        {'b', "BinaryOutput_Signals", "O_Bin2AGGaid", "6"},
        {'b', "BinaryInput_Signals", "I_AGG1intoBin2closed", "8"}},
       {{"AggregateSilo1", rec({{"_name", "AggregateSilo1"},
                                {"_type", "Silo"},
                                {"sig_open", "IORSH_DO_003"},
                                {"sig_is_closed", "IORSH_DI_008"},
                                {"sink", "AggregateBin2"},
                                {"sig_fast", "IORSH_DO_005"}})},
        {"AggregateSilo2", rec({{"_name", "AggregateSilo2"},
                                {"_type", "Silo"},
                                {"sig_vibrator", "IORSH_DO_006"},
                                {"sig_aeration", "IORSH_DO_006"}})},
        {"AggregateSilo3",
         rec({{"_name", "AggregateSilo3"}, {"_type", "Silo"}, {"sig_fast", "IORSH_DO_005"}})},
        {"AggregateBin2.sig_open", Value("IORSH_DO_004")}}},
      {"targets, overflow and open without tension",
       {{'b', "Cement", "Bins", "1"},
        {'b', "Cement", "Scales", "1"},
        {'b', "Cement_Bin1", "CorrespondingScale", "1"},
        {'b', "Cement_Bin1", "Silos", "1"},
        {'b', "Cement_Bin1", "Target", "W1"},
        {'b', "Cement_Bin1", "OverflowsToBin", "0"},
        {'b', "Admixture", "Bins", "2"},
        {'b', "Admixture", "Scales", "1"},
        {'b', "Admixture_Bin1", "CorrespondingScale", "1"},
        {'b', "Admixture_Bin1", "Silos", "1"},
        {'b', "Admixture_Bin1", "Target", "W2"},
        {'b', "Admixture_Bin1", "OverflowsToBin", "2"},
        {'b', "Admixture_Bin2", "CorrespondingScale", "1"},
        {'b', "Admixture_Bin2", "Silos", "1"},
        {'b', "Admixture_Bin2", "Target", "Plasticiser"},
        {'b', "General", "AdmixtureBinsOpenWithoutTension", "1"},
        {'b', "BinaryOutput_Signals", "O_Bin1ADMopen", "5"},
        {'b', "BinaryOutput_Signals", "O_Bin2ADMopen", "6"},
        {'b', "BinaryOutput_Signals", "O_Bin1CEMopen", "7"}},
       {{"CementBin1._target", Value("W1")},
        {"CementBin1.sink", Value("Mixer1")},
        {"CementBin1.overflows_to", std::nullopt},
        {"CementBin1._open_without_tension", std::nullopt},
        {"AggregateBin1._open_without_tension", std::nullopt},
        {"AdmixtureBin1._open_without_tension", Value(1)},
        {"AdmixtureBin1.overflows_to", Value("AdmixtureBin2")},
        {"AdmixtureBin1.sink", Value("WaterBin2")},
        {"AdmixtureBin1._target", std::nullopt},
        {"AdmixtureBin2.sink", Value("Mixer1")},
        {"AdmixtureBin2._target", std::nullopt}},
       {"DEBUG: overriding sink of AdmixtureBin1 to WaterBin2",
        "DEBUG: overriding sink of AdmixtureBin2 to Mixer1",
        "DEBUG: setting sink of CementBin1 to Mixer1"}},
      {"lift and conveyer: conveyers into the lift, aggregate bins onto the conveyer",
       {{'b', "Structure", "Lifts", "1"},
        {'b', "Structure", "Conveyers", "2"},
        {'b', "Structure", "Reservoirs", "1"}},
       {{"Conveyer1.sink", Value("Lift1")},
        {"Conveyer2.sink", Value("Lift1")},
        {"Conveyer1.length_sec", Value(5)},
        {"Reservoir1.sink", Value("Mixer1")},
        {"AggregateBin1.sink", Value("Conveyer1")},
        {"Lift1.sink", Value("Mixer1")}},
       {"DEBUG: creating 2 conveyers", "DEBUG: setting sink of Conveyer2 to Lift1",
        "DEBUG: setting sink of Reservoir1 to Mixer1",
        "DEBUG: overriding sink of AggregateBin1 to Conveyer1"}},
      {"reservoir only: conveyers and aggregate bins into it",
       {{'b', "Structure", "Conveyers", "1"}, {'b', "Structure", "Reservoirs", "1"}},
       {{"Conveyer1.sink", Value("Reservoir1")}, {"AggregateBin1.sink", Value("Conveyer1")}},
       {"DEBUG: setting sink of Conveyer1 to Reservoir1"}},
      {"bin without open output into a lift hands its scale over",
       {{'b', "Structure", "Lifts", "1"}, {'b', "BinaryOutput_Signals", "O_Bin1AGGopen", "x"}},
       {{"AggregateBin1", std::nullopt},
        {"Lift1.scale", Value("AggregateScale1")},
        {"AggregateSilo1.sink", Value("Lift1")},
        {"AggregateScale1.sig", Value("IORSH_AI_01")}},
       {"DEBUG: overriding sink of AggregateBin1 to Lift1",
        "DEBUG: rewiring scale from AggregateBin1 to Lift1",
        "DEBUG: setting sink of AggregateSilo1 from AggregateBin1 to Lift1",
        "DEBUG: removing AggregateBin1"}},
      {"two admixture bins without open output share one scale",
       {{'b', "Admixture", "Bins", "2"},
        {'b', "Admixture", "Scales", "1"},
        {'b', "Admixture", "Silos", "2"},
        {'b', "Admixture_Bin1", "CorrespondingScale", "1"},
        {'b', "Admixture_Bin1", "Silos", "1"},
        {'b', "Admixture_Bin2", "CorrespondingScale", "1"},
        {'b', "Admixture_Bin2", "Silos", "2"},
        {'b', "AnalogInput_Signals", "Admixture_Scale1", "4"},
        {'b', "BinaryOutput_Signals", "O_ADM1intoBin1", "10"},
        {'b', "BinaryOutput_Signals", "O_ADM2intoBin2", "11"}},
       {{"AdmixtureFlowmeter1", rec({{"_name", "AdmixtureFlowmeter1"},
                                     {"_type", "Flowmeter"},
                                     {"sink", "Mixer1"},
                                     {"sig_accum", "IORSH_AI_04"},
                                     {"offset", 104},
                                     {"coefficient", 0.5},
                                     {"_params_from_k", "AdmixtureScale1"},
                                     {"_params_from_type", "Scale"},
                                     {"sig_reset", "IORSH_DO_999"}})},
        {"AdmixtureFlowmeter2.sig_accum", Value("IORSH_AI_04")},
        {"AdmixtureBin1", std::nullopt},
        {"AdmixtureBin2", std::nullopt},
        {"AdmixtureScale1", std::nullopt},
        {"AdmixtureSilo1.sink", Value("AdmixtureFlowmeter1")},
        {"AdmixtureSilo2.sink", Value("AdmixtureFlowmeter2")}},
       {"DEBUG: creating flowmeter to replace AdmixtureBin1", "DEBUG: adding AdmixtureFlowmeter1",
        "DEBUG: adding AdmixtureFlowmeter2", "DEBUG: deleting AdmixtureBin1",
        "DEBUG: deleting AdmixtureScale1", "DEBUG: deleting AdmixtureBin2"},
       {},
       "AdmixtureFlowmeter2"},
      {"flowmeter of a scale without analog input: no accumulator input or calibration",
       {{'b', "BinaryOutput_Signals", "O_Bin1AGGopen", "255"},
        {'b', "AnalogInput_Signals", "Aggregate_Scale1", "x"}},
       {{"AggregateFlowmeter1.sig_accum", kNone},
        {"AggregateFlowmeter1.offset", kNone},
        {"AggregateFlowmeter1.coefficient", kNone},
        {"AggregateFlowmeter1.sink", Value("Mixer1")}}},
      {"admixture bin aimed at a water bin that becomes a flowmeter follows it",
       {{'b', "Admixture", "Bins", "1"},
        {'b', "Admixture", "Scales", "1"},
        {'b', "Admixture_Bin1", "CorrespondingScale", "1"},
        {'b', "Admixture_Bin1", "Silos", "1"},
        {'b', "Admixture_Bin1", "Target", "W1"},
        {'b', "BinaryOutput_Signals", "O_Bin1ADMopen", "5"},
        {'b', "Water", "Bins", "1"},
        {'b', "Water", "Scales", "1"},
        {'b', "Water_Bin1", "CorrespondingScale", "1"},
        {'b', "Water_Bin1", "Silos", "1"}},
       {{"AdmixtureBin1.sink", Value("WaterFlowmeter1")},
        {"WaterFlowmeter1.sink", Value("Mixer1")},
        {"WaterBin1", std::nullopt}}},
      {"admixture bin without open output aimed at a water bin that becomes a flowmeter",
       {{'b', "Admixture", "Bins", "1"},
        {'b', "Admixture", "Scales", "1"},
        {'b', "Admixture_Bin1", "CorrespondingScale", "1"},
        {'b', "Admixture_Bin1", "Silos", "1"},
        {'b', "Admixture_Bin1", "Target", "W1"},
        {'b', "Water", "Bins", "1"},
        {'b', "Water", "Scales", "1"},
        {'b', "Water_Bin1", "CorrespondingScale", "1"},
        {'b', "Water_Bin1", "Silos", "1"}},
       {{"AdmixtureFlowmeter1.sink", Value("WaterFlowmeter1")}, {"AdmixtureBin1", std::nullopt}}},
      {"bin numbered above 10 has no signals and becomes a flowmeter",
       {{'b', "Aggregate", "Bins", "11"},
        {'b', "Aggregate", "Scales", "2"},
        {'b', "Aggregate_Bin11", "CorrespondingScale", "2"},
        {'b', "Aggregate_Bin11", "Silos", "1"},
        {'b', "Aggregate_Bin11", "FastSilo", "1"},
        {'b', "BinaryOutput_Signals", "O_Bin11AGGopen", "30"},
        {'b', "BinaryOutput_Signals", "O_Bin11AGGfast", "31"},
        // bins 2 to 10 have open outputs
        {'b', "Aggregate_Bin2", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin2", "Silos", "1"},
        {'b', "Aggregate_Bin3", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin3", "Silos", "1"},
        {'b', "Aggregate_Bin4", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin4", "Silos", "1"},
        {'b', "Aggregate_Bin5", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin5", "Silos", "1"},
        {'b', "Aggregate_Bin6", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin6", "Silos", "1"},
        {'b', "Aggregate_Bin7", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin7", "Silos", "1"},
        {'b', "Aggregate_Bin8", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin8", "Silos", "1"},
        {'b', "Aggregate_Bin9", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin9", "Silos", "1"},
        {'b', "Aggregate_Bin10", "CorrespondingScale", "1"},
        {'b', "Aggregate_Bin10", "Silos", "1"},
        {'b', "BinaryOutput_Signals", "O_Bin2AGGopen", "12"},
        {'b', "BinaryOutput_Signals", "O_Bin3AGGopen", "13"},
        {'b', "BinaryOutput_Signals", "O_Bin4AGGopen", "14"},
        {'b', "BinaryOutput_Signals", "O_Bin5AGGopen", "15"},
        {'b', "BinaryOutput_Signals", "O_Bin6AGGopen", "16"},
        {'b', "BinaryOutput_Signals", "O_Bin7AGGopen", "17"},
        {'b', "BinaryOutput_Signals", "O_Bin8AGGopen", "18"},
        {'b', "BinaryOutput_Signals", "O_Bin9AGGopen", "19"},
        {'b', "BinaryOutput_Signals", "O_Bin10AGGopen", "20"}},
       {{"AggregateBin10.sig_open", Value("IORSH_DO_020")},
        {"AggregateBin11", std::nullopt},
        {"AggregateScale2", std::nullopt},
        {"AggregateFlowmeter11.sink", Value("Mixer1")},
        {"AggregateSilo1.sig_fast", std::nullopt}},
       {"DEBUG: creating flowmeter to replace AggregateBin11"}},
      {"weighing conveyer without silo distances: length 5",
       {{'b', "General", "WeighingConveyer", "1"},
        {'b', "BinaryInput_Signals", "I_Bin1AGGclosed", "9"}},
       {{"AggregateBin1", rec({{"_name", "AggregateBin1"},
                               {"_type", "Conveyer"},
                               {"sink", "Mixer1"},
                               {"scale", "AggregateScale1"},
                               {"sig_start", "IORSH_DO_001"},
                               {"length_sec", 5},
                               {"sig_is_not_running", "IORSH_DI_009"}})}},
       {"DEBUG: morphing AggregateBin1 to weighing conveyer",
        "DEBUG: max time_distance_to_conveyer_end is 0",
        "DEBUG: length_sec too small, overriding to 5"}},
      {"weighing conveyer: the longest silo distance, a real; parameters of both layouts",
       {{'b', "General", "WeighingConveyer", "1"},
        {'b', "Aggregate", "Silos", "2"},
        {'p', "Aggregate_Bin1_Silo1", "TimeDistanceToConveyerEnd", "7.5"},
        {'p', "AggregateSilo2", "TimeDistanceToConveyerEnd", "12"},
        {'p', "Aggregate_Bin1", "Capacity", "300"}},
       {{"AggregateBin1.length_sec", Value(12)},
        {"AggregateBin1.sig_is_not_running", std::nullopt},
        {"AggregateBin1.capacity", std::nullopt},
        {"AggregateSilo1.time_distance_to_conveyer_end", Value(7.5)},
        {"AggregateSilo1.moisture_probe", kNone}},
       {"DEBUG: max time_distance_to_conveyer_end is 12"},
       {"DEBUG: length_sec too small, overriding to 5"}},
      {"weighing conveyer after AggregateBin1 went to the lift: nothing",
       {{'b', "General", "WeighingConveyer", "1"},
        {'b', "Structure", "Lifts", "1"},
        {'b', "BinaryOutput_Signals", "O_Bin1AGGopen", "x"}},
       {{"AggregateBin1", std::nullopt}},
       {},
       {"DEBUG: morphing AggregateBin1 to weighing conveyer"}},
      {"chute after Mixer1",
       {{'b', "BinaryOutput_Signals", "O_ChuteOfConcreteVibration", "40"}},
       {{"Mixer1.sink", Value("Chute1")},
        {"Chute1", rec({{"_name", "Chute1"},
                        {"_type", "Chute"},
                        {"sig_vibrator", "IORSH_DO_040"},
                        {"sink", "Final"}})}},
       {"DEBUG: creating chute of concrete and plugging it after Mixer1"},
       {},
       "Chute1"},
      {"additional water without a meter",
       {{'b', "BinaryOutput_Signals", "O_WTRadditional", "41"}},
       {{"WaterAdditionalSilo", rec({{"_name", "WaterAdditionalSilo"},
                                     {"_type", "Silo"},
                                     {"sig_open", "IORSH_DO_041"},
                                     {"speed", 2},
                                     {"sink", "Mixer1"}})},
        {"WaterAdditionalFlowmeter", std::nullopt}},
       {"DEBUG: additional water found", "DEBUG: additional water has no meter"}},
      {"additional water with a pulse meter",
       {{'b', "BinaryOutput_Signals", "O_WTRadditional", "41"},
        {'b', "BinaryInput_Signals", "I_WTRadditional", "11"},
        {'b', "BinaryOutput_Signals", "O_ChuteOfConcreteVibration", "40"}},
       {{"WaterAdditionalSilo.sink", Value("WaterAdditionalFlowmeter")},
        {"WaterAdditionalFlowmeter", rec({{"_name", "WaterAdditionalFlowmeter"},
                                          {"_type", "Flowmeter"},
                                          {"sink", "Mixer1"},
                                          {"sig_pulse", "IORSH_DI_011"},
                                          {"pulse_coefficient", 0.25}})}},
       {"DEBUG: adding flowmeter for additional water"},
       {},
       "WaterAdditionalFlowmeter"},
  };
}

// Runs each Case from cases() as a separate test.
class BuilderCases : public ::testing::TestWithParam<Case> {};

// The plant files are written before the capture starts, so only the build's own log lines are
// captured. The lines are read inside the block, before the capture's destructor resets logging
// and deletes the file.
TEST_P(BuilderCases, BuildsAsExpected) {
  const Case& c = GetParam();
  Plant plant(c.edits);
  std::vector<std::string> logged;
  Record stru;
  {
    LogCapture capture;
    stru = plant.build();
    logged = capture.lines();
  }
  for (const Expect& e : c.expects) {
    const Value* found = lookup(stru, e.path);
    // nullopt expects the path to be absent; the message prints what was found instead.
    if (!e.value) {
      EXPECT_EQ(found, nullptr) << e.path << " is " << (found ? to_json(*found) : "");
    } else if (!found) {
      ADD_FAILURE() << e.path << " missing";
    } else {
      // Values are compared as JSON text, so a nested record must match in key order as well as
      // content.
      EXPECT_EQ(to_json(*found), to_json(*e.value)) << e.path;
    }
  }
  for (const std::string& line : c.logs)
    EXPECT_TRUE(contains(logged, line)) << "not logged: " << line;
  for (const std::string& line : c.no_logs)
    EXPECT_FALSE(contains(logged, line)) << "logged: " << line;
  // Record iterators are stepped back from end(), so this is the last element in insertion order,
  // not in sorted order.
  if (c.last_element) {
    ASSERT_FALSE(stru.empty());
    EXPECT_EQ((stru.end() - 1)->first, *c.last_element);
  }
  // Applies to every case: each element's "_name" must equal its key in the structure.
  for (const auto& [name, el] : stru) EXPECT_EQ(el.as_record().at("_name"), Value(name));
}

// Test names may hold only letters, digits and underscores, so every other character of the case
// name becomes '_'. For example "chute after Mixer1" becomes "chute_after_Mixer1". Two case names
// that map to the same string would clash.
INSTANTIATE_TEST_SUITE_P(Table, BuilderCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n;
                           for (char ch : info.param.name)
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// message_part only has to appear somewhere in the error text, so a short key or section name is
// enough.
struct FailureCase {
  std::string name;
  std::vector<Edit> edits;
  std::string message_part;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BuilderFailures : public ::testing::TestWithParam<FailureCase> {};

// Only OrvError is caught; any other exception escapes and gtest reports it as a failure. A build
// that returns normally is a failure too.
TEST_P(BuilderFailures, FailsNamingTheCause) {
  const FailureCase& c = GetParam();
  Plant plant(c.edits);
  try {
    plant.build();
    ADD_FAILURE() << "built without error";
  } catch (const OrvError& e) {
    // Prints the whole message on mismatch, so the actual wording is visible.
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

// Names are used as given, so each must already be a valid test name. The count cases expect
// limits of 16 for Structure counts, 64 for Scales and MoistureProbes, and 256 for a bin's Silos.
// Values as large as 2147483647 or 9223372036854775807 must be refused with the number repeated in
// the message, not wrapped or truncated.
INSTANTIATE_TEST_SUITE_P(
    Table, BuilderFailures,
    ::testing::Values(
        FailureCase{"MixersMissing", {{'b', "Structure", "Mixers", {}}}, "Mixers"},
        FailureCase{"NoBinaryOutputs",
                    {{'b', "BinaryOutput_Signals", "O_Bin1AGGopen", {}},
                     {'b', "BinaryOutput_Signals", "O_AGG1intoBin1", {}}},
                    "BinaryOutput_Signals"},
        FailureCase{
            "MixerWithoutGeneral", {{'b', "General", "ConsistencyIsDecimal", {}}}, "General"},
        FailureCase{"HumidityProbesMissingToo",
                    {{'b', "Aggregate", "MoistureProbes", "many"}},
                    "HumidityProbes"},
        FailureCase{
            "ProbeWithoutInput", {{'b', "Aggregate", "MoistureProbes", "1"}}, "MoistureProbe1"},
        FailureCase{"ProbeWithoutCalibration",
                    {{'b', "Aggregate", "MoistureProbes", "1"},
                     {'b', "AnalogInput_Signals", "Moisture_Probe1", "12"}},
                    "Offset12"},
        FailureCase{"OutletOfAMissingSilo",
                    {{'b', "BinaryOutput_Signals", "O_AGG5intoBin1", "9"}},
                    "AggregateSilo5"},
        FailureCase{"ListNamesAMissingSilo",
                    {{'b', "Aggregate_Bin1", "AerationSilo", "1,4"}},
                    "AggregateSilo4"},
        FailureCase{"ListNotOfNumbers", {{'b', "Aggregate_Bin1", "FastSilo", "1;2"}}, "FastSilo"},
        FailureCase{"BadSignalValue",
                    {{'b', "BinaryOutput_Signals", "O_Bin1AGGopen", "X"}},
                    "O_Bin1AGGopen"},
        FailureCase{"SinkOfABinWithoutOpenOutputMissing",
                    {{'b', "Admixture", "Bins", "1"},
                     {'b', "Admixture", "Scales", "1"},
                     {'b', "Admixture_Bin1", "CorrespondingScale", "1"},
                     {'b', "Admixture_Bin1", "Silos", "1"},
                     {'b', "Admixture_Bin1", "Target", "W2"}},
                    "WaterBin2"},
        FailureCase{"ScaleOfAReplacedBinMissing",
                    {{'b', "Aggregate_Bin1", "CorrespondingScale", "3"},
                     {'b', "BinaryOutput_Signals", "O_Bin1AGGopen", "x"}},
                    "AggregateScale3"},
        FailureCase{"ChuteWithoutMixer",
                    {{'b', "Structure", "Mixers", "0"},
                     {'b', "BinaryOutput_Signals", "O_ChuteOfConcreteVibration", "3"}},
                    "Mixer1"},
        FailureCase{"PulseWithoutCounterCoefficient",
                    {{'b', "BinaryOutput_Signals", "O_WTRadditional", "41"},
                     {'b', "BinaryInput_Signals", "I_WTRadditional", "12"}},
                    "Counter4"},
        FailureCase{"BadParameterValue", {{'p', "Mixer", "Volume", "1,5"}}, "1,5"},
        // Counts beyond what a plant has are refused before anything is built.
        FailureCase{"LiftsBeyondAPlant",
                    {{'b', "Structure", "Lifts", "2147483647"}},
                    "section 'Structure': Lifts=2147483647 is more than 16"},
        FailureCase{"MixersBeyondAPlant",
                    {{'b', "Structure", "Mixers", "17"}},
                    "Mixers=17 is more than 16"},
        FailureCase{"ScalesBeyondAPlant",
                    {{'b', "Cement", "Scales", "9223372036854775807"}},
                    "section 'Cement': Scales=9223372036854775807 is more than 64"},
        FailureCase{"BinSilosBeyondAPlant",
                    {{'b', "Aggregate_Bin1", "Silos", "100000"}},
                    "section 'Aggregate_Bin1': Silos=100000 is more than 256"},
        FailureCase{"ProbesBeyondAPlant",
                    {{'b', "Aggregate", "MoistureProbes", "65"}},
                    "MoistureProbes=65 is more than 64"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Element class of the linking test: keeps its record, as the base does.
class Plain : public OrvElementOf<Plain> {
 public:
  using OrvElementOf<Plain>::OrvElementOf;
};

// Bin1 has no open output here and the plant has a lift, so the bin is replaced, as in the table
// case with the same edits. Its silos and scale end up on Lift1. O_AGG2intoBin1 gives the second
// silo its outlet, and the chute goes after Mixer1. The expectations list, for each element, the
// names of those sending into it. AggregateScale1 lists Lift1, the element that holds it as scale.
TEST(StructureFromBaseIni, LinksEveryElementToItsSources) {
  Plant plant({{'b', "Structure", "Lifts", "1"},
               {'b', "Aggregate", "Silos", "2"},
               {'b', "BinaryOutput_Signals", "O_AGG2intoBin1", "3"},
               {'b', "BinaryOutput_Signals", "O_Bin1AGGopen", "x"},
               {'b', "BinaryOutput_Signals", "O_ChuteOfConcreteVibration", "40"}});
  // Every kind maps to a Plain with the name it is given. The listed kinds must cover the "_type"
  // of each element this plant yields.
  OrvElementFactory factory;
  for (const char* kind :
       {"General", "Final", "Other", "Mixer", "Lift", "Scale", "Bin", "Silo", "Chute"})
    factory[kind] = [](const std::string& name) { return std::make_unique<Plain>(name); };
  const OrvElements elements =
      structure_from_base_ini(plant.base_, plant.params_, plant.settings_, factory);
  // Returns "absent" instead of failing when an element has no "_sources", so a mismatch reads as
  // a plain string. elements.at still throws if the element itself is missing.
  const auto sources = [&elements](const char* name) {
    const Value* s = elements.at(name)->d.find("_sources");
    return s ? to_json(*s) : std::string("absent");
  };
  EXPECT_EQ(sources("Lift1"), R"(["AggregateSilo1", "AggregateSilo2"])");
  EXPECT_EQ(sources("Mixer1"), R"(["Lift1"])");
  EXPECT_EQ(sources("Chute1"), R"(["Mixer1"])");
  EXPECT_EQ(sources("Final"), R"(["Chute1"])");
  EXPECT_EQ(sources("AggregateScale1"), R"(["Lift1"])");
  // name() must return the name the factory was called with.
  EXPECT_EQ(elements.at("Lift1")->name(), "Lift1");
}

// Whole plants: the description must equal expected.json, written by hand.
class GoldenPlants : public ::testing::TestWithParam<std::string> {};

// ORV_TEST_DATA_DIR comes from the build setup. Each parameter is a directory holding base.ini,
// parameters.ini, settings.ini, expected.json and optionally expected.log.
TEST_P(GoldenPlants, MatchExpectedJson) {
  const fs::path dir = fs::path(ORV_TEST_DATA_DIR) / GetParam();
  Record stru;
  std::vector<std::string> logged;
  {
    LogCapture capture;
    stru =
        structure_from_base_ini_pre(dir / "base.ini", dir / "parameters.ini", dir / "settings.ini");
    logged = capture.lines();
  }
  // expected.log, where present: every line of it must be logged, and the
  // warnings logged must be exactly its warning lines, in order.
  if (fs::exists(dir / "expected.log")) {
    std::vector<std::string> want_warnings, got_warnings;
    std::istringstream in(TempTree::read(dir / "expected.log"));
    // Blank lines in expected.log are skipped, and other lines may be logged in any order.
    // Non-warning lines the build logs that aren't in expected.log are allowed.
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      EXPECT_TRUE(contains(logged, line)) << "not logged: " << line;
      if (line.starts_with("WARNING: ")) want_warnings.push_back(line);
    }
    for (const std::string& line : logged)
      if (line.starts_with("WARNING: ")) got_warnings.push_back(line);
    // Warnings are checked as a whole ordered list: an extra, missing or reordered warning fails
    // the test.
    EXPECT_EQ(got_warnings, want_warnings);
  }
  const Value expected =
      parse_json(TempTree::read(dir / "expected.json"), (dir / "expected.json").string());
  // Stops here if the file isn't a JSON object, since as_record below would be invalid on it.
  ASSERT_TRUE(expected.is_record());
  // Element by element first, for a readable failure; then the whole text,
  // which also fixes the order.
  for (const auto& [name, el] : expected.as_record()) {
    const Value* got = stru.find(name);
    if (!got) {
      ADD_FAILURE() << name << " missing";
      continue;
    }
    EXPECT_EQ(to_json(*got), to_json(el)) << name;
  }
  // Catches elements the build produced that expected.json doesn't list, which the loop above
  // can't see.
  for (const auto& [name, el] : stru)
    EXPECT_TRUE(expected.as_record().contains(name)) << name << " not expected";
  EXPECT_EQ(to_json(Value(stru)), to_json(expected));
}

// One test per directory under the data directory; each name must be an existing directory there.
INSTANTIATE_TEST_SUITE_P(Data, GoldenPlants, ::testing::Values("small", "large", "old-control"));

}  // namespace
}  // namespace orv
