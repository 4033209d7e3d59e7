#pragma once
// An insertion-ordered map from text keys to values. Order decides how
// sections, keys and elements are written and listed, so it is kept exactly:
// setting an existing key changes its value in place, a new key goes to the end.
// Small maps are searched linearly; once a map grows past a handful of keys a
// hash index of positions is kept beside the items (past 32 keys), so lookups in large
// records stay constant time.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "orvlib/core/errors.hpp"

namespace orv {

template <class V>
class OrderedMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> items) {
    for (const auto& item : items) set(item.first, item.second);
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() noexcept {
    items_.clear();
    slots_.clear();
  }

  /// Position of the key in insertion order, or npos.
  std::size_t index_of(std::string_view key) const noexcept {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].first == key) return i;
      return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return npos;
      if (items_[slot - 1].first == key) return slot - 1;
    }
  }

  bool contains(std::string_view key) const noexcept { return index_of(key) != npos; }

  /// Pointer to the value under the key, or nullptr.
  V* find(std::string_view key) noexcept {
    const std::size_t i = index_of(key);
    return i == npos ? nullptr : &items_[i].second;
  }
  const V* find(std::string_view key) const noexcept {
    const std::size_t i = index_of(key);
    return i == npos ? nullptr : &items_[i].second;
  }

  /// The value under the key; a missing key is an OrvKeyError naming it.
  V& at(std::string_view key) {
    if (V* v = find(key)) return *v;
    raise<OrvKeyError>("no such key '{}'", key);
  }
  const V& at(std::string_view key) const {
    if (const V* v = find(key)) return *v;
    raise<OrvKeyError>("no such key '{}'", key);
  }

  /// The value under the key, appended with a default value when missing.
  V& operator[](std::string_view key) {
    const std::size_t i = index_of(key);
    if (i != npos) return items_[i].second;
    return append(std::string(key), V());
  }

  /// Sets the key: in place when present, at the end when new.
  V& set(std::string_view key, V value) {
    const std::size_t i = index_of(key);
    if (i != npos) return items_[i].second = std::move(value);
    return append(std::string(key), std::move(value));
  }

  /// Appends the key when it is new and returns its value; returns nullptr
  /// and changes nothing when the key is present. One hash for both steps.
  V* try_append(std::string_view key, V value) {
    if (slots_.empty()) {
      if (index_of(key) != npos) return nullptr;
      return &append(std::string(key), std::move(value));
    }
    if ((items_.size() + 1) * 2 > slots_.size()) {
      if (index_of(key) != npos) return nullptr;
      return &append(std::string(key), std::move(value));
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(key) & mask;
    for (; slots_[s] != 0; s = (s + 1) & mask)
      if (items_[slots_[s] - 1].first == key) return nullptr;
    items_.emplace_back(std::string(key), std::move(value));
    slots_[s] = static_cast<std::uint32_t>(items_.size());
    return &items_.back().second;
  }

  /// Appends a key known not to be present (the caller has checked).
  V& append(std::string key, V value) {
    items_.emplace_back(std::move(key), std::move(value));
    return index_last();
  }

  /// As append, building the key in place: the readers' hot path, where a
  /// temporary string per member would be copied twice.
  V& append_new(std::string_view key, V value) {
    items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(std::move(value)));
    return index_last();
  }

 private:
  V& index_last() {
    if (!slots_.empty()) {
      if (items_.size() * 2 > slots_.size())
        rebuild_index();
      else
        insert_slot(items_.size() - 1);
    } else if (items_.size() > kLinearLimit) {
      rebuild_index();
    }
    return items_.back().second;
  }

 public:
  /// Removes the key; returns whether it was there.
  bool erase(std::string_view key) {
    const std::size_t i = index_of(key);
    if (i == npos) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    if (items_.size() > kLinearLimit)
      rebuild_index();
    else
      slots_.clear();
    return true;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& item : items_) out.push_back(item.first);
    return out;
  }

  /// Equal when the same keys hold equal values in the same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static constexpr std::size_t kLinearLimit = 32;

  static std::size_t hash(std::string_view key) noexcept {
    return std::hash<std::string_view>{}(key);
  }

  void insert_slot(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(items_[index].first) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(index + 1);
  }

  void rebuild_index() {
    std::size_t capacity = 64;
    while (capacity < items_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < items_.size(); ++i) insert_slot(i);
  }

  std::vector<value_type> items_;
  std::vector<std::uint32_t> slots_;  // 0 = empty, else position + 1
};

}  // namespace orv
