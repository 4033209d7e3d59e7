#pragma once
// The driver's writes into its table, shared by its two halves (driver.cpp,
// driver_io.cpp). A variable the table lacks is a null record: writes to it
// go nowhere and reads give the fallback, so the plant runs the same with any
// part of its variables present.
#include <cstdint>
#include <numbers>
#include <string_view>

#include "orvlib/libsh/item.hpp"
#include "plant.hpp"

namespace orv::sim::driver_values {

inline constexpr double kFullScale = 27648.0;  // raw counts of 100 % on an analog card
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

inline void put(Item* item, double value) {
  if (item) set_item_real(*item, value);
}
inline void put_int(Item* item, std::int64_t value) {
  if (item) set_item_integer(*item, value);
}
inline void put_text(Item* item, std::string_view bytes) {
  if (item) set_item_text(*item, bytes);
}
inline double value_of(const Item* item, double fallback) {
  return item ? item_real(*item) : fallback;
}

}  // namespace orv::sim::driver_values
