#pragma once
// The project's one JSON text form: ASCII only (\" \\ \n \r \t \b \f, every
// other character below U+0020, DEL and every non-ASCII character as \u with
// four lower-case hex digits, surrogate pairs beyond the basic plane), ", "
// between members and items, ": " between key and value, no other blanks,
// members in record order, reals in the shortest text form with NaN, Infinity
// and -Infinity, none as null.
#include <string>

#include "orvlib/core/value.hpp"

namespace orv {

/// The JSON text of the value, on one line, without a line end. Texts must be
/// valid UTF-8 (OrvEncodeError otherwise).
std::string to_json(const Value& v);
void append_json(std::string& out, const Value& v);
/// A JSON string literal of the text.
void append_json_string(std::string& out, std::string_view text);

}  // namespace orv
