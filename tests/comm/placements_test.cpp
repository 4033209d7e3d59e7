// The material placements file: reading both section layouts, writing them
// side by side, and what a failed write leaves behind.
#include "orvlib/comm/placements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/comm_test.hpp"
#include "orvlib/configparser/configparser.hpp"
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

// JSON shows key order and tells an integer from a text, which == does not.
std::string json(const Record& r) { return to_json(Value(r)); }

// Writes the given text as placemnt.ini, reads it back with the optional mapping and returns JSON,
// so a test can check field order, null versus text, and integer versus text in one string
// comparison.
std::string read_json(const std::string& ini, const SiloToBin* mapping = nullptr) {
  TempTree::write("placemnt.ini", ini);
  return json(placements_from_ini_f("placemnt.ini", mapping));
}

// Builds an entry with its six fields in the order the reader produces them. The order matters
// because every comparison goes through JSON, which keeps key order.
Record entry(Value type, Value subtype, Value name, Value name_long, Value silo_minor,
             Value substitution) {
  return Record{
      {"type", type},           {"subtype", subtype},       {"name", name},
      {"name_long", name_long}, {"silo_minor", silo_minor}, {"substitution", substitution}};
}

// An empty material-name table for the writer. LegacySectionBeforeItsNewTwin shows that a
// non-empty table gives the same bytes.
const Record kNoMaterialName;

// ---- reading --------------------------------------------------------------

TEST(PlacementsRead, FieldsOfASection) {
  // Relative paths such as placemnt.ini resolve inside this temporary tree. The directory listing
  // at the end of FailureLeavesTheOldFileByteForByte depends on that.
  TempTree tree;
  struct Case {
    const char* body;
    const char* fields;  // the entry's JSON after "type"
  };
  // The section's Type key becomes "subtype"; "type" always comes from the section name. Blank or
  // whitespace-only values read as null. Integers may carry leading zeros or a plus sign ("007"
  // gives 7, "+3" gives 3). "abc", "1.0" and "7x" read as null rather than failing.
  const Case cases[] = {
      {"Name=CEM I\nLongName=CEM I 42,5 R\nType=Cement\nSilo_Minor=2\nSubstitution=-1\n",
       R"("subtype": "Cement", "name": "CEM I", "name_long": "CEM I 42,5 R", "silo_minor": 2, "substitution": -1)"},
      {"Type=\nSilo_Minor=abc\nSubstitution=\n",
       R"("subtype": null, "name": null, "name_long": null, "silo_minor": null, "substitution": null)"},
      {"Name=  \nSilo_Minor=1.0\nSubstitution=7x\n",
       R"("subtype": null, "name": null, "name_long": null, "silo_minor": null, "substitution": null)"},
      {"",
       R"("subtype": null, "name": null, "name_long": null, "silo_minor": null, "substitution": null)"},
      {"Silo_Minor=007\nSubstitution=+3\nType=Addition\n",
       R"("subtype": "Addition", "name": null, "name_long": null, "silo_minor": 7, "substitution": 3)"},
      // Windows-1250 bytes come back as the Czech letters they stand for.
      {"Name=P\xed"
       "sek\n",
       R"("subtype": null, "name": "P\u00edsek", "name_long": null, "silo_minor": null, "substitution": null)"},
  };
  // Each body goes under [CementSilo2], so each expected JSON starts with the type "Cement" taken
  // from that name.
  for (const Case& c : cases)
    EXPECT_EQ(read_json(std::string("[CementSilo2]\n") + c.body),
              std::string(R"({"CementSilo2": {"type": "Cement", )") + c.fields + "}}")
        << c.body;
}

TEST(PlacementsRead, TypeIsTheMaterialWordThatBeginsTheName) {
  TempTree tree;
  // The sections are listed in this order so that the results also show the entries come back in
  // file order.
  TempTree::write("placemnt.ini",
                  "[WaterSilo1]\n[AdmixtureSilo3]\n[General]\n[MixerTank]\n[cementSilo1]\n"
                  "[Cement_Silo4]\n[AggregateBin2]\n");
  const Record r = placements_from_ini_f("placemnt.ini");
  std::vector<std::string> seen;
  for (const auto& [key, e] : r) seen.push_back(key + "=" + to_json(e.get("type")));
  // A recognised word at the very start of the name, matched case-sensitively, gives the type:
  // "MixerTank" gives Mixer and "Cement_Silo4" gives Cement. "General" and "cementSilo1" give
  // null.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"WaterSilo1=\"Water\"", "AdmixtureSilo3=\"Admixture\"",
                                      "General=null", "MixerTank=\"Mixer\"", "cementSilo1=null",
                                      "Cement_Silo4=\"Cement\"", "AggregateBin2=\"Aggregate\""}));
}

TEST(PlacementsRead, LegacySectionsCountOnlyWhenTheMappingPlacesThem) {
  TempTree tree;
  const std::string ini =
      "[CementSilo2]\nName=new\nSilo_Minor=1\n"
      "[Cement_Bin1_Silo2]\nName=legacy\nType=Addition\n"
      "[Other]\nName=o\n"
      "[Aggregate_Bin4_Silo5]\nName=gravel\n"
      "[Sand_Bin1_Silo6]\nName=sand\n";
  // Each tuple is material, silo, bin. {"Cement", 2, 1} is what lets [Cement_Bin1_Silo2] count,
  // because that section names bin 1 and silo 2.
  const SiloToBin places = mapping_of({{"Cement", 2, 1}, {"Aggregate", 5, 4}, {"Sand", 6, 1}});
  const SiloToBin other_bin = mapping_of({{"Cement", 2, 3}, {"Aggregate", 5, 1}});
  const SiloToBin other_silo = mapping_of({{"Cement", 1, 1}});
  const SiloToBin empty;
  // Without a matching mapping, all three legacy sections are dropped. Only CementSilo2 and Other
  // remain, and Other has no material word, so its type is null.
  const std::string new_only =
      json(Record{{"CementSilo2", entry("Cement", Value(), "new", Value(), 1, Value())},
                  {"Other", entry(Value(), Value(), "o", Value(), Value(), Value())}});
  struct Case {
    const char* name;
    const SiloToBin* mapping;
    std::string json;
  };
  // In the mapped case the legacy CementSilo2 replaces the new one completely, so silo_minor=1
  // from [CementSilo2] is lost. "Sand" becomes a type here even though get_material_type is never
  // asked about it.
  const Case cases[] = {
      {"no mapping", nullptr, new_only},
      {"empty mapping", &empty, new_only},
      {"silo mapped to another bin", &other_bin, new_only},
      {"no entry for the silo", &other_silo, new_only},
      // The legacy section wins over its new twin and takes its place; the
      // type is the name's first part, whatever it is.
      {"mapped", &places,
       json(Record{
           {"CementSilo2", entry("Cement", "Addition", "legacy", Value(), Value(), Value())},
           {"Other", entry(Value(), Value(), "o", Value(), Value(), Value())},
           {"AggregateSilo5", entry("Aggregate", Value(), "gravel", Value(), Value(), Value())},
           {"SandSilo6", entry("Sand", Value(), "sand", Value(), Value(), Value())}})},
  };
  for (const Case& c : cases) EXPECT_EQ(read_json(ini, c.mapping), c.json) << c.name;
}

TEST(PlacementsRead, MalformedLegacySectionFailsOnlyWithAMapping) {
  TempTree tree;
  const SiloToBin mapping = mapping_of({{"Cement", 2, 1}});
  // Each name has the Bin and Silo parts but breaks the exact Material_BinN_SiloN shape: an extra
  // leading or trailing part, a missing or non-digit number, or a space.
  for (const char* section :
       {"Big_Cement_Bin1_Silo2", "Cement_Bin1_Silo2_old", "Cement_Binx_Silo2", "Cement_Bin_Silo2",
        "Cement_Bin1_Silo", "Cement_Bin1_Silo2a", "Cement_Bin 1_Silo2"}) {
    const std::string ini = std::string("[CementSilo1]\nName=a\n[") + section + "]\nName=b\n";
    // With a mapping, each malformed name fails with OrvValueError. The message must name both the
    // file and the offending section.
    const std::string msg = error_of<OrvValueError>([&] { read_json(ini, &mapping); });
    EXPECT_TRUE(contains(msg, "placemnt.ini") && contains(msg, section)) << section << ": " << msg;
    // Without a mapping, the same file reads cleanly and the malformed section is simply skipped.
    EXPECT_EQ(
        read_json(ini),
        json(Record{{"CementSilo1", entry("Cement", Value(), "a", Value(), Value(), Value())}}))
        << section;
  }
}

TEST(PlacementsRead, MissingFileIsEmptyAndBrokenFileFails) {
  TempTree tree;
  // A missing file reads as an empty record, not an error. A key before any section header,
  // however, raises OrvIniError.
  EXPECT_EQ(json(placements_from_ini_f("nothing.ini")), "{}");
  TempTree::write("placemnt.ini", "Name=x\n");
  EXPECT_THROW(placements_from_ini_f("placemnt.ini"), OrvIniError);
}

TEST(PlacementsHelpers, EmptyToNoneAndMaterialType) {
  OrvConfigParser p =
      OrvConfigParser::from_text("[DEFAULT]\nShared=d\n[S]\nA=x y\nB=\nE=\n  multi\n");
  // The reader trims values; blank ones come from a caller's set.
  p.set("S", "C", " \t ");
  // These two bytes are the UTF-8 no-break space. It is set directly because the reader would have
  // trimmed such a value away.
  p.set("S", "D", "\xc2\xa0");
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> text;
  };
  // A continuation line keeps its leading newline ("\nmulti") and is not blank. "Shared" falls
  // back to the DEFAULT section. A missing key or missing section gives nullopt instead of
  // throwing.
  const Case cases[] = {
      {"S", "A", "x y"},           {"S", "B", std::nullopt}, {"S", "C", std::nullopt},
      {"S", "D", std::nullopt},  // a no-break space is blank too
      {"S", "E", "\nmulti"},       {"S", "Shared", "d"},     {"S", "Missing", std::nullopt},
      {"Nope", "A", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini_get_empty_to_none(p, c.section, c.key), c.text) << c.section << "/" << c.key;

  const std::optional<std::string> no;
  // A material word is only recognised at position zero, so a leading space, lowercase text, a
  // bare "Silo1" or an empty name all give none.
  const std::pair<const char*, std::optional<std::string>> types[] = {
      {"AggregateSilo1", "Aggregate"},
      {"AdmixtureSilo2", "Admixture"},
      {"Cement", "Cement"},
      {"LiftSilo1", "Lift"},
      {"Miscellaneous", "Miscellaneous"},
      {"WaterSilo20", "Water"},
      {"cementSilo1", no},
      {" CementSilo1", no},
      {"Silo1", no},
      {"", no},
  };
  for (const auto& [section, type] : types) EXPECT_EQ(get_material_type(section), type) << section;
}

// ---- writing --------------------------------------------------------------

TEST(PlacementsWrite, LegacySectionBeforeItsNewTwin) {
  TempTree tree;
  const SiloToBin mapping = mapping_of({{"Cement", 2, 1}, {"Water", 1, 1}});
  // Only entries whose material and silo appear in the mapping get a legacy twin.
  const Record d{
      {"CementSilo2", entry("Cement", "Addition", "CEM I", "CEM I 42,5 R", 0, 3)},
      // not in the mapping: new layout only; missing text fields are empty
      {"AggregateSilo12",
       Record{{"type", "Aggregate"}, {"silo_minor", Value()}, {"substitution", 1}}},
      {"WaterSilo1", entry("Water", Value(), "Voda \xc4\x8dist\xc3\xa1", "", 5, Value())},
  };
  // Each legacy section comes directly before its new twin with identical fields. Fields are
  // written as Name, LongName, Type (holding the subtype), Silo_Minor and Substitution. Null
  // values are written empty, and every section ends with a blank line. The UTF-8 name is
  // re-encoded to Windows-1250, which is why its bytes here differ from those in the record.
  const std::string expected =
      "[Cement_Bin1_Silo2]\nName=CEM I\nLongName=CEM I 42,5 R\nType=Addition\nSilo_Minor=0\n"
      "Substitution=3\n\n"
      "[CementSilo2]\nName=CEM I\nLongName=CEM I 42,5 R\nType=Addition\nSilo_Minor=0\n"
      "Substitution=3\n\n"
      "[AggregateSilo12]\nName=\nLongName=\nType=\nSilo_Minor=\nSubstitution=1\n\n"
      "[Water_Bin1_Silo1]\nName=Voda \xe8ist\xe1\nLongName=\nType=\nSilo_Minor=5\nSubstitution=\n\n"
      "[WaterSilo1]\nName=Voda \xe8ist\xe1\nLongName=\nType=\nSilo_Minor=5\nSubstitution=\n\n";
  placements_to_ini_f(d, "placemnt.ini", &mapping, kNoMaterialName);
  EXPECT_EQ(TempTree::read("placemnt.ini"), test::native_lines(expected));

  // The material-name table changes nothing.
  placements_to_ini_f(d, "placemnt.ini", &mapping, Record{{"CEM I", "Cement"}});
  EXPECT_EQ(TempTree::read("placemnt.ini"), test::native_lines(expected));
}

TEST(PlacementsWrite, WithoutAMappingOnlyTheNewLayout) {
  TempTree tree;
  const SiloToBin empty;
  // The key "X3" only supplies the silo number; the section name is rebuilt from the entry's type,
  // giving CementSilo3. A null mapping and an empty mapping behave the same.
  const Record d{{"X3", entry("Cement", Value(), "c", Value(), 1, 2)}};
  for (const SiloToBin* m : {static_cast<const SiloToBin*>(nullptr), &empty}) {
    placements_to_ini_f(d, "placemnt.ini", m, kNoMaterialName);
    // The key gives only the number; the section is named by type and number.
    EXPECT_EQ(TempTree::read("placemnt.ini"),
              test::native_lines(
                  "[CementSilo3]\nName=c\nLongName=\nType=\nSilo_Minor=1\nSubstitution=2\n\n"));
  }
}

TEST(PlacementsWrite, NothingOfTheOldFileRemains) {
  TempTree tree;
  TempTree::write("placemnt.ini",
                  "[DEFAULT]\nName=d\n[CementSilo2]\nName=old\nExtra=1\n[Junk]\nx=1\n");
  placements_to_ini_f(Record{{"CementSilo2", entry("Cement", Value(), "new", Value(), 1, 1)}},
                      "placemnt.ini", nullptr, kNoMaterialName);
  EXPECT_EQ(TempTree::read("placemnt.ini"),
            test::native_lines(
                "[CementSilo2]\nName=new\nLongName=\nType=\nSilo_Minor=1\nSubstitution=1\n\n"));
  // An empty record produces a zero-byte file, not a missing one.
  placements_to_ini_f(Record{}, "placemnt.ini", nullptr, kNoMaterialName);
  EXPECT_EQ(TempTree::read("placemnt.ini"), "");
}

TEST(PlacementsWrite, WriteThenReadGivesTheRecord) {
  TempTree tree;
  const SiloToBin mapping = mapping_of({{"Cement", 2, 1}, {"Aggregate", 12, 3}});
  const Record d{
      {"CementSilo2", entry("Cement", "Cement", "CEM II", "Portland \xc5\xbe", 0, -1)},
      {"AggregateSilo12", entry("Aggregate", "Aggregate", "0-4", Value(), 2, Value())},
      {"WaterSilo1", entry("Water", "RecycledWater", "", "", Value(), 4)},
      {"AdmixtureSilo20", entry("Admixture", Value(), Value(), Value(), Value(), Value())},
  };
  // An empty text comes back as none.
  Record expected = d;
  // The empty name and name_long of WaterSilo1 read back as null. The other entries round-trip
  // exactly, with or without the mapping. With the mapping, the legacy twin wins on reading, but
  // it carries the same fields.
  expected.set("WaterSilo1", entry("Water", "RecycledWater", Value(), Value(), Value(), 4));
  for (const SiloToBin* m : {static_cast<const SiloToBin*>(nullptr), &mapping}) {
    placements_to_ini_f(d, "placemnt.ini", m, kNoMaterialName);
    EXPECT_EQ(json(placements_from_ini_f("placemnt.ini", m)), json(expected));
  }
}

// Fields of other kinds are written in their text form, as any INI value.
TEST(PlacementsWrite, FieldsOfOtherKindsInTheirTextForm) {
  TempTree tree;
  // The arguments put true in subtype, 7 in name, 2.5 in name_long, "3" in silo_minor and 1.0 in
  // substitution. true is written as "1".
  placements_to_ini_f(
      Record{{"CementSilo2", entry("Cement", Value(true), Value(7), Value(2.5), "3", Value(1.0))}},
      "placemnt.ini", nullptr, kNoMaterialName);
  EXPECT_EQ(TempTree::read("placemnt.ini"),
            test::native_lines("[CementSilo2]\nName=7\nLongName=2.5\nType=1\nSilo_Minor=3\n"
                               "Substitution=1.0\n\n"));
  // Reading parses only integers back: "3" becomes 3, while "1.0" becomes null.
  const Record back = placements_from_ini_f("placemnt.ini");
  EXPECT_EQ(back.at("CementSilo2").get("silo_minor"), Value(3));
  EXPECT_EQ(back.at("CementSilo2").get("substitution"), Value());  // not an integer
}

TEST(PlacementsWrite, SectionWithoutAMaterialSurvivesReadAndWrite) {
  TempTree tree;
  const SiloToBin mapping = mapping_of({{"Cement", 2, 1}});
  // [Notes] and [Silo7] have no material word, so they keep their own keys. Writing them back with
  // the mapping reproduces the whole file, legacy twin included.
  const std::string ini =
      "[Cement_Bin1_Silo2]\nName=c\nLongName=\nType=\nSilo_Minor=1\nSubstitution=\n\n"
      "[CementSilo2]\nName=c\nLongName=\nType=\nSilo_Minor=1\nSubstitution=\n\n"
      "[Notes]\nName=keep me\nLongName=\nType=\nSilo_Minor=\nSubstitution=\n\n"
      "[Silo7]\nName=\nLongName=\nType=Water\nSilo_Minor=\nSubstitution=3\n\n";
  TempTree::write("placemnt.ini", ini);
  const Record first = placements_from_ini_f("placemnt.ini", &mapping);
  EXPECT_EQ(json(first.at("Notes").as_record()),
            json(entry(Value(), Value(), "keep me", Value(), Value(), Value())));
  placements_to_ini_f(first, "placemnt.ini", &mapping, kNoMaterialName);
  EXPECT_EQ(TempTree::read("placemnt.ini"), test::native_lines(ini));
}

TEST(PlacementsWrite, FailureLeavesTheOldFileByteForByte) {
  TempTree tree;
  // The old file uses CRLF line ends, so any rewrite at all would show up in the byte comparison.
  const std::string old = "[CementSilo2]\r\nName=old\r\n";
  // The "Ce_ment" row lets the writer form the legacy name Ce_ment_Bin1_Silo2, which then fails to
  // split back into its parts.
  const SiloToBin mapping = mapping_of({{"Cement", 2, 1}, {"Ce_ment", 2, 1}});
  const Record good = entry("Cement", Value(), "n", Value(), 1, 1);
  // Returns a copy of the good entry without one field, leaving the other fields in their order.
  auto without = [&](const char* field) {
    Record r;
    for (const auto& [k, v] : good)
      if (k != field) r.set(k, v);
    return r;
  };
  // Returns a copy of the good entry with one field replaced.
  auto with = [&](const char* field, Value v) {
    Record r = good;
    r.set(field, std::move(v));
    return r;
  };
  struct Case {
    const char* name;
    Record d;
    const char* names;  // what the message must mention
  };
  // Silo numbers from 1 to 20 are accepted: 0 and 21 fail here, and AdmixtureSilo20 round-trips
  // above. In "missing type", the first entry is valid, yet the file stays untouched. "two entries
  // for one silo" works because Other2 typed Cement also maps to CementSilo2, and the message
  // names the later key. A carriage return is rejected because it would start a new line in the
  // file.
  const Case cases[] = {
      {"missing type", Record{{"CementSilo1", good}, {"CementSilo2", without("type")}},
       "'CementSilo2'"},
      {"missing silo_minor", Record{{"CementSilo2", without("silo_minor")}}, "silo_minor"},
      {"missing substitution", Record{{"CementSilo2", without("substitution")}}, "substitution"},
      {"key without a number", Record{{"CementSilo", good}}, "'CementSilo'"},
      {"key number 0", Record{{"CementSilo0", good}}, "'CementSilo0'"},
      {"key number 21", Record{{"CementSilo21", good}}, "'CementSilo21'"},
      {"legacy name that does not split", Record{{"X2", with("type", "Ce_ment")}},
       "'Ce_ment_Bin1_Silo2'"},
      {"name outside Windows-1250", Record{{"CementSilo2", with("name", "\xe4\xb8\xad")}},
       "'name'"},
      {"type outside Windows-1250", Record{{"X2", with("type", "\xe2\x82\xac\xe4\xb8\xad")}},
       "section name"},
      {"line break in a name", Record{{"CementSilo2", with("name_long", "a\rType=Evil")}},
       "'name_long'"},
      {"']' in the type", Record{{"X2", with("type", "Ce]ment")}}, "'Ce]mentSilo2'"},
      {"new name that reads as a legacy one", Record{{"X2", with("type", "A_Bin1_Silo")}},
       "A_Bin1_SiloSilo2"},
      {"untyped entry keyed DEFAULT", Record{{"DEFAULT", with("type", Value())}}, "'DEFAULT'"},
      {"type not a text", Record{{"CementSilo2", with("type", 5)}}, "'type'"},
      {"silo_minor a list", Record{{"CementSilo2", with("silo_minor", List{Value(3)})}},
       "'silo_minor'"},
      {"name a record", Record{{"CementSilo2", with("name", Record{{"a", Value(1)}})}}, "'name'"},
      {"entry not a record", Record{{"CementSilo2", 5}}, "'CementSilo2'"},
      {"two entries for one silo", Record{{"CementSilo2", good}, {"Other2", good}}, "'Other2'"},
  };
  for (const Case& c : cases) {
    // Each case starts from the same CRLF file, so every case checks its own failure against
    // identical bytes.
    TempTree::write("placemnt.ini", old);
    const std::string msg = error_of<OrvError>(
        [&] { placements_to_ini_f(c.d, "placemnt.ini", &mapping, kNoMaterialName); });
    EXPECT_TRUE(contains(msg, "placemnt.ini") && contains(msg, c.names)) << c.name << ": " << msg;
    EXPECT_EQ(TempTree::read("placemnt.ini"), old) << c.name;
  }
  // Nothing is left beside the target either.
  std::vector<std::string> files;
  // After all the failed writes, no file other than placemnt.ini is left in the directory.
  for (const auto& e : std::filesystem::directory_iterator("."))
    files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"placemnt.ini"});
}

TEST(PlacementsWrite, TextOutsideWindows1250IsAnEncodeError) {
  TempTree tree;
  // The subtype here cannot be encoded in Windows-1250. Since no file existed before, none may
  // exist after the failure.
  EXPECT_THROW(
      placements_to_ini_f(Record{{"CementSilo2", entry("Cement", "\xe4\xb8\xad", "", "", 1, 1)}},
                          "placemnt.ini", nullptr, kNoMaterialName),
      OrvEncodeError);
  EXPECT_FALSE(std::filesystem::exists("placemnt.ini"));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The demo installation's placements with the mapping of its base.ini: every
// silo once, the legacy sections agreeing with the new ones; written back with
// the same mapping, the file reads the same.
TEST(PlacementsDemo, DemoFileReadsAndRewritesUnchanged) {
  TempTree tree;
  // ORV_DEMO_DIR must point at the demo installation, whose set/base.ini supplies the mapping.
  const std::filesystem::path demo(ORV_DEMO_DIR);
  const SiloToBin mapping = load_silo_to_bin_mapping(demo / "set" / "base.ini");
  const Record placements = placements_from_ini_f(demo / "comm" / "placemnt.ini", &mapping);
  // The nine keys come back in this fixed order, each silo once.
  EXPECT_EQ(placements.keys(),
            (std::vector<std::string>{"AggregateSilo1", "AggregateSilo2", "AggregateSilo3",
                                      "AggregateSilo4", "CementSilo1", "CementSilo2", "WaterSilo1",
                                      "AdmixtureSilo1", "AdmixtureSilo2"}));
  EXPECT_EQ(placements.at("CementSilo2").get("subtype"), Value("Addition"));
  // The demo's subtypes are the known ones, each under the material of its entry.
  for (const auto& [key, entry] : placements) {
    SCOPED_TRACE(key);
    // as_text assumes every demo entry carries a text subtype.
    const std::string subtype = entry.get("subtype").as_text();
    const auto known = std::find_if(subtype_to_type.begin(), subtype_to_type.end(),
                                    [&](const auto& pair) { return pair.first == subtype; });
    // Inside the loop, ASSERT_NE ends the whole test, so an unknown subtype never reaches the
    // dereference below.
    ASSERT_NE(known, subtype_to_type.end());
    EXPECT_EQ(get_material_type(key), std::string(known->second));
  }
  // The result is compared with the record read back, not with the demo file's bytes.
  placements_to_ini_f(placements, "placemnt.ini", &mapping, Record());
  EXPECT_EQ(json(placements_from_ini_f("placemnt.ini", &mapping)), json(placements));
}

}  // namespace
}  // namespace orv
