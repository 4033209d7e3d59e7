#pragma once
// The one value type of the library: what a record, an INI lookup, a JSON or
// Hjson document and a structure description are made of.
//
//   Value = none | bool | int64 | double | text (UTF-8) | List | Record
//
// A Record keeps insertion order (see OrderedMap). Values are plain data with
// value semantics: copying a Value copies the whole tree.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/ordered_map.hpp"

namespace orv {

class Value;
using List = std::vector<Value>;
using Record = OrderedMap<Value>;

class Value {
 public:
  enum class Kind { None, Bool, Int, Real, Text, List, Record };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(std::nullopt_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T i)
  noexcept : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) noexcept : v_(d) {}
  Value(float d) noexcept : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(List l) noexcept : v_(std::move(l)) {}
  Value(Record r) noexcept : v_(std::move(r)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  /// "none", "boolean", "integer", "real", "text", "list" or "record".
  static const char* kind_name(Kind k) noexcept;
  const char* kind_name() const noexcept { return kind_name(kind()); }
  /// The kind as a message names a value: "none", "a boolean", "an integer",
  /// "a real", "a text", "a list" or "a record".
  const char* a_kind_name() const noexcept;

  bool is_none() const noexcept { return kind() == Kind::None; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }
  bool is_real() const noexcept { return kind() == Kind::Real; }
  bool is_number() const noexcept { return is_int() || is_real(); }
  bool is_text() const noexcept { return kind() == Kind::Text; }
  bool is_list() const noexcept { return kind() == Kind::List; }
  bool is_record() const noexcept { return kind() == Kind::Record; }

  // Typed access; the wrong kind is an OrvTypeError naming both kinds.
  bool as_bool() const { return get<bool>(Kind::Bool); }
  std::int64_t as_int() const { return get<std::int64_t>(Kind::Int); }
  /// An integer reads as a real too.
  double as_real() const;
  const std::string& as_text() const { return get<std::string>(Kind::Text); }
  std::string& as_text() { return get<std::string>(Kind::Text); }
  const List& as_list() const { return get<List>(Kind::List); }
  List& as_list() { return get<List>(Kind::List); }
  const Record& as_record() const { return get<Record>(Kind::Record); }
  Record& as_record() { return get<Record>(Kind::Record); }

  // Pointers for optional access: nullptr when the value is of another kind.
  const std::string* if_text() const noexcept { return std::get_if<std::string>(&v_); }
  const List* if_list() const noexcept { return std::get_if<List>(&v_); }
  List* if_list() noexcept { return std::get_if<List>(&v_); }
  const Record* if_record() const noexcept { return std::get_if<Record>(&v_); }
  Record* if_record() noexcept { return std::get_if<Record>(&v_); }

  /// Member of a record value; none when the key is missing. OrvTypeError
  /// when this is not a record.
  const Value& get(std::string_view key) const;

  /// Structural equality. An integer and a real are equal when they denote the
  /// same number; a boolean equals only a boolean.
  friend bool operator==(const Value& a, const Value& b) noexcept;

  const auto& variant() const noexcept { return v_; }

 private:
  template <class T>
  T& get(Kind k) {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    throw_kind(k);
  }
  template <class T>
  const T& get(Kind k) const {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    throw_kind(k);
  }
  [[noreturn]] void throw_kind(Kind expected) const;

  std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Record> v_;
};

/// A shared none, for lookups that return a reference.
extern const Value kNone;

}  // namespace orv
