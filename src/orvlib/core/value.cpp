#include "orvlib/core/value.hpp"

#include <cmath>

namespace orv {

const Value kNone;

namespace {

// By Kind: the kind's name, and the name as a message gives a value of it.
struct KindNames {
  const char* name;
  const char* a_name;
};
constexpr KindNames kKindNames[] = {
    {"none", "none"},   {"boolean", "a boolean"}, {"integer", "an integer"}, {"real", "a real"},
    {"text", "a text"}, {"list", "a list"},       {"record", "a record"},
};

}  // namespace

const char* Value::kind_name(Kind k) noexcept { return kKindNames[static_cast<int>(k)].name; }

const char* Value::a_kind_name() const noexcept {
  return kKindNames[static_cast<int>(kind())].a_name;
}

void Value::throw_kind(Kind expected) const {
  raise<OrvTypeError>("expected {}, got {}", kind_name(expected), kind_name());
}

double Value::as_real() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return get<double>(Kind::Real);
}

const Value& Value::get(std::string_view key) const {
  const Value* v = as_record().find(key);
  return v ? *v : kNone;
}

namespace {

// Exact comparison: the real must be integral and inside the 64-bit range.
bool int_equals_real(std::int64_t i, double d) noexcept {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;  // NaN too
  if (std::trunc(d) != d) return false;
  return static_cast<std::int64_t>(d) == i;
}

}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.is_int() && b.is_real())
    return int_equals_real(std::get<std::int64_t>(a.v_), std::get<double>(b.v_));
  if (a.is_real() && b.is_int()) return b == a;
  return a.v_ == b.v_;
}

}  // namespace orv
