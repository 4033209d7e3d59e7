/*
 * Checks the helpers in helpers.hpp: humanize_dt writing seconds as
 * hours:minutes:seconds.milliseconds, try_float and try_int with their to_float and to_int
 * counterparts, limit over doubles and over Values, str2 text forms, and copy_safe. Most tests run
 * a case table in a loop under SCOPED_TRACE, so a failure names its case. The copy_safe tests work
 * in a TempTree and check content, permission bits and that no temporary is left behind. The
 * temporary's name is the destination with its last character replaced by an underscore, or with
 * an underscore appended when it already ends in one.
 */
#include "orvlib/utils/helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/print_value.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::TempTree;
using ::testing::HasSubstr;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- humanize_dt ----------------------------------------------------------

TEST(HumanizeDt, Integers) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Hours are floored and minutes and seconds stay positive: -3661 gives -2 hours (-7200) plus
  // 3539 s, which is 58:59. Both int64 extremes are written without overflow, for example max has
  // 2562047788015215 h and 1807 s left, which is 30:07.
  const std::vector<Case> cases{
      {0, "0:00:00.000"},
      {59, "0:00:59.000"},
      {3600, "1:00:00.000"},
      {90061, "25:01:01.000"},
      {-1, "-1:59:59.000"},
      {-3661, "-2:58:59.000"},
      {std::numeric_limits<std::int64_t>::max(), "2562047788015215:30:07.000"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788015216:29:52.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanize_dt(c.seconds), c.text) << c.seconds;
  // Other integer types take the integer path, not the real one.
  EXPECT_EQ(humanize_dt(90061), "25:01:01.000");
  EXPECT_EQ(humanize_dt(short{-1}), "-1:59:59.000");
}

TEST(HumanizeDt, Reals) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Milliseconds are cut, not rounded: 0.0015 gives .001 and 86399.9995 stays at 23:59:59.999
  // instead of rolling over. Negative zero prints unsigned, and -0.5 floors to -1 hour plus 3599.5
  // s.
  const std::vector<Case> cases{
      {0.0, "0:00:00.000"},
      {-0.0, "0:00:00.000"},
      {3725.5, "1:02:05.500"},
      {0.0015, "0:00:00.001"},
      {59.9999, "0:00:59.999"},
      {86399.9995, "23:59:59.999"},
      {-0.5, "-1:59:59.500"},
      {-7261.75, "-3:58:58.250"},
      // 1.001 * 1000 falls just below 1001: one millisecond less.
      {1.001, "0:00:01.000"},
      {4.35, "0:00:04.350"},
      {1e10, "2777777:46:40.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanize_dt(c.seconds), c.text) << c.seconds;
}

TEST(HumanizeDt, HoursHaveNoUpperLimit) {
  // Hours beyond 64 bits are written with every digit of the real.
  const std::string text = humanize_dt(1e300);
  EXPECT_TRUE(text.starts_with("2777777777777778068840829010768002917219036893585002005640196"))
      << text;
  EXPECT_TRUE(text.ends_with(":36:00.568")) << text;
}

TEST(HumanizeDt, NotANumberOrInfinityIsAValueError) {
  // 1e306 is finite yet rejected, while 1e300 is accepted above, so there is a size limit
  // somewhere between them.
  for (double d : {kNaN, kInf, -kInf, 1e306}) EXPECT_THROW(humanize_dt(d), OrvValueError) << d;
}

// ---- try_float / try_int --------------------------------------------------

TEST(TryFloat, Conversions) {
  struct Case {
    const char* name;
    Value input;
    Value expected;  // none: the fallback
  };
  // Text converts with surrounding white space, a point at either end, a signed exponent and inf
  // in any case. Commas, underscores, inner blanks, hex and a lone point fall back. Booleans give
  // 1.0 and 0.0; none, lists and records fall back.
  const std::vector<Case> cases{
      {"real", 2.5, 2.5},
      {"integer", 7, 7.0},
      {"true", true, 1.0},
      {"false", false, 0.0},
      {"text", "1.5", 1.5},
      {"blanks around", " \t-2e3\n", -2000.0},
      {"no-break space",
       "\xc2\xa0"
       "3\xe2\x80\x83",
       3.0},
      {"point first", ".5", 0.5},
      {"point last", "5.", 5.0},
      {"exponent sign", "1E+2", 100.0},
      {"inf any case", "InFiNiTy", kInf},
      {"negative inf", "-inf", -kInf},
      {"comma", "1,5", Value()},
      {"empty", "", Value()},
      {"blank", "   ", Value()},
      {"inner blank", "1 5", Value()},
      {"underscore", "1_000", Value()},
      {"hex", "0x10", Value()},
      {"lone point", ".", Value()},
      {"none", Value(), Value()},
      {"list", List{1}, Value()},
      {"record", Record{{"a", 1}}, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value got = try_float(c.input, "fallback");
    // For fallback cases to_float must also give nullopt, so both functions agree on what
    // converts.
    if (c.expected.is_none()) {
      EXPECT_EQ(got, Value("fallback"));
      EXPECT_EQ(to_float(c.input), std::nullopt);
    } else {
      ASSERT_TRUE(got.is_real()) << got.kind_name();
      // Exact equality works for the infinities; NaN never compares equal, so it is tested on its
      // own below.
      EXPECT_EQ(got.as_real(), c.expected.as_real());
    }
  }
}

TEST(TryFloat, NanAndDefaultFallback) {
  const Value nan = try_float("nan");
  ASSERT_TRUE(nan.is_real());
  EXPECT_TRUE(std::isnan(nan.as_real()));
  // With no fallback given, a failed conversion gives none.
  EXPECT_TRUE(try_float("x").is_none());
  // The fallback comes back as given, here integer 4 for a none input.
  EXPECT_EQ(try_float(Value(), 4), Value(4));
}

TEST(TryInt, Conversions) {
  struct Case {
    const char* name;
    Value input;
    Value expected;  // none: the fallback
  };
  // Text must be a whole integer inside int64; real-looking text falls back instead of being cut.
  // Reals are cut toward zero only when in range: 2^63 is out, -2^63 is exactly the minimum, and
  // 2^63 - 1024, the largest double below 2^63, converts.
  const std::vector<Case> cases{
      {"integer", 42, 42},
      {"text with blanks", " 42 ", 42},
      {"signed text", "-7", -7},
      {"plus sign", "+7", 7},
      {"leading zeros", "007", 7},
      {"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"too large", "9223372036854775808", Value()},
      {"real cut toward zero", 2.9, 2},
      {"negative real cut toward zero", -2.9, -2},
      {"real just inside", 9223372036854774784.0, 9223372036854774784},
      {"real at 2^63", 9223372036854775808.0, Value()},
      {"real -2^63", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {"inf", kInf, Value()},
      {"nan", kNaN, Value()},
      {"true", true, 1},
      {"false", false, 0},
      {"text of a real", "2.5", Value()},
      {"text with exponent", "1e3", Value()},
      {"empty", "", Value()},
      {"none", Value(), Value()},
      {"list", List{}, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value got = try_int(c.input, "fallback");
    if (c.expected.is_none()) {
      EXPECT_EQ(got, Value("fallback"));
      EXPECT_EQ(to_int(c.input), std::nullopt);
    } else {
      ASSERT_TRUE(got.is_int()) << got.kind_name();
      EXPECT_EQ(got.as_int(), c.expected.as_int());
    }
  }
  // With no fallback given, failure gives none.
  EXPECT_TRUE(try_int("x").is_none());
}

// ---- limit ----------------------------------------------------------------

TEST(Limit, Arithmetic) {
  struct Case {
    double value;
    std::optional<double> lower, upper;
    double expected;
  };
  // A missing bound skips that side, and bounds are inclusive, so 0 and 10 come back unchanged for
  // 0..10.
  const std::vector<Case> cases{
      {5, std::nullopt, std::nullopt, 5},
      {1.2, std::nullopt, 1, 1},
      {0.5, std::nullopt, 1, 0.5},
      {-3, 0, std::nullopt, 0},
      {3, 0, 10, 3},
      {-1, 0, 10, 0},
      {11, 0, 10, 10},
      {0, 0, 10, 0},
      {10, 0, 10, 10},
      // Crossed bounds: the lower test comes first.
      {5, 10, 0, 10},
      {15, 10, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(limit(c.value, c.lower, c.upper), c.expected) << c.value;
  EXPECT_EQ(limit(5), 5);
  EXPECT_EQ(limit(7, 1, 3), 3);
  // A NaN value comes back as NaN, not as either bound.
  EXPECT_TRUE(std::isnan(limit(kNaN, 0.0, 1.0)));
}

TEST(Limit, Values) {
  struct Case {
    Value value, lower, upper, expected;
  };
  // When a bound wins, its own Value is returned with its kind, so integer 5 under lower bound 7.5
  // gives the real 7.5; this is why the loop also compares kind(). Booleans compare as numbers and
  // texts compare with texts.
  const std::vector<Case> cases{
      {5, Value(), Value(), 5},
      {1.2, Value(), 1, 1},
      {5, 10, 0, 10},
      {15, 10, 0, 0},
      {5, 7.5, Value(), 7.5},  // the bound comes back as given
      {true, 2, Value(), 2},
      {"m", "a", "k", "k"},
      // Exact between integers and reals beyond 2^53.
      {std::int64_t{9007199254740993}, Value(), 9007199254740992.0, 9007199254740992.0},
      {9007199254740992.0, std::int64_t{9007199254740993}, Value(), std::int64_t{9007199254740993}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Value got = limit(cases[i].value, cases[i].lower, cases[i].upper);
    EXPECT_EQ(got, cases[i].expected);
    EXPECT_EQ(got.kind(), cases[i].expected.kind());
  }
}

TEST(Limit, IncomparableValuesAreATypeError) {
  // Text against integer, integer against a list, and none against a number all throw instead of
  // comparing.
  EXPECT_THROW(limit(Value("5"), Value(1)), OrvTypeError);
  EXPECT_THROW(limit(Value(5), Value(), Value(List{})), OrvTypeError);
  EXPECT_THROW(limit(Value(), Value(1)), OrvTypeError);
}

// ---- str2 -----------------------------------------------------------------

TEST(Str2, TextForms) {
  struct Case {
    Value input;
    const char* text;
  };
  // None gives an empty string and texts come back unquoted. Reals always show a point or an
  // exponent, booleans are capitalised, and lists and records are written as JSON with a space
  // after each separator.
  const std::vector<Case> cases{
      {Value(), ""},
      {"as is ", "as is "},
      {"", ""},
      {42, "42"},
      {-7, "-7"},
      {2.0, "2.0"},
      {1e-05, "1e-05"},
      {7.5, "7.5"},
      {kInf, "inf"},
      {kNaN, "nan"},
      {true, "True"},
      {false, "False"},
      {List{1, "a", Value()}, "[1, \"a\", null]"},
      {Record{{"k", 1.0}}, "{\"k\": 1.0}"},
  };
  for (const Case& c : cases) EXPECT_EQ(str2(c.input), c.text);
}

// ---- copy_safe ------------------------------------------------------------

fs::perms perms_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// The source has execute bits and lacks owner_write, so matching bits afterwards show they were
// copied from the source, not kept from the old file.
TEST(CopySafe, ReplacesContentAndPermissionBits) {
  TempTree tree;
  TempTree::write("src.ini", "new content");
  fs::permissions("src.ini", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::others_exec);
  // The old content is longer, so any leftover tail would show up in the read below.
  TempTree::write("base.ini", "old content that is longer");
  fs::permissions("base.ini", fs::perms::owner_read | fs::perms::owner_write);

  copy_safe("src.ini", "base.ini");

  EXPECT_EQ(TempTree::read("base.ini"), "new content");
  EXPECT_EQ(perms_of("base.ini"), perms_of("src.ini"));
  // base.in_ is the temporary for base.ini and must be gone after success.
  EXPECT_FALSE(fs::exists("base.in_"));
}

TEST(CopySafe, CreatesAMissingDestinationAndOverwritesAStaleTemporary) {
  TempTree tree;
  TempTree::write("src", "abc");
  TempTree::write("out/copy.tx_", "stale");  // the temporary name of out/copy.txt
  // Only the file is missing: the folder out already exists because the stale temporary was
  // written into it.
  copy_safe("src", "out/copy.txt");
  EXPECT_EQ(TempTree::read("out/copy.txt"), "abc");
  EXPECT_FALSE(fs::exists("out/copy.tx_"));
}

TEST(CopySafe, DestinationEndingInUnderscoreGoesThroughATemporary) {
  TempTree tree;
  TempTree::write("src", "new");
  TempTree::write("base.in_", "old");
  // A folder in the way of the temporary makes the copy fail: the destination
  // keeps its old content instead of being written in place.
  fs::create_directory("base.in__");
  // The temporary for base.in_ is base.in__, and it cannot be created over the folder.
  EXPECT_THROW(copy_safe("src", "base.in_"), OrvFileError);
  EXPECT_EQ(TempTree::read("base.in_"), "old");
  EXPECT_TRUE(fs::is_directory("base.in__"));

  // With the folder removed the same call succeeds and cleans up base.in__.
  fs::remove("base.in__");
  copy_safe("src", "base.in_");
  EXPECT_EQ(TempTree::read("base.in_"), "new");
  EXPECT_FALSE(fs::exists("base.in__"));
}

TEST(CopySafe, FailuresLeaveTheDestinationUntouched) {
  TempTree tree;
  TempTree::write("dst.ini", "keep");
  fs::create_directory("folder.ini");
  struct Case {
    const char* name;
    const char* src;
    const char* dst;
    const char* named;  // the file the message must name
  };
  // The message must name the path at fault; for a missing folder that is the folder, not the
  // file.
  const std::vector<Case> cases{
      {"missing source", "nothing.ini", "dst.ini", "nothing.ini"},
      {"source is a folder", "folder.ini", "dst.ini", "folder.ini"},
      {"missing destination folder", "dst.ini", "no/such/dst.ini", "no/such"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      copy_safe(c.src, c.dst);
      ADD_FAILURE() << "no error";
    } catch (const OrvFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.named));
    }
    // After each failure dst.ini keeps its content and its temporary dst.in_ was not left behind.
    EXPECT_EQ(TempTree::read("dst.ini"), "keep");
    EXPECT_FALSE(fs::exists("dst.in_"));
  }
  // The failed copy created none of the missing folders.
  EXPECT_FALSE(fs::exists("no"));
}

TEST(CopySafe, TemporaryThatIsTheSourceIsRefused) {
  TempTree tree;
  TempTree::write("base.in_", "source");
  TempTree::write("base.ini", "old");
  // base.in_ is both the source and the temporary name for base.ini, so the copy is refused and
  // both files keep their content.
  EXPECT_THROW(copy_safe("base.in_", "base.ini"), OrvFileError);
  EXPECT_EQ(TempTree::read("base.in_"), "source");
  EXPECT_EQ(TempTree::read("base.ini"), "old");
}

}  // namespace
}  // namespace orv
