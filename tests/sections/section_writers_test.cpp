// The general section writers on files: a section rewritten inside the whole
// file, and nothing changed when the write cannot be done.
#include "orvlib/utils/section_writers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "orvlib/core/errors.hpp"
#include "support/line_ends.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

using test::TempTree;

// A material is a flat record with a weight and its key prefix in "_k_orig". The nested writer
// writes only prefix_Weight, and "_k_orig" itself is not written.
Record material(const char* prefix, double weight) {
  Record m;
  m.set("Weight", Value(weight));
  m.set("_k_orig", Value(prefix));
  return m;
}

// Only section S is rewritten in place. flag=7 becomes 1 from true, the "_hidden" key is not
// written, a null value is written as empty, and the byte \xe8 on the old line and section A stay
// as they were.
TEST(SectionWritersFile, RewriteOneSectionKeepsTheRest) {
  TempTree tree;
  TempTree::write("s.ini", "[A]\nx=1\n\n[S]\nold=\xe8\nflag=7\n\n");
  Record d;
  d.set("flag", Value(true));
  d.set("_hidden", Value(1));
  d.set("new", Value());
  utils::dict_to_ini_f(d, "s.ini", "S");
  EXPECT_EQ(TempTree::read("s.ini"),
            test::native_lines("[A]\nx=1\n\n[S]\nold=\xe8\nflag=1\nnew=\n\n"));

  Record nested;
  nested.set("n", Value(2));
  nested.set("materials",
             Value(List{Value(material("Water1", 1.5)), Value(material("Cement0", 2.0))}));
  utils::nested_dict_to_ini_f(nested, "s.ini", "T");
  EXPECT_EQ(TempTree::read("s.ini"),
            test::native_lines(
                "[A]\nx=1\n\n[S]\nold=\xe8\nflag=1\nnew=\n\n[T]\nn=2\nWater1_Weight=1.5\nCement0_"
                "Weight=2.0\n\n"));

  // With a prefix given, the flat writer prefixes each key. A file that does not exist yet is
  // created holding only that section.
  utils::dict_to_ini_f(material("Water1", 3.0), "fresh.ini", "M", "Water1");
  EXPECT_EQ(TempTree::read("fresh.ini"), test::native_lines("[M]\nWater1_Weight=3.0\n\n"));
}

// Each case rewrites the file first, then expects an OrvError that names both the cause and s.ini,
// and a file left byte for byte unchanged.
TEST(SectionWritersFile, FailuresLeaveTheFileAsItWas) {
  TempTree tree;
  const std::string old = "[S]\nk=v\n\n";
  Record list_in_flat;
  list_in_flat.set("l", Value(List{Value(1)}));
  Record no_prefix;
  no_prefix.set("materials", Value(List{Value(Record())}));
  Record bad_text;
  bad_text.set("k", Value("\u2603"));
  Record bad_key;
  bad_key.set(" k", Value(1));

  struct Case {
    const char* what;
    std::function<void()> write;
    const char* fragment;
  };
  const Case cases[] = {
      {"list in a flat record", [&] { utils::dict_to_ini_f(list_in_flat, "s.ini", "S"); }, "'l'"},
      {"material without _k_orig", [&] { utils::nested_dict_to_ini_f(no_prefix, "s.ini", "S"); },
       "_k_orig"},
      {"text outside Windows-1250", [&] { utils::dict_to_ini_f(bad_text, "s.ini", "S"); }, "s.ini"},
      {"key with blanks around it", [&] { utils::dict_to_ini_f(bad_key, "s.ini", "S"); }, "' k'"},
      {"section name with ]", [&] { utils::dict_to_ini_f(Record(), "s.ini", "a]b"); }, "a]b"},
  };
  for (const Case& c : cases) {
    TempTree::write("s.ini", old);
    try {
      c.write();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const OrvError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.fragment), std::string::npos) << c.what << ": " << msg;
      EXPECT_NE(msg.find("s.ini"), std::string::npos) << c.what << ": " << msg;
    }
    EXPECT_EQ(TempTree::read("s.ini"), old) << c.what;
  }
  // Something there that cannot be read is not replaced by a file holding only our section.
  std::filesystem::create_directory("dir.ini");
  EXPECT_THROW(utils::dict_to_ini_f(Record(), "dir.ini", "S"), OrvFileError);
  EXPECT_TRUE(std::filesystem::is_directory("dir.ini"));
}

}  // namespace
}  // namespace orv
