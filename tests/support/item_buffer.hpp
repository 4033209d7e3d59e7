#pragma once
// An item table in the test's own memory: Item records laid out as the
// control system lays them out, for tests that need a table but neither the
// native library nor shared memory.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/item_table.hpp"

namespace orv::test {

class ItemBuffer {
 public:
  /// Appends a record with the name's bytes (cut at 256) and the type code,
  /// its data area zeroed.
  ItemBuffer& add(std::string_view name, char type) {
    Item& item = items_.emplace_back();
    std::memset(&item, 0, sizeof item);
    std::memcpy(item.name, name.data(), std::min(name.size(), sizeof item.name));
    item.type = type;
    return *this;
  }
  /// Appends a record and stores a value in it by the table's rules.
  ItemBuffer& add(std::string_view name, char type, const ShValue& value) {
    add(name, type);
    OrvItemTable::write(OrvView{type, items_.back().data}, name, value);
    return *this;
  }

  /// A table over the records; adding records afterwards moves them, so
  /// add every record first.
  OrvItemTable table() { return OrvItemTable(items_); }
  std::vector<Item>& items() { return items_; }

 private:
  std::vector<Item> items_;
};

}  // namespace orv::test
