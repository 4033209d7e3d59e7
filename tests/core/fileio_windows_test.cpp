// The safe writer on Windows: a temporary renamed over the file, and a file
// that another program holds open rewritten in place when that program lets
// others write it, refused (old content, no temporary) when it does not; a
// killed writer's temporary removed later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ReplaceOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("orv_fileio_" + std::to_string(GetCurrentProcessId()) +
                                        "_" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir_, ec);
  }

  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      out.push_back(entry.path().filename().string());
    return out;
  }

  fs::path dir_;
};

std::string content(const fs::path& p) { return read_file_bytes(p).value_or("<missing>"); }

TEST_F(ReplaceOnWindows, CreatesAndReplacesLeavingNoTemporary) {
  const fs::path f = dir_ / "a.ini";
  replace_file_contents(f, "first\r\n");
  EXPECT_EQ(content(f), "first\r\n");
  replace_file_contents(f, "second, longer\r\n");
  EXPECT_EQ(content(f), "second, longer\r\n");
  replace_file_contents(f, "");
  EXPECT_EQ(content(f), "");
  EXPECT_THAT(names(), ElementsAre("a.ini"));
}

// Another program's handle on the file: without FILE_SHARE_DELETE the file
// cannot be renamed over.
TEST_F(ReplaceOnWindows, FileHeldOpenByAnotherProgram) {
  struct Case {
    const char* what;
    DWORD share;
    bool replaced;
  };
  const Case cases[] = {
      {"shares delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"shares writing", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"shares reading only", FILE_SHARE_READ, false},
      {"shares nothing", 0, false},
  };
  for (const Case& c : cases) {
    const fs::path f = put("held.ini", "the old content, long enough\r\n");
    HANDLE holder = CreateFileW(f.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.what;
    if (c.replaced) {
      EXPECT_NO_THROW(replace_file_contents(f, "new\r\n")) << c.what;
      EXPECT_EQ(content(f), "new\r\n") << c.what;
    } else {
      try {
        replace_file_contents(f, "new\r\n");
        ADD_FAILURE() << c.what << ": replaced";
      } catch (const OrvFileError& e) {
        EXPECT_THAT(e.what(), HasSubstr(f.string())) << c.what;
      }
    }
    // Rewritten in place, the file is still the holder's (a rename over a
    // file that shares its deletion may leave the holder the old one).
    if (!(c.share & FILE_SHARE_DELETE)) {
      char buffer[64] = {};
      DWORD got = 0;
      ASSERT_TRUE(ReadFile(holder, buffer, sizeof buffer, &got, nullptr)) << c.what;
      EXPECT_EQ(std::string(buffer, got),
                c.replaced ? "new\r\n" : "the old content, long enough\r\n")
          << c.what;
    }
    CloseHandle(holder);
    if (!c.replaced) {
      EXPECT_EQ(content(f), "the old content, long enough\r\n") << c.what;
    }
    EXPECT_THAT(names(), ElementsAre("held.ini")) << c.what;
    fs::remove(f);
  }
}

TEST_F(ReplaceOnWindows, ReadOnlyFileIsRefused) {
  const fs::path f = put("ro.ini", "kept\r\n");
  ASSERT_TRUE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(replace_file_contents(f, "new\r\n"), OrvFileError);
  EXPECT_EQ(content(f), "kept\r\n");
  EXPECT_THAT(names(), ElementsAre("ro.ini"));
}

// A killed writer's temporary goes with a later write once it is a minute
// old; a fresh one may be a live writer's between its close and its rename,
// and one held open is a live writer's.
TEST_F(ReplaceOnWindows, LaterWriteRemovesOnlyStaleTemporaries) {
  struct Case {
    const char* name;
    bool old;
    bool held;
    bool removed;
  };
  const Case cases[] = {
      {"plant.ini.orvtmp4242-0-1a2b", true, false, true},
      {"plant.ini.orvtmp4243-1-ff", false, false, false},
      {"plant.ini.orvtmp4244-2-c", true, true, false},
      {"plant.ini.orvtmpnotes", true, false, false},
      {"base.ini.orvtmp1-2-3", true, false, false},
  };
  const fs::path f = put("plant.ini", "[A]\r\n");
  std::vector<HANDLE> holders;
  for (const Case& c : cases) {
    const fs::path p = put(c.name, "left");
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, c.held ? FILE_SHARE_READ : 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    if (c.old) {
      FILETIME ft{};
      GetSystemTimeAsFileTime(&ft);
      ULARGE_INTEGER t{};
      t.LowPart = ft.dwLowDateTime;
      t.HighPart = ft.dwHighDateTime;
      t.QuadPart -= 5ull * 60 * 10'000'000;  // five minutes ago
      ft.dwLowDateTime = t.LowPart;
      ft.dwHighDateTime = t.HighPart;
      ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft)) << c.name;
    }
    if (c.held) {
      holders.push_back(h);
    } else {
      CloseHandle(h);
    }
  }
  replace_file_contents(f, "[B]\r\n");
  EXPECT_EQ(content(f), "[B]\r\n");
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  }
  for (HANDLE h : holders) CloseHandle(h);
}

}  // namespace
}  // namespace orv
