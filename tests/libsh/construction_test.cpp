// Opening and closing the table: the calls into the library and their order,
// and every refusal, tried against real libraries (faulty builds of the
// stand-in, see sim/faulty_libsh.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "orvlib/libsh/cached.hpp"
#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using ::testing::HasSubstr;

// The Item record must be 336 bytes, with type, length and data at 256, 264 and 272; the Windows
// layout is 328 bytes with data at 264. item_view_width gives the byte width of a type code's view
// and 0 for an unknown code.
TEST(StoreLayout, ItemRecordMatchesTheLinuxLayout) {
  EXPECT_EQ(sizeof(Item), 336u);
  EXPECT_EQ(offsetof(Item, type), 256u);
  EXPECT_EQ(offsetof(Item, length), 264u);
  EXPECT_EQ(offsetof(Item, data), 272u);
  EXPECT_EQ(kWindowsItemLayout.size, 328u);
  EXPECT_EQ(kWindowsItemLayout.data, 264u);
  EXPECT_EQ(item_view_width('M'), 2u);
  EXPECT_EQ(item_view_width('L'), 8u);
  EXPECT_EQ(item_view_width('Q'), 0u);
}

// reset_log drops the calls made while the test loaded the library, so the log holds only the
// store's calls: one of each opening call in this order, then Close at destruction.
TEST(StoreOpening, CallsTheLibraryInOrderAndClosesAtDestruction) {
  test::ScopedPlant plant("A B 1\n");
  const test::Loaded lib(test::stand_in());
  lib.reset_log();
  {
    OrvLibSh store(test::stand_in());
    EXPECT_EQ(lib.log(), "GetItemSize\nOpen\nGetPointer\nGetNumberOfItems\n");
    store.read("A");
    store.write("A", std::int64_t{2});
    EXPECT_EQ(lib.log(), "GetItemSize\nOpen\nGetPointer\nGetNumberOfItems\n")
        << "reads and writes stay out of the library";
  }
  EXPECT_EQ(lib.log(), "GetItemSize\nOpen\nGetPointer\nGetNumberOfItems\nClose\n");
}

// Opening stops before Open when the library reports 328 against the expected 336. Close is still
// called, and the message gives both sizes.
TEST(StoreOpening, SizeMismatchStopsBeforeOpenAndStillCloses) {
  const test::Loaded lib(test::faulty("bad-size"));
  lib.reset_log();
  try {
    OrvLibSh store(test::faulty("bad-size"));
    FAIL() << "opened";
  } catch (const OrvStoreError& e) {
    EXPECT_STREQ(e.what(), "Item structure size mismatch (336 328)");
  }
  EXPECT_EQ(lib.log(), "GetItemSize\nClose\n");
}

// The unknown type code shows up after GetNumberOfItems, and the library is closed before the
// error leaves the constructor.
TEST(StoreOpening, UnknownTypeCodeNamesTheVariableAndTheCode) {
  const test::Loaded lib(test::faulty("bad-type"));
  lib.reset_log();
  try {
    OrvLibSh store(test::faulty("bad-type"));
    FAIL() << "opened";
  } catch (const OrvTypeError& e) {
    EXPECT_STREQ(e.what(), "X has unknown type Q");
  }
  EXPECT_THAT(lib.log(), HasSubstr("GetNumberOfItems\nClose\n"));
}

// OrvCachedLibSh opens through the same steps, so it fails with the same calls and error type.
TEST(StoreOpening, DerivedStoreFailsAndClosesTheSameWay) {
  const test::Loaded lib(test::faulty("bad-size"));
  lib.reset_log();
  EXPECT_THROW(OrvCachedLibSh store(test::faulty("bad-size")), OrvStoreError);
  EXPECT_EQ(lib.log(), "GetItemSize\nClose\n");
}

// offset gives the position of the first byte that is not valid UTF-8 within the name, 3 after
// "BAD", and the message shows that byte escaped.
TEST(StoreOpening, NameThatIsNotUtf8IsADecodingError) {
  try {
    OrvLibSh store(test::faulty("bad-name"));
    FAIL() << "opened";
  } catch (const OrvDecodeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("record 1"));
    EXPECT_THAT(e.what(), HasSubstr("BAD\\xc8"));
    EXPECT_EQ(e.offset(), 3u);
  }
}

TEST(StoreOpening, TypeByteAbove7FIsADecodingError) {
  try {
    OrvLibSh store(test::faulty("bad-type-byte"));
    FAIL() << "opened";
  } catch (const OrvDecodeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\\xc8"));
    EXPECT_THAT(e.what(), HasSubstr("HIGH"));
  }
}

// A table pointer off an 8-byte boundary is refused, and the library is still closed.
TEST(StoreOpening, MisalignedTableIsRefused) {
  const test::Loaded lib(test::faulty("misaligned"));
  lib.reset_log();
  try {
    OrvLibSh store(test::faulty("misaligned"));
    FAIL() << "opened";
  } catch (const OrvStoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr("not 8-byte aligned"));
  }
  EXPECT_THAT(lib.log(), HasSubstr("Close\n"));
}

// The missing LibShGetPointer is reported while the symbols are resolved, before any library call,
// so the log holds Close alone.
TEST(StoreOpening, MissingFunctionIsTheLoadersErrorBeforeAnyCall) {
  const test::Loaded lib(test::faulty("no-pointer"));
  lib.reset_log();
  try {
    OrvLibSh store(test::faulty("no-pointer"));
    FAIL() << "opened";
  } catch (const OrvLibraryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("undefined symbol: LibShGetPointer"));
  }
  EXPECT_EQ(lib.log(), "Close\n");
}

TEST(StoreOpening, MissingLibraryIsTheLoadersError) {
  const std::string path = test::sim_path("no-such-folder/libsh.so");
  try {
    OrvLibSh store(path);
    FAIL() << "opened";
  } catch (const OrvLibraryError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path));
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  }
}

// With no search path set, the bare name must not reach the libsh.so in the working folder, so
// default construction fails.
TEST(StoreOpening, DefaultLibraryIsFoundOnlyThroughTheSystemSearch) {
  EXPECT_EQ(OrvLibSh::default_library(), "libsh.so");
  if (const char* path = std::getenv("LD_LIBRARY_PATH"); path && *path)
    GTEST_SKIP() << "LD_LIBRARY_PATH may name a libsh.so";
  // The working folder holds a libsh.so, which a bare name must not reach.
  ASSERT_EQ(::access("libsh.so", F_OK), 0);
  EXPECT_THROW(OrvLibSh store, OrvLibraryError);
}

TEST(StoreOpening, TableThatCannotBeMadeIsAStoreError) {
  test::ScopedPlant plant("GOOD B 1\nBROKEN Q 1\n");
  try {
    OrvLibSh store(test::stand_in());
    FAIL() << "opened";
  } catch (const OrvStoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr("-1"));
  }
}

}  // namespace
}  // namespace orv
