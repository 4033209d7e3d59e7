// Generated files full of the dialect's traps: whatever reads must write out
// as text that reads back to the same content, and writing must be a fixed
// point. Files that fail must fail with one of the dialect's errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/value.hpp"

namespace orv {
namespace {

std::string random_file(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "[s]",
      "[DEFAULT]",
      "[ t ]",
      "[u] tail",
      "[]",
      "a=1",
      "b = 2 ",
      "c:3",
      "D=x=y",
      "e:",
      "=v",
      "k",
      "# note",
      "; note",
      "  # deep",
      "  more",
      "\tmore",
      "   [x]",
      "  k=v",
      "",
      "   ",
      "\xa0",
      "\xa0"
      "v",
      "f=\xe8\x9a",
      "g = ; h",
      "Time=12:30",
      "12:30=x",
      "h=\x81",
      "[s2]",
      "  ",
      "i=%(x)s",
      "j=a\\",
      "\xef\xbb\xbf[b]",
  };
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<std::size_t> end(0, std::size(kEnds) - 1);
  std::uniform_int_distribution<int> lines(0, 14);
  std::string out = rng() % 4 ? "[start]\n" : "";
  for (int i = lines(rng); i > 0; --i) {
    out += kPieces[piece(rng)];
    out += kEnds[end(rng)];
  }
  return out;
}

TEST(ConfigParserRoundTrip, GeneratedFilesWriteAndReadBackUnchanged) {
  std::mt19937 rng(20261216);
  int parsed = 0;
  for (int n = 0; n < 20000; ++n) {
    const std::string bytes = random_file(rng);
    OrvConfigParser first;
    try {
      first = OrvConfigParser::from_bytes(bytes, Encoding::Windows1250, "gen.ini");
    } catch (const OrvIniError&) {
      continue;
    } catch (const OrvDecodeError&) {
      continue;
    }
    ++parsed;
    // What the reader made, the writer takes: its check refuses nothing read.
    ASSERT_NO_THROW(first.check_reads_back()) << ::testing::PrintToString(bytes);
    const std::string text = first.to_text();
    const OrvConfigParser second = OrvConfigParser::from_text(text, "written.ini");
    ASSERT_EQ(second.to_text(), text) << "input: " << ::testing::PrintToString(bytes);
    ASSERT_EQ(second.sections(), first.sections());
    for (const auto& name : first.sections()) ASSERT_EQ(second.items(name), first.items(name));
    ASSERT_EQ(second.items("DEFAULT"), first.items("DEFAULT"));
  }
  EXPECT_GT(parsed, 2000);  // the generator must reach the accepting paths too
}

// Random section names, keys and values built from the dialect's traps: the
// writer refuses an entry exactly when its text would read back otherwise.
TEST(ConfigParserRoundTrip, WriterRefusesExactlyWhatWouldNotReadBack) {
  // Plain pieces often, so that whole entries without a trap come up too.
  static const char* const kPieces[] = {"a",   "b", "x y", "a",   "b", "x y", "a",      "b",
                                        "x y", "a", "b",   "x y", " ", "\t",  "\u00a0", "\n",
                                        "\r",  "#", ";",   "[",   "]", "=",   ":",      "\x1c"};
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 3);
  const auto text = [&] {
    std::string out;
    for (int i = length(rng); i > 0; --i) out += kPieces[piece(rng)];
    return out;
  };
  int refused = 0;
  int taken = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string section = text();
    if (section == "DEFAULT") continue;
    OrvConfigParser p;
    p.add_section(section);
    p.set(section, text(), Value(text()));
    p.set(section, text(), Value(text()));

    bool reads_back = false;
    try {
      const OrvConfigParser back = OrvConfigParser::from_text(p.to_text());
      reads_back = back.sections() == p.sections() && back.items(section) == p.items(section);
    } catch (const OrvIniError&) {
    }
    bool written = true;
    try {
      p.check_reads_back();
    } catch (const OrvValueError&) {
      written = false;
    }
    ASSERT_EQ(written, reads_back) << ::testing::PrintToString(p.to_text());
    ++(written ? taken : refused);
  }
  // Both sides of the rule are reached.
  EXPECT_GT(taken, 500);
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace orv
