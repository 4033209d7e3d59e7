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

}  // namespace

OrvNativeLibrary::OrvNativeLibrary(const std::string& path) {
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!handle_) raise<OrvLibraryError>("{}: {}", path, last_error_text());
}

OrvNativeLibrary::~OrvNativeLibrary() {
  if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* OrvNativeLibrary::symbol(const char* name) const {
  FARPROC f = GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
  if (!f) raise<OrvLibraryError>("{}: {}", name, last_error_text());
  return reinterpret_cast<void*>(f);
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

#endif

}  // namespace orv
