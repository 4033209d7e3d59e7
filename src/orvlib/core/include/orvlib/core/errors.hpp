#pragma once
// The library's error types. Every failure is an exception whose message names
// what is at fault (file, line, section, key, variable or byte offset), so a
// caller can show it to a plant engineer unchanged.
//
//   OrvError
//   ├── OrvIniError          reading an INI file failed (file and line known)
//   │   ├── OrvDuplicateSectionError
//   │   ├── OrvDuplicateKeyError
//   │   ├── OrvMissingSectionHeaderError
//   │   └── OrvIniSyntaxError
//   ├── OrvLookupError       something asked for is not there
//   │   ├── OrvNoSectionError
//   │   ├── OrvNoKeyError
//   │   └── OrvKeyError      record key
//   ├── OrvValueError        content of the wrong shape
//   │   ├── OrvConversionError
//   │   ├── OrvSyntaxError   a JSON or Hjson text is malformed (position known)
//   │   │   ├── OrvHjsonError
//   │   │   └── OrvJsonError
//   │   └── OrvCodecError
//   │       ├── OrvDecodeError
//   │       └── OrvEncodeError
//   ├── OrvTypeError         a value of the wrong kind
//   └── OrvFileError         the file system refused
#include <fmt/format.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace orv {

class OrvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OrvIniError : public OrvError {
 public:
  using OrvError::OrvError;
};
class OrvDuplicateSectionError : public OrvIniError {
 public:
  using OrvIniError::OrvIniError;
};
class OrvDuplicateKeyError : public OrvIniError {
 public:
  using OrvIniError::OrvIniError;
};
class OrvMissingSectionHeaderError : public OrvIniError {
 public:
  using OrvIniError::OrvIniError;
};
class OrvIniSyntaxError : public OrvIniError {
 public:
  using OrvIniError::OrvIniError;
};

class OrvLookupError : public OrvError {
 public:
  using OrvError::OrvError;
};
class OrvNoSectionError : public OrvLookupError {
 public:
  using OrvLookupError::OrvLookupError;
};
class OrvNoKeyError : public OrvLookupError {
 public:
  using OrvLookupError::OrvLookupError;
};
class OrvKeyError : public OrvLookupError {
 public:
  using OrvLookupError::OrvLookupError;
};

class OrvValueError : public OrvError {
 public:
  using OrvError::OrvError;
};
class OrvConversionError : public OrvValueError {
 public:
  using OrvValueError::OrvValueError;
};
/// A malformed document. The message names the source, line and column; the
/// position is also kept for callers that point at it (an editor, a test).
class OrvSyntaxError : public OrvValueError {
 public:
  OrvSyntaxError(const std::string& what, std::size_t offset, std::size_t line, std::size_t column)
      : OrvValueError(what), offset_(offset), line_(line), column_(column) {}
  /// Byte offset in the input.
  std::size_t offset() const noexcept { return offset_; }
  /// Line, counted from 1.
  std::size_t line() const noexcept { return line_; }
  /// Column in characters (code points), counted from 1.
  std::size_t column() const noexcept { return column_; }

 private:
  std::size_t offset_;
  std::size_t line_;
  std::size_t column_;
};
class OrvHjsonError : public OrvSyntaxError {
 public:
  using OrvSyntaxError::OrvSyntaxError;
};
class OrvJsonError : public OrvSyntaxError {
 public:
  using OrvSyntaxError::OrvSyntaxError;
};

class OrvCodecError : public OrvValueError {
 public:
  OrvCodecError(const std::string& what, std::size_t offset)
      : OrvValueError(what), offset_(offset) {}
  /// Byte offset in the input at which the codec stopped.
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};
class OrvDecodeError : public OrvCodecError {
 public:
  using OrvCodecError::OrvCodecError;
};
class OrvEncodeError : public OrvCodecError {
 public:
  using OrvCodecError::OrvCodecError;
};

class OrvTypeError : public OrvError {
 public:
  using OrvError::OrvError;
};

class OrvFileError : public OrvError {
 public:
  using OrvError::OrvError;
};

/// Throws E with a message formatted by fmt: the one way the library raises.
template <class E, class... Args>
[[noreturn]] void raise(fmt::format_string<Args...> format, Args&&... args) {
  throw E(fmt::format(format, std::forward<Args>(args)...));
}

/// The same for the codec errors, which carry the byte offset at fault.
template <class E, class... Args>
[[noreturn]] void raise_at(std::size_t offset, fmt::format_string<Args...> format, Args&&... args) {
  throw E(fmt::format(format, std::forward<Args>(args)...), offset);
}

}  // namespace orv
