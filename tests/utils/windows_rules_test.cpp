// What the library does differently on Windows: CR LF from every writer (and
// read back) and in the log file, save_to_jsons refusing an existing final file, copy_safe
// replacing in one step, and file globs without regard to letter case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/utils/files.hpp"
#include "orvlib/utils/helpers.hpp"
#include "orvlib/utils/jsons_writer.hpp"
#include "orvlib/utils/logging.hpp"
#include "orvlib/utils/section_writers.hpp"
#include "orvlib/utils/streams.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Reads the whole file as bytes. A file that was never written reads as "<missing>", so the
// equality checks below fail with a readable value instead of throwing.
std::string content(const fs::path& p) { return read_file_bytes(p).value_or("<missing>"); }

// Every line ends in CR LF, and there is no LF without its CR.
void expect_crlf_lines(const std::string& text, const std::string& what) {
  // In a void helper, ASSERT returns only from this helper. Without it, empty text would pass the
  // loop below, which would find nothing to check.
  ASSERT_FALSE(text.empty()) << what;
  EXPECT_TRUE(text.ends_with("\r\n")) << what;
  // Walks every LF and requires a CR just before it. The i > 0 test covers a text that starts with
  // LF. For example, in "a\nb\r\n" the first LF is at byte 1 after 'a', so the check fails there.
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << what << " at byte " << i;
}

// Mixes a real with a fraction, a non-ASCII text and an integer, so each read-back compares all
// three kinds of value.
Record sample() {
  Record r;
  r.set("t", Value(1700000000.5));
  r.set("name", Value(std::string("Míchačka")));
  r.set("n", Value(std::int64_t{3}));
  return r;
}

TEST(WindowsLineEnds, EveryWriterWritesCrLfAndReadsItBack) {
  const test::TempTree tree;
  struct Writer {
    const char* what;
    std::function<void(const fs::path&)> write;
    std::function<void(const fs::path&)> read_back;
  };
  const auto read_ini = [](const fs::path& f) {
    const OrvConfigParser ini(f);
    EXPECT_EQ(ini.get("Mixer", "Name"), "Míchačka");
    EXPECT_EQ(ini.get("Mixer", "Count"), "3");
  };
  const auto read_jsons_back = [](const fs::path& f) {
    const std::vector<Value> records = collect(read_jsons(f));
    // Two records prove that both writes landed. The second is compared so that a first line's CR
    // cannot spoil the next record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], Value(sample()));
  };
  const Writer writers[] = {
      {"OrvConfigParser::write_file",
       [](const fs::path& f) {
         OrvConfigParser ini;
         ini.add_section("Mixer");
         ini.set("Mixer", "Name", Value(std::string("Míchačka")));
         ini.set("Mixer", "Count", Value(std::int64_t{3}));
         ini.write_file(f);
       },
       read_ini},
      {"dict_to_ini_f",
       [](const fs::path& f) {
         Record d;
         d.set("Name", Value(std::string("Míchačka")));
         d.set("Count", Value(std::int64_t{3}));
         utils::dict_to_ini_f(d, f, "Mixer");
       },
       read_ini},
      {"append_to_jsons",
       [](const fs::path& f) {
         append_to_jsons(f, sample());
         append_to_jsons(f, sample());
       },
       read_jsons_back},
      {"save_to_jsons",
       [](const fs::path& f) {
         collect(save_to_jsons(f, RecordStream::from_items({Value(sample()), Value(sample())})));
       },
       read_jsons_back},
      {"JsonsWriter",
       [](const fs::path& f) {
         JsonsWriter w(f);
         w.append(sample());
         w.append(sample());
         w.finish();
       },
       read_jsons_back},
  };
  // Each writer gets its own file (out0, out1, ...). append_to_jsons would otherwise add to an
  // earlier writer's output.
  int n = 0;
  for (const Writer& w : writers) {
    const fs::path f = tree.root() / ("out" + std::to_string(n++));
    w.write(f);
    // The CR LF check comes before the read-back, so the readers must accept the CR LF they were
    // given.
    expect_crlf_lines(content(f), w.what);
    w.read_back(f);
  }
}

// The log file, which people open with the platform's editors.
TEST(WindowsLineEnds, LogFileLinesEndInCrLf) {
  const test::TempTree tree;
  // Clears logging state left by other tests before the log is opened on this tree's file.
  detail::reset_logging_for_tests();
  logging_setup(LogLevel::Info, tree.root() / "tool.log", false);
  log_warning("fell back to %s", "base.ini");
  log_error("second line");
  detail::reset_logging_for_tests();  // closes the file
  const std::string text = content(tree.root() / "tool.log");
  expect_crlf_lines(text, "the log file");
  EXPECT_THAT(text, HasSubstr(": WARNING: fell back to base.ini\r\n"));
  // Exactly two LFs: one per logged message, with no blank or split lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(WindowsSaveToJsons, RefusesAnExistingFileAndKeepsTheTemporary) {
  const test::TempTree tree;
  const fs::path f = tree.root() / "rec.jsons";
  // Binary mode keeps the CR LF exact for the unchanged-content check below.
  std::ofstream(f, std::ios::binary) << "old\r\n";
  try {
    // collect consumes the stream that save_to_jsons returns, so the save runs before the catch.
    collect(save_to_jsons(f, RecordStream::from_items({Value(sample())})));
    FAIL() << "an existing file was replaced";
  } catch (const OrvFileError& e) {
    // The message names both the final path and the temporary one, which is the final path plus
    // "_".
    EXPECT_THAT(e.what(), HasSubstr(f.string()));
    EXPECT_THAT(e.what(), HasSubstr("rec.jsons_"));
  }
  EXPECT_EQ(content(f), "old\r\n");
  // Builds the temporary's name the same way: rec.jsons becomes rec.jsons_.
  fs::path tmp = f;
  tmp += "_";
  // The records are kept in the temporary for the user.
  const std::vector<Value> saved = collect(read_jsons(tmp));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], Value(sample()));
}

TEST(WindowsCopySafe, ReplacesTheDestinationInOneStep) {
  const test::TempTree tree;
  const fs::path src = tree.root() / "new.ini", dst = tree.root() / "plant.ini";
  std::ofstream(src, std::ios::binary) << "new\r\n";
  std::ofstream(dst, std::ios::binary) << "old content\r\n";
  copy_safe(src, dst);
  EXPECT_EQ(content(dst), "new\r\n");
  EXPECT_EQ(content(src), "new\r\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tree.root()))
    names.push_back(e.path().filename().string());
  // "bin" is the tree's working folder. No temporary file from the copy is left beside the two
  // files.
  EXPECT_THAT(names, UnorderedElementsAre("bin", "new.ini", "plant.ini"));

  // A destination that another program holds without sharing its deletion
  // cannot be replaced: it keeps its content and no temporary stays.
  HANDLE holder = CreateFileW(dst.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read and write are shared but deletion is not, so the replacement in the copy cannot complete.
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // Content that differs from dst lets the check below show that nothing replaced it.
  std::ofstream(src, std::ios::binary) << "newer\r\n";
  EXPECT_THROW(copy_safe(src, dst), OrvFileError);
  CloseHandle(holder);
  EXPECT_EQ(content(dst), "new\r\n");
  names.clear();
  for (const auto& e : fs::directory_iterator(tree.root()))
    names.push_back(e.path().filename().string());
  EXPECT_THAT(names, UnorderedElementsAre("bin", "new.ini", "plant.ini"));
}

TEST(WindowsFileGlob, WildcardsWithoutRegardToLetterCase) {
  const test::TempTree tree;  // the working folder is <root>/bin
  // The paths are relative to <root>/bin, so every file lands in <root>/set.
  for (const char* f :
       {"../set/Base.INI", "../set/base_old.ini", "../set/Params.ini", "../set/x.txt"})
    test::TempTree::write(f);
  struct Case {
    std::vector<std::string> patterns;
    std::optional<std::vector<std::string>> found;
  };
  using V = std::vector<std::string>;
  // A pattern without wildcards comes back as typed, not in the case of the name on disk. A
  // wildcard pattern returns the names as stored. A pattern that matches nothing is skipped when
  // another pattern matches. nullopt means no pattern matched anything.
  const Case cases[] = {
      {{"../set/base.ini"}, V{"../set/base.ini"}},
      {{"../SET/BASE.INI"}, V{"../SET/BASE.INI"}},
      {{"../set/BASE*.ini"}, V{"../set/Base.INI", "../set/base_old.ini"}},
      {{"../set/p?rams.INI"}, V{"../set/Params.ini"}},
      {{"../set/[xy].TXT"}, V{"../set/x.txt"}},
      {{"../set/none*", "../set/*.TXT"}, V{"../set/x.txt"}},
      {{"../set/none*"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<std::string>> got = try_file_glob(std::span(c.patterns));
    // Sorted because the folder's listing order is not fixed. The expected lists are already in
    // sorted order.
    if (got) std::sort(got->begin(), got->end());
    // The first pattern labels a failing case.
    EXPECT_EQ(got, c.found) << c.patterns.front();
  }
}

}  // namespace
}  // namespace orv
