/*
 * Reaches each variable through the library's exported per-name read and write calls, not through
 * the shared item table. The constructor first opens the table library only to copy its names into
 * keys_. It then loads the call library, looks up its functions and calls LibShOpen. Each
 * variable's type code is asked for once and cached in types_. read and write dispatch on that
 * code: B, O and H go through the byte calls, L through the Int32 calls, D as a double and $ as
 * text.
 */
#include "orvlib/libsh/libsh_old.hpp"

#include <climits>
#include <cstring>
#include <utility>

#include "platform.hpp"

namespace orv {

namespace {

// The size of the buffer handed to LibShReadString.
constexpr std::size_t kStringBuffer = 1024;

// Example: 2147483648 exceeds INT_MAX and raises OrvValueError. Only the C int range is checked
// here.
int c_int_for(const std::string& name, const ShValue& value) {
  const auto* i = std::get_if<std::int64_t>(&value);
  if (!i)
    raise<OrvTypeError>("{} takes an integer, not {}", name,
                        value.index() == 1 ? "a real" : "a byte string");
  if (*i < INT_MIN || *i > INT_MAX)
    raise<OrvValueError>("{} for {} does not fit a C int", *i, name);
  return static_cast<int>(*i);
}

}  // namespace

std::string OrvLibSh_old::default_library() {
#if defined(_WIN32)
  return "libsh.dll";
#elif defined(__linux__)
  return "./libsh.so";
#else
  return {};
#endif
}

OrvLibSh_old::OrvLibSh_old(const std::string& table_library, const std::string& library) {
  {
    const OrvLibSh table(table_library);
    keys_ = table.keys();
  }
  detail::check_platform();
  lib_ = std::make_unique<OrvNativeLibrary>(library);
  try {
    // Fetched first so that the catch below can call LibShClose when a later lookup fails.
    close_ = lib_->function<int (*)()>("LibShClose");
    read_byte_ = lib_->function<int (*)(const char*)>("LibShReadByte");
    read_int32_ = lib_->function<int (*)(const char*)>("LibShReadInt32");
    read_double_ = lib_->function<double (*)(const char*)>("LibShReadDouble");
    read_string_ = lib_->function<int (*)(const char*, char*)>("LibShReadString");
    write_byte_ = lib_->function<int (*)(const char*, int)>("LibShWriteByte");
    write_int32_ = lib_->function<int (*)(const char*, int)>("LibShWriteInt32");
    write_double_ = lib_->function<int (*)(const char*, double)>("LibShWriteDouble");
    write_string_ = lib_->function<int (*)(const char*, const char*)>("LibShWriteString");
    get_type_ = lib_->function<char (*)(const char*)>("LibShGetTypeVarName");
    lib_->function<int (*)()>("LibShOpen")();
  } catch (...) {
    close_library();
    throw;
  }
}

OrvLibSh_old::~OrvLibSh_old() { close_library(); }

// exchange clears close_ before the call, so a second call does nothing.
void OrvLibSh_old::close_library() noexcept {
  if (auto close = std::exchange(close_, nullptr)) close();
}

// Any code the library returns is cached, an unknown one included, so later calls raise without
// asking again.
char OrvLibSh_old::type_of(const std::string& name) {
  if (const char* type = types_.find(name)) return *type;
  const char type = get_type_(name.c_str());
  types_.append(name, type);
  return type;
}

ShValue OrvLibSh_old::read(std::string_view name_view) {
  const std::string name(name_view);
  const char type = type_of(name);
  switch (type) {
    case 'B':
    case 'O':
    case 'H':
      // Byte and 32-bit results are widened to int64.
      return std::int64_t{read_byte_(name.c_str())};
    case 'L':
      return std::int64_t{read_int32_(name.c_str())};
    case 'D':
      return read_double_(name.c_str());
    case '$':
      return read_string(name);
    default:
      raise<OrvTypeError>("{} has unknown type {}", name, detail::type_code_text(type));
  }
}

void OrvLibSh_old::write(std::string_view name_view, const ShValue& value) {
  const std::string name(name_view);
  const char type = type_of(name);
  switch (type) {
    case 'B':
    case 'O':
    case 'H':
      write_byte_(name.c_str(), c_int_for(name, value));
      return;
    case 'L':
      write_int32_(name.c_str(), c_int_for(name, value));
      return;
    case 'D':
      // An integer is converted to a double, so 3 is written as 3.0.
      if (const auto* d = std::get_if<double>(&value))
        write_double_(name.c_str(), *d);
      else if (const auto* i = std::get_if<std::int64_t>(&value))
        write_double_(name.c_str(), static_cast<double>(*i));
      else
        raise<OrvTypeError>("{} takes a real or an integer, not a byte string", name);
      return;
    case '$': {
      const auto* text = std::get_if<std::string>(&value);
      if (!text)
        raise<OrvTypeError>("{} takes a byte string, not {}", name,
                            value.index() == 0 ? "an integer" : "a real");
      // The call ends the text at its first zero byte; one inside would cut it silently.
      if (text->find('\0') != std::string::npos)
        raise<OrvValueError>("text for {} holds a zero byte", name);
      write_string_(name.c_str(), text->c_str());
      return;
    }
    default:
      raise<OrvTypeError>("{} has unknown type {}", name, detail::type_code_text(type));
  }
}

// The buffer starts zeroed. The text ends at its first zero byte, or takes all 1024 bytes when
// there is none.
std::string OrvLibSh_old::read_string(std::string_view name) {
  char buffer[kStringBuffer] = {};
  read_string_(std::string(name).c_str(), buffer);
  const void* zero = std::memchr(buffer, 0, kStringBuffer);
  return {buffer,
          zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : kStringBuffer};
}

}  // namespace orv
