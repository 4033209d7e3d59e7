/*
 * Tests the text helpers: the trim family and space_at/space_before, which find Unicode white
 * space in UTF-8, plus is_unicode_space, UTF-8 validation, encoding and decoding, and quote. The
 * trim tables show that a space is recognised only as a complete, valid UTF-8 sequence for a code
 * point is_unicode_space accepts. Stray or cut bytes are therefore left in place, and trimming
 * returns views into the input rather than copies.
 */
#include "orvlib/core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// Expected results of the three trims for one input.
struct TrimCase {
  std::string input;
  std::string left;   // ltrim
  std::string right;  // rtrim
  std::string both;   // trim
};

// Only white space at the ends is removed; inner spaces, format characters such as the zero-width
// space and BOM, and letters whose lead bytes resemble a space's are kept.
TEST(Trim, UnicodeSpaces) {
  const TrimCase cases[] = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t\n\v\f\r x \r\n", "x \r\n", "\t\n\v\f\r x", "x"},
      // the information separators are no white space
      {"\x1C\x1D\x1E\x1Fx\x1F", "\x1C\x1D\x1E\x1Fx\x1F", "\x1C\x1D\x1E\x1Fx\x1F",
       "\x1C\x1D\x1E\x1Fx\x1F"},
      // no-break space, as Windows editors put it into INI values
      {"\u00A0"
       "12.5\u00A0",
       "12.5\u00A0",
       "\u00A0"
       "12.5",
       "12.5"},
      {"\u00A0\u00A0", "", "", ""},
      {"\u0085x\u1680", "x\u1680", "\u0085x", "x"},
      {"\u2000\u2005\u200Ax\u2028\u2029", "x\u2028\u2029", "\u2000\u2005\u200Ax", "x"},
      {"\u202Fx\u205F\u3000", "x\u205F\u3000", "\u202Fx", "x"},
      // inner spaces stay
      {" a\u00A0b ", "a\u00A0b ", " a\u00A0b", "a\u00A0b"},
      // not white space: zero-width space, BOM, word joiner, letters sharing lead bytes
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"\uFEFFx", "\uFEFFx", "\uFEFFx", "\uFEFFx"},
      {"\u2060x\u2060", "\u2060x\u2060", "\u2060x\u2060", "\u2060x\u2060"},
      {"\u00E1x\u00E1", "\u00E1x\u00E1", "\u00E1x\u00E1", "\u00E1x\u00E1"},
      {"\u2013x\u2013", "\u2013x\u2013", "\u2013x\u2013", "\u2013x\u2013"},
      // a lone A0 byte (undecoded Windows-1250) is not a space, nor a cut sequence
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
      {"x \xC2", "x \xC2", "x \xC2", "x \xC2"},
      {"\xE2\x80 x", "\xE2\x80 x", "\xE2\x80 x", "\xE2\x80 x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ltrim(c.input), c.left) << quote(c.input);
    EXPECT_EQ(rtrim(c.input), c.right) << quote(c.input);
    EXPECT_EQ(trim(c.input), c.both) << quote(c.input);
  }
}

TEST(Trim, ResultIsAViewIntoTheInput) {
  // One ASCII space (1 byte) and U+00A0 (2 bytes) precede the word, so "value" starts at byte 3.
  const std::string s = " \u00A0value\u3000 ";
  const std::string_view t = trim(s);
  EXPECT_EQ(t, "value");
  // Equal data pointers show the result shares the input's storage, so it must not outlive s.
  EXPECT_EQ(t.data(), s.data() + 3);
}

TEST(SpaceAt, LengthOfTheSpace) {
  // Byte offsets: 'a' at 0, space at 1, U+00A0 at 2-3, U+3000 at 4-6, U+00E1 at 7-8.
  const std::string s = "a \u00A0\u3000\u00E1";
  // space_at gives the byte length of a space starting at the offset, and 0 if none starts there.
  EXPECT_EQ(space_at(s, 0), 0u);
  EXPECT_EQ(space_at(s, 1), 1u);
  EXPECT_EQ(space_at(s, 2), 2u);
  EXPECT_EQ(space_at(s, 4), 3u);
  EXPECT_EQ(space_at(s, 7), 0u);
  // space_before gives the byte length of a space ending just before the offset. At 9 the
  // preceding character is a letter, so the result is 0.
  EXPECT_EQ(space_before(s, 0), 0u);
  EXPECT_EQ(space_before(s, 2), 1u);
  EXPECT_EQ(space_before(s, 4), 2u);
  EXPECT_EQ(space_before(s, 7), 3u);
  EXPECT_EQ(space_before(s, 9), 0u);
}

// The accepted set includes U+0085 and the wide Unicode spaces. C0 separators, DEL, zero-width
// characters and the BOM are rejected.
TEST(IsUnicodeSpace, Classification) {
  for (const char32_t c :
       {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
  for (const char32_t c :
       {U'a', U'\0', U'\x08', U'\x0E', U'\x1C', U'\x1D', U'\x1E', U'\x1F', U'\x7F', U'\u0084',
        U'\u00A1', U'\u200B', U'\u2060', U'\uFEFF', U'\u3001', U'\u180E'})
    EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
}

// Overlong forms, surrogates, code points above U+10FFFF, lone or cut continuations, and FE/FF are
// all invalid. A genuine U+FFFD earlier in the text does not hide a later error.
TEST(Utf8, Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\u010D\u0159\u016F", true},
      {"\u20AC", true},
      {"\U0001F600", true},
      {"\U0010FFFF", true},
      {"\xEF\xBF\xBD", true},       // U+FFFD itself
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
      {"\xED\xA0\x80", false},      // surrogate
      {"\xED\xBF\xBF", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},              // lone continuation
      {"a\xBF", false},
      {"\xC3", false},  // truncated
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},  // bad continuation
      {"\xFE", false},
      {"\xFF", false},
      {"\xE8", false},                // an undecoded Windows-1250 byte
      {"ok\xEF\xBF\xBD\xC3", false},  // a real U+FFFD before an error
  };
  for (const auto& [s, valid] : cases) EXPECT_EQ(is_valid_utf8(s), valid) << quote(s);
}

TEST(Utf8, CodePointsRoundTrip) {
  // The chosen code points sit on each boundary of encoded length (7F/80, 7FF/800, FFFF/10000) and
  // on both sides of the surrogate range.
  for (const char32_t c :
       {U'\0', U'A', U'\x7F', U'\u0080', U'\u07FF', U'\u0800', U'\u010D', U'\uD7FF', U'\uE000',
        U'\uFFFD', U'\uFFFF', U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    append_utf8(s, c);
    // next_code_point reads at i and advances i past the sequence, so i must end at the string's
    // size.
    std::size_t i = 0;
    EXPECT_EQ(next_code_point(s, i), c);
    EXPECT_EQ(i, s.size());
    EXPECT_TRUE(is_valid_utf8(s)) << std::hex << static_cast<unsigned>(c);
  }
  // Invalid bytes give U+FFFD and advance by one byte.
  const std::string bad = "\xC3(";
  std::size_t i = 0;
  EXPECT_EQ(next_code_point(bad, i), U'\uFFFD');
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(next_code_point(bad, i), U'(');
}

// quote gives one single-quoted line with backslash escapes for the quote, the backslash, newline,
// return and tab. Other controls, including DEL, become two-digit hex escapes, and non-ASCII text
// passes through unchanged.
TEST(Quote, OneLineSingleQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "'it\\'s'"},
      {"a\\b", "'a\\\\b'"},
      {"a\nb", "'a\\nb'"},
      {"a\r\tb", "'a\\r\\tb'"},
      {std::string("\x01\x00", 2), "'\\x01\\x00'"},
      {"\x7F", "'\\x7f'"},
      {"\"double\"", "'\"double\"'"},
      {"\u010D\u00A0\u20AC", "'\u010D\u00A0\u20AC'"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(quote(in), expected);
}

}  // namespace
}  // namespace orv
