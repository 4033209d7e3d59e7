/*
 * Converts text between UTF-8, which is the internal form, and the byte encodings Windows-1250,
 * Latin-1 and ASCII. decode turns bytes into UTF-8 and encode turns UTF-8 back into bytes; each
 * picks its converter by switching on Encoding. Windows-1250 works through two compile-time tables
 * built from one code-point list: a forward table of ready-made UTF-8 sequences, and direct
 * reverse tables indexed by code point. Both directions skip eight ASCII bytes at a time by
 * testing the high bits of a 64-bit word. Failures raise OrvDecodeError or OrvEncodeError through
 * raise_at, with the byte offset of the first offending input byte.
 */
#include "orvlib/core/codec.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

// Unicode code point of each Windows-1250 byte 80..FF; 0 marks the five
// unassigned bytes.
constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// The UTF-8 form of each high byte, precomputed so that decoding is a copy.
struct Utf8Seq {
  // 2 or 3 for an assigned byte: every entry is a char16_t below U+10000, so no four-byte form is
  // ever needed.
  std::uint8_t len;  // 0 for an unassigned byte
  // Only the first len bytes matter. cp1250_decode copies the first two unconditionally and the
  // third only when len is 3.
  char bytes[3];
};

// Worked example of the encoding arithmetic: code point 0x100 gives 0xC0|0x04 = 0xC4 and 0x80|0x00
// = 0x80, while code point 0x2000 takes the three-byte branch and gives 0xE2 0x80 0x80.
constexpr std::array<Utf8Seq, 128> make_decode_table() {
  std::array<Utf8Seq, 128> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t c = kCp1250High[i];
    if (c == 0) {
      t[i] = {0, {0, 0, 0}};
    } else if (c < 0x800) {
      t[i] = {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
    } else {
      t[i] = {3,
              {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))}};
    }
  }
  return t;
}
// Built at compile time and indexed by byte minus 0x80.
constexpr auto kCp1250Decode = make_decode_table();

// Reverse lookup. Every assigned high byte maps below U+0800 or into
// U+2000..U+213F, so two small direct tables cover the whole code page;
// 0 means "no byte".
constexpr char32_t kRevLowEnd = 0x800;
// The high reverse table spans U+2000..U+213F, which is 0x140 entries.
constexpr char32_t kRevHighBegin = 0x2000;
constexpr char32_t kRevHighEnd = 0x2140;

// A zero entry can mean "no byte" because every byte stored here lies in 0x80..0xFF.
struct ReverseTables {
  std::array<std::uint8_t, kRevLowEnd> low{};
  std::array<std::uint8_t, kRevHighEnd - kRevHighBegin> high{};
};

constexpr ReverseTables make_reverse_tables() {
  ReverseTables r{};
  for (std::size_t i = 0; i < kCp1250High.size(); ++i) {
    const char32_t c = kCp1250High[i];
    // The byte for table index i, e.g. i = 0x0A gives byte 0x8A.
    const auto b = static_cast<std::uint8_t>(0x80 + i);
    if (c == 0) continue;
    if (c < kRevLowEnd)
      r.low[c] = b;
    else
      r.high[c - kRevHighBegin] = b;  // out of range would fail constant evaluation
  }
  return r;
}
constexpr auto kCp1250Encode = make_reverse_tables();

// ANDing a word with this mask gives zero only when all eight of its bytes are below 0x80.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// memcpy reads unaligned input without breaking aliasing rules. Byte order does not matter,
// because the word is only tested against a mask that is the same in every byte.
inline std::uint64_t load8(const unsigned char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Strict UTF-8 decoding of one character starting at p[0] (a byte >= 0x80).
// Returns its length, or 0 when the bytes are not well-formed UTF-8.
inline std::size_t decode_utf8(const unsigned char* p, std::size_t avail, char32_t& c) noexcept {
  // Example: E4 B8 80 gives (4<<12) | (0x38<<6) | 0 = 0x4E00, with length 3. Every continuation
  // byte must lie in 80..BF.
  const unsigned b0 = p[0];
  // Lead bytes C0 and C1 are excluded because they could only spell values below 0x80, which would
  // be overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (avail < 2 || (p[1] & 0xC0) != 0x80) return 0;
    c = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    c = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    // Rejects overlong three-byte forms such as E0 80 80, and UTF-16 surrogates.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
      return 0;
    c = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    // A lead byte F4 followed by a second byte above 8F lands above U+10FFFF and is rejected here.
    if (c < 0x10000 || c > 0x10FFFF) return 0;
    return 4;
  }
  // Stray continuation bytes, C0, C1 and F5..FF all end up here.
  return 0;
}

// offset indexes s and must be less than s.size().
[[noreturn]] void raise_invalid_utf8(std::string_view s, std::size_t offset) {
  raise_at<OrvEncodeError>(offset, "invalid UTF-8 at byte offset {} (byte 0x{:02X})", offset,
                           static_cast<unsigned char>(s[offset]));
}

// Characters that would garble a one-line message are named by number only.
bool printable_in_message(char32_t c) noexcept {
  // Excludes C0 controls, DEL and the C1 range, the line and paragraph separators, and the byte
  // order mark.
  return !(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF);
}

[[noreturn]] void raise_unencodable(char32_t c, std::size_t offset, Encoding e) {
  if (printable_in_message(c)) {
    std::string ch;
    append_utf8(ch, c);
    raise_at<OrvEncodeError>(offset, "character U+{:04X} '{}' at byte offset {} has no {} form",
                             static_cast<std::uint32_t>(c), ch, offset, encoding_name(e));
  }
  raise_at<OrvEncodeError>(offset, "character U+{:04X} at byte offset {} has no {} form",
                           static_cast<std::uint32_t>(c), offset, encoding_name(e));
}

// UTF-8 to a single-byte encoding. to_byte(c) gives the byte for a code
// point >= 0x80, or -1. The output is never longer than the input.
template <class ToByte>
std::string encode_single_byte(std::string_view utf8, Encoding e, ToByte to_byte) {
  const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  // A presize of n is enough, because each character consumes at least one input byte and yields
  // exactly one output byte. The string is shrunk at the end.
  std::string out(n, '\0');
  char* o = out.data();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (load8(in + i) & kHighBits) == 0) {
      std::memcpy(o, in + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    // Handles a tail shorter than eight bytes, and ASCII bytes that share a word with non-ASCII
    // ones.
    if (in[i] < 0x80) {
      *o++ = static_cast<char>(in[i++]);
      continue;
    }
    char32_t c = 0;
    const std::size_t len = decode_utf8(in + i, n - i, c);
    // An invalid sequence is reported at the offset of its lead byte.
    if (len == 0) raise_invalid_utf8(utf8, i);
    // Example for Latin-1: C3 A9 decodes to 0xE9, and to_byte returns 0xE9, so two input bytes
    // become one output byte.
    const int b = to_byte(c);
    if (b < 0) raise_unencodable(c, i, e);
    *o++ = static_cast<char>(b);
    i += len;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// Each byte stands for the code point of the same value, so every byte at or above 0x80 becomes
// two UTF-8 bytes. The first loop counts those bytes (b>>7 is 1 only for them) to get the exact
// output size. Example: 0xE9 becomes 0xC3 0xA9. This decoder never fails.
std::string latin1_decode(std::string_view bytes) {
  std::size_t high = 0;
  for (const char ch : bytes) high += static_cast<unsigned char>(ch) >> 7;
  std::string out(bytes.size() + high, '\0');
  char* o = out.data();
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      *o++ = ch;
    } else {
      *o++ = static_cast<char>(0xC0 | (b >> 6));
      *o++ = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Raises at the first byte at or above 0x80; otherwise the input is copied unchanged.
std::string ascii_decode(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80) raise_at<OrvDecodeError>(i, "byte 0x{:02X} at offset {} is not ASCII", b, i);
  }
  return std::string(bytes);
}

}  // namespace

// Matching ignores the case of ASCII letters and drops every '-' and '_', so "Windows-1250",
// "CP_1250" and "ISO-8859-1" are all accepted. An empty or unknown name raises OrvValueError.
Encoding encoding_from_name(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (const char ch : name) {
    if (ch == '-' || ch == '_') continue;
    key += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  if (key == "windows1250" || key == "cp1250") return Encoding::Windows1250;
  if (key == "utf8") return Encoding::Utf8;
  if (key == "latin1" || key == "iso88591") return Encoding::Latin1;
  if (key == "ascii" || key == "usascii") return Encoding::Ascii;
  raise<OrvValueError>("unknown encoding {}", quote(name));
}

const char* encoding_name(Encoding e) noexcept {
  switch (e) {
    case Encoding::Windows1250:
      return "windows-1250";
    case Encoding::Utf8:
      return "utf-8";
    case Encoding::Latin1:
      return "latin-1";
    case Encoding::Ascii:
      return "ascii";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

bool cp1250_unassigned(unsigned char byte) noexcept {
  // Bytes below 0x80 are never unassigned.
  return byte >= 0x80 && kCp1250Decode[byte - 0x80].len == 0;
}

// Splits the input at each unassigned byte, decodes the runs between them strictly, and puts
// U+FFFD in place of each unassigned byte. Example: "ab", one unassigned byte, then "c" gives
// decode("ab") + U+FFFD + decode("c").
std::string cp1250_decode_lenient(std::string_view bytes) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!cp1250_unassigned(static_cast<unsigned char>(bytes[i]))) continue;
    out += cp1250_decode(bytes.substr(start, i - start));
    append_utf8(out, U'\uFFFD');
    start = i + 1;
  }
  // start stays 0 only when no unassigned byte was seen, since one at index 0 sets it to 1. In
  // that case one strict decode of the whole input is enough.
  if (start == 0) return cp1250_decode(bytes);
  out += cp1250_decode(bytes.substr(start));
  return out;
}

std::string cp1250_decode(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();

  // First pass: the exact output size, and the first unassigned byte before
  // anything is allocated.
  std::size_t extra = 0;
  // The first pass raises at the first unassigned byte, so no output is allocated for bad input.
  // Each high byte adds len - 1, e.g. 2 for a three-byte sequence.
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n && (load8(in + i) & kHighBits) == 0) {
      i += 8;
      continue;
    }
    const unsigned b = in[i];
    if (b >= 0x80) {
      const std::size_t len = kCp1250Decode[b - 0x80].len;
      if (len == 0)
        raise_at<OrvDecodeError>(i, "byte 0x{:02X} at offset {} is not assigned in windows-1250", b,
                                 i);
      extra += len - 1;
    }
    ++i;
  }

  // Exact size: n input bytes plus the extra bytes counted above.
  std::string out(n + extra, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n && (load8(in + i) & kHighBits) == 0) {
      std::memcpy(o, in + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    const unsigned b = in[i++];
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
    } else {
      const Utf8Seq& s = kCp1250Decode[b - 0x80];
      // len is at least 2 here, because the first pass has already rejected every unassigned byte.
      o[0] = s.bytes[0];
      o[1] = s.bytes[1];
      if (s.len == 3) o[2] = s.bytes[2];
      o += s.len;
    }
  }
  return out;
}

// A code point at or above U+0800 that lies outside the high range, or a zero table entry, yields
// -1, which raises_unencodable. ASCII never reaches the lambda, because encode_single_byte copies
// it directly.
std::string cp1250_encode(std::string_view utf8) {
  return encode_single_byte(utf8, Encoding::Windows1250, [](char32_t c) -> int {
    if (c < kRevLowEnd) {
      const int b = kCp1250Encode.low[c];
      return b != 0 ? b : -1;
    }
    if (c >= kRevHighBegin && c < kRevHighEnd) {
      const int b = kCp1250Encode.high[c - kRevHighBegin];
      return b != 0 ? b : -1;
    }
    return -1;
  });
}

std::string decode(std::string_view bytes, Encoding e) {
  switch (e) {
    case Encoding::Windows1250:
      return cp1250_decode(bytes);
    case Encoding::Latin1:
      return latin1_decode(bytes);
    case Encoding::Ascii:
      return ascii_decode(bytes);
    case Encoding::Utf8:
      break;
  }
  // UTF-8 input is only validated, then copied as it is.
  const std::size_t bad = first_invalid_utf8(bytes);
  if (bad != std::string_view::npos)
    raise_at<OrvDecodeError>(bad, "invalid UTF-8 at byte offset {} (byte 0x{:02X})", bad,
                             static_cast<unsigned char>(bytes[bad]));
  return std::string(bytes);
}

std::string encode(std::string_view utf8, Encoding e) {
  switch (e) {
    case Encoding::Windows1250:
      return cp1250_encode(utf8);
    case Encoding::Latin1:
      return encode_single_byte(utf8, e,
                                [](char32_t c) { return c <= 0xFF ? static_cast<int>(c) : -1; });
    case Encoding::Ascii:
      // Always -1, because ASCII input never reaches to_byte; any non-ASCII character therefore
      // raises.
      return encode_single_byte(utf8, e, [](char32_t) { return -1; });
    case Encoding::Utf8:
      break;
  }
  const std::size_t bad = first_invalid_utf8(utf8);
  if (bad != std::string_view::npos) raise_invalid_utf8(utf8, bad);
  return std::string(utf8);
}

}  // namespace orv
