#pragma once
// OrvLibSh: the control system's live variables as a mapping from variable
// name to value, straight over its shared-memory item table.
//
// The table is an array of Item records (see item.hpp) that the control
// system's native library `libsh` opens and hands out. At construction the
// store loads the library, checks that both sides agree on the record size,
// opens the table and lays a typed view over every record's data area. After
// that no call goes into the library: a read is a hash lookup of the name and
// one access of the variable's width; a write stores in place, and the control
// system sees it at once. The control system writes the same memory
// concurrently; every access is an atomic access of the view's width (a text
// is read as eight 8-byte words and written byte by byte), so a torn text is
// possible but undefined behaviour is not. A store is used from one thread.
//
// Construction calls the library's LibShGetItemSize, LibShOpen,
// LibShGetPointer and LibShGetNumberOfItems in this order; destruction calls
// LibShClose, and so does a construction that fails once the library is
// loaded (a size mismatch closes without having opened).
//
// Values are integers, reals or byte strings (ShValue); texts are not decoded
// here (the plant writes them in Windows-1250).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/ordered_map.hpp"

namespace orv {

/// A variable's value: integer, real or byte string.
using ShValue = std::variant<std::int64_t, double, std::string>;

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
  template <class F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
};

/// A typed accessor bound to one record's data area; it owns nothing.
struct OrvView {
  char type = 0;                  // type code: B O H M W L D $
  unsigned char* data = nullptr;  // first byte of the record's data area
};

class OrvLibSh {
 public:
  /// The platform's library: "libsh.so" (found by the system's library search)
  /// on Linux, "/orvsys/libsh64.dll" on Windows.
  static std::string default_library();

  /// Opens the store over the given library (tests pass a path; the viewer
  /// uses the default).
  explicit OrvLibSh(const std::string& library = default_library());
  virtual ~OrvLibSh();
  OrvLibSh(const OrvLibSh&) = delete;
  OrvLibSh& operator=(const OrvLibSh&) = delete;

  // Item read and item write: the two operations a derived store replaces.
  // An unknown name is an OrvKeyError naming it. Integer views take integers
  // and keep their low-order bits (256 in "B" stores 0, 40000 in "M" reads
  // -25536); "D" takes a real or an integer; "$" takes at most 64 bytes and
  // ends a shorter text with one zero byte, leaving the bytes behind it. A
  // value of the wrong kind is an OrvTypeError, a longer text an
  // OrvValueError; nothing is stored then.
  virtual ShValue read(std::string_view name);
  virtual void write(std::string_view name, const ShValue& value);
  ShValue operator[](std::string_view name) { return read(name); }

  bool contains(std::string_view name) const noexcept { return d_.contains(name); }
  /// Variable names in table order (a repeated name once, at its first place).
  std::vector<std::string> keys() const { return d_.keys(); }
  std::size_t size() const noexcept { return d_.size(); }

  /// (name, value) pairs read now, through the views (not through `read`).
  std::vector<std::pair<std::string, ShValue>> items() const;
  OrderedMap<ShValue> copy() const;
  /// Every (name, value) pair through `read`, as iteration does.
  std::vector<std::pair<std::string, ShValue>> iterate();

  std::optional<ShValue> get(std::string_view name) const;
  ShValue get(std::string_view name, ShValue fallback) const;
  /// Writes through the view, as item write of this class does.
  void set(std::string_view name, const ShValue& value);
  /// Each listed name once, in list order; one unknown name fails the call.
  OrderedMap<ShValue> get_many(std::span<const std::string> names) const;
  /// Writes every pair in order, stopping at the first failure; the pairs
  /// before it stay written.
  void update(const std::vector<std::pair<std::string, ShValue>>& values);

  /// Type codes by name, with the same keys as the views.
  const OrderedMap<char>& types() const noexcept { return types_; }

  // Position-based access for callers that resolve names once (the viewer's
  // refresh): positions follow keys().
  std::size_t index_of(std::string_view name) const noexcept { return d_.index_of(name); }
  /// The view at a position; OrvKeyError past the end.
  const OrvView& view_at(std::size_t index) const;
  /// The current value behind a view (no allocation unless it is a text).
  static ShValue read_view(const OrvView& view);
  /// Reads a text view into `out`, reusing its capacity.
  static void read_text(const OrvView& view, std::string& out);
  /// Stores a value through a view by the rules of item write; `name` is for
  /// the error messages.
  static void write_view(const OrvView& view, std::string_view name, const ShValue& value);

 protected:
  const OrvView& view(std::string_view name) const;   // OrvKeyError when unknown
  std::size_t position(std::string_view name) const;  // OrvKeyError when unknown

 private:
  void build_views(unsigned char* table, int count);
  void close_table() noexcept;

  std::unique_ptr<OrvNativeLibrary> lib_;
  int (*close_)() = nullptr;  // LibShClose, once the library is loaded
  OrderedMap<OrvView> d_;
  OrderedMap<char> types_;
};

}  // namespace orv
