#pragma once
// A scratch folder tree for tests that touch the file system. The working
// directory moves into <root>/bin, so the relative location lists
// ("../set/base.ini") resolve inside the tree; both are undone on
// destruction.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orv::test {

class TempTree {
 public:
  TempTree() {
    static std::atomic<int> counter{0};
    // The clock as well: Windows gives a finished process's id to the next
    // one at once, while its files may still be on their way out.
    root_ = std::filesystem::temp_directory_path() /
            ("orv_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "bin");
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ / "bin");
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

  /// Writes a file at a path relative to the working directory, creating its
  /// folders.
  static void write(const std::filesystem::path& path, std::string_view content = "x") {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
};

}  // namespace orv::test
