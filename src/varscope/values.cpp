#include "values.hpp"

#include <type_traits>
#include <variant>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/libsh/item.hpp"

namespace varscope {

ValueKind kind_of(const orv::ShValue& value) noexcept {
  switch (value.index()) {
    case 0:
      return ValueKind::Int;
    case 1:
      return ValueKind::Real;
    default:
      return ValueKind::Text;
  }
}

const char* type_text(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Int:
      return "int";
    case ValueKind::Real:
      return "float";
    case ValueKind::Text:
      return "str";
  }
  return "str";
}

std::string decode_text_lenient(std::string_view bytes) {
  return orv::cp1250_decode_lenient(bytes);
}

orv::ShValue shown_value(orv::ShValue raw) {
  if (auto* bytes = std::get_if<std::string>(&raw)) return decode_text_lenient(*bytes);
  return raw;
}

std::string value_text(const orv::ShValue& shown) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return orv::format_real(v);
        } else {
          return v;
        }
      },
      shown);
}

std::optional<std::int64_t> parse_int_text(std::string_view text) noexcept {
  std::string_view s = orv::trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Unsigned arithmetic wraps modulo 2^64, which is exactly the low-order
  // 64 bits of the exact value.
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (negative) v = 0 - v;
  return static_cast<std::int64_t>(v);
}

std::optional<double> parse_real_text(std::string_view text) noexcept {
  return orv::parse_real(orv::trim(text));
}

std::optional<orv::ShValue> convert_edit(std::string_view text, ValueKind kind,
                                         std::string& message) {
  switch (kind) {
    case ValueKind::Int:
      if (auto v = parse_int_text(text)) return orv::ShValue(*v);
      message = "conversion of " + std::string(text) + " to int failed";
      return std::nullopt;
    case ValueKind::Real:
      if (auto v = parse_real_text(text)) return orv::ShValue(*v);
      message = "conversion of " + std::string(text) + " to float failed";
      return std::nullopt;
    case ValueKind::Text:
      break;
  }
  return orv::ShValue(orv::cp1250_encode(text));
}

std::string narrowing_note(const orv::ShValue& typed, const orv::ShValue& stored, char type_code) {
  const auto* t = std::get_if<std::int64_t>(&typed);
  const auto* s = std::get_if<std::int64_t>(&stored);
  if (!t || !s || *t == *s || !orv::is_integer_kind(orv::item_kind(type_code))) return {};
  return std::to_string(*t) + " stored as " + std::to_string(*s) + ": the variable holds " +
         std::to_string(orv::item_view_width(type_code) * 8) + " bits";
}

std::string liveness_text(double seconds, bool any_change) {
  if (any_change && seconds < 2.0) return "values changing";
  return "no value has changed for " + std::to_string(static_cast<long long>(seconds)) + " s";
}

}  // namespace varscope
