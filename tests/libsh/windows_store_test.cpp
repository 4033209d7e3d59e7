// The store on Windows: the record of 328 bytes with a 4-byte C long, "L" as
// 4 bytes, the library loaded from /orvsys/libsh64.dll, and the refusal of a
// library of the Linux record size. The control system's side is the
// stand-in libsh64.dll over a file mapping, loaded by the test as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "orvlib/core/errors.hpp"
#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "orvlib/libsh/libsh_old.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::Loaded;
using test::ScopedPlant;
using test::stand_in;

constexpr std::string_view kImage =
    "COUNTER L -123456\n"
    "SPEED D 2.5\n"
    "FLAG B 1\n"
    "STATUS $ Míchačka 1\n";

TEST(WindowsItem, RecordOfTheWindowsLayout) {
  EXPECT_EQ(sizeof(long), 4u);
  EXPECT_EQ(kItemSize, 328u);
  struct Field {
    const char* what;
    std::size_t actual, expected;
  };
  const Field fields[] = {
      {"size", sizeof(Item), 328},
      {"type", offsetof(Item, type), 256},
      {"length", offsetof(Item, length), 260},
      {"length size", sizeof(Item::length), 4},
      {"data", offsetof(Item, data), 264},
      {"layout data", kItemLayout.data, kWindowsItemLayout.data},
      {"L width", item_view_width('L'), 4},
      {"D width", item_view_width('D'), 8},
  };
  for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.what;
}

TEST(WindowsStore, ReadsAndWritesTheStandInTable) {
  const ScopedPlant plant(kImage);
  OrvLibSh store(stand_in());
  EXPECT_EQ(store.read("COUNTER"), ShValue(std::int64_t{-123456}));
  EXPECT_EQ(store.read("SPEED"), ShValue(2.5));
  EXPECT_EQ(store.read("FLAG"), ShValue(std::int64_t{1}));
  const std::string status =
      "M\xED"
      "cha\xE8ka 1";  // in Windows-1250
  EXPECT_EQ(store.read("STATUS"), ShValue(status));

  // The library the store loaded: the same module, so the same table.
  const Loaded lib(stand_in());
  const auto read_int32 = lib.fn<int (*)(const char*)>("LibShReadInt32");
  const auto write_int32 = lib.fn<int (*)(const char*, int)>("LibShWriteInt32");
  EXPECT_EQ(read_int32("COUNTER"), -123456);
  ASSERT_EQ(write_int32("COUNTER", 2000000000), 0);
  EXPECT_EQ(store.read("COUNTER"), ShValue(std::int64_t{2000000000}));
}

// "L" is a C long, 4 bytes here: a write keeps its low 32 bits, as the
// control system's own library reads them, and leaves the next bytes alone.
TEST(WindowsStore, LongIsFourBytes) {
  const ScopedPlant plant(kImage);
  OrvLibSh store(stand_in());
  const Loaded lib(stand_in());
  const auto read_int32 = lib.fn<int (*)(const char*)>("LibShReadInt32");
  struct Case {
    std::int64_t written, read;
  };
  const Case cases[] = {
      {-1, -1},           {2147483647, 2147483647},    {2147483648, -2147483648LL},
      {0x100000005LL, 5}, {-5000000000LL, -705032704},
  };
  for (const Case& c : cases) {
    store.write("COUNTER", ShValue(c.written));
    EXPECT_EQ(store.read("COUNTER"), ShValue(c.read)) << c.written;
    EXPECT_EQ(read_int32("COUNTER"), c.read) << c.written;
  }
  const unsigned char* record = store.table().view("COUNTER").data;
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(record[i], 0u) << i;
}

TEST(WindowsStore, RefusesALibraryOfTheLinuxRecordSize) {
  try {
    OrvLibSh store(test::faulty("bad-size"));
    FAIL() << "a library of 336-byte records was accepted";
  } catch (const OrvStoreError& e) {
    EXPECT_STREQ(e.what(), "Item structure size mismatch (328 336)");
  }
}

// The default library is /orvsys/libsh64.dll on the current drive. The test
// works in the temporary folder's drive and puts the stand-in there, unless
// an installation is already in that place. The test names the folder with a
// backslash, as the loader does: Wine takes "/orvsys" for the Linux folder.
const fs::path kOrvsys = fs::path("/orvsys").make_preferred();

class DefaultLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    if (fs::exists(kOrvsys)) GTEST_SKIP() << "an installation's /orvsys is on this drive";
    made_ = true;
  }
  void TearDown() override {
    std::error_code ec;
    if (made_) fs::remove_all(kOrvsys, ec);
    fs::current_path(saved_);
  }
  fs::path saved_;
  bool made_ = false;
};

TEST_F(DefaultLibrary, IsOrvsysLibsh64) {
  EXPECT_EQ(OrvLibSh::default_library(), "/orvsys/libsh64.dll");
  EXPECT_EQ(OrvLibSh_old::default_library(), "libsh.dll");
}

TEST_F(DefaultLibrary, AbsentLibraryIsAnErrorNamingIt) {
  try {
    OrvLibSh store;
    FAIL() << "a store without its library";
  } catch (const OrvLibraryError& e) {
    // The path as it was looked for: on the current drive, with backslashes.
    EXPECT_THAT(e.what(),
                StartsWith(fs::current_path().root_name().string() + "\\orvsys\\libsh64.dll: "));
  }
}

TEST_F(DefaultLibrary, LoadsTheInstalledLibrary) {
  fs::create_directories(kOrvsys);
  fs::copy_file(stand_in(), kOrvsys / "libsh64.dll");
  const ScopedPlant plant(kImage);
  {
    OrvLibSh store;
    EXPECT_EQ(store.read("SPEED"), ShValue(2.5));
  }
  // The per-call accessor finds "libsh.dll" by the system's search, which
  // takes the working folder.
  fs::copy_file(stand_in(), "libsh.dll", fs::copy_options::overwrite_existing);
  {
    OrvLibSh_old old;
    EXPECT_EQ(old.read("COUNTER"), ShValue(std::int64_t{-123456}));
    EXPECT_EQ(old.read("SPEED"), ShValue(2.5));
  }
  std::error_code ec;
  fs::remove("libsh.dll", ec);
}

}  // namespace
}  // namespace orv
