// The filter syntax and matching, without a window.
#include "filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varscope {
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

TEST(LowerText, UnicodeCaseMapping) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"IORSH_DI_001", "iorsh_di_001"},
      {"M\xc3\xad"
       "CHA\xc4\x8c"
       "KA",
       "m\xc3\xad"
       "cha\xc4\x8d"
       "ka"},                     // MíCHAČKA
      {"\xc4\xb0", "i\xcc\x87"},  // İ -> i + combining dot
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3",
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},        // ΟΔΟΣ -> οδος, final sigma
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},    // ΣΑ -> σα
      {"\xce\xa3", "\xcf\x83"},                    // Σ alone
      {"\xce\x91\xce\xa3.", "\xce\xb1\xcf\x82."},  // ΑΣ. -> ας.
      {"\xce\x91\xce\xa3'\xce\x91", "\xce\xb1\xcf\x83'\xce\xb1"},  // ΑΣ'Α -> ασ'α
      {"\xce\x91\xce\xa3 \xce\x91", "\xce\xb1\xcf\x82 \xce\xb1"},  // ΑΣ Α -> ας α
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},                    // Deseret, beyond 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower_text(c.text), c.lower);
  }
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
}  // namespace varscope
