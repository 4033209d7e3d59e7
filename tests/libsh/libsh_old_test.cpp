// The per-call accessor against the stand-in library. The test's working
// folder holds ./libsh.so, a link to the stand-in, which the accessor loads
// by default; being the same file, it is the same loaded library as the
// test's own handle, so one call log shows every call.
#include "orvlib/libsh/libsh_old.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "orvlib/libsh/libsh.hpp"
#include "support/stand_in.hpp"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

// Sixty-four characters, the whole text area, so FULL is written and read back with no terminating
// zero byte.
const std::string kFull(64, 'f');

// One variable per type code. M (SIGNED) and W (WORD) check that the accessor refuses 16-bit
// codes, and LONG holds a value wider than 32 bits.
const std::string kImage =
    "BYTE B 7\n"
    "FLAG O 1\n"
    "HORN H 2\n"
    "SIGNED M -2\n"
    "WORD W 500\n"
    "LONG L 5000000000\n"
    "SMALL L -123\n"
    "REAL D 2.5\n"
    "TEXT $ Míchačka\n"
    "FULL $ " +
    kFull + "\n";

// plant_ comes first so the table exists before the three library users open it. lib_ reads the
// shared call log, old_ is the accessor under test, and store_ reads the table directly.
class OldTest : public ::testing::Test {
 protected:
  // Runs after every member is built, so the calls made while opening old_ and store_ never appear
  // in calls().
  OldTest() { lib_.reset_log(); }

  test::ScopedPlant plant_{kImage};
  test::Loaded lib_{test::stand_in()};
  OrvLibSh_old old_{test::stand_in()};
  OrvLibSh store_{test::stand_in()};  // to see what the accessor stored

  // The log entries since the last call, and the log emptied.
  std::string calls() {
    std::string log = lib_.log();
    // Emptied on each call, so every check sees only the calls made since the previous check.
    lib_.reset_log();
    return log;
  }
};

TEST(OldLibrary, DefaultIsInTheWorkingFolder) {
  EXPECT_EQ(OrvLibSh_old::default_library(), "./libsh.so");
}

TEST(OldOpening, TakesTheNamesFromATemporaryStoreThenOpensItsOwnLibrary) {
  // A appears twice but is listed once. The type codes stay unknown until the first access to each
  // name.
  test::ScopedPlant plant("A B 1\nB D 2\nA W 3\n");
  const test::Loaded lib(test::stand_in());
  lib.reset_log();
  {
    OrvLibSh_old old(test::stand_in());
    EXPECT_THAT(old.keys(), ElementsAre("A", "B"));
    EXPECT_TRUE(old.types().empty());
    // A temporary store lists the names and closes, and then the accessor opens its own library.
    EXPECT_EQ(lib.log(), "GetItemSize\nOpen\nGetPointer\nGetNumberOfItems\nClose\nOpen\n");
    lib.reset_log();
  }
  // Leaving the scope destroys the accessor, which closes its library.
  EXPECT_EQ(lib.log(), "Close\n");
}

TEST(OldOpening, FailingTableStopsBeforeItsOwnLibraryIsLoaded) {
  test::ScopedPlant plant("A B 1\n");
  const test::Loaded lib(test::stand_in());
  lib.reset_log();
  // The size check fails inside the temporary store, so no call reaches the logged library.
  EXPECT_THROW(OrvLibSh_old old(test::faulty("bad-size")), OrvStoreError);
  EXPECT_EQ(lib.log(), "");
}

TEST(OldOpening, MissingOwnLibraryIsTheLoadersError) {
  test::ScopedPlant plant("A B 1\n");
  const test::Loaded lib(test::stand_in());
  lib.reset_log();
  try {
    OrvLibSh_old old(test::stand_in(), "./no-such-libsh.so");
    FAIL() << "opened";
  } catch (const OrvLibraryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("no-such-libsh.so"));
  }
  // The temporary store finished and closed before loading the named file failed.
  EXPECT_EQ(lib.log(), "GetItemSize\nOpen\nGetPointer\nGetNumberOfItems\nClose\n");
}

TEST_F(OldTest, ReadsGoThroughTheFunctionOfTheTypeCode) {
  struct Case {
    const char* name;
    ShValue expected;
    const char* function;
  };
  // B, O and H all go through ReadByte. LONG's 5000000000 through ReadInt32 gives 5000000000 −
  // 4294967296 = 705032704.
  const Case cases[] = {
      {"BYTE", std::int64_t{7}, "ReadByte"},
      {"FLAG", std::int64_t{1}, "ReadByte"},
      {"HORN", std::int64_t{2}, "ReadByte"},
      {"SMALL", std::int64_t{-123}, "ReadInt32"},
      // "L" has 32 bits here, whatever the platform's C long.
      {"LONG", std::int64_t{705032704}, "ReadInt32"},
      {"REAL", 2.5, "ReadDouble"},
      {"TEXT",
       "M\xED"
       "cha\xE8ka"s,
       "ReadString"},
      {"FULL", kFull, "ReadString"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(old_.read(c.name), c.expected);
    // The first access asks for the type code, then calls the function for that code.
    EXPECT_EQ(calls(), fmt::format("GetTypeVarName {0}\n{1} {0}\n", c.name, c.function));
    EXPECT_EQ(old_[c.name], c.expected);
    // The second access reuses the kept code and makes one call only.
    EXPECT_EQ(calls(), fmt::format("{1} {0}\n", c.name, c.function)) << "the type code is kept";
  }
  EXPECT_EQ(old_.read_string("TEXT"),
            "M\xED"
            "cha\xE8ka"s);
}

TEST_F(OldTest, SixteenBitTypesAreUnknownHere) {
  // The accessor has no function for M or W; the error names the code that store_ reports.
  for (const char* name : {"SIGNED", "WORD"}) {
    SCOPED_TRACE(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        old_.read(name);
        ADD_FAILURE() << "read";
      } catch (const OrvTypeError& e) {
        EXPECT_EQ(e.what(), fmt::format("{} has unknown type {}", name, store_.types().at(name)));
      }
      EXPECT_THROW(old_.write(name, std::int64_t{1}), OrvTypeError);
    }
    // Two attempts, each with a read and a write, ask for the code once.
    EXPECT_EQ(calls(), fmt::format("GetTypeVarName {}\n", name)) << "asked once, kept";
  }
  // The plain store still reads WORD directly.
  EXPECT_EQ(store_.read("WORD"), ShValue(std::int64_t{500}));
}

TEST_F(OldTest, NameTheLibraryDoesNotKnowKeepsItsAnswer) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      old_.read("NOPE");
      ADD_FAILURE() << "read";
    } catch (const OrvTypeError& e) {
      // The library answers with a zero code, which the message shows escaped and which is kept
      // like any other code.
      EXPECT_STREQ(e.what(), "NOPE has unknown type \\x00");
    }
  }
  EXPECT_EQ(calls(), "GetTypeVarName NOPE\n");
  EXPECT_EQ(old_.types().at("NOPE"), '\0');
}

TEST_F(OldTest, WritesGoThroughTheFunctionOfTheTypeCode) {
  struct Case {
    const char* name;
    ShValue written;
    ShValue stored;
    const char* function;
  };
  // BYTE 300 is accepted and stored as 300 − 256 = 44; the integer 3 written to REAL is stored as
  // 3.0.
  const Case cases[] = {
      {"BYTE", std::int64_t{300}, std::int64_t{44}, "WriteByte"},
      {"FLAG", std::int64_t{0}, std::int64_t{0}, "WriteByte"},
      {"SMALL", std::int64_t{INT_MIN}, std::int64_t{INT_MIN}, "WriteInt32"},
      {"LONG", std::int64_t{INT_MAX}, std::int64_t{INT_MAX}, "WriteInt32"},
      {"REAL", std::int64_t{3}, 3.0, "WriteDouble"},
      {"REAL", -1.25, -1.25, "WriteDouble"},
      {"TEXT", "abc"s, "abc"s, "WriteString"},
      {"FULL", std::string(64, 'g'), std::string(64, 'g'), "WriteString"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    old_.write(c.name, c.written);
    EXPECT_EQ(store_.read(c.name), c.stored);
    // A substring check, because the first write to a name also logs GetTypeVarName.
    EXPECT_THAT(calls(), HasSubstr(fmt::format("{} {}\n", c.function, c.name)));
  }
}

TEST_F(OldTest, ValuesThatCannotPassAsCArgumentsAreRefused) {
  struct Case {
    const char* name;
    ShValue value;
    bool value_error;  // else a type error
  };
  // Integers out of int range, including BYTE 1<<40 though BYTE 300 is accepted, and text with an
  // embedded zero byte raise OrvValueError; values of the wrong kind raise OrvTypeError.
  const Case cases[] = {
      {"LONG", std::int64_t{INT_MAX} + 1, true},
      {"SMALL", std::int64_t{INT_MIN} - 1, true},
      {"BYTE", std::int64_t{1} << 40, true},
      {"BYTE", 1.5, false},
      {"LONG", "1"s, false},
      {"REAL", "1"s, false},
      {"TEXT", std::int64_t{1}, false},
      {"TEXT", "a\0b"s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShValue before = store_.read(c.name);
    if (c.value_error)
      EXPECT_THROW(old_.write(c.name, c.value), OrvValueError);
    else
      EXPECT_THROW(old_.write(c.name, c.value), OrvTypeError);
    // Neither refusal changed the table.
    EXPECT_EQ(store_.read(c.name), before);
  }
}

}  // namespace
}  // namespace orv
