#pragma once
// Helpers over nested records: key paths, leaf expansion, deep merge, lookup
// in lists of records and lazy flattening of nested lists.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvlib/core/value.hpp"

namespace orv {

using KeyPath = std::vector<std::string>;

/// A copy of the record with the value set at the key path. Missing steps are
/// created as empty records; the input stays unchanged. A step that holds a
/// non-record value is an OrvTypeError naming the path; an empty path is an
/// OrvValueError.
Record with_path(const Record& record, std::span<const std::string> keys, Value value);
Record with_path(const Record& record, std::initializer_list<std::string> keys, Value value);

/// In-place form of with_path, same rules.
void set_path(Record& record, std::span<const std::string> keys, Value value);

/// The value at the key path; none when a step is missing or is not a record.
/// An empty path is an OrvValueError (the record itself is no Value).
const Value& at_path(std::span<const std::string> keys, const Record& record);
const Value& at_path(std::initializer_list<std::string> keys, const Record& record);

/// Calls fn(path, value) for every leaf of the nested records, depth first in
/// key order. A non-record value is a leaf; an empty record has none.
void for_each_leaf(const Record& record,
                   const std::function<void(std::span<const std::string>, const Value&)>& fn);

/// Every leaf as (key path, value), in the order of for_each_leaf.
std::vector<std::pair<KeyPath, Value>> expand_dict(const Record& record);

/// Merges the records as if every leaf of each input, in turn, were set on an
/// empty record with with_path: later inputs win leaf by leaf, a non-record
/// replaces a whole record, keys stay where they first appeared. A record
/// where an earlier input holds a non-record value is an OrvTypeError.
Record merge_deep(std::span<const Record> records);
Record merge_deep(std::initializer_list<Record> records);

/// A new record with the same keys in the same order, each value replaced by
/// fn(value).
template <class Fn>
Record map_dict_values(Fn&& fn, const Record& record) {
  Record out;
  out.reserve(record.size());
  for (const auto& [key, value] : record) out.append(key, Value(std::invoke(fn, value)));
  return out;
}

/// The first record whose value under the key equals the value, or nullptr.
/// Items are examined in order and every examined item must be a record
/// holding the key (OrvTypeError / OrvKeyError otherwise); items after the
/// match are not examined.
const Record* find_by(const List& records, std::string_view key, const Value& value);
const Record* find_by(std::span<const Record> records, std::string_view key, const Value& value);

/// Lazy depth-first walk over a nested list, producing every item that is not
/// a list (records and texts unchanged). Built by flatten().
class FlattenView {
 public:
  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using reference = const Value&;
    using pointer = const Value*;

    iterator() = default;

    reference operator*() const { return *stack_.back().first; }
    pointer operator->() const { return stack_.back().first; }
    iterator& operator++() {
      ++stack_.back().first;
      settle();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) noexcept {
      return it.stack_.empty();
    }

   private:
    friend class FlattenView;
    iterator(const Value* first, const Value* last) {
      stack_.emplace_back(first, last);
      settle();
    }
    // Descends into lists and pops finished ones until the top points at a
    // non-list item or nothing is left.
    void settle();

    // (next item, end) for each list being walked, innermost last.
    std::vector<std::pair<const Value*, const Value*>> stack_;
  };

  /// Walks a list that the caller keeps alive.
  explicit FlattenView(const List& list) : ref_(&list) {}
  /// Walks a list that the view owns.
  explicit FlattenView(List&& list) : owned_(std::move(list)), ref_(nullptr) {}

  iterator begin() const {
    const List& l = ref_ ? *ref_ : owned_;
    return iterator(l.data(), l.data() + l.size());
  }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  List owned_;
  const List* ref_;
};

/// The non-list items of a nested list, depth first, produced one at a time.
/// The list must outlive the view; a temporary list is moved into it.
inline FlattenView flatten(const List& list) { return FlattenView(list); }
inline FlattenView flatten(List&& list) { return FlattenView(std::move(list)); }

}  // namespace orv
