// The filter syntax, its matching and the Unicode lower case it rests on.
#include "orvlib/core/filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orvlib/core/text.hpp"

namespace orv {
namespace {

using Fragments = std::vector<std::string>;

TEST(FilterFragments, SplitsAtBarElseAtComma) {
  struct Case {
    const char* filter;
    Fragments fragments;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"ai", {"ai"}},
      {"AI|di", {"ai", "di"}},
      {"ai,di", {"ai", "di"}},
      {"ai|di,x", {"ai", "di,x"}},  // with a bar, commas are ordinary characters
      {"|", {}},                    // only separators: no filter
      {",,", {}},
      {"|,|", {","}},
      {"ai||di|", {"ai", "di"}},
      {"  AI  ", {"ai"}},         // blanks around the whole text are dropped
      {"ai, di", {"ai", " di"}},  // a blank after a separator is kept
      {"ai |di", {"ai ", "di"}},
      {" ai , di ", {"ai ", " di"}},
      {"\xc2\xa0"
       "ai\xe3\x80\x80",
       {"ai"}},  // Unicode blanks count as blanks
      {"a b", {"a b"}},
      {"\xc5\xbdLUT\xc3\x9d", {"\xc5\xbelut\xc3\xbd"}},  // ŽLUTÝ -> žlutý
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(filter_fragments(c.filter), c.fragments);
  }
}

// The UTF-8 form of a text written with code points, so that the tables
// below read as the letters they test.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

TEST(LowerText, UnicodeCaseMapping) {
  struct Case {
    std::u32string_view text;
    std::u32string_view lower;
  };
  const Case cases[] = {
      // ASCII: letters only, the rest as it is.
      {U"", U""},
      {U"IORSH_DI_001", U"iorsh_di_001"},
      {U"@AZ[`az{ 09~", U"@az[`az{ 09~"},
      // Czech: every letter with a diacritic, capital and small.
      {U"ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ", U"áčďéěíňóřšťúůýž"},
      {U"áčďéěíňóřšťúůýž", U"áčďéěíňóřšťúůýž"},
      {U"MíCHAČKA 2 – ŽLUTÝ", U"míchačka 2 – žlutý"},
      // Greek, and the final sigma at the end of a word only.
      {U"ΟΔΟΣ", U"οδος"},
      {U"ΣΑ", U"σα"},
      {U"Σ", U"σ"},  // no cased letter before it
      {U"ΣΑΣ", U"σας"},
      {U"ΑΣ.", U"ας."},
      {U"ΑΣ'Α", U"ασ'α"},  // an apostrophe sits inside a word
      {U"ΑΣ΄Α", U"ασ΄α"},  // so does the tonos (a modifier symbol)
      {U"ΑΣ Α", U"ας α"},
      {U"ΑΣ\u0301", U"ας\u0301"},  // a combining accent after it is skipped
      {U"Α\u0301Σ", U"α\u0301ς"},  // and before it
      {U"1Σ", U"1σ"},              // a digit is not cased
      {U"ΑΣ1", U"ας1"},
      {U"ΩΜΈΓΑ", U"ωμέγα"},
      // The one mapping to two code points.
      {U"İ", U"i\u0307"},
      {U"İSTANBUL", U"i\u0307stanbul"},
      // Signs that lower-case to letters.
      {U"\u212A", U"k"},       // Kelvin sign
      {U"\u2126", U"\u03C9"},  // ohm sign
      {U"\u212B", U"å"},       // angstrom sign
      // Title case, the capital sharp s, Cyrillic, beyond 16 bits.
      {U"ǅ", U"ǆ"},
      {U"ẞ", U"ß"},
      {U"ß", U"ß"},
      {U"МИКСЕР", U"миксер"},
      {U"\U00010400", U"\U00010428"},  // Deseret
      {U"\U0001E900", U"\U0001E922"},  // Adlam
      // Roman numerals are letters too; the feminine ordinal and Chinese have no
      // lower case.
      {U"\u2160\u216B", U"\u2170\u217B"},
      {U"\u00AA中文", U"\u00AA中文"},
  };
  for (const Case& c : cases) {
    const std::string text = utf8(c.text);
    SCOPED_TRACE(text);
    EXPECT_EQ(lower_text(text), utf8(c.lower));
  }
}

TEST(LowerText, InvalidUtf8BytesBecomeReplacementCharacters) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"A\xff", "a\xef\xbf\xbd"},                                  // a stray byte
      {"\xc5", "\xef\xbf\xbd"},                                    // a cut two-byte form
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                    // an overlong form, byte by byte
      {"\xed\xa0\x80Z", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},  // a surrogate
      {"\xce\x91\xce\xa3\xff", "\xce\xb1\xcf\x82\xef\xbf\xbd"},    // U+FFFD ends the word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quote(c.text));
    EXPECT_EQ(lower_text(c.text), c.lower);
  }
}

TEST(LowerCodePoint, AgreesWithLowerTextAndIsStable) {
  // Every code point: the simple mapping is what lower_text gives for the
  // code point alone (U+0130 and the sigma aside), and lowering twice
  // changes nothing more than lowering once.
  std::size_t changed = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x0130) continue;
    const char32_t lower = lower_code_point(c);
    if (lower != c) ++changed;
    ASSERT_EQ(lower_code_point(lower), lower) << std::hex << static_cast<unsigned>(c);
    if (c % 97 == 0 || lower != c) {
      std::string one;
      append_utf8(one, c);
      ASSERT_EQ(lower_text(one), utf8(std::u32string(1, lower)))
          << std::hex << static_cast<unsigned>(c);
    }
  }
  // Unicode 14 lower-cases some 1,400 code points; a table that lost its
  // runs would fall far short.
  EXPECT_GT(changed, 1300u);
  EXPECT_EQ(lower_code_point(0x0130), U'i');
}

TEST(FilterMatches, NameOrSymbolicName) {
  const std::string symbolic = "mixer door di";
  struct Case {
    Fragments fragments;
    const char* lower_name;
    const std::string* lower_symbolic;
    bool matches;
  };
  const Case cases[] = {
      {{}, "anything", nullptr, true},
      {{"ai"}, "iorsh_ai_05", nullptr, true},
      {{"ai", "di"}, "iorsh_di_001", nullptr, true},
      {{"ai"}, "pump_direct", nullptr, false},
      {{"door"}, "iorsh_di_001", &symbolic, true},
      {{"door"}, "iorsh_di_001", nullptr, false},  // no symbolic name: the name alone
      {{" di"}, "pump_direct", nullptr, false},
      {{" di"}, "iorsh_di_001", &symbolic, true},
      {{"di,x"}, "iorsh_di_001", &symbolic, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower_name);
    EXPECT_EQ(filter_matches(c.fragments, c.lower_name, c.lower_symbolic), c.matches);
  }
}

}  // namespace
}  // namespace orv
