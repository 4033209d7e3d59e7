/*
 * Tests the dynamic Value type and its ordered Record map with table-driven cases: the kind each
 * constructor gives, kind names and predicates, typed accessors and the type errors they raise,
 * equality that compares integers and reals by exact value, deep copies, and how Record orders,
 * erases and looks up keys. The last test drives one Record through thousands of random sets and
 * erases, checking it against a plain vector of pairs after every step. It then grows the Record
 * past its linear limit and shrinks it back.
 */
#include "orvlib/core/value.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Each row builds a value from a different C++ source type. A disengaged std::optional and nullptr
// both give None, and std::uint16_t and float widen to Int and Real.
TEST(Value, Kinds) {
  struct Case {
    Value value;
    Value::Kind kind;
    const char* name;
  };
  const Case cases[] = {
      {Value(), Value::Kind::None, "none"},
      {Value(nullptr), Value::Kind::None, "none"},
      {Value(std::optional<int>()), Value::Kind::None, "none"},
      {Value(true), Value::Kind::Bool, "boolean"},
      {Value(5), Value::Kind::Int, "integer"},
      {Value(std::uint16_t{5}), Value::Kind::Int, "integer"},
      {Value(std::optional<int>(5)), Value::Kind::Int, "integer"},
      {Value(5.0), Value::Kind::Real, "real"},
      {Value(1.5f), Value::Kind::Real, "real"},
      {Value("t"), Value::Kind::Text, "text"},
      {Value(std::string_view("t")), Value::Kind::Text, "text"},
      {Value(List{}), Value::Kind::List, "list"},
      {Value(Record{}), Value::Kind::Record, "record"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << c.name;
    EXPECT_STREQ(c.value.kind_name(), c.name);
    // Messages name a value with its article: "an integer", "a text", "none".
    const std::string a_name = c.value.a_kind_name();
    // The expected text is built from the row's name. None stays bare, Int takes "an ", and every
    // other kind in the table takes "a ", so Int gives "an integer" and Text gives "a text".
    EXPECT_EQ(a_name, c.kind == Value::Kind::None  ? "none"
                      : c.kind == Value::Kind::Int ? std::string("an ") + c.name
                                                   : std::string("a ") + c.name);
    EXPECT_EQ(c.value.is_none(), c.kind == Value::Kind::None);
    EXPECT_EQ(c.value.is_bool(), c.kind == Value::Kind::Bool);
    EXPECT_EQ(c.value.is_int(), c.kind == Value::Kind::Int);
    EXPECT_EQ(c.value.is_real(), c.kind == Value::Kind::Real);
    // is_number is the one predicate that holds for two kinds, Int and Real.
    EXPECT_EQ(c.value.is_number(), c.kind == Value::Kind::Int || c.kind == Value::Kind::Real);
    EXPECT_EQ(c.value.is_text(), c.kind == Value::Kind::Text);
    EXPECT_EQ(c.value.is_list(), c.kind == Value::Kind::List);
    EXPECT_EQ(c.value.is_record(), c.kind == Value::Kind::Record);
  }
}

// as_real also accepts an Int and converts it. The if_ accessors give a null pointer for another
// kind, where the as_ accessors throw.
TEST(Value, TypedAccess) {
  EXPECT_EQ(Value(true).as_bool(), true);
  EXPECT_EQ(Value(-3).as_int(), -3);
  EXPECT_EQ(Value(2.5).as_real(), 2.5);
  EXPECT_EQ(Value(7).as_real(), 7.0);  // an integer reads as a real
  EXPECT_EQ(Value("x").as_text(), "x");
  EXPECT_EQ(Value(List{1, 2}).as_list().size(), 2u);
  EXPECT_EQ(Value(Record{{"k", 1}}).as_record().size(), 1u);

  Value t("a");
  // On a non-const value, as_text returns a mutable reference, so the append changes the stored
  // text in place.
  t.as_text() += "b";
  EXPECT_EQ(t, Value("ab"));
  EXPECT_EQ(Value("x").if_text() != nullptr, true);
  EXPECT_EQ(Value(1).if_text(), nullptr);
  EXPECT_EQ(Value(1).if_list(), nullptr);
  EXPECT_EQ(Value(1).if_record(), nullptr);
}

// Each row reads a value through the wrong accessor. The OrvTypeError message must contain both
// the wanted kind name and the value's own kind name.
TEST(Value, WrongKindNamesBothKinds) {
  struct Case {
    Value value;
    void (*access)(const Value&);
    const char* expected;
    const char* actual;
  };
  const Case cases[] = {
      {Value("5"), [](const Value& v) { (void)v.as_int(); }, "integer", "text"},
      {Value(1), [](const Value& v) { (void)v.as_bool(); }, "boolean", "integer"},
      {Value(true), [](const Value& v) { (void)v.as_int(); }, "integer", "boolean"},
      {Value(1.5), [](const Value& v) { (void)v.as_int(); }, "integer", "real"},
      {Value("1.5"), [](const Value& v) { (void)v.as_real(); }, "real", "text"},
      {Value(), [](const Value& v) { (void)v.as_text(); }, "text", "none"},
      {Value(Record{}), [](const Value& v) { (void)v.as_list(); }, "list", "record"},
      {Value(List{}), [](const Value& v) { (void)v.as_record(); }, "record", "list"},
      {Value(List{}), [](const Value& v) { (void)v.get("k"); }, "record", "list"},
  };
  // get on a List fails like as_record does, naming "record" and "list".
  for (const auto& c : cases) {
    try {
      c.access(c.value);
      // This is reached only if the accessor returned normally. An exception of another type
      // escapes the catch and also fails the test.
      ADD_FAILURE() << "no error reading " << c.actual << " as " << c.expected;
    } catch (const OrvTypeError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.actual), std::string::npos) << msg;
    }
  }
}

// Int and Real compare by value in both orders, but a Bool never equals a number, None equals only
// None, and NaN equals nothing, itself included. Lists and records compare element by element, so
// order and length count.
TEST(Value, Equality) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 9007199254740993 converted to double rounds to 9007199254740992.0, and INT64_MAX converts to
  // 9223372036854775808.0, so a comparison done in double would call both pairs equal. INT64_MIN
  // converts exactly, so that pair is equal.
  const Case cases[] = {
      {Value(1), Value(1.0), true},
      {Value(1.0), Value(1), true},
      {Value(-3), Value(-3.0), true},
      {Value(1), Value(1.5), false},
      {Value(1), Value(2), false},
      {Value(0.5), Value(0.5), true},
      {Value(true), Value(1), false},
      {Value(1), Value(true), false},
      {Value(false), Value(0.0), false},
      {Value(true), Value(true), true},
      {Value("1"), Value(1), false},
      {Value("a"), Value("a"), true},
      {Value("a"), Value("b"), false},
      {Value(), Value(), true},
      {Value(), Value(0), false},
      {Value(), Value(""), false},
      {Value(nan), Value(nan), false},
      {Value(nan), Value(0), false},
      // Exact across kinds: no rounding of large integers to double.
      {Value(std::int64_t{9007199254740993}), Value(9007199254740992.0), false},
      {Value(std::int64_t{9007199254740992}), Value(9007199254740992.0), true},
      {Value(std::numeric_limits<std::int64_t>::max()), Value(9223372036854775808.0), false},
      {Value(std::numeric_limits<std::int64_t>::min()), Value(-9223372036854775808.0), true},
      {Value(List{1, 2.0}), Value(List{1.0, 2}), true},
      {Value(List{1, 2}), Value(List{2, 1}), false},
      {Value(List{1}), Value(List{1, 1}), false},
      {Value(Record{{"a", 1}, {"b", 2}}), Value(Record{{"a", 1.0}, {"b", 2}}), true},
      {Value(Record{{"a", 1}, {"b", 2}}), Value(Record{{"b", 2}, {"a", 1}}),
       false},  // order counts
      {Value(Record{{"a", 1}}), Value(Record{{"a", "1"}}), false},
      {Value(List{}), Value(Record{}), false},
  };
  for (const auto& c : cases) {
    // The kind names identify a failing row, and != must always be the exact negation of ==.
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.kind_name() << " vs " << c.b.kind_name();
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

// A copy owns its own nested list and text, so growing the copy's list and renaming it leave the
// original with two elements and "a".
TEST(Value, CopiesAreDeep) {
  Value original(Record{{"list", List{1, 2}}, {"name", "a"}});
  Value copy = original;
  // at on a non-const record returns a mutable reference, so push_back grows the copy's list in
  // place.
  copy.as_record().at("list").as_list().push_back(3);
  copy.as_record().set("name", "b");
  EXPECT_EQ(original.get("list").as_list().size(), 2u);
  EXPECT_EQ(original.get("name"), Value("a"));
  EXPECT_NE(original, copy);
}

// get returns None for a missing key, while Record::at throws OrvKeyError.
TEST(Value, GetMissingKeyIsNone) {
  const Value r(Record{{"a", 1}});
  EXPECT_EQ(r.get("a"), Value(1));
  EXPECT_TRUE(r.get("b").is_none());
  EXPECT_TRUE(r.get("A").is_none());  // keys are case sensitive
}

// Collects the keys in iteration order, which the Record tests compare with their expected order.
std::vector<std::string> keys_of(const Record& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r) out.push_back(k);
  return out;
}

// set on an existing key replaces its value where it stands, so "a" stays second after becoming
// 20, and a new key is appended. operator[] follows the same rule, giving b, a, c, d.
TEST(Record, SettingKeepsPlaceNewKeysGoLast) {
  Record r;
  r.set("b", 1);
  r.set("a", 2);
  r.set("c", 3);
  r.set("a", 20);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(r.at("a"), Value(20));
  r["d"] = 4;
  r["b"] = 10;
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_EQ(r.keys(), keys_of(r));
  EXPECT_EQ(r.at("b"), Value(10));
}

// erase reports whether the key was present, so a second erase of "b" or an unknown key returns
// false. Later keys shift down, moving "c" to index 1, and setting "b" again appends it last.
TEST(Record, Erase) {
  Record r{{"a", 1}, {"b", 2}, {"c", 3}};
  EXPECT_TRUE(r.erase("b"));
  EXPECT_FALSE(r.erase("b"));
  EXPECT_FALSE(r.erase("zz"));
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(r.index_of("c"), 1u);
  EXPECT_EQ(r.index_of("b"), Record::npos);
  r.set("b", 5);
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"a", "c", "b"}));
}

// A missing key makes at throw OrvKeyError whose message contains the key, while find returns a
// null pointer.
TEST(Record, MissingKeyIsNamed) {
  const Record r{{"a", 1}};
  try {
    (void)r.at("missing key");
    ADD_FAILURE();
  } catch (const OrvKeyError& e) {
    EXPECT_NE(std::string(e.what()).find("missing key"), std::string::npos) << e.what();
  }
  EXPECT_EQ(r.find("missing key"), nullptr);
}

TEST(Record, LargeRecordStaysIndexedThroughInsertsAndErases) {
  // A plain vector of pairs is the reference; every key is looked up after
  // each step, so a stale hash index shows at once.
  std::mt19937 rng(12345);
  // Keys are drawn from 120 names, so sets hit both new and existing keys and erases hit both
  // present and absent ones. The fixed seed repeats the same sequence on every run.
  Record r;
  std::vector<std::pair<std::string, std::int64_t>> model;
  // check compares size, order and values with the model, then index_of and contains for every
  // model key, and contains for four names that are never set. A failed ASSERT returns only from
  // this lambda, hence the HasFatalFailure test after each call.
  const auto check = [&](int step) {
    ASSERT_EQ(r.size(), model.size()) << "step " << step;
    std::size_t i = 0;
    for (const auto& [k, v] : r) {
      ASSERT_EQ(k, model[i].first) << "step " << step;
      ASSERT_EQ(v, Value(model[i].second)) << "step " << step;
      ++i;
    }
    for (std::size_t j = 0; j < model.size(); ++j) {
      ASSERT_EQ(r.index_of(model[j].first), j) << "step " << step << " key " << model[j].first;
      ASSERT_TRUE(r.contains(model[j].first));
    }
    for (int k = 0; k < 4; ++k) {
      const std::string absent = "absent" + std::to_string(k);
      ASSERT_FALSE(r.contains(absent));
    }
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string key = "key" + std::to_string(rng() % 120);
    const auto it =
        std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == key; });
    // Six of every ten operations set and four erase, so the record tends to grow while still
    // seeing erases.
    const unsigned op = rng() % 10;
    if (op < 6) {
      r.set(key, step);
      if (it != model.end())
        it->second = step;
      else
        model.emplace_back(key, step);
    } else {
      // erase must return true exactly when the model holds the key.
      ASSERT_EQ(r.erase(key), it != model.end());
      if (it != model.end()) model.erase(it);
    }
    check(step);
    if (HasFatalFailure()) return;
  }
  // Grow from empty past the linear limit and shrink back below it.
  r.clear();
  model.clear();
  for (int i = 0; i < 40; ++i) {
    r.set("k" + std::to_string(i), i);
    model.emplace_back("k" + std::to_string(i), i);
  }
  check(-1);
  // Erasing the front key shifts every remaining key down one place, so each check also tests that
  // index_of follows the shift. The loop stops at three keys.
  while (model.size() > 3) {
    ASSERT_TRUE(r.erase(model.front().first));
    model.erase(model.begin());
    check(-2);
  }
}

}  // namespace
}  // namespace orv
