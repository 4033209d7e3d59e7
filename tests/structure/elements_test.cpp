// Element objects through a factory, and linking to sources.
#include "orvlib/structure/elements.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orv {
namespace {

// A caller's element class deriving something from its record.
class Bin : public OrvElementOf<Bin> {
 public:
  using OrvElementOf::OrvElementOf;
  // The base call runs first so that whatever the base keeps from the record stays in place; the
  // first test later compares d with the input record. A missing "capacity" key leaves 0.0, not
  // the previous value.
  void from_dict(const Record& record) override {
    OrvElement::from_dict(record);
    const Value* c = record.find("capacity");
    capacity = c ? c->as_real() : 0.0;
  }
  double capacity = 0.0;
};

// Each entry maps a kind text to a maker that receives the element's name. Only "Bin" builds a
// class of its own; "Scale" and "Mixer" both give a plain OrvElement, so they differ only in their
// records.
const OrvElementFactory kFactory = {
    {"Bin", [](const std::string& n) { return std::make_unique<Bin>(n); }},
    {"Scale", [](const std::string& n) { return std::make_unique<OrvElement>(n); }},
    {"Mixer", [](const std::string& n) { return std::make_unique<OrvElement>(n); }},
};

// Builds one element record with "_name" and "_type" first, then the extra keys in the order
// given.
Record element(const std::string& name, const std::string& type, Record extra = {}) {
  Record r{{"_name", name}, {"_type", type}};
  for (auto& [k, v] : extra) r.set(k, v);
  return r;
}

// Gives an empty list when the element has no "_sources" key, so tests can compare linked and
// unlinked elements the same way; the name must be present in the collection.
List sources_of(const OrvElements& e, const std::string& name) {
  const Value* s = e.at(name)->d.find("_sources");
  return s ? s->as_list() : List{};
}

// The result keeps the description's key order, keeps each record as given, and builds each
// element through its kind's maker. An empty description and an empty collection both give empty
// results rather than errors.
TEST(Elements, InstancesKeepOrderNameRecordAndClass) {
  Record s;
  s.set("B2", element("B2", "Bin", {{"capacity", 2.5}}));
  s.set("M1", element("M1", "Mixer"));
  const OrvElements e = instances_from_dicts(s, kFactory);
  EXPECT_EQ(e.keys(), (std::vector<std::string>{"B2", "M1"}));
  EXPECT_EQ(e.at("B2")->name(), "B2");
  EXPECT_EQ(e.at("B2")->d, s.at("B2").as_record());
  // ASSERT stops the test here if the class is wrong, so the next line never dereferences a null
  // cast.
  ASSERT_NE(dynamic_cast<Bin*>(e.at("B2").get()), nullptr);
  EXPECT_EQ(dynamic_cast<Bin*>(e.at("B2").get())->capacity, 2.5);
  EXPECT_TRUE(instances_from_dicts(Record{}, kFactory).empty());
  EXPECT_TRUE(add_sources(OrvElements{}).empty());
}

// Both failures are OrvKeyError: a record without "_type" is reported with the element's name, and
// a kind with no factory entry ("Lift") is reported with the kind.
TEST(Elements, FactoryErrorsNameElementAndKind) {
  Record no_type;
  no_type.set("X1", Record{{"_name", "X1"}});
  Record unknown;
  unknown.set("Y1", element("Y1", "Lift"));
  try {
    instances_from_dicts(no_type, kFactory);
    // Reached only when no exception is thrown.
    ADD_FAILURE();
  } catch (const OrvKeyError& e) {
    EXPECT_NE(std::string(e.what()).find("'X1' has no '_type'"), std::string::npos) << e.what();
  }
  try {
    instances_from_dicts(unknown, kFactory);
    ADD_FAILURE();
  } catch (const OrvKeyError& e) {
    EXPECT_NE(std::string(e.what()).find("'Lift'"), std::string::npos) << e.what();
  }
}

// A factory entry that makes no object (or is empty) is an error naming the
// element and its kind, not a crash.
TEST(Elements, FactoryEntryWithoutAnObjectIsAnError) {
  Record s;
  s.set("L1", element("L1", "Lift"));
  // Runs the two ways an entry can fail to make an object: a maker that returns a null pointer,
  // and an entry that holds no callable at all. Both must give the same OrvValueError.
  for (const bool empty_function : {false, true}) {
    SCOPED_TRACE(empty_function);
    // Works on a copy so that the shared kFactory never gains a "Lift" entry for the other tests.
    OrvElementFactory factory = kFactory;
    if (empty_function)
      factory["Lift"] = nullptr;
    else
      factory["Lift"] = [](const std::string&) { return std::unique_ptr<OrvElement>(); };
    try {
      instances_from_dicts(s, factory);
      ADD_FAILURE() << "no error";
    } catch (const OrvValueError& e) {
      EXPECT_NE(std::string(e.what()).find(
                    "element 'L1': the factory entry for kind 'Lift' made no object"),
                std::string::npos)
          << e.what();
    }
  }
}

// Classes that would be copied as something else: derived straight from
// OrvElement, or further from a class with OrvElementOf, without their own.
class Forgetful : public OrvElement {
 public:
  using OrvElement::OrvElement;
  int own = 7;
};
class SpecialBin : public Bin {
 public:
  using Bin::Bin;
  int own = 8;
};

// Building these elements succeeds; the error appears only when add_sources copies them. The
// OrvTypeError must name the class, the class its copy would have, and the element "E1".
TEST(Elements, CopyThatWouldLoseTheClassIsAnErrorNamingIt) {
  const OrvElementFactory factory = {
      {"Forgetful", [](const std::string& n) { return std::make_unique<Forgetful>(n); }},
      {"SpecialBin", [](const std::string& n) { return std::make_unique<SpecialBin>(n); }},
      {"Bin", [](const std::string& n) { return std::make_unique<Bin>(n); }},
  };
  // Each case pairs a kind with the part of the message it must produce.
  const struct {
    const char* kind;
    const char* message;
  } cases[] = {
      {"Forgetful",
       "class orv::(anonymous namespace)::Forgetful has no clone of its own, so its copy would be "
       "of class orv::OrvElement"},
      {"SpecialBin",
       "class orv::(anonymous namespace)::SpecialBin has no clone of its own, so its "
       "copy would be of class orv::(anonymous namespace)::Bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Record s;
    s.set("E1", element("E1", c.kind));
    const OrvElements given = instances_from_dicts(s, factory);
    try {
      add_sources(given);
      ADD_FAILURE() << "copied";
    } catch (const OrvTypeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("'E1'"), std::string::npos) << e.what();
    }
  }
  // Classes with their own clone copy as themselves.
  Record s;
  s.set("B1", element("B1", "Bin"));
  const OrvElements copy = add_sources(instances_from_dicts(s, factory));
  EXPECT_NE(dynamic_cast<Bin*>(copy.at("B1").get()), nullptr);
}

// Trace: A and C sink into X, B scales into X. X already lists "Old", so the sinks are appended
// first in description order (A, C), then the scales (B). B's empty sink and C's null scale add
// nothing. "Self" sinks into itself and lists itself. A, which nothing feeds, gets no "_sources"
// key at all.
TEST(Elements, SourcesSinksFirstThenScalesOnACopy) {
  Record s;
  s.set("A", element("A", "Bin", {{"sink", "X"}}));
  s.set("B", element("B", "Bin", {{"scale", "X"}, {"sink", ""}}));
  s.set("C", element("C", "Bin", {{"sink", "X"}, {"scale", Value()}}));
  s.set("X", element("X", "Scale", {{"_sources", List{"Old"}}}));
  s.set("Self", element("Self", "Mixer", {{"sink", "Self"}}));
  const OrvElements given = instances_from_dicts(s, kFactory);
  const OrvElements linked = add_sources(given);
  EXPECT_EQ(sources_of(linked, "X"), (List{"Old", "A", "C", "B"}));
  EXPECT_EQ(sources_of(linked, "Self"), (List{"Self"}));
  EXPECT_EQ(linked.at("A")->d.find("_sources"), nullptr);
  // The given objects are untouched, and the copy keeps their classes.
  EXPECT_EQ(sources_of(given, "X"), (List{"Old"}));
  EXPECT_EQ(given.at("Self")->d.find("_sources"), nullptr);
  EXPECT_NE(dynamic_cast<Bin*>(linked.at("A").get()), nullptr);
  // Linking again appends every name a second time.
  EXPECT_EQ(sources_of(add_sources(linked), "X"), (List{"Old", "A", "C", "B", "A", "C", "B"}));
}

// A sink that names no element is an OrvKeyError that quotes the missing name.
TEST(Elements, SinkNamingNoElementFails) {
  Record s;
  s.set("A", element("A", "Bin", {{"sink", "Nowhere"}}));
  const OrvElements given = instances_from_dicts(s, kFactory);
  try {
    add_sources(given);
    ADD_FAILURE();
  } catch (const OrvKeyError& e) {
    EXPECT_NE(std::string(e.what()).find("'Nowhere'"), std::string::npos) << e.what();
  }
}

// The file mixes quoteless Hjson members with JSON-style quoted ones. The first reader gives the
// raw value tree; the second builds elements and links them, so Bin1's sink gives Mixer1 the
// sources ["Bin1"]. After the file is removed, reading it throws OrvError.
TEST(Elements, ReadFromHjsonFile) {
  const auto path = std::filesystem::temp_directory_path() / "orv_structure_test.hjson";
  // Quoteless values run to the end of their line.
  std::ofstream(path)
      << "{\n  Mixer1: {\n    _name: Mixer1\n    _type: Mixer\n    sig_start: IORSH_DO_001\n  }\n"
         "  Bin1: { \"_name\": \"Bin1\", \"_type\": \"Bin\", \"sink\": \"Mixer1\", \"capacity\": 3 "
         "}\n}\n";
  const Value pre = structure_from_structure_hjson_pre(path);
  EXPECT_EQ(pre.as_record().at("Mixer1").as_record().at("sig_start"), Value("IORSH_DO_001"));
  const OrvElements e = read_structure_from_hjson(path, kFactory);
  EXPECT_EQ(sources_of(e, "Mixer1"), (List{"Bin1"}));
  std::filesystem::remove(path);
  EXPECT_THROW(structure_from_structure_hjson_pre(path), OrvError);
}

}  // namespace
}  // namespace orv
