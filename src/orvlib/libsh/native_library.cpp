#include <string>

#include "orvlib/core/errors.hpp"
#include "orvlib/libsh/libsh.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orv {

#ifdef _WIN32

namespace {

// The system's text for the last error, without the trailing line break.
std::string last_error_text() {
  const DWORD code = GetLastError();
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = n ? std::string(buffer, n) : fmt::format("error {}", code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::wstring wide_path(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) raise<OrvLibraryError>("{}: the path is not valid UTF-8", utf8);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8_path(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

// A bare name ("libsh.dll") goes through the system's search for libraries.
// A path is that very file: made absolute on the current drive and written
// with backslashes (the loader does not take forward slashes everywhere), and
// its own folder is searched for the libraries it needs. The error names the
// file as it was looked for, so "/orvsys/libsh64.dll" shows its drive.
OrvNativeLibrary::OrvNativeLibrary(const std::string& path) {
  if (path.find_first_of("/\\:") == std::string::npos) {
    handle_ = reinterpret_cast<void*>(LoadLibraryW(wide_path(path).c_str()));
    if (!handle_) raise<OrvLibraryError>("{}: {}", path, last_error_text());
    return;
  }
  std::wstring given = wide_path(path);
  for (wchar_t& c : given)
    if (c == L'/') c = L'\\';
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(n > 0 && n < full.size() ? n : 0);
  if (full.empty()) full = given;
  handle_ =
      reinterpret_cast<void*>(LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!handle_) {
    const std::string reason = last_error_text();
    raise<OrvLibraryError>("{}: {}", utf8_path(full), reason);
  }
}

OrvNativeLibrary::~OrvNativeLibrary() {
  if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* OrvNativeLibrary::symbol(const char* name) const {
  FARPROC f = GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
  if (!f) raise<OrvLibraryError>("{}: {}", name, last_error_text());
  return reinterpret_cast<void*>(f);
}

void* OrvNativeLibrary::find_symbol(const char* name) const noexcept {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

#else

OrvNativeLibrary::OrvNativeLibrary(const std::string& path) {
  // RTLD_NOW: a library that cannot resolve its own symbols fails here, not
  // at the first call into it.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* error = dlerror();
    raise<OrvLibraryError>("{}", error ? error : path + ": cannot be loaded");
  }
}

OrvNativeLibrary::~OrvNativeLibrary() {
  if (handle_) dlclose(handle_);
}

void* OrvNativeLibrary::symbol(const char* name) const {
  dlerror();  // a null symbol is valid; only dlerror tells a failure
  void* address = dlsym(handle_, name);
  if (const char* error = dlerror()) raise<OrvLibraryError>("{}", error);
  if (!address) raise<OrvLibraryError>("{}: null address", name);
  return address;
}

void* OrvNativeLibrary::find_symbol(const char* name) const noexcept {
  return dlsym(handle_, name);
}

#endif

}  // namespace orv
