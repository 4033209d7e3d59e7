#pragma once
// The viewer's value conversions, kept free of widgets so that they are tested
// on their own: how a store value is shown in a cell, how an edited cell text
// becomes a value for the store, and how two shown values compare.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvlib/libsh/item.hpp"
#include "orvlib/libsh/libsh.hpp"

namespace varscope {

/// The kind of a value, which picks its type text and the conversion of an edit.
enum class ValueKind { Int, Real, Text };

/// The kind of the values a view of this type code holds; an unknown code
/// (which the store refuses to open) counts as an integer.
constexpr ValueKind kind_of_type(char type_code) noexcept {
  switch (orv::item_kind(type_code)) {
    case orv::ItemKind::Real:
      return ValueKind::Real;
    case orv::ItemKind::Text:
      return ValueKind::Text;
    default:
      return ValueKind::Int;
  }
}
ValueKind kind_of(const orv::ShValue& value) noexcept;

/// "int", "float" or "str": the type column.
const char* type_text(ValueKind kind) noexcept;

/// Windows-1250 bytes to UTF-8 for display: a byte that the code page leaves
/// undefined (81 83 88 90 98) becomes U+FFFD instead of failing, so one odd
/// byte written by the plant never hides the whole table.
std::string decode_text_lenient(std::string_view bytes);

/// The value as a store read returns it, with a text decoded for display.
orv::ShValue shown_value(orv::ShValue raw);

/// The cell text of a shown value: an integer in decimal, a real in its
/// shortest round-trip form (2.5, 1e-05, nan), a (decoded) text unchanged.
std::string value_text(const orv::ShValue& shown);

/// Equality of shown values: integers by number, reals by IEEE comparison
/// (NaN never equal, 0.0 equal to -0.0), texts by their characters. Inline:
/// the refresh compares every listed value with it.
inline bool same_value(const orv::ShValue& a, const orv::ShValue& b) noexcept {
  // One variable's values are all of one kind, so values of different kinds
  // never meet here; double == double is the IEEE comparison.
  return a == b;
}

/// An optionally signed run of decimal digits with white space around it,
/// from -9223372036854775808 to 9223372036854775807 (the store then reduces
/// it to the variable's width, and the viewer says so). nullopt for a number
/// beyond 64 bits, which no variable holds, and for anything else
/// (digit-group separators included).
std::optional<std::int64_t> parse_int_text(std::string_view text) noexcept;

/// A real in decimal or exponent notation, or inf, infinity, nan in any
/// letter case, with white space around it.
std::optional<double> parse_real_text(std::string_view text) noexcept;

/// The value that an edited cell text (UTF-8) stands for, converted by the
/// kind of the variable's current value. After a failed number conversion it
/// returns nullopt and sets `message` to the note for the user ("conversion
/// of 1.5 to int failed", with the reason for a number beyond 64 bits). A text that Windows-1250
/// cannot encode throws orv::OrvEncodeError.
std::optional<orv::ShValue> convert_edit(std::string_view text, ValueKind kind,
                                         std::string& message);

/// The note for a write whose stored value differs from the value typed,
/// because the variable keeps only the low-order bits of an integer:
/// "70000 stored as 4464: the variable holds 16 bits". Empty when the two
/// are the same or the variable is no integer (type code as in the store).
std::string narrowing_note(const orv::ShValue& typed, const orv::ShValue& stored, char type_code);

/// How a write into the plant's table ended.
enum class WriteResult { Written, Narrowed, Refused };

/// The user the viewer runs as, for the log: the login name of the
/// effective user ("root (through sudo by alice)" when sudo made it root),
/// or its number when it has no name.
std::string current_user();

/// The log line of one write into the plant's table: who, which variable,
/// the value it held (as shown; none when it could not be read), the text
/// typed, and how the write ended, with its detail (what the variable now
/// holds, or why it was refused). Texts are quoted, with \" and \\ escaped:
///   write to the plant: user alice, variable WIDE, old 5, new "70000",
///   narrowed (70000 stored as 4464: the variable holds 16 bits)
std::string audit_line(std::string_view user, std::string_view name,
                       const std::optional<orv::ShValue>& old_shown, std::string_view typed,
                       WriteResult result, std::string_view detail);

/// The status bar's word on whether the plant is alive, from the seconds
/// since a listed value last changed (since the window opened, when none has
/// yet): "values changing" within two seconds of a change, else "no value has
/// changed for 12 s".
std::string liveness_text(double seconds, bool any_change);

}  // namespace varscope
