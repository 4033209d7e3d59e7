#pragma once
// NameIndex: the names a table lists, with their symbolic names, and which of
// them a filter text lists in what order (code-point order of the names, the
// filter syntax of filter.hpp). The live table and the replay table both list
// through it, so that a recording's members are filtered and ordered exactly
// as the plant's variables are.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"

namespace varscope {

class NameIndex {
 public:
  NameIndex() = default;
  NameIndex(std::vector<std::string> names, const SymbolicNames& symbolic);

  std::size_t size() const noexcept { return names_.size(); }
  const std::string& name(std::size_t i) const { return names_.at(i); }
  /// The symbolic name, or nullptr when the map has none.
  const std::string* symbolic(std::size_t i) const {
    return has_symbolic_.at(i) ? &symbolic_[i] : nullptr;
  }

  /// The indices that the filter text lists, in code-point order of their
  /// names, into `out` (its capacity reused: a large block freed at every
  /// keystroke would cost more than the filter).
  void matching(std::string_view filter, std::vector<std::size_t>& out) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> lower_names_;
  std::vector<std::string> symbolic_;
  std::vector<std::string> lower_symbolic_;
  std::vector<char> has_symbolic_;
  std::vector<std::size_t> sorted_;  // indices in code-point order of the names
};

}  // namespace varscope
