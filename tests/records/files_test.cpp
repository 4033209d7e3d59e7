/*
 * Checks the file lookup helpers: try_file and try_dir give the first name in a list that exists
 * as a regular file or as a directory, and try_file_glob gives every match of the first pattern
 * that matches anything, in directory listing order. Each test builds its files in a TempTree and
 * passes relative paths. Results are compared as the exact strings passed in, with no normalising.
 * detail::wildcard_match is checked alone in a table of patterns, names and case folding.
 */
#include "orvlib/utils/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/temp_tree.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// ---- try_file / try_dir ---------------------------------------------------

TEST(TryFile, FirstExistingRegularFileAsGiven) {
  // List order decides, not creation order: c.ini comes before b.ini in names, so it wins although
  // b.ini was written first.
  TempTree tree;
  TempTree::write("../set/b.ini");
  TempTree::write("../set/c.ini");
  const std::array<std::string_view, 3> names{"../set/a.ini", "../set/c.ini", "../set/b.ini"};
  EXPECT_EQ(try_file(names), "../set/c.ini");
  EXPECT_EQ(try_file({"../set/a.ini", "../set/b.ini"}), "../set/b.ini");
  // The result is the name exactly as given: the redundant ../set/../set part is kept.
  const std::vector<std::string> owned{"../set/a.ini", "../set/../set/c.ini"};
  EXPECT_EQ(try_file(owned), "../set/../set/c.ini");
  // When no name exists the answer is nullopt, not an empty string.
  EXPECT_EQ(try_file({"../set/a.ini"}), std::nullopt);
}

TEST(TryFile, DirectoryIsSkippedByTryFileAndFoundByTryDir) {
  TempTree tree;
  // A directory with a file-like name is a miss for try_file and a hit for try_dir under the same
  // name.
  fs::create_directories("../set/base.ini");
  TempTree::write("../set/base/base.ini");
  const std::array<std::string_view, 2> names{"../set/base.ini", "../set/base/base.ini"};
  EXPECT_EQ(try_file(names), "../set/base/base.ini");
  EXPECT_EQ(try_dir(names), "../set/base.ini");
  // try_dir passes over the regular file and takes the next entry, a directory.
  EXPECT_EQ(try_dir({"../set/base/base.ini", "../set"}), "../set");
  EXPECT_EQ(try_dir({"../set/base/base.ini"}), std::nullopt);
}

TEST(TryFile, SymbolicLinksAreFollowed) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below runs on Windows.
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
  TempTree tree;
  TempTree::write("../real.ini");
  fs::create_directory("../realdir");
  fs::create_symlink("../real.ini", "link.ini");
  // A link to nothing counts as neither a file nor a directory, so both helpers skip dangling.ini
  // below.
  fs::create_symlink("../nothing.ini", "dangling.ini");
  fs::create_directory_symlink("../realdir", "linkdir");
  // Links are judged by their target: linkdir resolves to a directory and is passed over here,
  // while link.ini resolves to a regular file.
  EXPECT_EQ(try_file({"dangling.ini", "linkdir", "link.ini"}), "link.ini");
  EXPECT_EQ(try_dir({"dangling.ini", "link.ini", "linkdir"}), "linkdir");
}

TEST(TryFile, EmptyListGivesNone) {
  TempTree tree;
  TempTree::write("a");
  // The file a exists but is not listed, so an empty list gives nullopt for all three helpers.
  EXPECT_EQ(try_file(std::span<const std::string_view>()), std::nullopt);
  EXPECT_EQ(try_dir(std::span<const std::string_view>()), std::nullopt);
  EXPECT_EQ(try_file_glob(std::span<const std::string_view>()), std::nullopt);
}

// ---- try_file_glob --------------------------------------------------------

// Names in the directory that the predicate accepts, in listing order.
template <class Pred>
std::vector<std::string> listing(const fs::path& dir, const std::string& prefix, Pred pred) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The prefix makes entries compare equal to the strings try_file_glob returns for a pattern
    // with the same directory part.
    if (pred(name)) out.push_back(prefix + name);
  }
  return out;
}

TEST(TryFileGlob, MatchesComeInListingOrderNotSorted) {
  TempTree tree;
  // The names are written out of order, and the result is checked against listing() rather than
  // against names, so the test holds whatever order the file system uses.
  const std::vector<std::string> names{"signals7.jsons", "signals2.jsons", "signals9.jsons",
                                       "signals1.jsons", "signalsB.jsons", "signals0.jsons",
                                       "signalsA.jsons", "signals5.jsons", "signals3.jsons"};
  for (const auto& n : names) TempTree::write("../rec/" + n);
  // other.jsons lacks the signals prefix and must not appear.
  TempTree::write("../rec/other.jsons");
  const auto got = try_file_glob({"../rec/signals*.jsons"});
  ASSERT_TRUE(got);
  const auto expected =
      listing("../rec", "../rec/", [](const std::string& n) { return n.starts_with("signals"); });
  EXPECT_EQ(*got, expected);
  // Sorting both sides checks the set of matches apart from their order: all nine signals files
  // and nothing else.
  auto sorted = *got;
  std::sort(sorted.begin(), sorted.end());
  auto names_sorted = names;
  for (auto& n : names_sorted) n = "../rec/" + n;
  std::sort(names_sorted.begin(), names_sorted.end());
  EXPECT_EQ(sorted, names_sorted);
}

TEST(TryFileGlob, FirstPatternWithAMatchWins) {
  TempTree tree;
  TempTree::write("../rec/signals1.jsons");
  // *.dat finds nothing, so the second pattern decides; the third would also match but is never
  // consulted.
  const auto got = try_file_glob({"../rec/*.dat", "../rec/*.jsons", "../*/*.jsons"});
  EXPECT_EQ(got, (std::vector<std::string>{"../rec/signals1.jsons"}));
  // A pattern whose directory does not exist counts as no match, not as an error.
  EXPECT_EQ(try_file_glob({"../rec/*.dat", "../nowhere/*"}), std::nullopt);
}

TEST(TryFileGlob, DirectoriesCountAndComponentsAreNotCrossed) {
  TempTree tree;
  // A directory whose name fits the pattern is returned like a file.
  fs::create_directories("../rec/signals_dir.jsons/inner.jsons");
  EXPECT_EQ(try_file_glob({"../rec/*.jsons"}),
            (std::vector<std::string>{"../rec/signals_dir.jsons"}));
  EXPECT_EQ(try_file_glob({"../*.jsons", "../rec/*/*.jsons"}),
            (std::vector<std::string>{"../rec/signals_dir.jsons/inner.jsons"}));
}

TEST(TryFileGlob, WildcardsAndPlainNames) {
  TempTree tree;
  for (const char* n :
       {"signals.jsons", "signals1.jsons.xz", "s1.txt", "s22.txt", ".hidden.txt", "back\\slash"})
    TempTree::write(std::string("../w/") + n);
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  };
  // [0-9][0-9] needs exactly two digits and [!1] rejects s1, so only s22.txt fits. A dot written
  // in the pattern can match a hidden name. The backslash case shows a backslash is taken
  // literally, not as an escape. A plain name with no wildcard still comes back as a one-item
  // list.
  const std::vector<Case> cases{
      {"../w/signals*.jsons", {"../w/signals.jsons"}},
      {"../w/s?.txt", {"../w/s1.txt"}},
      {"../w/s[0-9][0-9].txt", {"../w/s22.txt"}},
      {"../w/s[!1]*.txt", {"../w/s22.txt"}},
      {"../w/.h*", {"../w/.hidden.txt"}},
      {"../w/back\\slash", {"../w/back\\slash"}},
      {"../w/s1.txt", {"../w/s1.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(try_file_glob({c.pattern}), c.expected);
  }
  // A leading dot is never matched by a wildcard.
  const auto txt = try_file_glob({"../w/*.txt"});
  ASSERT_TRUE(txt);
  EXPECT_EQ(std::count(txt->begin(), txt->end(), "../w/.hidden.txt"), 0);
  // Exactly s1.txt and s22.txt remain.
  EXPECT_EQ(txt->size(), 2u);
  EXPECT_EQ(try_file_glob({"../w/missing.txt"}), std::nullopt);
  const std::vector<std::string> owned{"../w/none*", "../w/s1*"};
  // The first pattern finds nothing, so the second decides.
  EXPECT_EQ(try_file_glob(owned), (std::vector<std::string>{"../w/s1.txt"}));
}

// ---- wildcard_match (the matcher of the Windows expansion) ---------------

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool fold_case;
    bool expected;
  };
  // fold_case also applies inside ranges, so [a-c] takes B. ^ negates like !, a trailing - is a
  // member, a ] right after [ or [! is a member, and an unclosed [ is matched literally. A leading
  // dot in the name is matched only by a literal dot, never by * or ?.
  const std::vector<Case> cases{
      {"signals*.jsons", "signals.jsons", false, true},
      {"signals*.jsons", "signals12.jsons", false, true},
      {"signals*.jsons", "signals1.jsons.xz", false, false},
      {"signals*.jsons", "Signals1.JSONS", false, false},
      {"signals*.jsons", "Signals1.JSONS", true, true},
      {"*", "", false, true},
      {"*", "anything", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"a*b*c", "aXbYbZc", false, true},
      {"a*b*c", "aXbYc!", false, false},
      {"*a", "aaa", false, true},
      {"?", "", false, false},
      {"??", "ab", false, true},
      {"[abc]x", "bx", false, true},
      {"[abc]x", "dx", false, false},
      {"[!abc]x", "dx", false, true},
      {"[^abc]x", "ax", false, false},
      {"[a-c]", "b", false, true},
      {"[a-c]", "B", true, true},
      {"[a-]", "-", false, true},
      {"[]]", "]", false, true},
      {"[!]]", "a", false, true},
      {"[ab", "[ab", false, true},
      {"[ab", "a", false, false},
      {"*.txt", ".hidden.txt", false, false},
      {".*", ".hidden", false, true},
      {"?hidden", ".hidden", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::wildcard_match(c.pattern, c.name, c.fold_case), c.expected)
        << "pattern " << c.pattern << " name " << c.name << " fold " << c.fold_case;
}

}  // namespace
}  // namespace orv
