#pragma once
// OrvLibSh_old: the per-call accessor. It does not map the item table; every
// read and write asks the native library by variable name (LibShReadByte,
// LibShWriteInt32, ...). Only the list of names comes from the table, through
// a temporary OrvLibSh that is opened and closed again during construction.
//
// It knows fewer type codes than OrvLibSh, and "L" has a fixed width here:
//
//   B O H   LibShReadByte   / LibShWriteByte    integer (C int)
//   L       LibShReadInt32  / LibShWriteInt32   integer (C int)
//   D       LibShReadDouble / LibShWriteDouble  real (an integer passes as the equal real)
//   $       LibShReadString / LibShWriteString  byte string
//
// "M", "W" and every other code are an OrvTypeError "X has unknown type M".
// A variable's type code is asked from the library (LibShGetTypeVarName) at
// its first read or write and kept, whatever it is: a name whose code is
// unknown fails on every later call without asking again. Names reach the
// library as their UTF-8 bytes; what it does with a name it does not know is
// its business (the project's stand-in answers with type code 0, which fails
// here as an unknown type). Values are passed on unchecked, except that they
// must be representable in the C call: an integer outside the C int range and
// a text holding a zero byte are refused with OrvValueError, a value of the
// wrong kind with OrvTypeError.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/core/ordered_map.hpp"
#include "orvlib/libsh/libsh.hpp"

namespace orv {

class OrvLibSh_old {
 public:
  /// The accessor's own library: "./libsh.so" (from the working directory)
  /// on Linux, "libsh.dll" (the system's library search) on Windows.
  static std::string default_library();

  /// Takes the names through an OrvLibSh over `table_library`, then loads
  /// `library` and opens it with LibShOpen.
  explicit OrvLibSh_old(const std::string& table_library = OrvLibSh::default_library(),
                        const std::string& library = default_library());
  ~OrvLibSh_old();
  OrvLibSh_old(const OrvLibSh_old&) = delete;
  OrvLibSh_old& operator=(const OrvLibSh_old&) = delete;

  /// The names taken at construction, in table order.
  const std::vector<std::string>& keys() const noexcept { return keys_; }

  ShValue read(std::string_view name);
  void write(std::string_view name, const ShValue& value);
  ShValue operator[](std::string_view name) { return read(name); }

  /// The variable's text from LibShReadString: the bytes before the first zero
  /// byte of a zeroed 1024-byte buffer.
  std::string read_string(std::string_view name);

  /// The type codes asked so far.
  const OrderedMap<char>& types() const noexcept { return types_; }

 private:
  char type_of(const std::string& name);
  void close_library() noexcept;

  std::vector<std::string> keys_;
  std::unique_ptr<OrvNativeLibrary> lib_;
  OrderedMap<char> types_;
  int (*close_)() = nullptr;
  char (*get_type_)(const char*) = nullptr;
  int (*read_byte_)(const char*) = nullptr;
  int (*read_int32_)(const char*) = nullptr;
  double (*read_double_)(const char*) = nullptr;
  int (*read_string_)(const char*, char*) = nullptr;
  int (*write_byte_)(const char*, int) = nullptr;
  int (*write_int32_)(const char*, int) = nullptr;
  int (*write_double_)(const char*, double) = nullptr;
  int (*write_string_)(const char*, const char*) = nullptr;
};

}  // namespace orv
