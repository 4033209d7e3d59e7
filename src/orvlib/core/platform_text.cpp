// The platform's default text encoding: files that people write with the
// platform's own editors (the structure description) are read in it.
#include <climits>
#include <string>
#include <string_view>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv {

namespace {

constexpr unsigned kUtf8CodePage = 65001;
constexpr unsigned kCp1250CodePage = 1250;

#ifdef _WIN32
// MultiByteToWideChar with every invalid sequence refused; 0 on failure.
int to_wide(unsigned code_page, std::string_view bytes, wchar_t* out, int capacity) {
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), out, capacity);
}

// The first byte at which the code page stops, found one character at a time
// (two bytes after a lead byte of a double-byte code page): only on the error
// path, so that the message can name the place.
std::size_t first_undecodable(std::string_view bytes, unsigned code_page) {
  wchar_t wide[2];
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len =
        (IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[i])) && i + 1 < bytes.size()) ? 2 : 1;
    if (to_wide(code_page, bytes.substr(i, len), wide, 2) <= 0) return i;
    i += len;
  }
  return bytes.size();
}

std::string decode_by_system(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return {};
  if (bytes.size() > static_cast<std::size_t>(INT_MAX / 2))
    raise<OrvValueError>("a text of {} bytes is too large to decode", bytes.size());
  CPINFO info;
  if (!GetCPInfo(code_page, &info))
    raise<OrvValueError>("code page {} is not installed on this system", code_page);
  const int n = to_wide(code_page, bytes, nullptr, 0);
  if (n <= 0) {
    const std::size_t at = first_undecodable(bytes, code_page);
    if (at == bytes.size())
      raise_at<OrvDecodeError>(0, "the text is not valid in code page {}", code_page);
    raise_at<OrvDecodeError>(at, "byte 0x{:02X} at offset {} is no character in code page {}",
                             static_cast<unsigned char>(bytes[at]), at, code_page);
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  to_wide(code_page, bytes, wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}
#endif

}  // namespace

unsigned platform_code_page() noexcept {
#ifdef _WIN32
  return GetACP();
#else
  return kUtf8CodePage;
#endif
}

std::string decode_code_page(std::string_view bytes, unsigned code_page) {
  if (code_page == kUtf8CodePage || bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes);
  if (code_page == kCp1250CodePage) return cp1250_decode(bytes);
#ifdef _WIN32
  return decode_by_system(bytes, code_page);
#else
  raise<OrvValueError>("code page {} is not known here: only 65001 (UTF-8) and 1250 are",
                       code_page);
#endif
}

std::string decode_platform_text(std::string_view bytes) {
  return decode_code_page(bytes, platform_code_page());
}

}  // namespace orv
