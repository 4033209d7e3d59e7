// Generated files full of the dialect's traps: whatever reads must write out
// as text that reads back to the same content, and writing must be a fixed
// point. Files that fail must fail with one of the dialect's errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "orvlib/configparser/configparser.hpp"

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
    const std::string text = first.to_text();
    const OrvConfigParser second = OrvConfigParser::from_text(text, "written.ini");
    ASSERT_EQ(second.to_text(), text) << "input: " << ::testing::PrintToString(bytes);
    ASSERT_EQ(second.sections(), first.sections());
    for (const auto& name : first.sections()) ASSERT_EQ(second.items(name), first.items(name));
    ASSERT_EQ(second.items("DEFAULT"), first.items("DEFAULT"));
  }
  EXPECT_GT(parsed, 2000);  // the generator must reach the accepting paths too
}

}  // namespace
}  // namespace orv
