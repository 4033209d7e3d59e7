/*
 * Tests the Windows-1250 codec: its full byte table, the strict and lenient decoders, and the byte
 * offsets and messages of its errors. It also tests the UTF-8, Latin-1 and ASCII codecs, the
 * generic decode and encode that choose a codec by Encoding, decoding by code page number, and the
 * mapping between encoding names and Encoding values. Encode takes UTF-8 text and decode returns
 * it, so every expected text is written as UTF-8.
 */
#include "orvlib/core/codec.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/text.hpp"

namespace orv {
namespace {

using namespace std::string_literals;

// The five high bytes that the code page leaves without a character. So 256 - 5 = 251 bytes have
// one.
constexpr unsigned char kUnassigned[] = {0x81, 0x83, 0x88, 0x90, 0x98};

// Tells whether b is one of the five bytes above, by scanning the short list.
bool is_unassigned(unsigned b) {
  for (const unsigned char u : kUnassigned)
    if (u == b) return true;
  return false;
}

// The characters of bytes 80..FF in byte order, the five unassigned bytes
// left out.
const std::string kHighHalf =
    "\u20AC\u201A\u201E\u2026\u2020\u2021\u2030\u0160\u2039\u015A"
    "\u0164\u017D\u0179\u2018\u2019\u201C\u201D\u2022\u2013\u2014"
    "\u2122\u0161\u203A\u015B\u0165\u017E\u017A\u00A0\u02C7\u02D8"
    "\u0141\u00A4\u0104\u00A6\u00A7\u00A8\u00A9\u015E\u00AB\u00AC"
    "\u00AD\u00AE\u017B\u00B0\u00B1\u02DB\u0142\u00B4\u00B5\u00B6"
    "\u00B7\u00B8\u0105\u015F\u00BB\u013D\u02DD\u013E\u017C\u0154"
    "\u00C1\u00C2\u0102\u00C4\u0139\u0106\u00C7\u010C\u00C9\u0118"
    "\u00CB\u011A\u00CD\u00CE\u010E\u0110\u0143\u0147\u00D3\u00D4"
    "\u0150\u00D6\u00D7\u0158\u016E\u00DA\u0170\u00DC\u00DD\u0162"
    "\u00DF\u0155\u00E1\u00E2\u0103\u00E4\u013A\u0107\u00E7\u010D"
    "\u00E9\u0119\u00EB\u011B\u00ED\u00EE\u010F\u0111\u0144\u0148"
    "\u00F3\u00F4\u0151\u00F6\u00F7\u0159\u016F\u00FA\u0171\u00FC"
    "\u00FD\u0163\u02D9";

// The 123 assigned bytes from 0x80 to 0xFF in ascending order, the same order as the characters in
// kHighHalf.
std::string assigned_high_bytes() {
  std::string bytes;
  for (unsigned b = 0x80; b <= 0xFF; ++b)
    if (!is_unassigned(b)) bytes += static_cast<char>(b);
  return bytes;
}

// The whole table is decoded as one text, so a wrong entry or a misaligned offset shows up as a
// mismatch.
TEST(Cp1250Decode, WholeHighHalfInOneText) {
  EXPECT_EQ(cp1250_decode(assigned_high_bytes()), kHighHalf);
}

// Spot checks of single bytes. append_utf8 builds the expected UTF-8 from the code point.
TEST(Cp1250Decode, NamedBytes) {
  struct Case {
    unsigned char byte;
    char32_t expected;
  };
  const Case cases[] = {
      {0x80, 0x20AC}, {0x8A, 0x0160}, {0x8E, 0x017D}, {0x9A, 0x0161}, {0x9E, 0x017E},
      {0xA0, 0x00A0}, {0xC8, 0x010C}, {0xCC, 0x011A}, {0xD8, 0x0158}, {0xD9, 0x016E},
      {0xE8, 0x010D}, {0xEC, 0x011B}, {0xF8, 0x0159}, {0xF9, 0x016F}, {0xFF, 0x02D9},
      {0x84, 0x201E}, {0x93, 0x201C}, {0x96, 0x2013}, {0x99, 0x2122}, {0xBD, 0x02DD},
      {0xA3, 0x0141}, {0xB9, 0x0105}, {0xE1, 0x00E1}, {0xFD, 0x00FD},
  };
  for (const auto& c : cases) {
    std::string expected;
    append_utf8(expected, c.expected);
    EXPECT_EQ(cp1250_decode(std::string(1, static_cast<char>(c.byte))), expected)
        << "byte 0x" << std::hex << int(c.byte);
  }
}

// All 128 low bytes, NUL and the control bytes included, come out unchanged, since UTF-8 spells
// them the same way.
TEST(Cp1250Decode, AsciiAndControlsMapToThemselves) {
  std::string bytes;
  for (int b = 0; b < 0x80; ++b) bytes += static_cast<char>(b);
  EXPECT_EQ(cp1250_decode(bytes), bytes);
}

// Each assigned byte must decode to exactly one code point: next_code_point must reach the end of
// the text. That code point must be one no other byte gave, and encoding it must give the byte
// back. The set therefore ends with 251 entries.
TEST(Cp1250, EveryAssignedByteRoundTripsToADistinctCharacter) {
  std::set<char32_t> seen;
  for (unsigned b = 0; b <= 0xFF; ++b) {
    if (is_unassigned(b)) continue;
    const std::string byte(1, static_cast<char>(b));
    const std::string text = cp1250_decode(byte);
    std::size_t i = 0;
    const char32_t c = next_code_point(text, i);
    EXPECT_EQ(i, text.size()) << "byte 0x" << std::hex << b << " gave more than one character";
    EXPECT_TRUE(seen.insert(c).second)
        << "byte 0x" << std::hex << b << " maps to a taken character";
    EXPECT_EQ(cp1250_encode(text), byte) << "byte 0x" << std::hex << b;
  }
  EXPECT_EQ(seen.size(), 251u);
}

// The lenient decoder marks exactly the bytes the strict one refuses, and
// decodes the rest alike, wherever they sit.
TEST(Cp1250Decode, LenientMarksTheUnassignedBytesOnly) {
  // Strict decoding must refuse exactly the bytes that cp1250_unassigned reports. The lenient
  // decoder must put U+FFFD (EF BF BD) in place of each refused byte and decode every other byte
  // as the strict one does. The byte is placed between 0xE8 (č, C4 8D in UTF-8) and "x" to show
  // that its neighbours are unaffected.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const std::string one(1, static_cast<char>(byte));
    bool refused = false;
    try {
      cp1250_decode(one);
    } catch (const OrvDecodeError&) {
      refused = true;
    }
    EXPECT_EQ(cp1250_unassigned(byte), refused) << "byte " << b;
    const std::string text = "\xE8" + one + "x";
    EXPECT_EQ(cp1250_decode_lenient(text),
              "\xC4\x8D" + (refused ? std::string("\xEF\xBF\xBD") : cp1250_decode(one)) + "x")
        << "byte " << b;
  }
  EXPECT_EQ(cp1250_decode_lenient(""), "");
  // Each unassigned byte gets its own replacement character.
  EXPECT_EQ(cp1250_decode_lenient("\x81\x81"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The offset counts bytes before the bad one: the run of 'a's plus the one valid high byte. For
// example, offset 8 gives at = 9. The message shows the byte as two uppercase hex digits, together
// with the offset.
TEST(Cp1250Decode, UnassignedByteNamesByteAndOffset) {
  for (const unsigned char u : kUnassigned) {
    // Offsets before, inside and after the 8-byte fast path blocks.
    for (const std::size_t offset : {0u, 3u, 8u, 17u}) {
      std::string bytes(offset, 'a');
      bytes += static_cast<char>(0xE8);  // a valid high byte just before
      bytes += static_cast<char>(u);
      bytes += "tail text";
      const std::size_t at = offset + 1;
      try {
        cp1250_decode(bytes);
        ADD_FAILURE() << "no error for byte " << int(u);
      } catch (const OrvDecodeError& e) {
        EXPECT_EQ(e.offset(), at);
        const std::string msg = e.what();
        EXPECT_NE(msg.find(fmt::format("0x{:02X}", u)), std::string::npos) << msg;
        EXPECT_NE(msg.find(std::to_string(at)), std::string::npos) << msg;
      }
    }
  }
}

TEST(Cp1250Decode, HighByteAtEveryPositionAroundFastPath) {
  // One high byte at every position of texts up to 40 bytes, so that each
  // split between the 8-byte blocks and the byte-wise tail is crossed.
  for (std::size_t len = 1; len <= 40; ++len) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      std::string bytes(len, 'x');
      bytes[pos] = static_cast<char>(0xF8);  // ř
      std::string expected(pos, 'x');
      expected += "\u0159";
      expected += std::string(len - pos - 1, 'x');
      // ASSERT stops at the first failure, which keeps the 820 combinations from flooding the
      // output.
      ASSERT_EQ(cp1250_decode(bytes), expected) << "len " << len << " pos " << pos;
      ASSERT_EQ(cp1250_encode(expected), bytes) << "len " << len << " pos " << pos;
    }
  }
}

// A whole sentence both ways, with quotes, a dash and the euro sign. Empty input gives empty
// output in both directions.
TEST(Cp1250, CzechSentence) {
  const std::string text =
      "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u00FAp\u011Bl "
      "\u010F\u00E1belsk\u00E9 \u00F3dy \u2013 \u201Ecena 5 \u20AC\u201C";
  const std::string bytes =
      "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1\x62\x65lsk\xE9 "
      "\xF3\x64y \x96 "
      "\x84\x63\x65na 5 \x80\x93"s;
  EXPECT_EQ(cp1250_encode(text), bytes);
  EXPECT_EQ(cp1250_decode(bytes), text);
  EXPECT_EQ(cp1250_decode(""), "");
  EXPECT_EQ(cp1250_encode(""), "");
}

// offset is the byte index in the UTF-8 input where the failing character starts.
struct EncodeErrorCase {
  std::string input;
  std::size_t offset;
  std::string must_contain;  // in the message
};

// Offsets count bytes, not characters. Each ř takes two bytes, so U+0080 sits at offset 4 in the
// last case. Printable characters are shown quoted after their U+ number, which runs to five
// digits for U+1F600.
TEST(Cp1250Encode, CharacterOutsideCodePage) {
  const EncodeErrorCase cases[] = {
      {"ab\U0001F600", 2, "U+1F600 '\U0001F600'"},
      {"x\u4E2D", 1, "U+4E2D '\u4E2D'"},
      {"\u00E0", 0, "U+00E0 '\u00E0'"},  // à: Western, not Central European
      {"\u0100", 0, "U+0100"},           // Ā
      {"\u20AD", 0, "U+20AD"},           // next to the euro sign
      {"0123456789abcdefghij\u00F1", 20, "U+00F1"},
      {"\u0159\u0159\u0080", 4, "U+0080"},  // a C1 control, named by number only
  };
  for (const auto& c : cases) {
    try {
      cp1250_encode(c.input);
      ADD_FAILURE() << "no error for " << c.input;
    } catch (const OrvEncodeError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.input;
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.must_contain), std::string::npos) << msg;
      EXPECT_NE(msg.find("offset " + std::to_string(c.offset)), std::string::npos) << msg;
    }
  }
}

// The offset is where the bad sequence starts. "ok" then a surrogate gives 2, a valid č then 0xFF
// gives 2, and the three bytes of a truncated sequence after 11 digits give 11. Every message
// mentions UTF-8.
TEST(Cp1250Encode, InvalidUtf8) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"ab\xC3", 2},            // truncated
      {"\xC0\x80", 0},          // overlong NUL
      {"\xE0\x80\xAF", 0},      // overlong slash
      {"ok\xED\xA0\x80", 2},    // surrogate
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"a\x80", 1},             // stray continuation byte
      {"\xC4\x8D\xFF", 2},      // č then an impossible byte
      {"12345678901\xE2\x82", 11},
  };
  for (const auto& [input, offset] : cases) {
    try {
      cp1250_encode(input);
      ADD_FAILURE() << "no error at offset " << offset;
    } catch (const OrvEncodeError& e) {
      EXPECT_EQ(e.offset(), offset);
      EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
    }
  }
}

// UTF-8 decode and encode only validate, and return the same bytes. A surrogate (ED BF BF) is
// refused at offset 3, and an overlong form (C1 BF) at offset 10.
TEST(Utf8Codec, StrictBothWays) {
  const std::string good = "ok \u010D \u20AC \U0001F600";
  EXPECT_EQ(decode(good, Encoding::Utf8), good);
  EXPECT_EQ(encode(good, Encoding::Utf8), good);
  // A genuine U+FFFD is valid text.
  EXPECT_EQ(decode("\xEF\xBF\xBD", Encoding::Utf8), "\xEF\xBF\xBD");

  try {
    decode("abc\xED\xBF\xBF", Encoding::Utf8);
    ADD_FAILURE() << "surrogate accepted";
  } catch (const OrvDecodeError& e) {
    EXPECT_EQ(e.offset(), 3u);
    EXPECT_NE(std::string(e.what()).find("offset 3"), std::string::npos) << e.what();
  }
  try {
    encode("0123456789\xC1\xBF", Encoding::Utf8);
    ADD_FAILURE() << "overlong accepted";
  } catch (const OrvEncodeError& e) {
    EXPECT_EQ(e.offset(), 10u);
  }
}

// The code pages that every platform decodes alike; the others are the
// system's (Windows) or unknown (Linux).
TEST(CodePageDecode, Utf8Cp1250AndTheByteOrderMark) {
  struct Case {
    unsigned code_page;
    std::string bytes;
    std::string text;
  };
  // Code page 65001 is UTF-8 and 1250 is Windows-1250. With 1250, the leading EF BB BF makes the
  // bytes decode as UTF-8, so č stays C4 8D, and the mark itself is kept in the result.
  const std::vector<Case> cases = {
      {65001, "M\u00EDcha\u010Dka", "M\u00EDcha\u010Dka"},
      {1250,
       "M\xED"
       "cha\xE8"
       "ka \x8A",
       "M\u00EDcha\u010Dka \u0160"},
      // The mark declares UTF-8 whatever the code page; the reader skips it.
      {1250, "\xEF\xBB\xBFM\u00EDcha\u010Dka", "\xEF\xBB\xBFM\u00EDcha\u010Dka"},
      {1250, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_code_page(c.bytes, c.code_page), c.text);
  }
  try {
    // An unassigned byte is refused through decode_code_page too, at its byte offset.
    decode_code_page("ab\x81", 1250);
    ADD_FAILURE() << "unassigned byte accepted";
  } catch (const OrvDecodeError& e) {
    EXPECT_EQ(e.offset(), 2u);
  }
#ifndef _WIN32
  // Off Windows, the platform code page is UTF-8, and other code pages such as 1252 raise
  // OrvValueError naming the number.
  EXPECT_EQ(platform_code_page(), 65001u);
  try {
    decode_code_page("Caf\xE9", 1252);
    ADD_FAILURE() << "code page 1252 decoded on Linux";
  } catch (const OrvValueError& e) {
    EXPECT_NE(std::string(e.what()).find("1252"), std::string::npos) << e.what();
  }
#endif
}

// Latin-1 maps byte b to code point b. Both directions are checked over all 256 bytes in one text.
TEST(Latin1Codec, EveryByteIsItsCodePoint) {
  std::string bytes;
  std::string expected;
  for (unsigned b = 0; b <= 0xFF; ++b) {
    bytes += static_cast<char>(b);
    append_utf8(expected, b);
  }
  EXPECT_EQ(decode(bytes, Encoding::Latin1), expected);
  EXPECT_EQ(encode(expected, Encoding::Latin1), bytes);
}

// é takes two bytes, so č in "café č" starts at offset 3 + 2 + 1 = 6. The euro sign lies above
// U+00FF and fails at 0.
TEST(Latin1Codec, EncodeFailsAboveFF) {
  const std::pair<std::string, std::size_t> cases[] = {{"caf\u00E9 \u010D", 6}, {"\u20AC", 0}};
  for (const auto& [text, offset] : cases) {
    try {
      encode(text, Encoding::Latin1);
      ADD_FAILURE() << text;
    } catch (const OrvEncodeError& e) {
      EXPECT_EQ(e.offset(), offset) << text;
    }
  }
}

// 0x7F is still seven-bit and is accepted. 0xE8 is refused at offset 3 and named in hex. The
// no-break space is refused on encoding at offset 2.
TEST(AsciiCodec, OnlySevenBits) {
  EXPECT_EQ(decode("plain\x7F", Encoding::Ascii), "plain\x7F");
  EXPECT_EQ(encode("plain", Encoding::Ascii), "plain");
  try {
    decode("abc\xE8", Encoding::Ascii);
    ADD_FAILURE();
  } catch (const OrvDecodeError& e) {
    EXPECT_EQ(e.offset(), 3u);
    EXPECT_NE(std::string(e.what()).find("0xE8"), std::string::npos) << e.what();
  }
  try {
    encode("ab\u00A0", Encoding::Ascii);
    ADD_FAILURE();
  } catch (const OrvEncodeError& e) {
    EXPECT_EQ(e.offset(), 2u);
    EXPECT_NE(std::string(e.what()).find("U+00A0"), std::string::npos) << e.what();
  }
}

// The same byte 0xE8 means č in Windows-1250 and è in Latin-1. č has no Latin-1 byte, 0x81 is
// unassigned in Windows-1250, and a lone 0xE8 is a truncated UTF-8 sequence.
TEST(Codec, GenericEntryPointsDispatch) {
  EXPECT_EQ(decode("\xE8", Encoding::Windows1250), "\u010D");
  EXPECT_EQ(decode("\xE8", Encoding::Latin1), "\u00E8");
  EXPECT_EQ(encode("\u010D", Encoding::Windows1250), "\xE8");
  EXPECT_THROW(encode("\u010D", Encoding::Latin1), OrvEncodeError);
  EXPECT_THROW(decode("\x81", Encoding::Windows1250), OrvDecodeError);
  EXPECT_THROW(decode("\xE8", Encoding::Utf8), OrvDecodeError);
}

// In the names shown, case does not matter, and the separator may be a hyphen, an underscore or
// left out. "cp" and "iso-8859-1" are accepted as well.
TEST(EncodingName, AcceptedNames) {
  const std::pair<const char*, Encoding> cases[] = {
      {"windows-1250", Encoding::Windows1250},
      {"WINDOWS-1250", Encoding::Windows1250},
      {"cp1250", Encoding::Windows1250},
      {"CP-1250", Encoding::Windows1250},
      {"windows1250", Encoding::Windows1250},
      {"Windows_1250", Encoding::Windows1250},
      {"utf-8", Encoding::Utf8},
      {"UTF8", Encoding::Utf8},
      {"utf_8", Encoding::Utf8},
      {"latin-1", Encoding::Latin1},
      {"Latin1", Encoding::Latin1},
      {"ISO-8859-1", Encoding::Latin1},
      {"iso_8859_1", Encoding::Latin1},
      {"ascii", Encoding::Ascii},
      {"ASCII", Encoding::Ascii},
  };
  for (const auto& [name, e] : cases) EXPECT_EQ(encoding_from_name(name), e) << name;
}

// The empty name, "cp125" (a prefix of a valid name) and "utf-8 " (trailing blank, not trimmed)
// are unknown too. Each error message contains the name quoted.
TEST(EncodingName, UnknownNamesAreNamedInTheError) {
  for (const char* name : {"", "utf-16", "windows-1252", "cp125", "latin-2", "utf-8 "}) {
    try {
      encoding_from_name(name);
      ADD_FAILURE() << name;
    } catch (const OrvValueError& e) {
      EXPECT_NE(std::string(e.what()).find(quote(name)), std::string::npos) << e.what();
    }
  }
}

// encoding_name gives one fixed name for each Encoding, and that name parses back to the same
// value.
TEST(EncodingName, CanonicalNamesReadBack) {
  const std::pair<Encoding, const char*> cases[] = {{Encoding::Windows1250, "windows-1250"},
                                                    {Encoding::Utf8, "utf-8"},
                                                    {Encoding::Latin1, "latin-1"},
                                                    {Encoding::Ascii, "ascii"}};
  for (const auto& [e, name] : cases) {
    EXPECT_STREQ(encoding_name(e), name);
    EXPECT_EQ(encoding_from_name(encoding_name(e)), e);
  }
}

}  // namespace
}  // namespace orv
