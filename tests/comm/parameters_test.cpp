// The parameters file: reading both section layouts, writing them side by
// side with the change counter, and the element key helpers.
#include "orvlib/comm/parameters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/comm_test.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/json.hpp"
#include "support/line_ends.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

using test::contains;
using test::error_of;
using test::mapping_of;
using test::TempTree;

// JSON tells an integer from a real (7 vs 7.0) and shows key order, which
// Value's == does not.
std::string json(const Record& r) { return to_json(Value(r)); }

// Writes the text as parameters.ini and reads it back as JSON. The mapping, when given, decides
// how legacy silo sections are taken.
std::string read_json(const std::string& ini, const SiloToBin* mapping = nullptr) {
  TempTree::write("parameters.ini", ini);
  return json(parameters_from_ini_f("parameters.ini", mapping));
}

// ---- reading --------------------------------------------------------------

TEST(ParametersRead, ValueTexts) {
  TempTree tree;
  struct Case {
    const char* text;
    const char* json;
  };
  // An empty value is null. Without a point a value is an integer, with leading zeros dropped (007
  // gives 7). With a point it is a real, even with no digit on one side (.5, 5.) or with an
  // exponent after it (1.5e3 gives 1500.0).
  const Case cases[] = {
      {"", "null"},    {"3", "3"},          {"-1", "-1"},     {"007", "7"},
      {"2.50", "2.5"}, {"-1.0", "-1.0"},    {"0.75", "0.75"}, {".5", "0.5"},
      {"5.", "5.0"},   {"1.5e3", "1500.0"}, {"  4  ", "4"},  // the dialect trims around the value
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_json(std::string("[Mixer2]\nk=") + c.text + "\n"),
              std::string("{\"Mixer2\": {\"k\": ") + c.json + "}}")
        << c.text;
}

TEST(ParametersRead, BadValueFailsNamingFileSectionAndKey) {
  TempTree tree;
  // Only a point makes a real: an exponent or a word without one is taken for
  // an integer and refused; a decimal comma is never accepted.
  for (const char* text :
       {"1,5", "1e3", "inf", "nan", "abc", "5x", "1.2.3", "1.5 kg", "0x10", "."}) {
    // The bad value sits in the second section, so the message must name the section holding it,
    // not the first one.
    TempTree::write("parameters.ini",
                    std::string("[Mixer1]\nok=1\n[Cement_Scale1]\nWeight=") + text + "\n");
    const std::string msg =
        error_of<OrvConversionError>([] { parameters_from_ini_f("parameters.ini"); });
    EXPECT_TRUE(contains(msg, "parameters.ini") && contains(msg, "Cement_Scale1") &&
                contains(msg, "Weight"))
        << text << ": " << msg;
  }
}

TEST(ParametersRead, MissingFileIsEmptyAndBrokenFileFails) {
  TempTree tree;
  // A missing file reads as an empty record, but a key before any section header raises
  // OrvIniError.
  EXPECT_EQ(json(parameters_from_ini_f("nothing.ini")), "{}");
  TempTree::write("parameters.ini", "k=1\n");
  EXPECT_THROW(parameters_from_ini_f("parameters.ini"), OrvIniError);
}

// Defaults join every section, so values grow as defaults times sections: a
// file of a few kilobytes must not cost gigabytes. 400 defaults fill 250
// sections up to the bound exactly; one section more is refused.
TEST(ParametersRead, DefaultsTimesSectionsAreBounded) {
  TempTree tree;
  std::string ini = "[DEFAULT]\n";
  // 400 defaults in 250 sections make exactly 100000 values, which is allowed; 251 sections would
  // make 100400.
  for (int i = 0; i < 400; ++i) ini += "d" + std::to_string(i) + "=1\n";
  for (int i = 1; i <= 250; ++i) ini += "[Mixer" + std::to_string(i) + "]\n";
  TempTree::write("parameters.ini", ini);
  const Record within = parameters_from_ini_f("parameters.ini");
  ASSERT_EQ(within.size(), 250u);
  EXPECT_EQ(within.at("Mixer250").as_record().size(), 400u);

  TempTree::write("parameters.ini", ini + "[Mixer251]\n");
  // The message states the bound and the count of defaults behind it.
  const std::string msg = error_of<OrvValueError>([] { parameters_from_ini_f("parameters.ini"); });
  EXPECT_TRUE(contains(msg, "parameters.ini: more than 100000 parameter values") &&
              contains(msg, "the 400 defaults"))
      << msg;
}

TEST(ParametersRead, ElementKeysOfBothLayouts) {
  TempTree tree;
  // [General] holds the change counter and is left out. Legacy names become element keys with
  // underscores removed, and a missing number reads as 1: Mixer becomes Mixer1, Lift becomes
  // Lift1, Water_Tank_1 becomes WaterTank1. Miscellaneous keeps its name, and elements keep file
  // order.
  EXPECT_EQ(read_json("[General]\nChanges=4\n"
                      "[Mixer]\nVolume=2.0\n"
                      "[Lift]\nSpeed=3\n"
                      "[Cement_Scale1]\nMax=500\n"
                      "[Aggregate_Bin12]\nx=1\n"
                      "[Mixer2]\nVolume=1.5\n"
                      "[AggregateSilo3]\nx=\n"
                      "[Miscellaneous]\nA=1\n"
                      "[Water_Tank_1]\nB=2\n"),
            "{\"Mixer1\": {\"Volume\": 2.0}, \"Lift1\": {\"Speed\": 3}, \"CementScale1\": "
            "{\"Max\": 500}, "
            "\"AggregateBin12\": {\"x\": 1}, \"Mixer2\": {\"Volume\": 1.5}, \"AggregateSilo3\": "
            "{\"x\": null}, "
            "\"Miscellaneous\": {\"A\": 1}, \"WaterTank1\": {\"B\": 2}}");
}

TEST(ParametersRead, KeysKeepCaseAndSectionViewOrder) {
  TempTree tree;
  // The defaults follow a section's own keys, and a section's own value wins.
  EXPECT_EQ(read_json("[DEFAULT]\nUnit=1\nShared=2\n[Mixer1]\nb=1\nB=2\nShared=3\na=4\n"),
            "{\"Mixer1\": {\"b\": 1, \"B\": 2, \"Shared\": 3, \"a\": 4, \"Unit\": 1}}");
}

TEST(ParametersRead, LaterSectionReplacesEarlierInItsPlace) {
  TempTree tree;
  // Mixer is read as Mixer1. The later [Mixer1] replaces its whole content, dropping a, while the
  // element keeps the earlier place before Lift1.
  EXPECT_EQ(read_json("[Mixer]\na=1\nb=2\n[Lift1]\nc=3\n[Mixer1]\nb=5\n"),
            "{\"Mixer1\": {\"b\": 5}, \"Lift1\": {\"c\": 3}}");
}

TEST(ParametersRead, LegacySilosWithAndWithoutMapping) {
  TempTree tree;
  // The bin 1 and bin 2 sections of aggregate silo 3 both read as AggregateSilo3.
  const std::string ini =
      "[Aggregate_Bin1_Silo3]\nv=1\n[Aggregate_Bin2_Silo3]\nv=2\n[Cement_Bin1_Silo1]\nv=3\n";
  const SiloToBin to_bin2 = mapping_of({{"Aggregate", 3, 2}, {"Cement", 1, 1}});
  const SiloToBin other = mapping_of({{"Aggregate", 4, 1}});
  const SiloToBin empty;
  struct Case {
    const char* name;
    const SiloToBin* mapping;
    const char* json;
  };
  const Case cases[] = {
      {"no mapping", nullptr, "{\"AggregateSilo3\": {\"v\": 2}, \"CementSilo1\": {\"v\": 3}}"},
      {"empty mapping", &empty, "{\"AggregateSilo3\": {\"v\": 2}, \"CementSilo1\": {\"v\": 3}}"},
      {"maps silo 3 to bin 2", &to_bin2,
       "{\"AggregateSilo3\": {\"v\": 2}, \"CementSilo1\": {\"v\": 3}}"},
      {"no entry for the pair", &other, "{}"},
  };
  // Without a mapping, or with an empty one, the later section wins (v=2). A non-empty mapping
  // keeps only the section whose bin it names for that material and silo, and drops any silo it
  // has no entry for. The other mapping has none for aggregate silo 3 or cement silo 1, so nothing
  // is left.
  for (const Case& c : cases) EXPECT_EQ(read_json(ini, c.mapping), c.json) << c.name;

  // The mapping decides which one counts, not the file order.
  const SiloToBin to_bin1 = mapping_of({{"Aggregate", 3, 1}});
  // Bin 1 is chosen though bin 2 comes later, and CementSilo1 is dropped because this mapping has
  // no cement entry.
  EXPECT_EQ(read_json(ini, &to_bin1), "{\"AggregateSilo3\": {\"v\": 1}}");
  // Leading zeros are still the same numbers.
  EXPECT_EQ(read_json("[Aggregate_Bin02_Silo03]\nv=1\n", &to_bin2),
            "{\"AggregateSilo3\": {\"v\": 1}}");
}

TEST(ParametersRead, MalformedSiloSectionFailsNamingIt) {
  TempTree tree;
  const SiloToBin mapping = mapping_of({{"Aggregate", 3, 2}});
  const char* sections[] = {
      "Big_Aggregate_Bin2_Silo3",  // four parts
      "Aggregate_Bin2_Silo3_old",  // four parts
      "Aggregate_Binx_Silo3",     "Aggregate_Bin_Silo3",   "Aggregate_Bin2_Silo",
      "Aggregate_Bin2_Silo3a",    "Aggregate_Bin2_SiloX3", "Aggregate_Bin 2_Silo3",
  };
  // A legacy silo section must be exactly material, Bin with a number, then Silo with a number.
  // Any other shape fails, with or without a mapping, and the message names it even after a valid
  // [Mixer].
  for (const char* section : sections) {
    for (const SiloToBin* m : {static_cast<const SiloToBin*>(nullptr), &mapping}) {
      TempTree::write("parameters.ini", std::string("[Mixer]\na=1\n[") + section + "]\nv=1\n");
      const std::string msg =
          error_of<OrvValueError>([&] { parameters_from_ini_f("parameters.ini", m); });
      EXPECT_TRUE(contains(msg, section)) << section << ": " << msg;
    }
  }
}

// ---- writing --------------------------------------------------------------

TEST(ParametersWrite, BothLayoutsCounterFirstRecordOrder) {
  TempTree tree;
  const SiloToBin mapping = mapping_of({{"Aggregate", 3, 2}});
  const Record d{
      {"Mixer1", Record{{"Volume", 2.0}, {"Mode", Value()}}},
      {"AggregateBin1", Record{{"Max", 1500}, {"Flag", true}}},
      {"AggregateSilo3", Record{{"Rate", 0.5}}},
      {"CementSilo1", Record{{"Rate", 1.25}}},  // no mapping entry: new layout only
      {"Miscellaneous", Record{{"A", -1}}},     // one name for both layouts
      {"CementScale1", Record{{"Tare", 0.00001}}},
      {"Lift1", Record{}},
  };
  // With no old file the counter starts at 1 and comes first. Each element writes its legacy
  // section, then its own: Mixer1 under [Mixer], and AggregateSilo3 under Aggregate_Bin2_Silo3
  // from the mapping's silo 3 to bin 2. CementSilo1 has no entry, so it gets its own name only.
  // true is written as 1, null as empty and 0.00001 as 1e-05, and an element with no parameters
  // still writes both headers.
  parameters_to_ini_f(d, "parameters.ini", &mapping);
  EXPECT_EQ(TempTree::read("parameters.ini"),
            test::native_lines(
                "[General]\nChanges=1\n\n"
                "[Mixer]\nVolume=2.0\nMode=\n\n[Mixer1]\nVolume=2.0\nMode=\n\n"
                "[Aggregate_Bin1]\nMax=1500\nFlag=1\n\n[AggregateBin1]\nMax=1500\nFlag=1\n\n"
                "[Aggregate_Bin2_Silo3]\nRate=0.5\n\n[AggregateSilo3]\nRate=0.5\n\n"
                "[CementSilo1]\nRate=1.25\n\n"
                "[Miscellaneous]\nA=-1\n\n"
                "[Cement_Scale1]\nTare=1e-05\n\n[CementScale1]\nTare=1e-05\n\n"
                "[Lift]\n\n[Lift1]\n\n"));
}

TEST(ParametersWrite, SiloWithoutMappingIsNewLayoutOnly) {
  TempTree tree;
  const SiloToBin empty;
  // A silo's legacy name needs a mapping entry, so neither a missing nor an empty mapping lets any
  // _Silo name appear.
  for (const SiloToBin* m : {static_cast<const SiloToBin*>(nullptr), &empty}) {
    parameters_to_ini_f(Record{{"AggregateSilo3", Record{{"v", 1}}}}, "parameters.ini", m);
    const std::string general = test::native_lines("[General]\n");
    EXPECT_EQ(TempTree::read("parameters.ini").substr(0, general.size()), general);
    EXPECT_TRUE(contains(TempTree::read("parameters.ini"),
                         test::native_lines("\n[AggregateSilo3]\nv=1\n\n")));
    EXPECT_FALSE(contains(TempTree::read("parameters.ini"), "_Silo"));
  }
}

TEST(ParametersWrite, ChangeCounter) {
  TempTree tree;
  struct Case {
    const char* old;  // nullptr: no file
    const char* changes;
  };
  // The counter is the old [General] Changes plus one when that value reads as a 64-bit integer: 5
  // gives 6, −3 gives −2, 007 gives 8. Otherwise it restarts at 1: no file, no key, the key in
  // another section, a real, an empty value, a word, more than 64 bits, or 9223372036854775807,
  // whose successor would overflow.
  const Case cases[] = {
      {nullptr, "1"},
      {"[General]\nChanges=5\n", "6"},
      {"[General]\nChanges=-3\n", "-2"},
      {"[General]\nChanges=007\n", "8"},
      {"[General]\nOther=5\n", "1"},
      {"[Mixer]\nChanges=5\n", "1"},
      {"[General]\nChanges=5.0\n", "1"},
      {"[General]\nChanges=\n", "1"},
      {"[General]\nChanges=many\n", "1"},
      {"[General]\nChanges=99999999999999999999\n", "1"},
      {"[General]\nChanges=9223372036854775807\n", "1"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("parameters.ini");
    if (c.old) TempTree::write("parameters.ini", c.old);
    parameters_to_ini_f(Record{}, "parameters.ini", nullptr);
    EXPECT_EQ(TempTree::read("parameters.ini"),
              test::native_lines(std::string("[General]\nChanges=") + c.changes + "\n\n"))
        << (c.old ? c.old : "no file");
  }
  // Each write counts.
  parameters_to_ini_f(Record{}, "parameters.ini", nullptr);
  parameters_to_ini_f(Record{}, "parameters.ini", nullptr);
  EXPECT_EQ(TempTree::read("parameters.ini"), test::native_lines("[General]\nChanges=3\n\n"));
}

TEST(ParametersWrite, NothingOfTheOldFileRemains) {
  TempTree tree;
  TempTree::write(
      "parameters.ini",
      "[DEFAULT]\nd=1\n[General]\nChanges=2\nVersion=7\n[Mixer]\nOld=1\nVolume=9\n[Junk]\nx=1\n");
  // The file is rebuilt from the record alone. [DEFAULT], [Junk], the old Mixer keys and General's
  // other keys vanish, and only the counter carries over, 2 becoming 3.
  parameters_to_ini_f(Record{{"Mixer1", Record{{"Volume", 3}}}}, "parameters.ini", nullptr);
  EXPECT_EQ(
      TempTree::read("parameters.ini"),
      test::native_lines("[General]\nChanges=3\n\n[Mixer]\nVolume=3\n\n[Mixer1]\nVolume=3\n\n"));
}

TEST(ParametersWrite, TwoMixersShareTheLegacySection) {
  TempTree tree;
  const Record d{
      {"Mixer1", Record{{"Volume", 2.0}, {"Only1", 1}}},
      {"Mixer2", Record{{"Only2", 2}, {"Volume", 3.5}}},
  };
  // Both mixers write into the one [Mixer] section in record order. Volume keeps the place Mixer1
  // gave it but holds Mixer2's 3.5, followed by Only1 and Only2.
  parameters_to_ini_f(d, "parameters.ini", nullptr);
  EXPECT_EQ(TempTree::read("parameters.ini"),
            test::native_lines("[General]\nChanges=1\n\n"
                               "[Mixer]\nVolume=3.5\nOnly1=1\nOnly2=2\n\n"
                               "[Mixer1]\nVolume=2.0\nOnly1=1\n\n"
                               "[Mixer2]\nOnly2=2\nVolume=3.5\n\n"));
  // The new sections come after the legacy one, so each mixer reads back its own.
  EXPECT_EQ(json(parameters_from_ini_f("parameters.ini")), json(d));
}

TEST(ParametersWrite, WriteThenReadGivesTheRecord) {
  TempTree tree;
  const SiloToBin mapping = mapping_of({{"Aggregate", 3, 2}, {"Cement", 1, 1}});
  const Record d{
      {"AggregateBin12", Record{{"Max", 7}, {"Empty", Value()}, {"Ratio", 2.5}}},
      {"AggregateSilo3", Record{{"Rate", -1.0}}},
      {"CementSilo1", Record{{"Rate", 1000000000000000.0}}},
      {"WaterSilo2", Record{{"Rate", 3}}},  // not in the mapping
      {"CementScale1", Record{{"Tare", 0.1}, {"Max", 500}}},
      {"Mixer2", Record{{"Volume", 1.5}}},
      {"Lift2", Record{{"Speed", 4}}},
      {"Miscellaneous", Record{{"A", 0}}},
  };
  // Each pass runs once without and once with the mapping. WaterSilo2 has no entry in either, so
  // it is written under its own name only.
  for (const SiloToBin* m : {static_cast<const SiloToBin*>(nullptr), &mapping}) {
    parameters_to_ini_f(d, "parameters.ini", m);
    const Record back = parameters_from_ini_f("parameters.ini", m);
    // The legacy "Mixer" and "Lift" sections come back as Mixer1 and Lift1,
    // keys the record did not hold; everything else is as written.
    Record expected = d;
    expected.set("Mixer1", Record{{"Volume", 1.5}});
    expected.set("Lift1", Record{{"Speed", 4}});
    // The expected record is rebuilt in the order of what was read, so the JSON compares values
    // whatever the order. The size check catches any extra or missing element.
    Record ordered;
    for (const auto& [k, v] : back)
      if (const Value* e = expected.find(k)) ordered.set(k, *e);
    EXPECT_EQ(json(back), json(ordered));
    EXPECT_EQ(back.size(), expected.size());
  }
}

TEST(ParametersWrite, BinTwelveIsNotBinTwo) {
  TempTree tree;
  // The legacy name keeps the whole number 12.
  parameters_to_ini_f(Record{{"AggregateBin12", Record{{"v", 1}}}}, "parameters.ini", nullptr);
  EXPECT_EQ(TempTree::read("parameters.ini"),
            test::native_lines(
                "[General]\nChanges=1\n\n[Aggregate_Bin12]\nv=1\n\n[AggregateBin12]\nv=1\n\n"));
}

TEST(ParametersWrite, FailureLeavesTheOldFileByteForByte) {
  TempTree tree;
  // The old file uses CRLF line ends, so an unchanged file shows its exact bytes were kept, not
  // just its lines.
  const std::string good_old = "[General]\r\nChanges=41\r\n[Mixer]\r\nVolume=2.0\r\n";
  struct Case {
    const char* name;
    std::string old;
    Record d;
    const char* names;  // what the error must mention
  };
  // An empty expected fragment accepts any message, so the encoding cases rely on the refusal and
  // the untouched file. Element numbers 0, 21 and 01 are refused, and so are keys containing = or
  // ].
  const Case cases[] = {
      {"old file the dialect rejects", "[General]\nChanges=1\nno key line\n",
       Record{{"Mixer1", Record{{"a", 1}}}}, "parameters.ini"},
      {"old file with a duplicate section", "[Mixer]\n[Mixer]\n", Record{}, "Mixer"},
      {"bin without a number", good_old,
       Record{{"Mixer1", Record{{"a", 1}}}, {"AggregateBin", Record{{"a", 1}}}}, "AggregateBin"},
      {"bin number 0", good_old, Record{{"AggregateBin0", Record{}}}, "AggregateBin0"},
      {"scale number 21", good_old, Record{{"CementScale21", Record{}}}, "CementScale21"},
      {"bin number with a leading zero", good_old, Record{{"AggregateBin01", Record{}}},
       "AggregateBin01"},
      {"scale without a material word", good_old, Record{{"Scale1", Record{{"a", 1}}}}, "Scale1"},
      {"character outside Windows-1250 in a value", good_old,
       Record{{"Mixer1", Record{{"Name", "\xe4\xb8\xad"}}}}, ""},
      {"character outside Windows-1250 in a key", good_old,
       Record{{"Mixer1", Record{{"\xe2\x82\xac\xe4\xb8\xad", 1}}}}, ""},
      {"parameters not a record", good_old, Record{{"Mixer1", 5}}, "Mixer1"},
      {"a list as a value", good_old, Record{{"Mixer1", Record{{"a", List{1, 2}}}}}, "Mixer1"},
      {"empty parameter key", good_old, Record{{"Mixer1", Record{{"", 1}}}}, "Mixer1"},
      {"parameter key with '='", good_old, Record{{"Mixer1", Record{{"a=b", 1}}}}, "a=b"},
      {"element key DEFAULT", good_old, Record{{"DEFAULT", Record{{"a", 1}}}}, "DEFAULT"},
      {"empty element key", good_old, Record{{"", Record{{"a", 1}}}}, "''"},
      {"element key with ']'", good_old, Record{{"Odd]Name", Record{{"a", 1}}}}, "Odd]Name"},
  };
  for (const Case& c : cases) {
    TempTree::write("parameters.ini", c.old);
    const std::string msg =
        error_of<OrvError>([&] { parameters_to_ini_f(c.d, "parameters.ini", nullptr); });
    EXPECT_TRUE(contains(msg, c.names)) << c.name << ": " << msg;
    EXPECT_EQ(TempTree::read("parameters.ini"), c.old) << c.name;
  }
  // Nothing is left beside the target either.
  std::vector<std::string> files;
  // No temporary file from any failed write is left beside parameters.ini.
  for (const auto& e : std::filesystem::directory_iterator("."))
    files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"parameters.ini"});
}

TEST(ParametersWrite, CharacterOutsideWindows1250IsAnEncodeError) {
  TempTree tree;
  EXPECT_THROW(parameters_to_ini_f(Record{{"Mixer1", Record{{"Name", "\xe4\xb8\xad"}}}},
                                   "parameters.ini", nullptr),
               OrvEncodeError);
  // The refused write creates no file at all.
  EXPECT_FALSE(std::filesystem::exists("parameters.ini"));
  // Czech letters are in the code page and are written as its bytes.
  parameters_to_ini_f(Record{{"M\xc3\xad"
                              "cha\xc4\x8d"
                              "ka1",
                              Record{{"\xc5\xa1", 1}}}},
                      "parameters.ini", nullptr);
  EXPECT_TRUE(
      contains(TempTree::read("parameters.ini"), test::native_lines("[M\xed"
                                                                    "cha\xe8ka1]\n\x9a=1\n")));
}

// ---- element key helpers --------------------------------------------------

TEST(ElementKeys, NodeTypeMaterialAndIndex) {
  struct Case {
    const char* key;
    std::optional<std::string> type;
    std::optional<std::string> material;
    std::optional<std::int64_t> index;
  };
  const std::optional<std::string> no;
  // In these cases Lift, Mixer and Miscellaneous serve as their own material, and a material is
  // found only as a known word starting the key, compared with case. An index is found only from 1
  // to 20 without a leading zero or trailing characters, and digits alone give their number.
  const Case cases[] = {
      {"AggregateBin1", "Bin", "Aggregate", 1},
      {"AggregateBin12", "Bin", "Aggregate", 12},
      {"CementScale20", "Scale", "Cement", 20},
      {"WaterSilo3", "Silo", "Water", 3},
      {"AdmixtureBin2Silo4", "Bin", "Admixture", 4},  // a bin first, whatever follows
      {"SiloScale1", "Scale", no, 1},
      {"Lift1", "Lift", "Lift", 1},
      {"Mixer2", "Mixer", "Mixer", 2},
      {"Miscellaneous", "Miscellaneous", "Miscellaneous", std::nullopt},
      {"MyMixer", "Mixer", no, std::nullopt},
      {"Conveyer1", no, no, 1},
      {"aggregateBin1", "Bin", no, 1},  // words are case-sensitive
      {"", no, no, std::nullopt},
      {"AggregateBin0", "Bin", "Aggregate", std::nullopt},
      {"AggregateBin21", "Bin", "Aggregate", std::nullopt},
      {"AggregateBin100", "Bin", "Aggregate", std::nullopt},
      {"AggregateBin120", "Bin", "Aggregate", std::nullopt},
      {"AggregateBin01", "Bin", "Aggregate", std::nullopt},
      {"AggregateBin1x", "Bin", "Aggregate", std::nullopt},
      {"7", no, no, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_node_type(c.key), c.type) << c.key;
    EXPECT_EQ(get_material(c.key), c.material) << c.key;
    EXPECT_EQ(get_index(std::string_view(c.key)), c.index) << c.key;
  }
  // get_index also accepts an absent key and returns none.
  EXPECT_EQ(get_index(std::nullopt), std::nullopt);
}

TEST(ElementKeys, LegacySection) {
  const SiloToBin mapping = mapping_of({{"Aggregate", 3, 2}, {"Cement", 12, 1}});
  const SiloToBin empty;
  struct Case {
    const char* key;
    const SiloToBin* mapping;
    std::optional<std::string> legacy;
  };
  const std::optional<std::string> no;
  // A bin or scale maps to its legacy name without a mapping. A silo maps only through a mapping
  // entry for its material and number, taking the bin from that entry, as cement silo 12 gives
  // Cement_Bin1_Silo12. Every mixer maps to Mixer, and a key that names no element has none.
  const Case cases[] = {
      {"AggregateBin1", nullptr, "Aggregate_Bin1"},
      {"AggregateBin12", nullptr, "Aggregate_Bin12"},
      {"CementScale1", &mapping, "Cement_Scale1"},
      {"AggregateSilo3", &mapping, "Aggregate_Bin2_Silo3"},
      {"CementSilo12", &mapping, "Cement_Bin1_Silo12"},
      {"AggregateSilo4", &mapping, no},
      {"WaterSilo3", &mapping, no},
      {"AggregateSilo3", &empty, no},
      {"AggregateSilo3", nullptr, no},
      {"AggregateSilo0", &mapping, no},
      {"SiloX3", &mapping, no},
      {"Mixer1", nullptr, "Mixer"},
      {"Mixer2", &mapping, "Mixer"},
      {"Lift1", nullptr, "Lift"},
      {"Miscellaneous", nullptr, "Miscellaneous"},
      {"Conveyer1", &mapping, no},
  };
  for (const Case& c : cases) EXPECT_EQ(calc_legacy_section(c.key, c.mapping), c.legacy) << c.key;

  // A bin or scale always has a legacy section, so a key that cannot name one is refused.
  for (const char* key : {"AggregateBin", "AggregateBin21", "CementScale0", "Bin1", "SiloScale1"}) {
    // The message names the refused key.
    const std::string msg = error_of<OrvValueError>([&] { calc_legacy_section(key, nullptr); });
    EXPECT_TRUE(contains(msg, key)) << key << ": " << msg;
  }
}

}  // namespace
}  // namespace orv
