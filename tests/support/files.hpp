#pragma once
// A file's bytes and a folder's names, as tests check them after a write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace orv::test {

/// The whole file, byte for byte; empty when it cannot be opened.
inline std::string read(const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// Writes the file's bytes as given, replacing what it held.
inline void put(const std::filesystem::path& f, std::string_view bytes) {
  std::ofstream out(f, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << f;
}

/// The names in a folder: what a writer left beside its file.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

}  // namespace orv::test
