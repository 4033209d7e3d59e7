// varscope: the live variables of the plant's control system in one window.
#include "startup.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool has_handle(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

std::wstring wide(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

// A window program on Windows, so that starting it from the Start menu opens
// no console beside it (closing that console would end the viewer). Started
// from a console, or with its output redirected, it writes there as on Linux;
// started with nowhere to write, a failure at start-up shows in a message box
// instead of vanishing.
int main(int argc, char** argv) {
  bool can_write = has_handle(STD_ERROR_HANDLE);
  if (!can_write && AttachConsole(ATTACH_PARENT_PROCESS)) {
    can_write = std::freopen("CONOUT$", "w", stdout) && std::freopen("CONOUT$", "w", stderr);
    std::ios::sync_with_stdio(true);
  }
  if (can_write) return varscope::varscope_main(argc, argv);
  std::ostringstream errors;
  std::streambuf* const standard_error = std::cerr.rdbuf(errors.rdbuf());
  const int status = varscope::varscope_main(argc, argv);
  std::cerr.rdbuf(standard_error);
  if (status != 0 && !errors.str().empty())
    MessageBoxW(nullptr, wide(errors.str()).c_str(), L"varscope", MB_OK | MB_ICONERROR);
  return status;
}

#else

int main(int argc, char** argv) { return varscope::varscope_main(argc, argv); }

#endif
