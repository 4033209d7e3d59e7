#pragma once
// The control system's native library and the opening of its item table:
// what the store needs from outside the process, apart from the table itself.
#include <cstddef>
#include <memory>
#include <string>

#include "orvlib/core/errors.hpp"

namespace orv {

/// Loading the native library or one of its functions failed (the loader's message).
class OrvLibraryError : public OrvError {
 public:
  using OrvError::OrvError;
};

/// The store's platform or table is unusable ("Unsupported platform (...)",
/// "Item structure size mismatch (...)").
class OrvStoreError : public OrvError {
 public:
  using OrvError::OrvError;
};

/// One loaded native library (dlopen / LoadLibrary), closed on destruction.
class OrvNativeLibrary {
 public:
  /// Loads the library; OrvLibraryError with the loader's message on failure.
  explicit OrvNativeLibrary(const std::string& path);
  ~OrvNativeLibrary();
  OrvNativeLibrary(const OrvNativeLibrary&) = delete;
  OrvNativeLibrary& operator=(const OrvNativeLibrary&) = delete;

  /// The address of a function; OrvLibraryError naming it when missing.
  void* symbol(const char* name) const;
  /// The address of a function the library may lack; nullptr then.
  void* find_symbol(const char* name) const noexcept;
  template <class F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
};

/// Whether the item table a store reads is still the control system's.
/// Unknown where the library cannot tell (the control system's own library
/// has no way to say); Removed when the table is gone (the control system
/// has ended, and the values stand still); Truncated when it has been cut
/// short, so that reading it would fault.
enum class OrvTableState { Unknown, Present, Removed, Truncated };

/// The item table held open by the native library. Construction loads the
/// library and calls LibShGetItemSize (a record size other than this build's
/// fails before anything is opened), LibShOpen, LibShGetPointer and
/// LibShGetNumberOfItems, in this order; destruction calls LibShClose, and so
/// does a construction that fails once the library is loaded (a size
/// mismatch closes without having opened).
class OrvLibShLoader {
 public:
  explicit OrvLibShLoader(const std::string& library);
  ~OrvLibShLoader();
  OrvLibShLoader(const OrvLibShLoader&) = delete;
  OrvLibShLoader& operator=(const OrvLibShLoader&) = delete;

  /// The first record, as the library hands it out.
  unsigned char* records() const noexcept { return records_; }
  /// The number of records, as the library reports it (checked not negative).
  std::size_t count() const noexcept { return count_; }
  /// Calls LibShClose now (once); the table must not be used after it.
  void close() noexcept;
  /// Asks the library whether its table is still there, through the
  /// optional LibShTableState (0 present, 1 removed, 2 truncated); Unknown
  /// when the library has no such function or answers otherwise.
  OrvTableState table_state() const noexcept;

 private:
  std::unique_ptr<OrvNativeLibrary> lib_;
  int (*close_)() = nullptr;        // LibShClose, once the library is loaded
  int (*table_state_)() = nullptr;  // LibShTableState, when the library has it
  unsigned char* records_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace orv
