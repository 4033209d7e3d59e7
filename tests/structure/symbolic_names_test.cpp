// Where the viewer's symbolic names come from, and the analog value aliases.
#include "orvlib/structure/symbolic_names.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_tree.hpp"

namespace orv {
namespace {

using test::TempTree;
using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs pairs(const OrderedMap<std::string>& m) { return {m.begin(), m.end()}; }

// One record with a digital output and an analog input, so both a plain name and an AI_VAL alias
// show up.
const char* const kStructure =
    "{\n"
    "  Mixer1: {\n    _name: Mixer1\n    _type: Mixer\n    sig_start: IORSH_DO_001\n"
    "    sig_consistency: IORSH_AI_07\n  }\n"
    "}\n";

TEST(SymbolicNames, StructureHjsonWinsOverBaseIni) {
  TempTree tree;
  TempTree::write("../set/structure.hjson", kStructure);
  TempTree::write("../set/base.ini", "this is not an INI file");  // must not be read
  std::ostringstream notes;
  const auto names = make_symbolic_names(notes);
  // The analog input gains an IORSH_AI_VAL_07 alias after the structure's own names. The
  // unreadable base.ini raising no error shows it was never opened, and no note is printed.
  EXPECT_EQ(pairs(names), (Pairs{{"IORSH_DO_001", "Mixer1.sig_start"},
                                 {"IORSH_AI_07", "Mixer1.sig_consistency"},
                                 {"IORSH_AI_VAL_07", "Mixer1.sig_consistency"}}));
  EXPECT_EQ(notes.str(), "");
}

TEST(SymbolicNames, BaseIniFromItsLocations) {
  TempTree tree;
  // Without structure.hjson the lookup falls back to base.ini, here found under ../set/base. The
  // alias IORSH_AI_VAL_07 takes the plain name Consistency, not Consistency_val.
  TempTree::write("../set/base/base.ini",
                  "[AnalogInput_Signals]\nConsistency=7\n[BinaryInput_Signals]\nI_PC=12\n");
  std::ostringstream notes;
  const auto names = make_symbolic_names(notes);
  // Both twins of the analog input stand side by side.
  EXPECT_EQ(pairs(names), (Pairs{{"IORSH_DI_012", "I_PC"},
                                 {"IORSH_AI_07_VAL", "Consistency_val"},
                                 {"IORSH_AI_07", "Consistency"},
                                 {"IORSH_AI_VAL_07", "Consistency"}}));
  EXPECT_EQ(notes.str(), "");
}

TEST(SymbolicNames, NothingFoundPrintsTheNoteOnce) {
  TempTree tree;
  std::ostringstream notes;
  EXPECT_TRUE(make_symbolic_names(notes).empty());
  // With neither file found, the result is empty and exactly one note line is written.
  EXPECT_EQ(notes.str(), "base.ini not found in common paths, skipping it\n");
}

TEST(SymbolicNames, BrokenFileIsAnError) {
  TempTree tree;
  TempTree::write("../set/structure.hjson", "{ a: [1, 2 }");
  std::ostringstream notes;
  // Malformed Hjson fails with OrvError, and a well-formed top-level array fails as a type error
  // because its top level is not a record.
  EXPECT_THROW(make_symbolic_names(notes), OrvError);
  TempTree::write("../set/structure.hjson", "[1, 2]");
  EXPECT_THROW(make_symbolic_names(notes), OrvTypeError);
}

TEST(SymbolicNames, AnalogValueAliases) {
  OrderedMap<std::string> names{{"IORSH_AI_07", "Probe"},    {"IORSH_AI_VAL_07", "old"},
                                {"IORSH_AI_08", ""},         {"IORSH_AI_VAL_08", "kept"},
                                {"IORSH_AI_100", "Too far"}, {"IORSH_AI_00", "Zero"},
                                {"IORSH_AI_99", "Last"}};
  // Each two-digit IORSH_AI_NN with a non-empty name sets IORSH_AI_VAL_NN to that name. An
  // existing alias is overwritten where it stands (07), an empty name leaves one alone (08), and
  // three digits (100) get none. New aliases are appended in source order, 00 then 99.
  add_analog_value_aliases(names);
  EXPECT_EQ(pairs(names), (Pairs{{"IORSH_AI_07", "Probe"},
                                 {"IORSH_AI_VAL_07", "Probe"},
                                 {"IORSH_AI_08", ""},
                                 {"IORSH_AI_VAL_08", "kept"},
                                 {"IORSH_AI_100", "Too far"},
                                 {"IORSH_AI_00", "Zero"},
                                 {"IORSH_AI_99", "Last"},
                                 {"IORSH_AI_VAL_00", "Zero"},
                                 {"IORSH_AI_VAL_99", "Last"}}));
}

}  // namespace
}  // namespace orv
