// Translation of legacy parameter keys into structure attributes.
#include "orvlib/structure/legacy_params.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/print_value.hpp"

namespace orv {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Written out here, row by row, so that a slip in the library's table shows.
const Rows kMixerRows = {
    {"volume", "Volume"},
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
// Shared by "Silo" and "FlowSilo" in kTables. In every row the first text is the structure
// attribute and the second is the legacy key it is read from.
const Rows kSiloRows = {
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

// The mixer rows followed by five check rows. These reuse Lift's legacy keys, but some attributes
// differ: "duration_0_1" here, "duration_0_1_limit" for Lift.
Rows lifted_mixer_rows() {
  Rows rows = kMixerRows;
  rows.insert(rows.end(), {
                              {"duration_0_1", "Check_Duration12"},
                              {"duration_1_3", "Check_Duration23"},
                              {"duration_3_0", "Check_Duration31"},
                              {"check_run_duration", "Check_Run_Duration"},
                              {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
                          });
  return rows;
}

// Its order is the order that legacy_params_map must list the nine kinds in, and each kind's rows
// must match its library table exactly.
const std::vector<std::pair<std::string, Rows>> kTables = {
    {"Mixer", kMixerRows},
    {"Lift",
     {
         {"duration_0_1_limit", "Check_Duration12"},
         {"duration_1_3_limit", "Check_Duration23"},
         {"duration_3_0_limit", "Check_Duration31"},
         {"check_run_duration", "Check_Run_Duration"},
         {"coming_down_delay", "Coming_Down_Delay"},
         {"wait_in_waiting_duration", "Waiting_Point_Min_Duration"},
     }},
    {"LiftedMixer", lifted_mixer_rows()},
    {"Scale",
     {
         {"range", "Range"},
         {"steadying_duration", "Quiet_Duration"},
         {"empty_threshold", "Tolerance_Zero"},
         {"tolerance", "Tolerance"},
     }},
    {"Flowmeter",
     {
         {"range", "Range"},
         {"steadying_duration", "Quiet_Duration"},
         {"empty_threshold", "Tolerance_Zero"},
     }},
    {"Bin",
     {
         {"capacity", "Capacity"},
         {"flush_weight", "Flush_Weight"},
         {"flush_duration", "Flush_Duration"},
         {"filling_delay", "Filling_Delay"},
         {"close_delay", "Close_Delay"},
         {"addition_order", "Addition_Order"},
         {"vibration_amount", "Vibration_Amount"},
     }},
    {"SBMBin",
     {
         {"capacity", "Capacity"},
         {"filling_delay", "Filling_Delay"},
         {"close_delay", "Close_Delay"},
     }},
    {"Silo", kSiloRows},
    {"FlowSilo", kSiloRows},
};

Record element(const std::string& name, const std::string& type, Record extra = {}) {
  Record r{{"_name", name}, {"_type", type}};
  for (const auto& [k, v] : extra) r.set(k, v);
  return r;
}

// Keys each element record by its "_name" text, in the order given; every record passed in needs a
// "_name".
Record description(std::initializer_list<Record> elements) {
  Record s;
  for (const Record& e : elements) s.set(e.at("_name").as_text(), e);
  return s;
}

// ---------------------------------------------------------------- the tables

TEST(LegacyParamsMap, NineKindsInOrder) {
  std::vector<std::string> kinds;
  for (const auto& [kind, rows] : kTables) kinds.push_back(kind);
  EXPECT_EQ(legacy_params_map().keys(), kinds);
}

// An ASSERT failure returns from the whole test, so kinds after a missing one go unchecked until
// it is fixed.
TEST(LegacyParamsMap, EveryRowOfEveryKindInOrder) {
  for (const auto& [kind, rows] : kTables) {
    SCOPED_TRACE(kind);
    const LegacyParamsTable* table = legacy_params_map().find(kind);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(*table, rows);
  }
}

// Each kind translates every row of its table: every legacy key gets its own
// value, the parameter group lists them backwards after a key of no table,
// and the result must come in table order with each value under its own
// attribute.
TEST(FromLegacyParams, EveryKindTranslatesEveryRowInTableOrder) {
  for (const auto& [kind, rows] : kTables) {
    SCOPED_TRACE(kind);
    Record group;
    group.set("Unrelated_Key", 999);
    // "i-- > 0" tests before decrementing, so the body sees size-1 down to 0 and the unsigned
    // index never wraps. For the 13 silo rows the group gets 112 down to 100, after
    // "Unrelated_Key".
    for (std::size_t i = rows.size(); i-- > 0;)
      group.set(rows[i].second, static_cast<int>(100 + i));
    Record params;
    params.set("E1", group);

    const Record got = from_legacy_params(description({element("E1", kind)}), params);

    Record expected_element;
    // Row i's value 100+i belongs under row i's attribute, in table order, whatever order the
    // group had.
    for (std::size_t i = 0; i < rows.size(); ++i)
      expected_element.set(rows[i].first, static_cast<int>(100 + i));
    // The silo rows carry probe numbers 101 and 103.
    const bool silo = kind == "Silo" || kind == "FlowSilo";
    // Every translated element gets both probe keys; kinds without the probe rows get null for
    // each.
    expected_element.set("moisture_probe", silo ? Value("MoistureProbe101") : Value());
    expected_element.set("thermometer", silo ? Value("Thermometer103") : Value());
    Record expected;
    expected.set("E1", expected_element);
    EXPECT_EQ(Value(got), Value(expected));
  }
}

// ---------------------------------------------------------- edge cases

TEST(FromLegacyParams, ElementsWithoutValuesAreAbsent) {
  // Only AggregateSilo1 has a value its table translates. Null values count as missing, and keys
  // that belong to other kinds' tables ("Volume", "Range" for a Bin) are not read.
  const Record stru = description({
      element("Mixer1", "Mixer"),         // no group at all
      element("Lift1", "Lift"),           // every value empty
      element("Bin1", "Bin"),             // only keys its kind does not know
      element("Scale1", "Scale"),         // the group is no record
      element("AggregateSilo1", "Silo"),  // one value
  });
  Record params;
  params.set("Lift1", Record{{"Check_Duration12", Value()}, {"Coming_Down_Delay", Value()}});
  params.set("Bin1", Record{{"Volume", 3}, {"Range", 5}});
  params.set("Scale1", 7);
  params.set("AggregateSilo1", Record{{"Temperature", 12.5}});
  const Record got = from_legacy_params(stru, params);
  EXPECT_EQ(got.keys(), std::vector<std::string>{"AggregateSilo1"});
}

// The null "Horn_Duration" is dropped, and the integer 3 must stay an integer rather than become a
// real.
TEST(FromLegacyParams, MixerWithOnlyVolume) {
  Record params;
  params.set("Mixer1", Record{{"Volume", 3}, {"Horn_Duration", Value()}});
  const Record got = from_legacy_params(description({element("Mixer1", "Mixer")}), params);
  const Record expected{
      {"Mixer1", Record{{"volume", 3}, {"moisture_probe", Value()}, {"thermometer", Value()}}}};
  EXPECT_EQ(Value(got), Value(expected));
  EXPECT_TRUE(got.at("Mixer1").get("volume").is_int());
}

// Both numbers are kept under their attributes in table order. 2 becomes "MoistureProbe2", while 0
// gives a null thermometer.
TEST(FromLegacyParams, SiloProbeNumbersBecomeNames) {
  Record params;
  params.set("AggregateSilo2", Record{{"Thermometer_Number", 0}, {"HumidityProbe_Number", 2}});
  const Record got = from_legacy_params(description({element("AggregateSilo2", "Silo")}), params);
  const Record expected{{"AggregateSilo2", Record{{"_moisture_probe_number", 2},
                                                  {"_thermometer_number", 0},
                                                  {"moisture_probe", "MoistureProbe2"},
                                                  {"thermometer", Value()}}}};
  EXPECT_EQ(Value(got), Value(expected));
}

// The flowmeter made from a bin reads its scale's group through the Scale
// table; without the overrides it reads its own group through its own table.
TEST(FromLegacyParams, OverridesChooseTableAndGroup) {
  // AdmixtureFlowmeter1 reads AdmixtureScale1's group through the Scale table, so it gets range 50
  // and tolerance 0.5. AdmixtureFlowmeter2 reads an identical group through the Flowmeter table,
  // which has no "Tolerance" row, so only range 50 remains. AdmixtureFlowmeter3's empty and null
  // overrides fall back, giving its own range 3.
  const Record scale_group{{"Range", 50}, {"Tolerance", 0.5}};
  Record params;
  params.set("AdmixtureScale1", scale_group);
  params.set("AdmixtureFlowmeter2", scale_group);
  params.set("AdmixtureFlowmeter1", Record{{"Range", 1}, {"Tolerance", 2}});
  const Record stru = description({
      element("AdmixtureFlowmeter1", "Flowmeter",
              {{"_params_from_k", "AdmixtureScale1"}, {"_params_from_type", "Scale"}}),
      element("AdmixtureFlowmeter2", "Flowmeter"),
      // Unset overrides fall back to the element's own kind and name.
      element("AdmixtureFlowmeter3", "Flowmeter",
              {{"_params_from_k", ""}, {"_params_from_type", Value()}}),
  });
  // Added after the description because the groups are read only when from_legacy_params runs.
  params.set("AdmixtureFlowmeter3", Record{{"Range", 3}, {"Tolerance", 3}});
  const Record got = from_legacy_params(stru, params);
  const Record expected{
      {"AdmixtureFlowmeter1", Record{{"range", 50},
                                     {"tolerance", 0.5},
                                     {"moisture_probe", Value()},
                                     {"thermometer", Value()}}},
      {"AdmixtureFlowmeter2",
       Record{{"range", 50}, {"moisture_probe", Value()}, {"thermometer", Value()}}},
      {"AdmixtureFlowmeter3",
       Record{{"range", 3}, {"moisture_probe", Value()}, {"thermometer", Value()}}},
  };
  EXPECT_EQ(Value(got), Value(expected));
}

TEST(FromLegacyParams, KindsWithoutTableAndStrayGroupsGetNothing) {
  // Holds keys from the Mixer, Scale, Bin, Silo and Lift tables, so any table that did apply would
  // find something.
  const Record everything{{"Volume", 1},    {"Range", 2},       {"Capacity", 3},
                          {"Tolerance", 4}, {"Temperature", 5}, {"Check_Duration12", 6}};
  struct Case {
    const char* what;
    Record element;
  };
  // The last case shows that an override naming a kind without a table replaces the element's own
  // Mixer table rather than falling back to it.
  const std::vector<Case> cases = {
      {"conveyer", element("Conveyer1", "Conveyer")},
      {"reservoir", element("Reservoir1", "Reservoir")},
      {"chute", element("Chute1", "Chute")},
      {"no kind", Record{{"_name", "Odd1"}}},
      {"override names a kind without table",
       element("Mixer1", "Mixer", {{"_params_from_type", "Conveyer"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.element.at("_name").as_text();
    Record params;
    params.set(name, everything);
    // A "Miscellaneous" group with the same keys is added in every case to show it never fills in
    // for the element.
    params.set("Miscellaneous", everything);
    Record stru;
    stru.set(name, c.element);
    EXPECT_TRUE(from_legacy_params(stru, params).empty());
  }
}

// Only the element present in the description is translated; the "Miscellaneous" group adds no
// entry of its own.
TEST(FromLegacyParams, MiscellaneousGroupIsIgnored) {
  Record params;
  params.set("Miscellaneous", Record{{"Volume", 9}});
  params.set("Mixer1", Record{{"Volume", 3}});
  const Record got = from_legacy_params(description({element("Mixer1", "Mixer")}), params);
  EXPECT_EQ(got.keys(), std::vector<std::string>{"Mixer1"});
}

// Keys follow the description, not the parameter groups. Conveyer1 is dropped although its group
// holds "Volume", because its kind has no table.
TEST(FromLegacyParams, ResultFollowsDescriptionOrder) {
  const Record stru = description({
      element("Silo1", "Silo"),
      element("Conveyer1", "Conveyer"),
      element("Bin1", "Bin"),
      element("Mixer1", "Mixer"),
  });
  Record params;  // groups in another order than the description
  params.set("Mixer1", Record{{"Volume", 3}});
  params.set("Bin1", Record{{"Capacity", 4}});
  params.set("Conveyer1", Record{{"Volume", 5}});
  params.set("Silo1", Record{{"Batch_Fine", 6}});
  EXPECT_EQ(from_legacy_params(stru, params).keys(),
            (std::vector<std::string>{"Silo1", "Bin1", "Mixer1"}));
}

// Both elements translate: Mixer1 from its own group, and the flowmeter from AdmixtureScale1's
// "Tolerance" through the Scale table. Neither input may change.
TEST(FromLegacyParams, InputsStayUnchanged) {
  const Record stru = description({
      element("Mixer1", "Mixer"),
      element("AdmixtureFlowmeter1", "Flowmeter",
              {{"_params_from_k", "AdmixtureScale1"}, {"_params_from_type", "Scale"}}),
  });
  Record params;
  params.set("Mixer1", Record{{"Volume", 3}});
  params.set("AdmixtureScale1", Record{{"Tolerance", 1}});
  const Record stru_before = stru;
  const Record params_before = params;
  const Record got = from_legacy_params(stru, params);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Value(stru), Value(stru_before));
  EXPECT_EQ(Value(params), Value(params_before));
}

// ---------------------------------------------------------- _fill_probes

TEST(FillProbes, NumbersBecomeNamesNoneOrZeroGiveNone) {
  struct Case {
    const char* what;
    Value number;  // absent when the case says so
    bool present;
    Value moisture_probe;
    Value thermometer;
  };
  // Only an exact zero, integer or real, gives null. Other reals are truncated toward zero, so 2.9
  // gives 2 and -1.5 gives -1, and 0.5 becomes 0 yet still gives the name "MoistureProbe0".
  const std::vector<Case> cases = {
      {"absent", Value(), false, Value(), Value()},
      {"none", Value(), true, Value(), Value()},
      {"integer 0", 0, true, Value(), Value()},
      {"real 0", 0.0, true, Value(), Value()},
      {"integer", 3, true, "MoistureProbe3", "Thermometer3"},
      {"whole real", 2.0, true, "MoistureProbe2", "Thermometer2"},
      {"real truncates", 2.9, true, "MoistureProbe2", "Thermometer2"},
      {"negative real truncates toward zero", -1.5, true, "MoistureProbe-1", "Thermometer-1"},
      {"fraction below one", 0.5, true, "MoistureProbe0", "Thermometer0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "capacity" is an unrelated key that must come through untouched, ahead of the probe names.
    Record e{{"capacity", 7}};
    if (c.present) {
      e.set("_moisture_probe_number", c.number);
      e.set("_thermometer_number", c.number);
    }
    Record in;
    in.set("Silo1", e);
    const Record got = _fill_probes(in);
    // The expected element is the input plus the two names appended after its existing keys.
    Record expected_element = e;
    expected_element.set("moisture_probe", c.moisture_probe);
    expected_element.set("thermometer", c.thermometer);
    EXPECT_EQ(Value(got), Value(Record{{"Silo1", expected_element}}));
  }
}

// A missing number gives a null name for that probe only. The real 5.0 still gives "Thermometer5"
// and stays 5.0 under its own attribute.
TEST(FillProbes, EachNumberDecidesItsOwnName) {
  Record in;
  in.set("A", Record{{"_moisture_probe_number", 4}});
  in.set("B", Record{{"_thermometer_number", 5.0}});
  const Record got = _fill_probes(in);
  EXPECT_EQ(Value(got), Value(Record{
                            {"A", Record{{"_moisture_probe_number", 4},
                                         {"moisture_probe", "MoistureProbe4"},
                                         {"thermometer", Value()}}},
                            {"B", Record{{"_thermometer_number", 5.0},
                                         {"moisture_probe", Value()},
                                         {"thermometer", "Thermometer5"}}},
                        }));
}

// Existing name keys are overwritten where they stand. "moisture_probe" becomes null because no
// moisture number exists, even though it held "Old".
TEST(FillProbes, ExistingKeysStayInPlaceAndInputUnchanged) {
  Record in;
  in.set("Silo1",
         Record{{"thermometer", "Old"}, {"_thermometer_number", 1}, {"moisture_probe", "Old"}});
  const Record before = in;
  const Record got = _fill_probes(in);
  EXPECT_EQ(Value(got), Value(Record{{"Silo1", Record{{"thermometer", "Thermometer1"},
                                                      {"_thermometer_number", 1},
                                                      {"moisture_probe", Value()}}}}));
  EXPECT_EQ(Value(in), Value(before));
  EXPECT_TRUE(_fill_probes(Record{}).empty());
}

TEST(FillProbes, NonNumberIsAnErrorNamingElementAndAttribute) {
  // A numeric text, an empty text, a boolean and a list are all rejected; only numbers and null
  // are accepted.
  const std::vector<std::pair<const char*, Value>> cases = {
      {"_moisture_probe_number", "2"},
      {"_thermometer_number", ""},
      {"_thermometer_number", true},
      {"_moisture_probe_number", List{2}},
  };
  for (const auto& [attribute, value] : cases) {
    SCOPED_TRACE(attribute);
    Record in;
    in.set("Silo7", Record{{attribute, value}});
    try {
      _fill_probes(in);
      ADD_FAILURE() << "no error";
    } catch (const OrvTypeError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("'Silo7'"), std::string::npos) << what;
      EXPECT_NE(what.find(attribute), std::string::npos) << what;
    }
  }
  // Through the translation too: the number comes from the parameter group.
  Record params;
  // "HumidityProbe_Number" is translated to "_moisture_probe_number", so the text "two" reaches
  // the probe step and fails there.
  params.set("Silo1", Record{{"HumidityProbe_Number", "two"}});
  EXPECT_THROW(from_legacy_params(description({element("Silo1", "Silo")}), params), OrvTypeError);
}

}  // namespace
}  // namespace orv
