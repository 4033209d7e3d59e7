// Every writer of INI files refuses, before anything changes, a record whose
// text its reader would not give back as written, or would refuse to read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/comm_test.hpp"
#include "orvlib/comm/batch.hpp"
#include "orvlib/comm/parameters.hpp"
#include "orvlib/comm/placements.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/section_writers.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

using test::contains;
using test::mapping_of;
using test::TempTree;

// Texts that the dialect cannot give back as they are.
struct BadText {
  const char* what;
  std::string text;
};
const BadText kBadValues[] = {
    {"carriage return", "first\rsecond"},
    {"line feed before a comment line", "first\n#second"},
    {"line feed before an indented line", "first\n second"},
    {"trailing line feed", "first\n"},
    {"leading blank", " first"},
    {"trailing blank", "first "},
    {"trailing no-break space", "first\u00a0"},
};
// Bad anywhere in a key, also behind a material prefix.
const BadText kBadKeys[] = {
    {"carriage return", "No\rte"}, {"line feed", "No\nte"},
    {"equals sign", "No=te"},      {"colon", "No:te"},
    {"trailing blank", "Note "},
};

Record record_of(const std::string& key, Value value) {
  Record r;
  r.set(key, std::move(value));
  return r;
}

Record material_of(const std::string& field, const std::string& text) {
  Record m = record_of(field, Value(text));
  m.set("_k_orig", Value("Cement2"));
  return m;
}

// One writer: writes the key and the text into the file `fn`, or into a
// document read from it, which must then be unchanged when it refuses.
struct Family {
  const char* name;
  std::function<void(const std::string& key, const std::string& text, const std::string& fn)> write;
  bool takes_keys;  // placements have fixed keys
};

// Writes into a parsed document; a refusal must leave it as it was.
void into_document(const std::string& fn, const std::function<void(OrvConfigParser&)>& write) {
  OrvConfigParser doc(fn);
  const std::string before = doc.to_text();
  try {
    write(doc);
  } catch (...) {
    EXPECT_EQ(doc.to_text(), before) << "the document changed before the refusal";
    throw;
  }
}

std::vector<Family> families() {
  const SiloToBin mapping = mapping_of({{"Cement", 2, 1}});
  return {
      {"comm generic_to_ini_f",
       [](auto& k, auto& t, auto& fn) { comm::generic_to_ini_f(record_of(k, Value(t)), fn, "S"); },
       true},
      {"recipe_to_ini_f",
       [](auto& k, auto& t, auto& fn) { recipe_to_ini_f(record_of(k, Value(t)), fn); }, true},
      {"order_to_ini_f",
       [](auto& k, auto& t, auto& fn) { order_to_ini_f(record_of(k, Value(t)), fn); }, true},
      {"comm generic_to_ini, a material",
       [](auto& k, auto& t, auto& fn) {
         comm::generic_to_ini_f(record_of("materials", Value(List{Value(material_of(k, t))})), fn,
                                "S");
       },
       true},
      {"comm generic_to_ini",
       [](auto& k, auto& t, auto& fn) {
         into_document(fn, [&](OrvConfigParser& doc) {
           comm::generic_to_ini(record_of(k, Value(t)), doc, "S");
         });
       },
       true},
      {"comm dict_to_ini",
       [](auto& k, auto& t, auto& fn) {
         into_document(fn, [&](OrvConfigParser& doc) {
           comm::dict_to_ini(material_of(k, t), doc, "Recipe");
         });
       },
       true},
      {"utils dict_to_ini",
       [](auto& k, auto& t, auto& fn) {
         into_document(fn, [&](OrvConfigParser& doc) {
           utils::dict_to_ini(record_of(k, Value(t)), doc, "S");
         });
       },
       true},
      {"utils nested_dict_to_ini",
       [](auto& k, auto& t, auto& fn) {
         into_document(fn, [&](OrvConfigParser& doc) {
           utils::nested_dict_to_ini(record_of("materials", Value(List{Value(material_of(k, t))})),
                                     doc, "S");
         });
       },
       true},
      {"utils dict_to_ini_f",
       [](auto& k, auto& t, auto& fn) {
         utils::dict_to_ini_f(record_of(k, Value(t)), fn, "S", "Water1");
       },
       true},
      {"utils nested_dict_to_ini_f",
       [](auto& k, auto& t, auto& fn) {
         utils::nested_dict_to_ini_f(record_of(k, Value(t)), fn, "S");
       },
       true},
      {"parameters_to_ini_f",
       [](auto& k, auto& t, auto& fn) {
         parameters_to_ini_f(record_of("Mixer1", Value(record_of(k, Value(t)))), fn, nullptr);
       },
       true},
      {"placements_to_ini_f",
       [mapping](auto&, auto& t, auto& fn) {
         Record entry = record_of("type", Value("Cement"));
         entry.set("name", Value(t));
         entry.set("silo_minor", Value(1));
         entry.set("substitution", Value());
         placements_to_ini_f(record_of("CementSilo2", Value(entry)), fn, &mapping, Record{});
       },
       false},
  };
}

TEST(WritersReadBack, EveryFamilyRefusesWhatWouldNotReadBack) {
  TempTree tree;
  const std::string old = "[Recipe]\nName=old\n\n[S]\nk=v\n\n";
  for (const Family& f : families()) {
    // A clean record goes through, so that the refusals below mean something.
    TempTree::write("f.ini", old);
    EXPECT_NO_THROW(f.write("Note", "7", "f.ini")) << f.name;

    auto expect_refused = [&](const std::string& key, const std::string& text,
                              const std::string& what) {
      TempTree::write("f.ini", old);
      try {
        f.write(key, text, "f.ini");
        ADD_FAILURE() << f.name << ", " << what << ": taken; the file holds "
                      << ::testing::PrintToString(TempTree::read("f.ini"));
      } catch (const OrvError& e) {
        // Named as the file shows it: the key with the bad character escaped.
        const std::string msg = e.what();
        const std::string quoted = quote(key);
        const std::string named =
            f.takes_keys ? quoted.substr(1, quoted.size() - 2) : "'CementSilo2', field 'name'";
        EXPECT_TRUE(contains(msg, named)) << f.name << ", " << what << ": " << msg;
      }
      EXPECT_EQ(TempTree::read("f.ini"), old) << f.name << ", " << what;
    };
    for (const BadText& v : kBadValues) expect_refused("Note", v.text, v.what);
    if (!f.takes_keys) continue;
    for (const BadText& k : kBadKeys) expect_refused(k.text, "7", k.what);
  }
}

// ---- the parameters file: as many values as its reader takes ----------------

// The reader takes at most 100,000 values; a mixer's keys count twice, in its
// legacy section and in its own.
TEST(ParametersWrite, RefusesMoreValuesThanTheReaderTakes) {
  TempTree tree;
  auto mixer_with = [](int keys) {
    Record params;
    params.reserve(static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i) params.append("k" + std::to_string(i), Value(i));
    return record_of("Mixer1", Value(std::move(params)));
  };
  const std::string old = "[General]\nChanges=3\n";
  TempTree::write("parameters.ini", old);
  const std::string msg = test::error_of<OrvValueError>(
      [&] { parameters_to_ini_f(mixer_with(50'001), "parameters.ini", nullptr); });
  EXPECT_TRUE(contains(msg, "100000") && contains(msg, "100002")) << msg;
  EXPECT_EQ(TempTree::read("parameters.ini"), old);

  // At the limit the file is written and reads back.
  parameters_to_ini_f(mixer_with(50'000), "parameters.ini", nullptr);
  EXPECT_EQ(parameters_from_ini_f("parameters.ini").at("Mixer1").as_record().size(), 50'000u);
}

}  // namespace
}  // namespace orv
