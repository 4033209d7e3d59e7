/*
 * Remembers, by store position, the last value an item read returned or an item write was given.
 * read_at fills the slot after the base read. write_at skips a value that same_value finds equal
 * to the slot and otherwise writes through the table view. cached looks a slot up by name.
 */
#include "orvlib/libsh/cached.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

namespace orv {

namespace {

// Exact: an integer equals a real only when the real is that very integer
// (2^53 + 1 does not equal the double 2^53).
bool integer_equals_real(std::int64_t i, double d) noexcept {
  // The range test also rejects NaN and keeps the cast defined; 5.0 matches 5, while 5.5 fails the
  // trunc test.
  if (!(d >= -0x1p63 && d < 0x1p63) || d != std::trunc(d)) return false;
  return static_cast<std::int64_t>(d) == i;
}

}  // namespace

OrvCachedLibSh::OrvCachedLibSh(const std::string& library) : OrvLibSh(library), cache_(size()) {}

OrvCachedLibSh::OrvCachedLibSh(OrvItemTable table) : OrvLibSh(std::move(table)), cache_(size()) {}

bool OrvCachedLibSh::same_value(const ShValue& a, const ShValue& b) noexcept {
  if (const auto* ia = std::get_if<std::int64_t>(&a)) {
    if (const auto* ib = std::get_if<std::int64_t>(&b)) return *ia == *ib;
    if (const auto* db = std::get_if<double>(&b)) return integer_equals_real(*ia, *db);
    return false;
  }
  if (const auto* da = std::get_if<double>(&a)) {
    if (const auto* db = std::get_if<double>(&b)) return *da == *db;
    if (const auto* ib = std::get_if<std::int64_t>(&b)) return integer_equals_real(*ib, *da);
    return false;
  }
  // Here a is neither number, so it holds the string.
  const auto* sb = std::get_if<std::string>(&b);
  return sb && std::get<std::string>(a) == *sb;
}

void OrvCachedLibSh::read_at(std::size_t position, ShValue& out) {
  OrvLibSh::read_at(position, out);
  cache_[position] = out;
}

void OrvCachedLibSh::write_at(std::size_t position, const ShValue& value) {
  // Checked before cache_ is indexed, so a bad position throws instead of reading past the vector.
  const OrvView& view = table().view_at(position);  // OrvKeyError past the end
  if (cache_[position] && same_value(*cache_[position], value)) return;
  OrvItemTable::write(view, table().name_at(position), value);
  // Set only after write returns, so a refused write leaves the cache unchanged.
  cache_[position] = value;
}

std::optional<ShValue> OrvCachedLibSh::cached(std::string_view name) const {
  const std::size_t i = index_of(name);
  // npos for an unknown name is never below the size, so it yields nullopt.
  if (i >= cache_.size()) return std::nullopt;
  return cache_[i];
}

}  // namespace orv
