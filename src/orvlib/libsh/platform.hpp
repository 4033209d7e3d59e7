#pragma once
// What the store and the per-call accessor share and show nobody else: the
// platform test and the text of a type code in messages.
#include <string>

namespace orv::detail {

/// Whether the item table can be reached here (Windows or Linux).
constexpr bool platform_supported() noexcept {
#if defined(_WIN32) || defined(__linux__)
  return true;
#else
  return false;
#endif
}

/// The running platform's short name, for "Unsupported platform (%s)".
constexpr const char* platform_name() noexcept {
#if defined(_WIN32)
  return "win32";
#elif defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#elif defined(__sun)
  return "sunos";
#elif defined(_AIX)
  return "aix";
#else
  return "unknown";
#endif
}

/// OrvStoreError "Unsupported platform (...)" off Windows and Linux.
void check_platform();

/// A type code as it appears in "X has unknown type Q": the character itself
/// when printable, else \xNN, so that a zero byte cannot cut the message short.
std::string type_code_text(char type);

}  // namespace orv::detail
