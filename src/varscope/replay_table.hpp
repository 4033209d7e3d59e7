#pragma once
// ReplayTable: the variable table of a recording, free of widgets. It lists
// the recording's members as the live table lists the plant's variables (the
// same symbolic names, filter and order, name_index.hpp) and holds their
// values at the moment shown, with the members whose value changed in the
// last step: between the moment shown before and this one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "name_index.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/replay/recording.hpp"
#include "state.hpp"

namespace varscope {

/// The cell text of a recorded value: an integer in decimal, a real in its
/// shortest round-trip form (2.5, 1e-05, nan), a text unchanged, anything else
/// (a boolean, a list) as JSON.
std::string recorded_value_text(const orv::Value& value);
/// The type column of a recorded value: "int", "float", "str", or the kind's
/// name for others ("boolean", "list").
std::string recorded_type_text(const orv::Value& value);
/// The recording's own notion of "the same value": of the same kind, and
/// equal, two NaN counting as equal (1 and 1.0 differ).
bool same_recorded_value(const orv::Value& a, const orv::Value& b) noexcept;
/// The value as a number for a plot: integers, reals and booleans (0, 1);
/// nullopt for anything else and for a real that is not finite.
std::optional<double> plotted_number(const orv::Value& value) noexcept;

class ReplayTable {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  /// The recording must outlive the table.
  ReplayTable(const orv::Recording& recording, const SymbolicNames& symbolic);

  const orv::Recording& recording() const noexcept { return recording_; }
  std::size_t size() const noexcept { return index_.size(); }
  const std::string& name(std::size_t member) const { return index_.name(member); }
  const std::string* symbolic(std::size_t member) const { return index_.symbolic(member); }
  /// The member of that name, or npos.
  std::size_t member(std::string_view name) const;
  /// The members that the filter text lists, in code-point order of their names.
  void matching(std::string_view filter, std::vector<std::size_t>& out) const {
    index_.matching(filter, out);
  }

  /// Shows the moment `t`: every member's value at t; the members whose value
  /// differs from the moment shown before are the changed ones (none at the
  /// first moment shown).
  void show(double t);
  /// The moment shown (nullopt before the first show()).
  std::optional<double> moment() const noexcept { return moment_; }
  /// The member's value at the moment shown; nullptr when it has none yet.
  const orv::Value* value(std::size_t member) const;
  bool changed(std::size_t member) const { return changed_.at(member) != 0; }
  /// The changed members, in members() order.
  const std::vector<std::size_t>& changed_members() const noexcept { return changed_list_; }

 private:
  const orv::Recording& recording_;
  NameIndex index_;  // by member, in the recording's members() order
  std::unordered_map<std::string_view, std::size_t> by_name_;
  std::optional<double> moment_;
  std::vector<std::optional<orv::Value>> values_;
  std::vector<char> changed_;
  std::vector<std::size_t> changed_list_;
};

}  // namespace varscope
