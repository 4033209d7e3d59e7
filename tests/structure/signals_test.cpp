// Register names from base.ini, calibration from settings.ini, and the places
// a structure description names a register variable.
#include "orvlib/structure/signals.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvlib/utils/signals.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

// Writes the given text to a temporary INI file whose name carries this object's address, so files
// of objects alive at the same time differ, and deletes the file on destruction.
class IniFile {
 public:
  explicit IniFile(const std::string& text) {
    path_ = fs::temp_directory_path() /
            ("orv_signals_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".ini");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~IniFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;
// Copies the map in its own iteration order, so the EXPECT_EQ checks below test order as well as
// content.
Pairs pairs(const OrderedMap<std::string>& m) { return {m.begin(), m.end()}; }

TEST(BuildSignalMaps, KindsOrderTwinsAndNoChannel) {
  // Sections are listed out of the order the result takes. Names set to 255 or lowercase x are
  // left out, the spaces round " 105 " are dropped, and a negative channel loses its sign:
  // Moisture=-7 becomes IORSH_AI_07.
  const IniFile base(
      "[AnalogOutput_Signals]\nValve=3\n"
      "[AnalogInput_Signals]\nConsistency=5\nMoisture=-7\nBig= 105 \n"
      "[BinaryOutput_Signals]\nO_Mxr1on=1000\nO_None=255\nO_X=x\n"
      "[BinaryInput_Signals]\nI_PC=12\n");
  const SignalMaps maps = build_signal_maps(base.path());
  // Entries come grouped as digital inputs, digital outputs, analog inputs, analog outputs.
  // Digital channels pad to three digits and analog ones to two, while wider numbers stay whole
  // (1000, 105). Each analog input puts a "_val" twin ahead of itself, so Consistency=5 gives
  // IORSH_AI_05_VAL then IORSH_AI_05.
  EXPECT_EQ(pairs(maps.base_to_ior), (Pairs{{"I_PC", "IORSH_DI_012"},
                                            {"O_Mxr1on", "IORSH_DO_1000"},
                                            {"Consistency_val", "IORSH_AI_05_VAL"},
                                            {"Consistency", "IORSH_AI_05"},
                                            {"Moisture_val", "IORSH_AI_07_VAL"},
                                            {"Moisture", "IORSH_AI_07"},
                                            {"Big_val", "IORSH_AI_105_VAL"},
                                            {"Big", "IORSH_AI_105"},
                                            {"Valve", "IORSH_AO_03"}}));
  EXPECT_EQ(pairs(maps.ior_to_base), (Pairs{{"IORSH_DI_012", "I_PC"},
                                            {"IORSH_DO_1000", "O_Mxr1on"},
                                            {"IORSH_AI_05_VAL", "Consistency_val"},
                                            {"IORSH_AI_05", "Consistency"},
                                            {"IORSH_AI_07_VAL", "Moisture_val"},
                                            {"IORSH_AI_07", "Moisture"},
                                            {"IORSH_AI_105_VAL", "Big_val"},
                                            {"IORSH_AI_105", "Big"},
                                            {"IORSH_AO_03", "Valve"}}));
}

TEST(BuildSignalMaps, SameChannelTwiceKeepsFirstPlaceLaterName) {
  const IniFile base("[BinaryInput_Signals]\nA=5\nB=1\nC=-5\n");
  const SignalMaps maps = build_signal_maps(base.path());
  // A=5 and C=-5 share channel 5. The reverse map keeps the slot A made first but holds the later
  // name C, while the forward map still has all three names.
  EXPECT_EQ(pairs(maps.ior_to_base), (Pairs{{"IORSH_DI_005", "C"}, {"IORSH_DI_001", "B"}}));
  EXPECT_EQ(maps.base_to_ior.size(), 3u);
}

// Unlike the single-signal getters, an empty value and uppercase X throw here, even after a good
// entry. A missing file gives empty maps rather than an error.
TEST(BuildSignalMaps, FailuresAndMissingFile) {
  // The most negative integer has no magnitude to stand for.
  for (const char* bad : {"X", "", "1.5", "five", "-9223372036854775808"}) {
    const IniFile base(std::string("[BinaryInput_Signals]\nOK=1\nI_Bad=") + bad + "\n");
    EXPECT_THROW(build_signal_maps(base.path()), OrvConversionError) << bad;
  }
  const SignalMaps none = build_signal_maps("no/such/base.ini");
  EXPECT_TRUE(none.base_to_ior.empty());
  EXPECT_TRUE(none.ior_to_base.empty());
}

TEST(SingleSignals, FormatsKeepSign) {
  const auto base = OrvConfigParser::from_text(
      "[S]\nd=17\nneg=-5\nai=7\nnegai=-7\nempty=\nnone=255\nx=x\nX=X\nbig=1000\n");
  EXPECT_EQ(get_di_sig(base, "S", "d"), "IORSH_DI_017");
  EXPECT_EQ(get_do_sig(base, "S", "d"), "IORSH_DO_017");
  EXPECT_EQ(get_ai_sig(base, "S", "ai"), "IORSH_AI_07");
  // The width counts the minus sign, as with zero-padded printf: -5 at width 3 gives -05, and -7
  // at width 2 gives -7.
  EXPECT_EQ(get_di_sig(base, "S", "neg"), "IORSH_DI_-05");
  EXPECT_EQ(get_ai_sig(base, "S", "negai"), "IORSH_AI_-7");
  EXPECT_EQ(get_do_sig(base, "S", "big"), "IORSH_DO_1000");
  // Empty, 255, lowercase x, and a missing key or section all mean no signal; only uppercase X
  // throws.
  for (const char* key : {"empty", "none", "x", "missing"})
    EXPECT_EQ(get_di_sig(base, "S", key), std::nullopt) << key;
  EXPECT_EQ(get_di_sig(base, "NoSection", "d"), std::nullopt);
  EXPECT_THROW(get_di_sig(base, "S", "X"), OrvConversionError);
}

TEST(Calibration, IndexFromLastTwoCharacters) {
  const auto settings = OrvConfigParser::from_text(
      "[AnalogInput_Offsets]\nOffset5=-120\nOffset12=7\n"
      "[AnalogInput_Coefficients]\nCoefficient5=0.25\nCoefficient12=2\n"
      "[Counter_Coefficients]\nCounter0=0.5\nCounter1=1.5\nCounter7=7.5\n");
  // Only the name's last two characters choose the index, so IORSH_AI_105 reads "05" and shares
  // Offset5 and Coefficient5 with IORSH_AI_05. Offsets come back as integers and coefficients as
  // doubles, with "2" giving 2.0.
  EXPECT_EQ(get_ai_offset_coeff(settings, "IORSH_AI_05"),
            (std::pair<std::int64_t, double>{-120, 0.25}));
  EXPECT_EQ(get_ai_offset_coeff(settings, "IORSH_AI_12"),
            (std::pair<std::int64_t, double>{7, 2.0}));
  EXPECT_EQ(get_ai_offset_coeff(settings, "IORSH_AI_105"),
            (std::pair<std::int64_t, double>{-120, 0.25}));
  // Counter indexes wrap modulo 8: "17" gives 17 mod 8 = 1, so Counter1 = 1.5, and "08" gives 0.
  EXPECT_EQ(get_counter_coeff(settings, "IORSH_DI_017"), 1.5);
  EXPECT_EQ(get_counter_coeff(settings, "IORSH_DI_008"), 0.5);
  EXPECT_EQ(get_counter_coeff(settings, "IORSH_DI_123"), 7.5);  // 23 mod 8
  // A missing Offset7 is a missing key, while "_x" fails to read as a number.
  EXPECT_THROW(get_ai_offset_coeff(settings, "IORSH_AI_07"), OrvNoKeyError);
  EXPECT_THROW(get_counter_coeff(settings, "IORSH_DI__x"), OrvConversionError);
}

TEST(FindSignalSymbolicNames, ReferencesInOrder) {
  Record structure;
  structure.set("Mixer1", Record{{"_type", "Mixer"},
                                 {"sig_start", "IORSH_DO_001"},
                                 {"sigs_is_open", List{"IORSH_DI_010", "IORSH_DI_011"}},
                                 {"sink", "IORSH_DO_777"},
                                 {"sigs_x", List{"IORSH_DI_010", Value()}},
                                 {"sig_list", List{"IORSH_DI_012"}},
                                 {"sigs_one", "IORSH_DI_013"},
                                 {"sig_none", Value()}});
  structure.set("Lift1", Record{{"sig_go_up", "IORSH_DO_001"}});
  const auto refs = find_signal_symbolic_names(structure);
  // Only strings under sig_ keys and strings or lists under sigs_ keys count, with list items
  // named .0, .1. Here sink, _type, the nulls, the list under sig_ and the whole sigs_x list
  // (which holds a null) add nothing. A register named twice keeps its first position and joins
  // its names with a space.
  EXPECT_EQ(pairs(refs), (Pairs{{"IORSH_DO_001", "Mixer1.sig_start Lift1.sig_go_up"},
                                {"IORSH_DI_010", "Mixer1.sigs_is_open.0"},
                                {"IORSH_DI_011", "Mixer1.sigs_is_open.1"},
                                {"IORSH_DI_013", "Mixer1.sigs_one"}}));
  Record broken;
  broken.set("Mixer1", 5);
  // A top-level entry that is not a record is a type error.
  EXPECT_THROW(find_signal_symbolic_names(broken), OrvTypeError);
}

TEST(SiloToBinMapping, HighestConnectedBinWins) {
  const IniFile base(
      "[DEFAULT]\nO_WTR1intoBin2=4\n"
      "[BinaryOutput_Signals]\nO_CEM2intoBin1=x\nO_CEM2intoBin3=14\nO_CEM2intoBin2=255\n"
      "O_AGG1intoBin1=\nO_AGG1intoBin2=X\nO_AGG10intoBin1=5\nO_AGG2intoBin10=5\nO_ADM9intoBin9="
      "1\n");
  const SiloToBin m = load_silo_to_bin_mapping(base.path());
  using E = SiloToBin::Entry;
  // Keys read O_<kind><silo>intoBin<bin>, and the [DEFAULT] key reaches the section too. Empty,
  // 255 and lowercase x mean not connected, while uppercase X counts as connected. Two-digit
  // numbers (AGG10, Bin10) give no entry. Entries come as Aggregate, Cement, Water, Admixture, not
  // in file order.
  EXPECT_EQ(m.entries(),
            (std::vector<E>{
                {"Aggregate", 1, 2}, {"Cement", 2, 3}, {"Water", 1, 2}, {"Admixture", 9, 9}}));
  EXPECT_EQ(m.find("Cement", 2), 3);
  EXPECT_EQ(m.find("Cement", 1), std::nullopt);
  // Unlike build_signal_maps, a missing file here is an error.
  EXPECT_THROW(load_silo_to_bin_mapping("no/such/base.ini"), OrvNoSectionError);
}

}  // namespace
}  // namespace orv
