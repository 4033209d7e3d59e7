// The structure description in the platform's default text encoding: the
// ANSI code page, decoded by the system for every page but 1250 and UTF-8.
// CTest runs these (and the Hjson file tests) a second time with Wine's
// locale set to Czech (ORV_EXPECT_ACP=1250), so that the plant's own code
// page is the system's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/core/json.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The wide text in the code page, or nothing when the page lacks one of its
// characters.
std::optional<std::string> in_code_page(const std::wstring& text, unsigned code_page) {
  BOOL used_default = FALSE;
  const int n =
      WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0, nullptr, &used_default);
  if (n <= 0 || used_default) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, &used_default);
  return out;
}

class PlatformText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run with a locale set on purpose, the code page must be the one asked
    // for; otherwise Wine ignored the locale and the run proves nothing.
    if (const char* expected = std::getenv("ORV_EXPECT_ACP")) {
      ASSERT_EQ(GetACP(), static_cast<unsigned>(std::atoi(expected)));
    }
    dir_ =
        fs::temp_directory_path() / ("orv_platform_text_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(PlatformText, PlatformCodePageIsTheSystemsAnsiCodePage) {
  EXPECT_EQ(platform_code_page(), GetACP());
}

TEST_F(PlatformText, CodePagesDecodedByTheSystem) {
  struct Case {
    unsigned code_page;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1252, "Caf\xE9 \x80", "Caf\u00E9 \u20AC"},
      {1250,
       "M\xED"
       "cha\xE8"
       "ka",
       "M\u00EDcha\u010Dka"},
      {1251, "\xCC\xE8\xEA\xF1\xE5\xF0", "\u041C\u0438\u043A\u0441\u0435\u0440"},
      {932, "\x93\xFA\x96\x7B abc", "\u65E5\u672C abc"},
      {65001, "M\u00EDcha\u010Dka", "M\u00EDcha\u010Dka"},
      {1252,
       "\xEF\xBB\xBF"
       "Caf\u00E9",
       "\xEF\xBB\xBF"
       "Caf\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(decode_code_page(c.bytes, c.code_page), c.text);
  }
}

TEST_F(PlatformText, BadBytesAndUnknownCodePagesAreNamed) {
  try {
    // A lead byte of Shift-JIS with no trail byte after it.
    decode_code_page("abc\x93", 932);
    ADD_FAILURE() << "a cut double-byte character accepted";
  } catch (const OrvDecodeError& e) {
    EXPECT_EQ(e.offset(), 3u);
    EXPECT_THAT(e.what(), HasSubstr("code page 932"));
  }
  EXPECT_THROW(decode_code_page("abc", 54321), OrvValueError);
}

// The file the viewer reads at start: in the system's code page it reads to
// the same text as the same description in UTF-8 with its mark.
TEST_F(PlatformText, StructureDescriptionInTheSystemsCodePage) {
  std::optional<std::string> name;
  std::string utf8;
  for (const auto& [wide, text] :
       {std::pair{std::wstring(L"M\u00EDcha\u010Dka"), std::string("M\u00EDcha\u010Dka")},
        std::pair{std::wstring(L"Caf\u00E9"), std::string("Caf\u00E9")}}) {
    if ((name = in_code_page(wide, GetACP()))) {
      utf8 = text;
      break;
    }
  }
  if (!name) GTEST_SKIP() << "code page " << GetACP() << " has none of the sample texts";
  const std::string expected =
      to_json(Value(Record{{"M1", Record{{"_type", "Mixer"}, {"name", utf8}}}}));
  const fs::path f =
      put("structure.hjson", "M1: {\r\n  _type: Mixer\r\n  name: " + *name + "\r\n}\r\n");
  EXPECT_EQ(to_json(read_hjson_file(f)), expected);
  const fs::path g =
      put("bom.hjson", "\xEF\xBB\xBFM1: {\r\n  _type: Mixer\r\n  name: " + utf8 + "\r\n}\r\n");
  EXPECT_EQ(to_json(read_hjson_file(g)), expected);
}

// A byte that the system's code page does not define is placed by line and
// column, as the reader places its own errors.
TEST_F(PlatformText, UndefinedByteIsPlacedInTheFile) {
  if (GetACP() != 1250) GTEST_SKIP() << "needs the Czech code page (1250), not " << GetACP();
  const fs::path f = put("structure.hjson", "M1: {\r\n  n\x81: 1\r\n}\r\n");
  try {
    read_hjson_file(f);
    ADD_FAILURE() << "byte 0x81 accepted in code page 1250";
  } catch (const OrvHjsonError& e) {
    EXPECT_THAT(e.what(), HasSubstr(f.string() + ": line 2, column 4: byte 0x81"));
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.offset(), 10u);
  }
}

}  // namespace
}  // namespace orv
