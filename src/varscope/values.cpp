/*
 * Translates between stored values and the text the tables show and accept. Values are classified
 * by their variant alternative, text bytes are decoded leniently for display, and numbers are
 * formatted. Typed edits are parsed back into a value of the variable's kind, with a message on
 * failure. Write outcomes are phrased as audit lines, and idle time as liveness text.
 */
#include "values.hpp"

#ifdef _WIN32
#include <cstdlib>
#else
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include <type_traits>
#include <variant>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/libsh/item.hpp"

namespace varscope {

ValueKind kind_of(const orv::ShValue& value) noexcept {
  // Classification goes by position in the variant: alternative 0 is an integer, 1 a real, and
  // anything else counts as text.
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
  // This is reached only for a kind outside the enum's listed values, which is then named as text.
  return "str";
}

std::string decode_text_lenient(std::string_view bytes) {
  return orv::cp1250_decode_lenient(bytes);
}

orv::ShValue shown_value(orv::ShValue raw) {
  // Only the text alternative is decoded; numbers pass through unchanged.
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

namespace {

enum class IntParse { Ok, NotANumber, OutOfRange };

// An optionally signed run of decimal digits, exact within the 64-bit range.
IntParse parse_int(std::string_view text, std::int64_t& out) noexcept {
  std::string_view s = orv::trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return IntParse::NotANumber;
  // The magnitude, up to 2^63 (the most negative value's); past it the
  // digits are still checked, so that "99...9x" is no number at all.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t v = 0;
  bool over = false;
  for (const char c : s) {
    if (c < '0' || c > '9') return IntParse::NotANumber;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // v*10+digit stays within 2^63 exactly when v <= (2^63-digit)/10. For example, with v =
    // 922337203685477580, digit 8 still fits (exactly 2^63) but digit 9 sets over. Later digits
    // are only checked.
    if (over || v > (kLimit - digit) / 10) {
      over = true;
      continue;
    }
    v = v * 10 + digit;
  }
  // A magnitude of exactly 2^63 exists only as the most negative value, so unsigned it is out of
  // range.
  if (over || (!negative && v == kLimit)) return IntParse::OutOfRange;
  // The unsigned negation wraps, so the cast yields -v; for v = 2^63 that is the most negative
  // int64.
  out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return IntParse::Ok;
}

}  // namespace

std::optional<std::int64_t> parse_int_text(std::string_view text) noexcept {
  std::int64_t v = 0;
  if (parse_int(text, v) == IntParse::Ok) return v;
  return std::nullopt;
}

std::optional<double> parse_real_text(std::string_view text) noexcept {
  return orv::parse_real(orv::trim(text));
}

std::optional<orv::ShValue> convert_edit(std::string_view text, ValueKind kind,
                                         std::string& message) {
  switch (kind) {
    case ValueKind::Int: {
      std::int64_t v = 0;
      const IntParse parsed = parse_int(text, v);
      if (parsed == IntParse::Ok) return orv::ShValue(v);
      message = "conversion of " + std::string(text) + " to int failed";
      // No variable holds more than 64 bits: such a number would only wrap.
      if (parsed == IntParse::OutOfRange)
        message += ": beyond 64 bits (-9223372036854775808 to 9223372036854775807)";
      return std::nullopt;
    }
    case ValueKind::Real:
      if (auto v = parse_real_text(text)) return orv::ShValue(*v);
      message = "conversion of " + std::string(text) + " to float failed";
      return std::nullopt;
    case ValueKind::Text:
      break;
  }
  // Text never fails: the typed text is encoded into bytes as it stands.
  return orv::ShValue(orv::cp1250_encode(text));
}

std::string narrowing_note(const orv::ShValue& typed, const orv::ShValue& stored, char type_code) {
  const auto* t = std::get_if<std::int64_t>(&typed);
  const auto* s = std::get_if<std::int64_t>(&stored);
  // A note is produced only when both values are integers, they differ, and the type code is an
  // integer kind. For example, typed 300, stored 44, width 1 gives "300 stored as 44: the variable
  // holds 8 bits".
  if (!t || !s || *t == *s || !orv::is_integer_kind(orv::item_kind(type_code))) return {};
  return std::to_string(*t) + " stored as " + std::to_string(*s) + ": the variable holds " +
         std::to_string(orv::item_view_width(type_code) * 8) + " bits";
}

std::string current_user() {
#ifdef _WIN32
  const char* name = std::getenv("USERNAME");
  return name && *name ? name : "unknown";
#else
  const uid_t uid = ::geteuid();
  const passwd* pw = ::getpwuid(uid);
  // Without a password entry the numeric uid names the user.
  std::string user = pw ? pw->pw_name : "uid " + std::to_string(uid);
  // Root through sudo: the one who asked for it is the one who changed it.
  if (const char* by = std::getenv("SUDO_USER"); uid == 0 && by && *by)
    user += std::string(" (through sudo by ") + by + ")";
  return user;
#endif
}

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Quotes and backslashes get a backslash, so a"b becomes "a\"b" and cannot end the field
    // early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string audit_line(std::string_view user, std::string_view name,
                       const std::optional<orv::ShValue>& old_shown, std::string_view typed,
                       WriteResult result, std::string_view detail) {
  std::string line = "write to the plant: user " + std::string(user) + ", variable " +
                     std::string(name) + ", old ";
  // Text old values are quoted like the new one; numbers are written bare.
  if (!old_shown)
    line += "unknown";
  else if (const auto* text = std::get_if<std::string>(&*old_shown))
    line += quoted(*text);
  else
    line += value_text(*old_shown);
  line += ", new " + quoted(typed) + ", ";
  switch (result) {
    case WriteResult::Written:
      line += "written";
      break;
    case WriteResult::Narrowed:
      line += "narrowed";
      break;
    case WriteResult::Refused:
      line += "refused";
      break;
  }
  if (!detail.empty()) line += " (" + std::string(detail) + ")";
  return line;
}

std::string liveness_text(double seconds, bool any_change) {
  // Seconds are truncated: 2.9 s without a change reads "2 s". Changes older than 2 s also count
  // as none.
  if (any_change && seconds < 2.0) return "values changing";
  return "no value has changed for " + std::to_string(static_cast<long long>(seconds)) + " s";
}

}  // namespace varscope
