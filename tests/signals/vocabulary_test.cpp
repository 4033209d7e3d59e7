/*
 * Tests the naming vocabulary of registers. A register name is a prefix, a kind code, a separator
 * and a channel padded to the kind's digit count, and register_channel reads it back for its own
 * kind only, from one to nine plain digits. The tests also cover value twins made by a "_VAL"
 * suffix, aliases that put VAL before the digits, the two exact values that name no channel, and
 * material abbreviations and silo outlet keys.
 */
#include "orvlib/utils/vocabulary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
namespace {

using KindOf = const RegisterKind& (*)();

// ---- register names ---------------------------------------------------------

TEST(RegisterNames, PaddedByKindAndReadBack) {
  struct Case {
    KindOf kind;
    std::int64_t channel;
    const char* name;
  };
  // Digital kinds pad to three digits and analog kinds to two. Longer channels are written in
  // full.
  const std::vector<Case> cases{
      {digital_inputs, 17, "IORSH_DI_017"},
      {digital_inputs, 0, "IORSH_DI_000"},
      {digital_outputs, 5, "IORSH_DO_005"},
      {digital_outputs, 255, "IORSH_DO_255"},
      {analog_inputs, 5, "IORSH_AI_05"},
      {analog_inputs, 123, "IORSH_AI_123"},
      {analog_outputs, 1, "IORSH_AO_01"},
      // More digits than the padding: none cut off.
      {digital_inputs, 1234, "IORSH_DI_1234"},
      {analog_outputs, 999'999'999, "IORSH_AO_999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(register_name(c.kind(), c.channel), c.name);
    EXPECT_EQ(register_channel(c.name, c.kind()), c.channel);
    // A name is read as its own kind only.
    for (const RegisterKind& other : kRegisterKinds) {
      // Kinds are told apart by address, so this skips only the entry that is the very object
      // c.kind() returns.
      if (&other != &c.kind()) {
        EXPECT_EQ(register_channel(c.name, other), std::nullopt) << other.code;
      }
    }
  }
}

TEST(RegisterNames, ChannelDigitsAreThoseOfTheName) {
  for (const RegisterKind& kind : kRegisterKinds) {
    for (const std::int64_t channel : {0, 7, 42, 100, 5000}) {
      SCOPED_TRACE(std::string(kind.code) + " " + std::to_string(channel));
      // channel_digits gives at least kind.digits characters, and register_name is exactly prefix,
      // code, "_" and those digits.
      const std::string digits = channel_digits(kind, channel);
      EXPECT_GE(digits.size(), static_cast<std::size_t>(kind.digits));
      EXPECT_EQ(register_name(kind, channel),
                std::string(kRegisterPrefix) + std::string(kind.code) + "_" + digits);
    }
  }
  EXPECT_EQ(channel_digits(digital_inputs(), 7), "007");
  EXPECT_EQ(channel_digits(analog_inputs(), 7), "07");
}

TEST(RegisterNames, WhatIsNoRegisterName) {
  struct Case {
    const char* name;
    KindOf kind;
  };
  // Each name is refused: empty, missing digits or separator, trailing text, a blank or sign, the
  // wrong case, ten digits whatever their value, the twin and alias forms, and longer codes or
  // leading text.
  const std::vector<Case> cases{
      {"", digital_inputs},
      {"IORSH_DI_", digital_inputs},     // no digits
      {"IORSH_DI001", digital_inputs},   // no separator
      {"IORSH_DI_01x", digital_inputs},  // something after the digits
      {"IORSH_DI_ 01", digital_inputs},  // a blank
      {"IORSH_DI_-01", digital_inputs},  // a sign
      {"IORSH_DI_+01", digital_inputs},
      {"iorsh_DI_001", digital_inputs},         // the prefix in another case
      {"IORSH_di_001", digital_inputs},         // the code in another case
      {"IORSH_DI_1000000000", digital_inputs},  // ten digits
      {"IORSH_DI_0000000001", digital_inputs},  // ten digits, however small
      {"IORSH_AI_05_VAL", analog_inputs},       // a value twin
      {"IORSH_AI_VAL_05", analog_inputs},       // the value alias
      {"IORSH_AIX_05", analog_inputs},          // a longer code
      {"XIORSH_AI_05", analog_inputs},          // something before the prefix
  };
  for (const Case& c : cases) EXPECT_EQ(register_channel(c.name, c.kind()), std::nullopt) << c.name;
}

TEST(RegisterNames, DigitsReadAsWrittenUpToNine) {
  struct Case {
    const char* name;
    std::int64_t channel;
  };
  // Digits are read as written, padded or not, up to nine of them.
  const std::vector<Case> cases{
      {"IORSH_DI_1", 1},          // unpadded
      {"IORSH_DI_000000007", 7},  // nine digits, zeros leading
      {"IORSH_DI_999999999", 999'999'999},
  };
  for (const Case& c : cases)
    EXPECT_EQ(register_channel(c.name, digital_inputs()), c.channel) << c.name;
  // Written, but beyond what is read back.
  EXPECT_EQ(register_channel(register_name(digital_inputs(), 1'000'000'000), digital_inputs()),
            std::nullopt);
}

// ---- value twins and aliases -------------------------------------------------

TEST(ValueTwins, WrittenAndRecognised) {
  for (const std::int64_t channel : {1, 5, 16, 123}) {
    const std::string reg = register_name(analog_inputs(), channel);
    // The twin is the register name plus "_VAL", and twinned_register strips it again. A plain
    // register name has no twin.
    const std::string twin = register_value_twin(reg);
    SCOPED_TRACE(twin);
    EXPECT_EQ(twin, reg + "_VAL");
    EXPECT_EQ(twinned_register(twin), reg);
    EXPECT_EQ(twinned_register(reg), std::nullopt);
  }
  struct Case {
    const char* name;
    std::optional<std::string_view> reg;
  };
  // Only an exact "_VAL" at the very end counts, and one layer is stripped at a time. "_VAL" alone
  // yields an empty register name.
  const std::vector<Case> cases{
      {"IORSH_AO_01_VAL", "IORSH_AO_01"},  // the suffix alone decides
      {"IORSH_AI_05_VAL_VAL", "IORSH_AI_05_VAL"},
      {"_VAL", ""},
      {"IORSH_AI_VAL_05", std::nullopt},
      {"IORSH_AI_05_val", std::nullopt},
      {"IORSH_AI_05_VAL ", std::nullopt},
      {"VAL", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(twinned_register(c.name), c.reg) << c.name;
}

TEST(ValueTwins, AnalogAliasByDigitsOrByChannel) {
  struct Case {
    std::int64_t channel;
    const char* alias;
  };
  const std::vector<Case> cases{
      {5, "IORSH_AI_VAL_05"},
      {0, "IORSH_AI_VAL_00"},
      {16, "IORSH_AI_VAL_16"},
      {123, "IORSH_AI_VAL_123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(analog_value_alias(c.channel), c.alias);
    // Given a channel, the alias pads as analog inputs do. Given digits, it uses them as they
    // stand, so "5" stays "5".
    EXPECT_EQ(analog_value_alias(channel_digits(analog_inputs(), c.channel)), c.alias);
  }
  // By digits, they stand as given.
  EXPECT_EQ(analog_value_alias("5"), "IORSH_AI_VAL_5");
  // Other kinds pad as their register names do.
  EXPECT_EQ(value_alias(analog_outputs(), 2), "IORSH_AO_VAL_02");
  EXPECT_EQ(value_alias(digital_inputs(), 7), "IORSH_DI_VAL_007");
}

// ---- values that name no channel ---------------------------------------------

TEST(NoChannel, OnlyTheTwoWordsExactly) {
  struct Case {
    const char* value;
    bool none;
  };
  // Only "255" and lower-case "x" name no channel; padded, shortened, blank-wrapped or upper-case
  // forms do not.
  const std::vector<Case> cases{
      {"255", true}, {"x", true},     {"X", false},    {"254", false}, {"0255", false},
      {"25", false}, {" 255", false}, {"255 ", false}, {"xx", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_no_channel(c.value), c.none) << '"' << c.value << '"';
}

// ---- materials and silo outlets ----------------------------------------------

TEST(SiloOutlets, AbbreviationsAndKeys) {
  struct Case {
    const char* word;
    std::optional<std::string_view> abbreviation;
  };
  // Abbreviations are looked up case-sensitively, so "cement" and "" have none.
  const std::vector<Case> cases{
      {"Aggregate", "AGG"}, {"Admixture", "ADM"},     {"Cement", "CEM"},
      {"Water", "WTR"},     {"cement", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(material_abbreviation(c.word), c.abbreviation) << c.word;

  // An outlet key is "O_", the abbreviation, the silo number, "into", "Bin" and the bin number.
  // The closed key starts with "I_" and ends in "closed".
  EXPECT_EQ(silo_outlet_key("CEM", 2, 1), "O_CEM2intoBin1");
  EXPECT_EQ(silo_outlet_closed_key("CEM", 2, 1), "I_CEM2intoBin1closed");
  EXPECT_EQ(silo_outlet_key("WTR", 9, 12), "O_WTR9intoBin12");
}

}  // namespace
}  // namespace orv
