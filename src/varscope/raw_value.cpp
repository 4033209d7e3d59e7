#include "raw_value.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <variant>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/libsh/item.hpp"

namespace varscope {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Texts are dumped 16 bytes a line; 64 bytes on one line would not fit a tooltip.
constexpr std::size_t kBytesPerLine = 16;
// Binary lines of 32 bits; a 64-bit value on one line is too wide to read.
constexpr std::size_t kBitsPerLine = 32;
// Continuation lines of the binary form start under its first digit.
constexpr std::string_view kBinaryLabel = "binary ";

void append_hex(std::string& out, std::uint64_t bits, std::size_t digits) {
  for (std::size_t i = digits; i-- > 0;) out += kHexDigits[(bits >> (4 * i)) & 0xF];
}

void append_byte(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

void append_binary(std::string& out, std::uint64_t bits, std::size_t width) {
  out += kBinaryLabel;
  for (std::size_t i = width; i-- > 0;) {
    out += ((bits >> i) & 1) ? '1' : '0';
    if (i == 0) break;
    if (i % kBitsPerLine == 0) {
      out += '\n';
      out.append(kBinaryLabel.size(), ' ');
    } else if (i % 4 == 0) {
      out += ' ';
    }
  }
}

void append_header(std::string& out, char type, std::size_t width_bytes, bool in_bits) {
  out += "type ";
  out += type;
  out += ", ";
  out += std::to_string(in_bits ? width_bytes * 8 : width_bytes);
  out += in_bits ? " bits" : " bytes";
}

void append_integer(std::string& out, std::int64_t value, std::size_t width_bytes) {
  const std::size_t width = width_bytes * 8;
  // The variable's width in two's complement: a negative number keeps its
  // low-order bits, as the store keeps them.
  const std::uint64_t mask = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  const std::uint64_t bits = static_cast<std::uint64_t>(value) & mask;
  out += "\nhex 0x";
  append_hex(out, bits, width / 4);
  out += '\n';
  append_binary(out, bits, width);
}

void append_real(std::string& out, double value) {
  // 17 significant digits tell every double apart; to_chars ignores the
  // locale, which a Qt application sets from the environment.
  char digits[64];
  const auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17);
  out += '\n';
  if (ec == std::errc()) out.append(digits, end);
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  out += "\nbits 0x";
  append_hex(out, bits, 16);
}

void append_text(std::string& out, std::string_view bytes) {
  out += ", text of ";
  out += std::to_string(bytes.size());
  out += bytes.size() == 1 ? " byte" : " bytes";
  if (bytes.empty()) {
    out += "\n(empty)";
    return;
  }
  std::array<bool, 256> seen{};
  std::string undefined_list;  // each undefined byte once, in order of appearance
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += i % kBytesPerLine == 0 ? '\n' : ' ';
    if (!orv::cp1250_unassigned(byte)) {
      append_byte(out, byte);
      continue;
    }
    out += '[';
    append_byte(out, byte);
    out += ']';
    if (seen[byte]) continue;
    seen[byte] = true;
    if (!undefined_list.empty()) undefined_list += ", ";
    undefined_list += '[';
    append_byte(undefined_list, byte);
    undefined_list += ']';
  }
  if (!undefined_list.empty()) out += '\n' + undefined_list + ": undefined in Windows-1250";
}

}  // namespace

std::string raw_value_text(char type, const orv::ShValue& value) {
  std::string out;
  const orv::ItemKind kind = orv::item_kind(type);
  const std::size_t width = orv::item_view_width(type);
  if (kind == orv::ItemKind::Unknown) {
    out += "type ";
    // A code outside printable ASCII would not show; its number does.
    if (type > ' ' && type < 0x7F) {
      out += type;
    } else {
      out += "0x";
      append_byte(out, static_cast<unsigned char>(type));
    }
    out += ", unknown type code";
    return out;
  }
  append_header(out, type, width, kind != orv::ItemKind::Text);
  if (orv::is_integer_kind(kind)) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      append_integer(out, *i, width);
      return out;
    }
  } else if (kind == orv::ItemKind::Real) {
    if (const auto* d = std::get_if<double>(&value)) {
      append_real(out, *d);
      return out;
    }
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    append_text(out, *s);
    return out;
  }
  out += "\n(a value of another kind)";
  return out;
}

std::string raw_value_text(orv::OrvLibSh& store, std::size_t position) {
  const char type = store.table().view_at(position).type;
  return raw_value_text(type, store.read_at(position));
}

}  // namespace varscope
