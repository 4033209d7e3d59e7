/*
 * Checks the fixed lists of places where data files are looked for: the exact entries and their
 * order, that every entry is relative ("../") or under "/orvsys/", without backslashes or
 * duplicates, and that each relative entry has an "/orvsys/" twin. The lists are then searched in
 * a TempTree with try_file, try_dir and try_file_glob. In these searches the earliest existing
 * entry in list order wins, and the kind of entry (file or folder) decides which function finds
 * it.
 */
#include "orvlib/constants/locations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/utils/files.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// The lists are compile-time data.
static_assert(BASE_INI_LOCATIONS.size() == 4);
// These checks compile only if the lists can be read at compile time.
static_assert(BASE_INI_LOCATIONS[0] == "../set/base.ini");
static_assert(SIGNALS_DAT_LOCATIONS.size() == 15);

// One list under test. name feeds SCOPED_TRACE, list is a view of the library's array without a
// copy, and expected is the literal table it must equal.
struct NamedList {
  const char* name;
  std::span<const std::string_view> list;
  std::vector<std::string_view> expected;
};

std::vector<NamedList> all_lists() {
  return {
      {"BASE_INI_LOCATIONS",
       BASE_INI_LOCATIONS,
       {"../set/base.ini", "../set/base/base.ini", "/orvsys/set/base.ini",
        "/orvsys/set/base/base.ini"}},
      {"PARAMETERS_INI_LOCATIONS",
       PARAMETERS_INI_LOCATIONS,
       {"../set/parameters.ini", "../set/parameters/parameters.ini", "/orvsys/set/parameters.ini",
        "/orvsys/set/parameters/parameters.ini"}},
      {"SETTINGS_INI_LOCATIONS",
       SETTINGS_INI_LOCATIONS,
       {"../set/settings.ini", "../set/settings/settings.ini", "/orvsys/set/settings.ini",
        "/orvsys/set/settings/settings.ini"}},
      {"PLACEMENT_INI_LOCATIONS",
       PLACEMENT_INI_LOCATIONS,
       {"../comm/placemnt.ini", "../comm/placemnt/placemnt.ini", "../comm/cs/placemnt/placemnt.ini",
        "../comm/sk/placemnt/placemnt.ini", "../comm/en/placemnt/placemnt.ini",
        "/orvsys/comm/placemnt.ini", "/orvsys/comm/placemnt/placemnt.ini",
        "/orvsys/comm/cs/placemnt/placemnt.ini", "/orvsys/comm/sk/placemnt/placemnt.ini",
        "/orvsys/comm/en/placemnt/placemnt.ini"}},
      {"MATERIAL_INI_LOCATIONS",
       MATERIAL_INI_LOCATIONS,
       {"../comm/material.ini", "../comm/material/material.ini", "../comm/cs/material/material.ini",
        "../comm/sk/material/material.ini", "../comm/en/material/material.ini",
        "/orvsys/comm/material.ini", "/orvsys/comm/material/material.ini",
        "/orvsys/comm/cs/material/material.ini", "/orvsys/comm/sk/material/material.ini",
        "/orvsys/comm/en/material/material.ini"}},
      {"SIGNALS_DAT_LOCATIONS",
       SIGNALS_DAT_LOCATIONS,
       {"../signalsrecorder/signals*.dat", "../signalsrecorder/signals*.jsons",
        "../signalsrecorder/signals*.jsons.xz", "../signalsrecorder/signals*.msgpack",
        "../signalsrecorder/signals*.msgpack.xz", "/orvsys/signalsrecorder/signals*.dat",
        "/orvsys/signalsrecorder/signals*.jsons", "/orvsys/signalsrecorder/signals*.jsons.xz",
        "/orvsys/signalsrecorder/signals*.msgpack", "/orvsys/signalsrecorder/signals*.msgpack.xz",
        "/orvsys/history/signals/signals*.dat", "/orvsys/history/signals/signals*.jsons",
        "/orvsys/history/signals/signals*.jsons.xz", "/orvsys/history/signals/signals*.msgpack",
        "/orvsys/history/signals/signals*.msgpack.xz"}},
      {"PARAM_CAPTIONS_LOCATIONS",
       PARAM_CAPTIONS_LOCATIONS,
       {"../lingual/data/param.ini", "../lingual/data/cs/param.cs",
        "/orvsys/lingual/data/cs/param.cs", "../lingual/data/sk/param.sk",
        "/orvsys/lingual/data/sk/param.sk"}},
      {"CTR_MAN_LOCATIONS",
       CTR_MAN_LOCATIONS,
       {"../comm/ctr_man", "../comm/cs/ctr_man", "../comm/sk/ctr_man", "/orvsys/comm/ctr_man",
        "/orvsys/comm/cs/ctr_man", "/orvsys/comm/sk/ctr_man"}},
      {"DIS_MAN_LOCATIONS",
       DIS_MAN_LOCATIONS,
       {"../comm/dis_man", "../comm/cs/dis_man", "../comm/sk/dis_man", "/orvsys/comm/dis_man",
        "/orvsys/comm/cs/dis_man", "/orvsys/comm/sk/dis_man"}},
      {"MAN_CTR_LOCATIONS",
       MAN_CTR_LOCATIONS,
       {"../comm/man_ctr", "../comm/cs/man_ctr", "../comm/sk/man_ctr", "/orvsys/comm/man_ctr",
        "/orvsys/comm/cs/man_ctr", "/orvsys/comm/sk/man_ctr"}},
      {"MAN_DIS_LOCATIONS",
       MAN_DIS_LOCATIONS,
       {"../comm/man_dis", "../comm/cs/man_dis", "../comm/sk/man_dis", "/orvsys/comm/man_dis",
        "/orvsys/comm/cs/man_dis", "/orvsys/comm/sk/man_dis"}},
      {"STRUCTURE_HJSON_LOCATIONS",
       STRUCTURE_HJSON_LOCATIONS,
       {"../set/structure.hjson", "/orvsys/set/structure.hjson"}},
  };
}

// Only a "../" prefix counts, so every other entry is held to the "/orvsys/" form in the next
// test.
bool is_relative(std::string_view e) { return e.starts_with("../"); }

TEST(Locations, ExactEntriesInOrder) {
  for (const NamedList& l : all_lists()) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(std::vector<std::string_view>(l.list.begin(), l.list.end()), l.expected);
  }
}

// The twin of "../x" is "/orvsys/x", made by dropping the three characters "../". For example,
// "../set/base.ini" needs "/orvsys/set/base.ini". The "../lingual/data/param.ini" entry is exempt
// because its list has no "/orvsys/" twin for it.
TEST(Locations, RelativeOrUnderTheRootWithACounterpart) {
  for (const NamedList& l : all_lists()) {
    SCOPED_TRACE(l.name);
    std::set<std::string_view> seen;
    for (std::string_view e : l.list) {
      EXPECT_TRUE(is_relative(e) || e.starts_with("/orvsys/")) << e;
      EXPECT_EQ(e.find('\\'), std::string_view::npos) << e;
      EXPECT_TRUE(seen.insert(e).second) << "duplicate " << e;
    }
    for (std::string_view e : l.list) {
      if (!is_relative(e) || e == "../lingual/data/param.ini") continue;
      const std::string absolute = "/orvsys/" + std::string(e.substr(3));
      EXPECT_TRUE(seen.count(absolute)) << "no counterpart of " << e;
    }
  }
}

// is_partitioned holds only if no relative entry follows an absolute one. PARAM_CAPTIONS_LOCATIONS
// is recognised by the address of its data and skipped, since it alternates relative and absolute
// per language.
TEST(Locations, RelativeEntriesComeFirst) {
  for (const NamedList& l : all_lists()) {
    if (l.list.data() == PARAM_CAPTIONS_LOCATIONS.data()) continue;  // pairs by language
    SCOPED_TRACE(l.name);
    EXPECT_TRUE(std::is_partitioned(l.list.begin(), l.list.end(), is_relative));
  }
}

// ---- the lists in a search -------------------------------------------------

class LocationSearch : public ::testing::Test {
 protected:
  // The lists' absolute entries point into /orvsys, so files there would be found and change the
  // results.
  void SetUp() override {
    if (fs::exists("/orvsys")) GTEST_SKIP() << "an installation under /orvsys would interfere";
  }
  TempTree tree;
};

// Nothing exists at first, so the result is nullopt. With only the second entry present, that
// entry is found. Once the first entry exists, it is returned instead.
TEST_F(LocationSearch, BaseIniRelativeEntriesInOrder) {
  EXPECT_EQ(try_file(BASE_INI_LOCATIONS), std::nullopt);
  TempTree::write("../set/base/base.ini");
  EXPECT_EQ(try_file(BASE_INI_LOCATIONS), "../set/base/base.ini");
  TempTree::write("../set/base.ini");
  EXPECT_EQ(try_file(BASE_INI_LOCATIONS), "../set/base.ini");
}

// try_file passes over a folder of the matching name, while try_dir returns it.
TEST_F(LocationSearch, DirectoryNamedBaseIni) {
  fs::create_directories("../set/base.ini");
  EXPECT_EQ(try_file(BASE_INI_LOCATIONS), std::nullopt);
  EXPECT_EQ(try_dir(BASE_INI_LOCATIONS), "../set/base.ini");
}

// Entries without an extension are found as files or as folders. try_file on DIS_MAN_LOCATIONS
// gives nullopt because only a folder exists there.
TEST_F(LocationSearch, ExchangeEntriesWithoutExtension) {
  TempTree::write("../comm/sk/ctr_man");
  fs::create_directories("../comm/cs/dis_man");
  EXPECT_EQ(try_file(CTR_MAN_LOCATIONS), "../comm/sk/ctr_man");
  EXPECT_EQ(try_dir(DIS_MAN_LOCATIONS), "../comm/cs/dis_man");
  EXPECT_EQ(try_file(DIS_MAN_LOCATIONS), std::nullopt);
}

// Both patterns match a file, but the result holds only the .dat match, the pattern that comes
// first in the list.
TEST_F(LocationSearch, SignalFilesDatHidesJsons) {
  TempTree::write("../signalsrecorder/signals1.jsons");
  TempTree::write("../signalsrecorder/signals1.dat");
  EXPECT_EQ(try_file_glob(SIGNALS_DAT_LOCATIONS),
            (std::vector<std::string>{"../signalsrecorder/signals1.dat"}));
}

// "*" may match nothing, as in "signals.jsons", but the pattern must cover the whole name. So
// "signals*.jsons" does not match "signals1.jsons.xz", which is left to its own .xz pattern. With
// no match at all, the result is nullopt, not an empty vector.
TEST_F(LocationSearch, SignalFilesPatternsMatchWholeNames) {
  TempTree::write("../signalsrecorder/signals.jsons");
  TempTree::write("../signalsrecorder/signals1.jsons.xz");
  EXPECT_EQ(try_file_glob(SIGNALS_DAT_LOCATIONS),
            (std::vector<std::string>{"../signalsrecorder/signals.jsons"}));
  fs::remove("../signalsrecorder/signals.jsons");
  EXPECT_EQ(try_file_glob(SIGNALS_DAT_LOCATIONS),
            (std::vector<std::string>{"../signalsrecorder/signals1.jsons.xz"}));
  fs::remove("../signalsrecorder/signals1.jsons.xz");
  EXPECT_EQ(try_file_glob(SIGNALS_DAT_LOCATIONS), std::nullopt);
}

TEST_F(LocationSearch, StructureHjson) {
  TempTree::write("../set/structure.hjson");
  EXPECT_EQ(try_file(STRUCTURE_HJSON_LOCATIONS), "../set/structure.hjson");
}

}  // namespace
}  // namespace orv
