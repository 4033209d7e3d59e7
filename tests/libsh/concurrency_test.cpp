// The store reads while another thread writes the same variables, as the
// control system does: numbers are never torn, texts hold only written bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "hammer.hpp"
#include "orvlib/libsh/cached.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using ::testing::IsEmpty;

class ConcurrencyTest : public ::testing::Test {
 protected:
  test::ScopedPlant plant_{test::kHammerImage};
  OrvLibSh store_{test::stand_in()};

  // A clean run has no torn reads, catches every number at both values, and completes at least one
  // full round of writes.
  void expect_clean(const test::HammerResult& r) {
    EXPECT_THAT(r.torn, IsEmpty());
    EXPECT_TRUE(r.saw_both) << "the reads never overlapped the writes";
    EXPECT_GT(r.writes, 0);
  }
};

TEST_F(ConcurrencyTest, StoreReadsWhileTheLibraryWrites) {
  const test::Loaded lib(test::stand_in());
  const test::PerCall control(lib);
  // Picks the library's per-call writer by the value's alternative; integers are narrowed to int
  // for write_int32.
  const auto write = [&](const char* name, const ShValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
      control.write_int32(name, static_cast<int>(*i));
    else if (const auto* d = std::get_if<double>(&v))
      control.write_double(name, *d);
    else
      control.write_string(name, std::get<std::string>(v).c_str());
  };
  expect_clean(test::hammer([&](const char* name) { return store_.read(name); }, write));
}

TEST_F(ConcurrencyTest, StoreReadsWhileAnotherStoreWrites) {
  OrvLibSh writer(test::stand_in());
  expect_clean(test::hammer([&](const char* name) { return store_.read(name); },
                            [&](const char* name, const ShValue& v) { writer.write(name, v); }));
}

// The cached store must read whole values too, since each of its reads goes to the table.
TEST_F(ConcurrencyTest, CachedStoreReadsWhileAnotherStoreWrites) {
  OrvCachedLibSh cached(test::stand_in());
  expect_clean(test::hammer([&](const char* name) { return cached.read(name); },
                            [&](const char* name, const ShValue& v) { store_.write(name, v); }));
}

TEST_F(ConcurrencyTest, LibraryReadsWhileTheStoreWrites) {
  const test::Loaded lib(test::stand_in());
  const test::PerCall control(lib);
  // Reads through the library's own calls for D, $ and L. The 1024-byte buffer exceeds the 64-byte
  // texts the hammer writes.
  const auto read = [&](const char* name) -> ShValue {
    switch (control.type_of(name)) {
      case 'D':
        return control.read_double(name);
      case '$': {
        char buffer[1024];
        control.read_string(name, buffer);
        return std::string(buffer);
      }
      case 'L':
        return std::int64_t{control.read_int32(name)};
      default:
        return store_.read(name);  // 8- and 16-bit views: no per-call reader of that width
    }
  };
  expect_clean(
      test::hammer(read, [&](const char* name, const ShValue& v) { store_.write(name, v); }));
}

}  // namespace
}  // namespace orv
