#pragma once
// The text that the library's writers give for a text written with "\n": on
// Windows every line ends in CR LF.
#include <string>
#include <string_view>

namespace orv::test {

/// `text` with each "\n" as the platform's writers end a line.
inline std::string native_lines(std::string_view text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return std::string(text);
#endif
}

}  // namespace orv::test
