#pragma once
// What the fuzz targets share: the one outcome a bad input may have (the
// library's own error) and a scratch folder for the readers that take file
// names.
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "orvlib/core/errors.hpp"

namespace orv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Runs f; the library's own errors are the expected end of a bad input.
/// Anything else (std::bad_alloc, std::out_of_range, ...) escapes and ends
/// the run as a finding.
template <class F>
void expect_orv_errors(F&& f) {
  try {
    f();
  } catch (const OrvError&) {
  }
}

/// A failed property of the target: the message, then abort (a finding).
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz: property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

/// A folder of this process under the temporary folder ($TMPDIR), removed at
/// exit; the only place a target writes to.
class ScratchDir {
 public:
  static const std::filesystem::path& path() {
    static ScratchDir dir;
    return dir.path_;
  }

  /// Writes the bytes to the file `name` in the folder; null bytes remove
  /// it, so that the reader meets a missing file.
  static std::filesystem::path put(const std::string& name, const std::string_view* bytes) {
    const std::filesystem::path file = path() / name;
    if (bytes == nullptr) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      return file;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    if (!out) fail("cannot write the scratch file " + file.string());
    return file;
  }

 private:
  ScratchDir() {
#ifdef _WIN32
    // No mkdtemp here: a name of this process's own, made only when new.
    for (int i = 0;; ++i) {
      const std::filesystem::path p =
          std::filesystem::temp_directory_path() /
          ("orv-fuzz-" + std::to_string(::_getpid()) + "-" + std::to_string(i));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = p;
        break;
      }
      if (ec || i == 1000) fail("cannot make a scratch folder");
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    path_ = pattern;
#endif
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::filesystem::path path_;
};

}  // namespace orv::fuzz
