/*
 * Checks the record helpers: with_path, set_path and at_path over key paths into nested Records,
 * expand_dict listing leaves, merge_deep, map_dict_values, find_by and the flatten view. Records
 * keep key insertion order and that order is part of equality, so several tests compare keys() as
 * well as contents. merge_deep is checked against merge_by_definition, which builds the same
 * result by setting each leaf of each input with with_path, so the two must agree on values and
 * order.
 */
#include "orvlib/utils/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <vector>

#include "support/print_value.hpp"

namespace orv {
namespace {

using ::testing::HasSubstr;

// Builds a fresh fixture with leaves a.x, a.y.z and b; tests compare an input against a new call
// to show it was not modified.
Record nested() {
  return Record{{"a", Record{{"x", 1}, {"y", Record{{"z", "deep"}}}}}, {"b", 2.5}};
}

// ---- with_path / set_path -------------------------------------------------

TEST(WithPath, CreatesMissingStepsAsRecordsAndKeepsInput) {
  const Record input = nested();
  // The missing step new is created as a record and leaf is set inside it.
  const Record out = with_path(input, {"a", "new", "leaf"}, 7);
  EXPECT_EQ(at_path({"a", "new", "leaf"}, out), Value(7));
  // with_path leaves its input unchanged.
  EXPECT_EQ(input, nested());
  // The new step goes after the existing keys of its record.
  EXPECT_EQ(out.at("a").as_record().keys(), (std::vector<std::string>{"x", "y", "new"}));
}

TEST(WithPath, ExistingKeyChangesInPlace) {
  const Record out = with_path(nested(), {"a", "x"}, "changed");
  // Changing an existing leaf keeps the key order at both levels.
  EXPECT_EQ(out.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.at("a").as_record().keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(out.at("a").get("x"), Value("changed"));
}

TEST(WithPath, LeafMayReplaceAWholeRecord) {
  // A one-step path replaces the whole record under a, and a keeps its first position.
  const Record out = with_path(nested(), {"a"}, 3);
  EXPECT_EQ(out, (Record{{"a", 3}, {"b", 2.5}}));
}

TEST(WithPath, NonRecordStepIsATypeErrorNamingThePath) {
  struct Case {
    std::vector<std::string> keys;
    const char* step;
  };
  // The message names the path up to the step whose value is not a record: none, integer and list
  // all fail. For r, t, k, m the step in the way is t, which holds text.
  const Record input{{"i", 1}, {"n", Value()}, {"l", List{1}}, {"r", Record{{"t", "x"}}}};
  for (const Case& c : std::vector<Case>{{{"i", "k"}, "['i']"},
                                         {{"n", "k"}, "['n']"},
                                         {{"l", "k"}, "['l']"},
                                         {{"r", "t", "k", "m"}, "['r', 't']"}}) {
    SCOPED_TRACE(c.step);
    try {
      with_path(input, c.keys, 0);
      ADD_FAILURE() << "no error";
    } catch (const OrvTypeError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.step));
    }
  }
}

TEST(WithPath, EmptyPathIsAnError) {
  // An empty path throws for both the copying and the in-place form.
  EXPECT_THROW(with_path(nested(), std::vector<std::string>{}, 1), OrvValueError);
  Record r;
  EXPECT_THROW(set_path(r, std::vector<std::string>{}, 1), OrvValueError);
}

TEST(SetPath, ChangesTheRecordItself) {
  Record r = nested();
  set_path(r, std::vector<std::string>{"a", "y", "z"}, 5);
  // r itself holds the new value afterwards.
  EXPECT_EQ(at_path({"a", "y", "z"}, r), Value(5));
}

// ---- at_path --------------------------------------------------------------

TEST(AtPath, FindsValuesOrGivesNone) {
  struct Case {
    std::vector<std::string> keys;
    Value expected;
  };
  const Record r = nested();
  // at_path gives none for a missing key or a step that is not a record, and never throws for
  // them. A path that stops at a record returns the whole record.
  const std::vector<Case> cases{
      {{"b"}, 2.5},
      {{"a", "x"}, 1},
      {{"a", "y", "z"}, "deep"},
      {{"a", "y"}, Record{{"z", "deep"}}},
      {{"missing"}, Value()},
      {{"a", "missing", "z"}, Value()},
      {{"a", "x", "below_leaf"}, Value()},  // a step that is not a record
      {{"b", "c"}, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    EXPECT_EQ(at_path(c.keys, r), c.expected);
  }
}

TEST(AtPath, EmptyPathIsAnError) {
  EXPECT_THROW(at_path(std::vector<std::string>{}, nested()), OrvValueError);
}

// ---- expand_dict ----------------------------------------------------------

TEST(ExpandDict, LeavesDepthFirstInKeyOrder) {
  // Empty records at any depth produce no leaf, while lists and none are leaves and are not walked
  // into. Order follows insertion (b before a), not sorting.
  const Record r{{"s", Record{{"b", 1}, {"a", Record{{"q", List{1, 2}}, {"p", Value()}}}}},
                 {"empty", Record{}},
                 {"deep_empty", Record{{"e", Record{}}}},
                 {"t", "x"}};
  const auto leaves = expand_dict(r);
  const std::vector<std::pair<KeyPath, Value>> expected{
      {{"s", "b"}, 1},
      {{"s", "a", "q"}, List{1, 2}},
      {{"s", "a", "p"}, Value()},
      {{"t"}, "x"},
  };
  EXPECT_EQ(leaves, expected);
}

TEST(ExpandDict, EmptyRecordHasNoLeaves) { EXPECT_TRUE(expand_dict(Record{}).empty()); }

// ---- merge_deep -----------------------------------------------------------

// The definition: every leaf of every input set in turn with with_path.
Record merge_by_definition(const std::vector<Record>& inputs) {
  Record out;
  for (const Record& in : inputs)
    for (const auto& [path, value] : expand_dict(in)) out = with_path(out, path, value);
  return out;
}

TEST(MergeDeep, LaterInputsWinLeafByLeaf) {
  // m is merged key by key, so a survives. k keeps its first position but takes its last value,
  // and new keys go at the end.
  const Record out = merge_deep({
      Record{{"m", Record{{"a", 1}, {"b", 2}}}, {"k", "first"}},
      Record{{"m", Record{{"b", 20}, {"c", 30}}}},
      Record{{"new", true}, {"k", "last"}},
  });
  const Record expected{
      {"m", Record{{"a", 1}, {"b", 20}, {"c", 30}}}, {"k", "last"}, {"new", true}};
  EXPECT_EQ(out, expected);
  // Order is part of equality; spell it out for the nested record too.
  EXPECT_EQ(out.keys(), (std::vector<std::string>{"m", "k", "new"}));
  EXPECT_EQ(out.at("m").as_record().keys(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MergeDeep, NonRecordReplacesAWholeRecord) {
  // The list replaces the record under m outright, and m stays before z.
  const Record out = merge_deep({Record{{"m", Record{{"a", 1}}}, {"z", 0}}, Record{{"m", List{}}}});
  EXPECT_EQ(out, (Record{{"m", List{}}, {"z", 0}}));
}

TEST(MergeDeep, RecordOverNonRecordIsATypeError) {
  try {
    // The empty record under e has no leaf and raises nothing; the failure comes from x.y, which
    // needs m to be a record.
    merge_deep({Record{{"m", 5}}, Record{{"m", Record{{"e", Record{}}, {"x", Record{{"y", 1}}}}}}});
    ADD_FAILURE() << "no error";
  } catch (const OrvTypeError& e) {
    // The first leaf that cannot be set, and the step in the way.
    EXPECT_THAT(e.what(), HasSubstr("['m', 'x', 'y']"));
    EXPECT_THAT(e.what(), HasSubstr("['m'] is of kind integer"));
  }
}

TEST(MergeDeep, EmptyRecordsContributeNothing) {
  // Not even over a non-record value, and no empty key is created.
  const Record out = merge_deep({Record{{"m", 5}}, Record{{"m", Record{}}},
                                 Record{{"n", Record{{"o", Record{}}}}}, Record{}});
  // Only the first input has a leaf, so the result is that input alone.
  EXPECT_EQ(out, (Record{{"m", 5}}));
}

TEST(MergeDeep, NoInputsGiveAnEmptyRecord) {
  // An empty span gives an empty record rather than an error.
  EXPECT_TRUE(merge_deep(std::span<const Record>()).empty());
}

TEST(MergeDeep, InputsStayUnchanged) {
  const std::vector<Record> inputs{nested(), Record{{"a", Record{{"x", 9}}}}};
  // The result is dropped; only inputs[0] staying unchanged is checked.
  merge_deep(inputs);
  EXPECT_EQ(inputs[0], nested());
}

TEST(MergeDeep, AgreesWithTheLeafByLeafDefinition) {
  // The second case sets empty records over an integer. The third replaces a nested record by an
  // integer, then adds a key next to it and overwrites that integer.
  const std::vector<std::vector<Record>> cases{
      {nested(), Record{{"a", Record{{"y", 4}, {"w", Record{{"v", 1}}}}}, {"c", 1}}},
      {Record{{"a", 1}}, Record{{"a", Record{}}}, Record{{"b", Record{{"c", Record{}}}}}},
      {Record{{"r", Record{{"s", Record{{"t", 1}}}}}}, Record{{"r", Record{{"s", 2}}}},
       Record{{"r", Record{{"u", 3}, {"s", 4}}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(merge_deep(cases[i]), merge_by_definition(cases[i]));
  }
}

TEST(MergeDeep, ManyKeysStayInFirstSeenOrder) {
  // Enough keys for the record's hash index to be in use.
  Record first, second;
  // first holds k0..k49. second lists the even keys from k60 down to k0, and of those only
  // k50..k60, six keys, are new. That gives 56 keys, with k60 first of the new ones at index 50.
  // Even keys take second's negated value, odd keys keep first's.
  for (int i = 0; i < 50; ++i) first.set("k" + std::to_string(i), i);
  for (int i = 60; i >= 0; i -= 2) second.set("k" + std::to_string(i), -i);
  const Record out = merge_deep({first, second});
  EXPECT_EQ(out, merge_by_definition({first, second}));
  ASSERT_EQ(out.size(), 56u);
  EXPECT_EQ(out.keys()[49], "k49");
  EXPECT_EQ(out.keys()[50], "k60");
  EXPECT_EQ(out.at("k10"), Value(-10));
  EXPECT_EQ(out.at("k11"), Value(11));
}

// ---- map_dict_values ------------------------------------------------------

TEST(MapDictValues, SameKeysSameOrderInputUnchanged) {
  const Record input{{"z", 1}, {"a", "text"}, {"m", Value()}};
  // The function comes first and the record second; each value becomes its kind name.
  const Record out = map_dict_values([](const Value& v) { return Value(v.kind_name()); }, input);
  EXPECT_EQ(out, (Record{{"z", "integer"}, {"a", "text"}, {"m", "none"}}));
  EXPECT_EQ(input, (Record{{"z", 1}, {"a", "text"}, {"m", Value()}}));
  // An empty record maps to an empty record.
  EXPECT_TRUE(map_dict_values([](const Value& v) { return v; }, Record{}).empty());
}

// ---- find_by --------------------------------------------------------------

TEST(FindBy, ReturnsTheFirstMatch) {
  const List records{Record{{"id", 1}, {"n", "a"}}, Record{{"id", 2}, {"n", "b"}},
                     Record{{"id", 2}, {"n", "c"}}};
  const Record* hit = find_by(records, "id", 2);
  ASSERT_NE(hit, nullptr);
  // The match is a pointer into the list itself, and the later record with id 2 is never returned.
  EXPECT_EQ(hit, &records[1].as_record());
  // An integer and a real of the same number are equal values.
  EXPECT_EQ(find_by(records, "id", 1.0), &records[0].as_record());
  EXPECT_EQ(find_by(records, "id", 3), nullptr);
  // Text "2" is not equal to integer 2.
  EXPECT_EQ(find_by(records, "id", "2"), nullptr);
}

TEST(FindBy, EmptyListGivesNone) {
  EXPECT_EQ(find_by(List{}, "id", 1), nullptr);
  EXPECT_EQ(find_by(std::span<const Record>(), "id", 1), nullptr);
}

TEST(FindBy, ExaminedRecordWithoutTheKeyIsAKeyError) {
  const List records{Record{{"id", 1}}, Record{{"other", 2}}, Record{{"id", 2}}};
  try {
    // The record without id is reached before the match, so the lookup throws.
    find_by(records, "id", 2);
    ADD_FAILURE() << "no error";
  } catch (const OrvKeyError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'id'"));
  }
  // Records after the match are not examined.
  EXPECT_EQ(find_by(records, "id", 1), &records[0].as_record());
}

TEST(FindBy, ItemThatIsNoRecordIsATypeError) {
  // 5 is reached after the first record fails to match, and it is not a record.
  EXPECT_THROW(find_by(List{Record{{"id", 1}}, 5}, "id", 2), OrvTypeError);
}

TEST(FindBy, OverRecords) {
  const std::vector<Record> records{Record{{"id", 1}}, Record{{"id", 2}}, Record{}};
  EXPECT_EQ(find_by(records, "id", 2), &records[1]);
  // When no id matches, the search reaches the empty record at the end and throws a key error
  // instead of giving nullptr.
  EXPECT_THROW(find_by(records, "id", 3), OrvKeyError);
}

// ---- flatten --------------------------------------------------------------

static_assert(std::ranges::input_range<FlattenView>);

// Copies each item by iterating the view from begin to end, so a walk can be compared with a
// vector.
std::vector<Value> collect(const FlattenView& view) {
  std::vector<Value> out;
  for (const Value& v : view) out.push_back(v);
  return out;
}

TEST(Flatten, WalksNestedListsDepthFirst) {
  struct Case {
    const char* name;
    List input;
    std::vector<Value> expected;
  };
  // Nested lists are entered and their items produced in order. Empty lists leave nothing behind,
  // and records are not entered even when they hold lists.
  const std::vector<Case> cases{
      {"mixed", List{1, List{2, List{3, List{}}, 4}, "ab"}, {1, 2, 3, 4, "ab"}},
      {"empty", List{}, {}},
      {"only empty lists", List{List{}, List{List{}}}, {}},
      {"leading and trailing empties", List{List{}, 1, List{List{}}, 2, List{}}, {1, 2}},
      {"records and none unchanged",
       List{Record{{"l", List{1, 2}}}, Value(), List{"x"}},
       {Record{{"l", List{1, 2}}}, Value(), "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect(flatten(c.input)), c.expected);
  }
}

TEST(Flatten, ProducesItemsOneAtATime) {
  const List input{1, List{2, 3}};
  const FlattenView view = flatten(input);
  auto it = view.begin();
  ASSERT_FALSE(it == view.end());
  EXPECT_EQ(*it, Value(1));
  ++it;
  // The items are the list's own, not copies.
  EXPECT_EQ(&*it, &input[1].as_list()[0]);
  // Post-increment advances the iterator just as pre-increment does.
  it++;
  EXPECT_EQ(*it, Value(3));
  ++it;
  EXPECT_TRUE(it == view.end());
  // Each begin() starts a new walk.
  EXPECT_EQ(collect(view), (std::vector<Value>{1, 2, 3}));
}

TEST(Flatten, OwnsATemporaryList) {
  std::vector<Value> out;
  // The list is a temporary that ends before the loop body runs, so the view must hold the list
  // itself for this walk to be valid.
  for (const Value& v : flatten(List{List{"a"}, "b"})) out.push_back(v);
  EXPECT_EQ(out, (std::vector<Value>{"a", "b"}));
}

}  // namespace
}  // namespace orv
