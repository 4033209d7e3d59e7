#pragma once
// Text encodings of the plant's files and memory. Windows-1250 is the
// control system's code page (INI files, shared-memory texts); UTF-8 is what
// every text inside the library is. Both directions are strict: the five
// bytes that Windows-1250 leaves unassigned (81, 83, 88, 90, 98) fail
// decoding, a character outside the code page fails encoding.
#include <string>
#include <string_view>

namespace orv {

enum class Encoding { Windows1250, Utf8, Latin1, Ascii };

/// The encoding of a name such as "windows-1250", "cp1250", "utf-8", "latin-1"
/// (letter case, "-" and "_" do not matter). OrvValueError for an unknown name.
Encoding encoding_from_name(std::string_view name);
/// The canonical name: "windows-1250", "utf-8", "latin-1", "ascii".
const char* encoding_name(Encoding e) noexcept;

/// Windows-1250 bytes to UTF-8. OrvDecodeError (with the byte offset) on an
/// unassigned byte.
std::string cp1250_decode(std::string_view bytes);
/// Whether Windows-1250 leaves the byte unassigned (0x81, 0x83, 0x88, 0x90,
/// 0x98).
bool cp1250_unassigned(unsigned char byte) noexcept;
/// Windows-1250 bytes to UTF-8, each unassigned byte as U+FFFD: for showing
/// what a live table holds, where one odd byte must not hide the rest.
std::string cp1250_decode_lenient(std::string_view bytes);
/// UTF-8 to Windows-1250 bytes. OrvEncodeError naming the character (U+XXXX)
/// and its byte offset when the code page has no byte for it, or when the
/// input is not valid UTF-8.
std::string cp1250_encode(std::string_view utf8);

/// Bytes in the given encoding to UTF-8 (strict).
std::string decode(std::string_view bytes, Encoding e);
/// UTF-8 to bytes in the given encoding (strict).
std::string encode(std::string_view utf8, Encoding e);

/// The code page of the platform's default text encoding, in which the
/// platform's editors save a text file: the ANSI code page on Windows (1250 on
/// a Czech system, 65001 where UTF-8 was chosen), 65001 (UTF-8) on Linux.
unsigned platform_code_page() noexcept;

/// A text file's bytes in the code page to UTF-8 (strict). A file that starts
/// with a UTF-8 byte order mark declares itself UTF-8 and is kept as it is
/// (mark included), whatever the code page; so is everything in 65001, which
/// its reader validates. 1250 is decoded by cp1250_decode; on Windows the
/// system decodes every other code page. OrvDecodeError with the byte offset
/// of the first byte that is no character in the code page; OrvValueError for
/// a code page this platform does not know.
std::string decode_code_page(std::string_view bytes, unsigned code_page);

/// decode_code_page in the platform's default text encoding.
std::string decode_platform_text(std::string_view bytes);

}  // namespace orv
