// Batch documents: reading the five kinds into typed records with their
// materials and time stamps, and writing records back into sections.
#include "orvlib/comm/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "comm/comm_test.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/utils/section_writers.hpp"
#include "support/line_ends.hpp"
#include "support/print_value.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

using test::contains;
using test::error_of;
using test::TempTree;

// JSON shows key order and tells 7 from 7.0, which Value's == does not.
std::string json(const std::optional<Record>& r) { return r ? to_json(Value(*r)) : "none"; }

// Every parse names its document batch.ini, the name the error tests below look for in each
// message.
OrvConfigParser ini(std::string_view text) { return OrvConfigParser::from_text(text, "batch.ini"); }

// ---- material prefixes --------------------------------------------------------

TEST(MaterialPrefixes, FiveHundredInClassOrder) {
  // The list holds 100 numbered prefixes, 0 to 99, for each of five classes in a fixed order:
  // Aggregate from 0, Addition from 100, Admixture from 200, Cement from 300, Water from 400. So
  // index 210 is Admixture10 and 399 is Cement99.
  const auto& prefixes = generate_material_prefixes();
  ASSERT_EQ(prefixes.size(), 500u);
  EXPECT_EQ(prefixes[0], "Aggregate0");
  EXPECT_EQ(prefixes[99], "Aggregate99");
  EXPECT_EQ(prefixes[100], "Addition0");
  EXPECT_EQ(prefixes[210], "Admixture10");
  EXPECT_EQ(prefixes[399], "Cement99");
  EXPECT_EQ(prefixes[499], "Water99");
  // The typed map must iterate in the plain list's order, and each type is its prefix minus at
  // most two trailing characters, its number.
  const auto& with_types = generate_material_prefixes_with_types();
  ASSERT_EQ(with_types.size(), 500u);
  std::size_t i = 0;
  for (const auto& [prefix, type] : with_types) {
    EXPECT_EQ(prefix, prefixes[i++]);
    EXPECT_TRUE(prefix.starts_with(type) && prefix.size() - type.size() <= 2)
        << prefix << " " << type;
  }
}

// A key names a material only when everything before its first underscore is exactly one of the
// 500 prefixes, compared with case. Aggregate100 and Aggregate05 are not in the list, and Cement2
// without an underscore has no field. The field name may be empty, as in Addition99_, or may hold
// more underscores, as in Admixture5_Bin_2.
TEST(MaterialPrefixes, KeyBelongsToTheWholePrefixBeforeTheUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cement2_Weight", "Cement2"},
      {"Aggregate10_Weight", "Aggregate10"},
      {"Aggregate1_Weight", "Aggregate1"},
      {"Water0_x", "Water0"},
      {"Addition99_", "Addition99"},
      {"Admixture5_Bin_2", "Admixture5"},
      {"Aggregate100_Weight", ""},
      {"Aggregate05_Weight", ""},
      {"Aggregate_Weight", ""},
      {"Cement2Weight", ""},
      {"Cement2", ""},
      {"cement2_Weight", ""},
      {"Sand1_Weight", ""},
      {"XCement2_Weight", ""},
  };
  // value_or("") lets an empty expected prefix in the table stand for "no prefix".
  for (const auto& [key, prefix] : cases)
    EXPECT_EQ(material_prefix_of(key).value_or(""), std::string_view(prefix)) << key;
}

// ---- reading ------------------------------------------------------------------

TEST(BatchRead, RecipeTypesItsKeysAndGathersMaterialsInPrefixOrder) {
  // Values use a decimal comma. Which keys are typed comes from the recipe's rules: Number keeps
  // its leading zeros as text, Warm_Water becomes an integer and K_ratio a real.
  const auto doc = ini(
      "[Recipe]\n"
      "Number=0042\nName=C 25/30\nWater1_Weight=150,5\nWater1_Bin=7\n"
      "K_ratio=0,45\nWarm_Water=1\nMixing_Duration=\n"
      "Aggregate3_Weight=800\nAggregate3_Name=Sand 0/4\nAggregate3_Unknown=x\nAggregate3_Delay=\n"
      "Aggregate10_Weight=1\nAggregate1_Weight=2\n"
      "Cement2_Weight=12,5\nCement2_Silo_Major=-3\n"
      "Aggregate100_Weight=9\nOwn_Key=own\nEmpty_Own=\n");
  // Material fields leave the top level and are gathered per prefix in prefix-list order, not file
  // or text order: Aggregate1, Aggregate3, Aggregate10, Cement2, Water1. Each material lists its
  // fields in file order, then _k_orig and _type. An unknown field like Unknown stays text, an
  // empty value is null, and a whole Weight still reads as a real (2.0). Aggregate100_Weight is no
  // material, so it stays a plain text key; materials comes last.
  EXPECT_EQ(
      json(recipe_from_ini(doc)),
      "{\"Number\": \"0042\", \"Name\": \"C 25/30\", \"K_ratio\": 0.45, \"Warm_Water\": 1, "
      "\"Mixing_Duration\": null, \"Aggregate100_Weight\": \"9\", \"Own_Key\": \"own\", "
      "\"Empty_Own\": null, "
      "\"materials\": ["
      "{\"Weight\": 2.0, \"_k_orig\": \"Aggregate1\", \"_type\": \"Aggregate\"}, "
      "{\"Weight\": 800.0, \"Name\": \"Sand 0/4\", \"Unknown\": \"x\", \"Delay\": null, "
      "\"_k_orig\": \"Aggregate3\", \"_type\": \"Aggregate\"}, "
      "{\"Weight\": 1.0, \"_k_orig\": \"Aggregate10\", \"_type\": \"Aggregate\"}, "
      "{\"Weight\": 12.5, \"Silo_Major\": -3, \"_k_orig\": \"Cement2\", \"_type\": \"Cement\"}, "
      "{\"Weight\": 150.5, \"Bin\": 7, \"_k_orig\": \"Water1\", \"_type\": \"Water\"}]}");
  // No material fields: an empty list; a recipe has no time stamp.
  EXPECT_EQ(json(recipe_from_ini(ini("[Recipe]\nName=x\nDate=13.05.2020\nTime=8:05\n"))),
            "{\"Name\": \"x\", \"Date\": \"13.05.2020\", \"Time\": \"8:05\", \"materials\": []}");
}

// An order and a batch evidence 2 gather no materials, so Cement1_Weight stays the text "3". Price
// is a real in an order but plain text in evidence 2. Both end with t from Date and Time: 8:05 on
// 13.05.2020 is 6:05 UTC in summer time, which is 1589349900.
TEST(BatchRead, KindsWithoutMaterialsKeepPrefixedKeysAsText) {
  const char* fields = "Price=12,5\nVolume=\nCement1_Weight=3\nDate=13.05.2020\nTime=8:05\n";
  EXPECT_EQ(
      json(order_from_ini(ini(std::string("[Order]\n") + fields))),
      "{\"Price\": 12.5, \"Volume\": null, \"Cement1_Weight\": \"3\", \"Date\": \"13.05.2020\", "
      "\"Time\": \"8:05\", \"t\": 1589349900.0}");
  EXPECT_EQ(
      json(batch_evidence2_from_ini(ini(std::string("[Batch_Evidence2]\nTotal=3\n") + fields))),
      "{\"Total\": 3, \"Price\": \"12,5\", \"Volume\": null, \"Cement1_Weight\": \"3\", "
      "\"Date\": \"13.05.2020\", \"Time\": \"8:05\", \"t\": 1589349900.0}");
}

// In a batch request alone, Water_Corection is read as Water_Correction, typed as a real and
// placed after the other plain keys, ahead of materials and t.
TEST(BatchRead, BatchRequestFixesTheMisspeltWaterCorrection) {
  EXPECT_EQ(json(batch_request_from_ini(ini(
                "[Batch_Request]\nWater_Corection=1,5\nVolume=2\nCement1_Weight=3\nTotal=4\n"))),
            "{\"Volume\": 2.0, \"Total\": 4, \"Water_Correction\": 1.5, "
            "\"materials\": [{\"Weight\": 3.0, \"_k_orig\": \"Cement1\", \"_type\": \"Cement\"}], "
            "\"t\": null}");
  // Both present: the misspelt key stays a plain text.
  EXPECT_EQ(
      json(batch_request_from_ini(
          ini("[Batch_Request]\nWater_Corection=1,5\nWater_Correction=2\n"))),
      "{\"Water_Corection\": \"1,5\", \"Water_Correction\": 2.0, \"materials\": [], \"t\": null}");
  // Batch evidence 1 knows no such fix.
  EXPECT_EQ(json(batch_evidence1_from_ini(ini("[Batch_Evidence1]\nWater_Corection=1,5\n"))),
            "{\"Water_Corection\": \"1,5\", \"materials\": [], \"t\": null}");
}

// t is appended at the end unless the section already has a key t, whose place it then takes. It
// needs both Date and Time, in either order, and is null when either is missing or empty.
TEST(BatchRead, TimeStampIsLastOrNoneAndOverwritesItsOwnKeyInPlace) {
  struct Case {
    const char* section;
    const char* json;
  };
  // 15.01.2021 18:30:15 is winter time, 17:30:15 UTC, giving 1610731815. 25.10.2020 2:30 falls in
  // the hour the autumn clock change repeats; 1603585800 is 0:30 UTC, so the earlier, summer-time
  // reading is taken.
  const Case cases[] = {
      {"Date=13.05.2020\nTime=8:05\n",
       "{\"Date\": \"13.05.2020\", \"Time\": \"8:05\", \"t\": 1589349900.0}"},
      {"Time=18:30:15\nDate=15.01.2021\n",
       "{\"Time\": \"18:30:15\", \"Date\": \"15.01.2021\", \"t\": 1610731815.0}"},
      {"Date=13.05.2020\n", "{\"Date\": \"13.05.2020\", \"t\": null}"},
      {"Time=8:05\n", "{\"Time\": \"8:05\", \"t\": null}"},
      {"Date=\nTime=8:05\n", "{\"Date\": null, \"Time\": \"8:05\", \"t\": null}"},
      {"t=old\nDate=25.10.2020\nTime=2:30\nUser=x\n",
       "{\"t\": 1603585800.0, \"Date\": \"25.10.2020\", \"Time\": \"2:30\", \"User\": \"x\"}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json(order_from_ini(ini(std::string("[Order]\n") + c.section))), c.json) << c.section;
}

// An integer field refuses both "1,0" and "1.0", and a real refuses digit-group separators and
// units. Each message names the file, the quoted section and the key.
TEST(BatchRead, BadValuesFailNamingFileSectionAndKey) {
  struct Case {
    const char* section;
    const char* key;
  };
  const Case cases[] = {
      {"[Recipe]\nCement2_Bin=1,0\n", "Cement2_Bin"},
      {"[Recipe]\nCement2_Bin=1.0\n", "Cement2_Bin"},
      {"[Recipe]\nWarm_Water=abc\n", "Warm_Water"},
      {"[Recipe]\nK_ratio=1,000.5\n", "K_ratio"},
      {"[Recipe]\nWater3_Weight=12 kg\n", "Water3_Weight"},
  };
  for (const Case& c : cases) {
    const std::string msg = error_of<OrvConversionError>([&] { recipe_from_ini(ini(c.section)); });
    EXPECT_TRUE(contains(msg, "batch.ini") && contains(msg, "'Recipe'") && contains(msg, c.key))
        << msg;
  }
  // An impossible date is refused, and the message quotes Date and Time joined as one text.
  const std::string msg = error_of<OrvConversionError>(
      [] { order_from_ini(ini("[Order]\nDate=31.02.2020\nTime=8:05\n")); });
  EXPECT_TRUE(contains(msg, "batch.ini") && contains(msg, "'Order'") &&
              contains(msg, "31.02.2020 8:05"))
      << msg;
  // A plain key equal to a prefix beside that material's fields cannot be told apart from them.
  for (const char* text :
       {"[Recipe]\nCement2=x\nCement2_Weight=1\n", "[Recipe]\nCement2_Weight=1\nCement2=x\n"})
    EXPECT_TRUE(contains(error_of<OrvValueError>([&] { recipe_from_ini(ini(text)); }), "'Cement2'"))
        << text;
  // Alone, a key equal to a prefix is an ordinary text field; only its mix with that material's
  // fields fails.
  EXPECT_EQ(json(recipe_from_ini(ini("[Recipe]\nCement2=x\n"))),
            "{\"Cement2\": \"x\", \"materials\": []}");
}

TEST(BatchRead, MissingSectionOrFileIsNoneAndOtherSectionsNamesWork) {
  TempTree tree;
  // A file lacking the section reads as none, like a file that does not exist. Reading the whole
  // of a missing file gives an empty record.
  EXPECT_EQ(json(recipe_from_ini(ini("[Order]\nName=x\n"))), "none");
  EXPECT_EQ(json(recipe_from_ini_f("missing.ini")), "none");
  EXPECT_EQ(json(read_complete_ini("missing.ini")), "{}");
  TempTree::write("b.ini", "[Order]\nUser=\xe8\n[Recipe2]\nName=x\n");  // "č" in Windows-1250
  EXPECT_EQ(json(order_from_ini_f("b.ini")), "{\"User\": \"\\u010d\", \"t\": null}");
  // The optional last argument reads a section of another name with the same kind's rules.
  EXPECT_EQ(json(recipe_from_ini_f("b.ini", "Recipe2")), "{\"Name\": \"x\", \"materials\": []}");
}

TEST(BatchRead, CompleteFileInKindOrder) {
  TempTree tree;
  TempTree::write(
      "all.ini", "[Recipe]\nName=r\n[Other]\nx=1\n[Order]\nNumber=7\nDate=13.05.2020\nTime=8:05\n");
  // Only the kind sections are kept, so [Other] is dropped, and Order comes before Recipe though
  // the file has them the other way round.
  EXPECT_EQ(json(read_complete_ini("all.ini")),
            "{\"Order\": {\"Number\": \"7\", \"Date\": \"13.05.2020\", \"Time\": \"8:05\", \"t\": "
            "1589349900.0}, "
            "\"Recipe\": {\"Name\": \"r\", \"materials\": []}}");
  TempTree::write("all.ini",
                  "[Batch_Evidence2]\nTotal=1\n[Batch_Evidence1]\nCement1_Weight=2\n[Batch_Request]"
                  "\nTotal=3\n");
  const Record all = read_complete_ini("all.ini");
  // A file written in reverse kind order still reads back as Batch_Request, Batch_Evidence1,
  // Batch_Evidence2.
  EXPECT_EQ(all.keys(),
            (std::vector<std::string>{"Batch_Request", "Batch_Evidence1", "Batch_Evidence2"}));
}

// ---- writing ------------------------------------------------------------------

// The record as it reads back after a write: `t` among the section's keys,
// `materials` gathered after them.
Record written_order(const Record& d) {
  Record out;
  for (const auto& [key, value] : d)
    if (key != "materials") out.set(key, value);
  // The gathered list goes to the end, because a write spreads its fields among the section keys
  // and a read collects them again after them.
  if (const Value* materials = d.find("materials")) out.set("materials", *materials);
  return out;
}

TEST(BatchWrite, ReadRecordWritesBackAsPrefixedFieldsWithItsTimeStamp) {
  TempTree tree;
  const std::string original =
      "[Batch_Request]\nDate=13.05.2020\nTime=8:05\nVolume=2,5\nWater1_Weight=150\nCement2_Weight="
      "12,5\n"
      "Cement2_Bin=3\nTotal=4\n";
  TempTree::write("req.ini", original);
  const std::optional<Record> d = batch_request_from_ini_f("req.ini");
  ASSERT_TRUE(d);
  batch_request_to_ini_f(*d, "req.ini");
  // Reals are written with a point and at least one decimal, so 2,5 becomes 2.5 and 150 becomes
  // 150.0. t is appended as a key of its own, the other keys keep their places, and the section
  // ends with a blank line.
  EXPECT_EQ(
      TempTree::read("req.ini"),
      test::native_lines(
          "[Batch_Request]\nDate=13.05.2020\nTime=8:05\nVolume=2.5\nWater1_Weight=150.0\nCement2_"
          "Weight=12.5\n"
          "Cement2_Bin=3\nTotal=4\nt=1589349900.0\n\n"));
  // Reading it again gives the same record, except that `t` is now a key of
  // the section and so comes before the gathered materials.
  EXPECT_EQ(json(batch_request_from_ini_f("req.ini")), json(written_order(*d)));
}

TEST(BatchWrite, EveryKindRoundTrips) {
  TempTree tree;
  const std::pair<const char*, const char*> documents[] = {
      {"Order", "Time=18:30:15\nNumber=12\nDate=15.01.2021\nPrice=99.5\nVolume=8.0\nCancel=\n"},
      {"Recipe",
       "Name=B\nWarm_Water=0\nAggregate0_Weight=1.5\nAggregate0_Long_Name=Kies\nWater99_Delay=2."
       "0\n"},
      {"Batch_Request", "Date=25.10.2020\nTime=2:30\nSequence=-1\nAdmixture4_Density=1.25\n"},
      {"Batch_Evidence1",
       "Date=29.03.2020\nTime=2:30\nProductionMode=auto\nCement0_Humidity=0.0\n"},
      {"Batch_Evidence2", "Date=01.01.2000\nTime=0:00\nWater_AdditionalKg=-1e-05\nTotal=2\n"},
  };
  // Each document is matched to its kind's table entry by section name. The documents cover
  // points, a negative integer, an exponent real, midnight, and times in the hours the spring
  // change skips (29.03.2020) and the autumn change repeats (25.10.2020).
  for (const BatchDocumentKind& kind : batch_document_kinds()) {
    for (const auto& [section, text] : documents) {
      if (kind.section != section) continue;
      TempTree::write("doc.ini", std::string("[") + section + "]\n" + text);
      const std::optional<Record> first = kind.from_ini(OrvConfigParser("doc.ini"), kind.section);
      ASSERT_TRUE(first) << section;
      // The file is removed before the write, so the second read sees only what to_ini_f wrote and
      // no keys kept from the first document.
      std::filesystem::remove("doc.ini");
      kind.to_ini_f(*first, "doc.ini", kind.section);
      EXPECT_EQ(json(kind.from_ini(OrvConfigParser("doc.ini"), kind.section)),
                json(written_order(*first)))
          << section;
    }
  }
}

TEST(BatchWrite, SectionKeepsKeysTheRecordLacksAndOtherSectionsStay) {
  TempTree tree;
  TempTree::write(
      "r.ini",
      "[Order]\nNumber=1\n\n[Recipe]\nName=old\nAggregate1_Weight=1\nAggregate2_Weight=2\n"
      "Cement1_Weight=3\n\n[Zeta]\nz=\xe8\n");
  Record material;
  material.set("Weight", Value(5.0));
  material.set("_k_orig", Value("Aggregate2"));
  material.set("_type", Value("Aggregate"));
  Record recipe;
  recipe.set("Name", Value("new"));
  recipe.set("materials", Value(List{Value(material)}));
  // Writing into an existing section replaces, in place, only the keys the record holds. Name and
  // Aggregate2_Weight change, while Aggregate1_Weight and Cement1_Weight stay. The other sections,
  // including the Windows-1250 byte in [Zeta], come out unchanged.
  recipe_to_ini_f(recipe, "r.ini");
  EXPECT_EQ(
      TempTree::read("r.ini"),
      test::native_lines(
          "[Order]\nNumber=1\n\n[Recipe]\nName=new\nAggregate1_Weight=1\nAggregate2_Weight=5.0\n"
          "Cement1_Weight=3\n\n[Zeta]\nz=\xe8\n\n"));
  // A missing section is added after the others; a missing file is created.
  order_to_ini_f(recipe, "r.ini", "Order2");
  // The order writer accepts any record, here the recipe, and appends Order2 as a new last
  // section.
  EXPECT_TRUE(TempTree::read("r.ini").ends_with(
      test::native_lines("[Zeta]\nz=\xe8\n\n[Order2]\nName=new\nAggregate2_Weight=5.0\n\n")));
  recipe_to_ini_f(recipe, "new.ini");
  EXPECT_EQ(TempTree::read("new.ini"),
            test::native_lines("[Recipe]\nName=new\nAggregate2_Weight=5.0\n\n"));
}

TEST(BatchWrite, ValueTextsAndTheTwoFamiliesSideBySide) {
  Record material;
  material.set("Weight", Value(12.5));
  material.set("Ok", Value(true));
  material.set("_type", Value("Cement"));
  material.set("_k_orig", Value("Cement2"));
  Record d;
  d.set("Flag", Value(true));
  d.set("Off", Value(false));
  d.set("None", Value());
  d.set("Int", Value(-7));
  d.set("Real", Value(2.0));
  d.set("Small", Value(1e-05));
  d.set("Text", Value("Ořech"));
  d.set("_private", Value("p"));
  d.set("materials", Value(List{Value(material)}));

  OrvConfigParser comm_doc;
  // comm writes booleans as True and False and keeps keys that start with an underscore. utils
  // writes 1 and 0 and drops them. Both write a null as an empty value and flatten each material
  // under its _k_orig prefix, leaving out _k_orig and _type.
  comm::generic_to_ini(d, comm_doc, "S");
  EXPECT_EQ(
      comm_doc.to_text(),
      "[S]\nFlag=True\nOff=False\nNone=\nInt=-7\nReal=2.0\nSmall=1e-05\nText=Ořech\n_private=p\n"
      "Cement2_Weight=12.5\nCement2_Ok=True\n\n");

  OrvConfigParser utils_doc;
  utils::nested_dict_to_ini(d, utils_doc, "S");
  EXPECT_EQ(utils_doc.to_text(),
            "[S]\nFlag=1\nOff=0\nNone=\nInt=-7\nReal=2.0\nSmall=1e-05\nText=Ořech\n"
            "Cement2_Weight=12.5\nCement2_Ok=1\n\n");

  // One flat record, with and without a prefix; utils adds the section, comm requires it.
  OrvConfigParser flat;
  // With a prefix argument, utils prefixes every key; without one it writes bare keys. It adds the
  // section when missing, so two calls into one section give both sets one after the other.
  utils::dict_to_ini(material, flat, "M", "Cement2");
  utils::dict_to_ini(material, flat, "M");
  EXPECT_EQ(flat.to_text(), "[M]\nCement2_Weight=12.5\nCement2_Ok=1\nWeight=12.5\nOk=1\n\n");
  OrvConfigParser one;
  EXPECT_THROW(comm::dict_to_ini(material, one, "M"), OrvNoSectionError);
  one.add_section("M");
  // comm::dict_to_ini takes the prefix from the record's own _k_orig.
  comm::dict_to_ini(material, one, "M");
  EXPECT_EQ(one.to_text(), "[M]\nCement2_Weight=12.5\nCement2_Ok=True\n\n");
  // A record of its own without its prefix: the message names no list.
  Record bare = material;
  bare.erase("_k_orig");
  EXPECT_EQ(error_of<OrvKeyError>([&] { comm::dict_to_ini(bare, one, "M"); }),
            "a material record has no '_k_orig'");
}

// Each failing write is checked three ways: the error names the key, list or file at fault; the
// file keeps its old bytes; and the directory still holds only r.ini.
TEST(BatchWrite, FailuresLeaveTheDocumentAndTheFileAsTheyWere) {
  TempTree tree;
  const std::string old = "[Recipe]\nName=old\nAggregate1_Weight=1\n\n[Other]\nk=v\n\n";
  Record no_prefix;
  no_prefix.set("Weight", Value(1.0));
  Record with_prefix = no_prefix;
  with_prefix.set("_k_orig", Value("Cement1"));

  auto record = [](std::initializer_list<std::pair<const char*, Value>> items) {
    Record r;
    for (const auto& [k, v] : items) r.set(k, v);
    return r;
  };
  struct Case {
    const char* what;
    Record d;
    const char* fragment;
  };
  // A key holding = would read back as a different key and value. A line break shows escaped in
  // the message. The two Windows-1250 cases fail when the file is encoded, so their messages name
  // r.ini.
  const Case cases[] = {
      {"material without _k_orig",
       record({{"Name", Value("new")}, {"materials", Value(List{Value(no_prefix)})}}), "_k_orig"},
      {"list of non-records",
       record({{"Name", Value("new")}, {"materials", Value(List{Value(1)})}}), "materials"},
      {"nested record", record({{"Name", Value("new")}, {"Sub", Value(Record())}}), "'Sub'"},
      {"key that reads back as another", record({{"Name", Value("new")}, {"a=b", Value(1)}}),
       "a=b"},
      {"key with a line break", record({{"Na\nme", Value("new")}}), "Na\\nme"},
      {"text outside Windows-1250", record({{"Name", Value("snowman \u2603")}}), "r.ini"},
      {"material text outside Windows-1250",
       record({{"materials", Value(List{Value(record(
                                 {{"Name", Value("\u2603")}, {"_k_orig", Value("Water1")}}))})}}),
       "r.ini"},
  };
  for (const Case& c : cases) {
    TempTree::write("r.ini", old);
    try {
      recipe_to_ini_f(c.d, "r.ini");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const OrvError& e) {
      EXPECT_TRUE(contains(e.what(), c.fragment)) << c.what << ": " << e.what();
    }
    EXPECT_EQ(TempTree::read("r.ini"), old) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1)
        << c.what << ": a stray file";

    // The same record into a parsed document leaves the document as it was.
    OrvConfigParser doc = OrvConfigParser::from_text(old);
    // The encoding cases are checked only through the file, where their error arises.
    if (!contains(c.what, "Windows-1250")) {
      EXPECT_THROW(recipe_to_ini(c.d, doc), OrvError) << c.what;
      EXPECT_EQ(doc.to_text(), old) << c.what;
    }
  }
  // An existing file that the dialect cannot read is not replaced.
  const std::string broken = "Name=no section\n[Recipe]\n";
  // A key before any section makes the existing file unreadable, and the write fails with
  // OrvIniError instead of overwriting it.
  TempTree::write("r.ini", broken);
  EXPECT_THROW(recipe_to_ini_f(record({{"Name", Value("new")}}), "r.ini"), OrvIniError);
  EXPECT_EQ(TempTree::read("r.ini"), broken);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Generated documents: material fields of random materials in random order,
// values of every type, read against a plain model of the rules and written
// back. Seeded, so a failure repeats.
TEST(BatchGenerated, RecipesAndBatchRequestsReadAsTheRulesSayAndRoundTrip) {
  TempTree tree;
  // The fixed seed gives the same 300 documents on every run.
  std::mt19937 rng(20261216);
  // pick(n) gives 0 to n−1, taken from the generator by remainder.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* classes[] = {"Aggregate", "Addition", "Admixture", "Cement", "Water"};
  const char* mat_fields[] = {"Weight", "Delay", "Bin", "Silo_Minor", "Humidity", "Note"};
  for (int round = 0; round < 300; ++round) {
    // Odd rounds build batch requests and even rounds recipes, each using its kind's top-level and
    // material rules.
    const bool request = round % 2 == 1;
    const Prototype& top = request ? batch_request_prototype : recipe_prototype;
    const Prototype& mat = request ? batch_request_prototype_mat : recipe_prototype_mat;
    // A value text of the key's type, with its expected value.
    const auto value_for = [&](const Prototype& table,
                               const std::string& key) -> std::pair<std::string, Value> {
      // One value in eight is empty, which reads as null whatever the field's type.
      if (pick(8) == 0) return {"", Value()};
      const auto it = table.find(key);
      // A key the rules do not list is expected as text.
      const FieldType type = it == table.end() ? FieldType::Text : it->second;
      const int n = pick(2000) - 1000;
      if (type == FieldType::Integer) return {std::to_string(n), Value(n)};
      if (type == FieldType::Real) {
        const bool comma = pick(2) == 0;
        // The fraction takes n's sign: n = −7 gives the text "-7,25" or "-7.25" and the value
        // −7.25, and n = 0 gives 0.25.
        return {std::to_string(n) + (comma ? "," : ".") + "25", Value(n + (n < 0 ? -0.25 : 0.25))};
      }
      // The leading t keeps the text from ever reading as a number.
      const std::string text = "t" + std::to_string(n);
      return {text, Value(text)};
    };
    std::string section = request ? "[Batch_Request]\n" : "[Recipe]\n";
    Record expected_top;
    std::map<int, Record> expected_materials;  // by place in the prefix list
    // Between 1 and 25 keys are drawn; repeats are skipped, so a section may hold fewer.
    const int keys = 1 + pick(25);
    std::set<std::string> used;
    for (int k = 0; k < keys; ++k) {
      std::string key;
      std::string prefix;
      // About one key in three is a plain top-level name. The rest are a field of a random
      // material numbered 0 to 99, so the prefix is always in the list.
      if (pick(3) == 0) {
        const char* names[] = {"Name",    "Volume", "Total",      "K_ratio",
                               "Comment", "Own",    "Warm_Water", "Sequence"};
        key = names[pick(8)];
      } else {
        const int c = pick(5), number = pick(100);
        prefix = std::string(classes[c]) + std::to_string(number);
        key = prefix + "_" + mat_fields[pick(6)];
      }
      // A repeated key is skipped, since a section holds each key once.
      if (!used.insert(key).second) continue;
      if (prefix.empty()) {
        auto [text, value] = value_for(top, key);
        section += key + "=" + text + "\n";
        expected_top.set(key, value);
      } else {
        // The field is what follows the prefix and its underscore, and it is typed by the material
        // rules.
        const std::string field = key.substr(prefix.size() + 1);
        auto [text, value] = value_for(mat, field);
        section += key + "=" + text + "\n";
        const auto& prefixes = generate_material_prefixes();
        const int place = static_cast<int>(std::find(prefixes.begin(), prefixes.end(), prefix) -
                                           prefixes.begin());
        // Keyed by place, the map iterates materials in prefix-list order, as the reader gathers
        // them.
        Record& m = expected_materials[place];
        m.set(field, value);
      }
    }
    List materials;
    // _k_orig and _type are set after the fields, matching the order the reader gives them.
    for (auto& [place, m] : expected_materials) {
      const std::string& prefix = generate_material_prefixes()[static_cast<std::size_t>(place)];
      m.set("_k_orig", Value(prefix));
      m.set("_type", Value(generate_material_prefixes_with_types().at(prefix)));
      materials.push_back(Value(m));
    }
    expected_top.set("materials", Value(materials));
    // Only a batch request has t, null here because no Date or Time is ever generated.
    if (request) expected_top.set("t", Value());

    TempTree::write("gen.ini", section);
    const std::optional<Record> got =
        request ? batch_request_from_ini_f("gen.ini") : recipe_from_ini_f("gen.ini");
    ASSERT_TRUE(got);
    ASSERT_EQ(json(got), json(expected_top)) << section;

    // Removing the file makes the write start from an empty document.
    std::filesystem::remove("gen.ini");
    if (request)
      batch_request_to_ini_f(*got, "gen.ini");
    else
      recipe_to_ini_f(*got, "gen.ini");
    const std::optional<Record> again =
        request ? batch_request_from_ini_f("gen.ini") : recipe_from_ini_f("gen.ini");
    // The rewritten file must read back as the same record, with materials moved last as
    // written_order does.
    ASSERT_EQ(json(again), json(written_order(*got))) << TempTree::read("gen.ini");
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The demo installation's exchange file: what a user tries first.
TEST(BatchDemo, DemoExchangeFileReads) {
  const Record all = read_complete_ini(std::filesystem::path(ORV_DEMO_DIR) / "comm" / "batch.ini");
  // The demo file gives exactly an order, a recipe and a batch request, in that order.
  ASSERT_EQ(all.keys(), (std::vector<std::string>{"Order", "Recipe", "Batch_Request"}));
  // The user name is stored in the code page and reads back decoded.
  EXPECT_EQ(all.at("Order").get("User"), Value("dispe\u010der"));
  EXPECT_EQ(all.at("Order").get("t"), Value(1797403500.0));  // 16.12.2026 7:45 CET
  // The recipe's material fields gather into six materials.
  EXPECT_EQ(all.at("Recipe").get("materials").as_list().size(), 6u);
  EXPECT_EQ(all.at("Batch_Request").get("Water_Correction"), Value(-1.5));
}

}  // namespace
}  // namespace orv
