/*
 * Turns recorded values into table cells and holds the replay table's state. The free helpers give
 * a value's cell text, its type label, the recording's equality and a number for plots.
 * ReplayTable maps member names to indices once; each show() rebuilds every member's value at a
 * moment from the recording's state and marks those that differ from the previous show(), after
 * clearing the previous marks.
 */
#include "replay_table.hpp"

#include <cmath>
#include <utility>

#include "orvlib/core/json.hpp"
#include "values.hpp"

namespace varscope {

std::string recorded_value_text(const orv::Value& value) {
  switch (value.kind()) {
    case orv::Value::Kind::Int:
      return std::to_string(value.as_int());
    case orv::Value::Kind::Real:
      return value_text(orv::ShValue(value.as_real()));
    case orv::Value::Kind::Text:
      return value.as_text();
    default:
      return orv::to_json(value);
  }
}

std::string recorded_type_text(const orv::Value& value) {
  switch (value.kind()) {
    case orv::Value::Kind::Int:
      return type_text(ValueKind::Int);
    case orv::Value::Kind::Real:
      return type_text(ValueKind::Real);
    case orv::Value::Kind::Text:
      return type_text(ValueKind::Text);
    default:
      return value.kind_name();
  }
}

bool same_recorded_value(const orv::Value& a, const orv::Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  if (a.is_real()) {
    // Both values are reals here, since the kinds matched; plain == would call NaN unequal to NaN
    // and mark a member holding NaN as changed at every step.
    const double x = std::get<double>(a.variant()), y = std::get<double>(b.variant());
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  return a == b;
}

std::optional<double> plotted_number(const orv::Value& value) noexcept {
  switch (value.kind()) {
    case orv::Value::Kind::Int:
      return static_cast<double>(std::get<std::int64_t>(value.variant()));
    case orv::Value::Kind::Bool:
      return std::get<bool>(value.variant()) ? 1.0 : 0.0;
    case orv::Value::Kind::Real: {
      const double d = std::get<double>(value.variant());
      if (std::isfinite(d)) return d;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

ReplayTable::ReplayTable(const orv::Recording& recording, const SymbolicNames& symbolic)
    : recording_(recording), index_(recording.members(), symbolic) {
  by_name_.reserve(index_.size());
  // The keys are views into index_'s names, so they stay valid as long as index_ does.
  for (std::size_t m = 0; m < index_.size(); ++m) by_name_.emplace(index_.name(m), m);
  values_.resize(index_.size());
  changed_.assign(index_.size(), 0);
}

std::size_t ReplayTable::member(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? npos : it->second;
}

void ReplayTable::show(double t) {
  const orv::Record state = recording_.state_at(t);
  const bool first = !moment_.has_value();
  // Only the members marked last time are cleared, through changed_list_, rather than the whole
  // changed_ vector.
  for (const std::size_t m : changed_list_) changed_[m] = 0;
  changed_list_.clear();
  const auto set = [&](std::size_t m, const orv::Value* value) {
    std::optional<orv::Value>& held = values_[m];
    // With a value, same means one is held and equals it; without one, same means nothing was held
    // either.
    const bool same = value ? held && same_recorded_value(*held, *value) : !held;
    if (same) return;
    // Going back before a member's first value is a change as well.
    if (!first) {
      changed_[m] = 1;
      changed_list_.push_back(m);
    }
    if (value)
      held = *value;
    else
      held.reset();
  };
  // The state lists the members that have a value at t in members() order,
  // which is the table's: one walk along both, no lookups.
  std::size_t m = 0;
  for (const auto& [name, value] : state) {
    if (name == "t") continue;
    // Members passed over before the state's next name have no value at t and are cleared; a name
    // not found runs m to the end and ends the walk.
    for (; m < index_.size() && index_.name(m) != name; ++m) set(m, nullptr);
    if (m == index_.size()) break;
    set(m, &value);
    ++m;
  }
  // Members after the state's last name have no value at t either.
  for (; m < index_.size(); ++m) set(m, nullptr);
  moment_ = t;
}

const orv::Value* ReplayTable::value(std::size_t member) const {
  const std::optional<orv::Value>& v = values_.at(member);
  return v ? &*v : nullptr;
}

}  // namespace varscope
