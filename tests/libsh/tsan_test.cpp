// Built with -fsanitize=thread together with the store's sources: the store
// reads and writes the shared table while other threads write it, and
// ThreadSanitizer must find no data race (TSAN_OPTIONS=halt_on_error=1 ends
// the test at the first report). The last case checks that the tool does
// see this memory: plain writes into it are reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "hammer.hpp"
#include "orvlib/libsh/cached.hpp"
#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using ::testing::IsEmpty;

class TsanTest : public ::testing::Test {
 protected:
  test::ScopedPlant plant_{test::kHammerImage};
  OrvLibSh store_{test::stand_in()};
  OrvLibSh writer_{test::stand_in()};

  test::HammerWrite write() {
    return [this](const char* name, const ShValue& v) { writer_.write(name, v); };
  }
};

TEST_F(TsanTest, ReadsByNameBesideAWriter) {
  const auto r = test::hammer([&](const char* name) { return store_.read(name); }, write(), 2000);
  EXPECT_THAT(r.torn, IsEmpty());
}

TEST_F(TsanTest, ReadsByPositionAndTextIntoABufferBesideAWriter) {
  std::string text;
  const auto r = test::hammer(
      [&](const char* name) -> ShValue {
        const OrvView& v = store_.table().view(name);
        if (v.type != '$') return OrvItemTable::read(v);
        OrvItemTable::read_text(v, text);
        return text;
      },
      write(), 2000);
  EXPECT_THAT(r.torn, IsEmpty());
}

TEST_F(TsanTest, CachedStoreAndIterationBesideAWriter) {
  OrvCachedLibSh cached(test::stand_in());
  const auto r = test::hammer(
      [&](const char* name) {
        cached.iterate();
        cached.write(name, cached.read(name));
        return cached.read(name);
      },
      write(), 2000);
  EXPECT_THAT(r.torn, IsEmpty());
}

TEST_F(TsanTest, TwoWritersOnTheSameText) {
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop.load(std::memory_order_relaxed)) writer_.write("TEXT", std::string(10, 'b'));
  });
  for (int i = 0; i < 20000; ++i) {
    store_.write("TEXT", std::string(i % 65, 'a'));
    const auto text = std::get<std::string>(store_.read("TEXT"));
    ASSERT_EQ(text.find_first_not_of("ab"), std::string::npos);
  }
  stop = true;
  other.join();
}

// Plain stores into the table from a second thread: ThreadSanitizer must
// report them, or the cases above prove nothing.
TEST_F(TsanTest, PlainAccessesToTheTableAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // This process ends without running the fixture's clean-up.
        ::shm_unlink(plant_.segment().c_str());
        std::remove(plant_.image().c_str());
        std::atomic<bool> stop{false};
        auto* real = reinterpret_cast<double*>(store_.table().view("REAL").data);
        std::thread racer([&] {
          for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) *real = i;
        });
        for (int i = 0; i < 100000; ++i) store_.read("REAL");
        stop = true;
        racer.join();
        std::exit(0);  // ThreadSanitizer turns this into its exit code after a report
      },
      ::testing::ExitedWithCode(66), "ThreadSanitizer: data race");
}

}  // namespace
}  // namespace orv
