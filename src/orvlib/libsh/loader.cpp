/*
 * Opens the control system's library and gives the store its item table's address and record
 * count. The reported record size is checked against kItemSize before LibShOpen, since a mismatch
 * would misread every record. Any failure after LibShClose is found closes the library again.
 */
#include "orvlib/libsh/loader.hpp"

#include <utility>

#include "orvlib/libsh/item.hpp"
#include "platform.hpp"

namespace orv {

OrvLibShLoader::OrvLibShLoader(const std::string& library) {
  detail::check_platform();
  lib_ = std::make_unique<OrvNativeLibrary>(library);
  try {
    close_ = lib_->function<int (*)()>("LibShClose");
    // Optional: find_symbol gives null when it is absent, and table_state then reports Unknown.
    table_state_ = reinterpret_cast<int (*)()>(lib_->find_symbol("LibShTableState"));
    const auto get_item_size = lib_->function<int (*)()>("LibShGetItemSize");
    const auto open = lib_->function<int (*)()>("LibShOpen");
    const auto get_pointer = lib_->function<void* (*)()>("LibShGetPointer");
    const auto get_number_of_items = lib_->function<int (*)()>("LibShGetNumberOfItems");

    const int size = get_item_size();
    if (size < 0 || static_cast<std::size_t>(size) != kItemSize)
      raise<OrvStoreError>("Item structure size mismatch ({} {})", kItemSize, size);
    open();
    records_ = static_cast<unsigned char*>(get_pointer());
    const int count = get_number_of_items();
    // A negative count raises, and the catch below closes the library.
    if (count < 0)
      raise<OrvStoreError>(
          "the control system's library has no item table open (it reports {} "
          "records)",
          count);
    count_ = static_cast<std::size_t>(count);
  } catch (...) {
    close();
    throw;
  }
}

OrvLibShLoader::~OrvLibShLoader() { close(); }

// exchange clears close_, so a repeated close does nothing.
void OrvLibShLoader::close() noexcept {
  if (auto close = std::exchange(close_, nullptr)) close();
}

OrvTableState OrvLibShLoader::table_state() const noexcept {
  // After close, or without the symbol, the state is Unknown.
  if (!table_state_ || !close_) return OrvTableState::Unknown;
  // 0, 1 and 2 map to Present, Removed and Truncated; any other code is Unknown.
  switch (table_state_()) {
    case 0:
      return OrvTableState::Present;
    case 1:
      return OrvTableState::Removed;
    case 2:
      return OrvTableState::Truncated;
    default:
      return OrvTableState::Unknown;
  }
}

}  // namespace orv
