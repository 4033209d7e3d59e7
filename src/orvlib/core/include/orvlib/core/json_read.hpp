#pragma once
// The JSON reader, the counterpart of to_json: record streams and reference
// results are read back into Values. It takes what to_json writes (NaN,
// Infinity, -Infinity) besides strict JSON.
//
// Objects become Records in member order (a repeated key keeps its last value
// at the place of its first), arrays Lists. A number without a point or an
// exponent is an integer when it fits 64 bits and a real otherwise; every
// other number is a real, read to the nearest double (one too small for a
// double reads as zero, one too large as an infinity, as JSON readers that
// keep to doubles do).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orvlib/core/value.hpp"

namespace orv {

/// Deepest nesting of objects and arrays that parse_json accepts.
inline constexpr std::size_t kMaxJsonDepth = 1000;

/// A number's text as the reader reads it: an integer when it has no point or
/// exponent and fits 64 bits, else the nearest double (NaN, Infinity and
/// -Infinity included); nullopt when the text is no number.
std::optional<Value> json_number(std::string_view text);

/// RapidJSON refuses a number beyond the double range ("1e400", "0e400")
/// before a handler sees it, although JSON allows it. Rewrites the number
/// that starts at byte `at` of `text` into a text of the same value that the
/// reader takes ("9e308", read as an infinity, for an overflow), padded with
/// blanks so that every offset stays true. False when that is not possible.
bool tame_big_json_number(std::string& text, std::size_t at);

/// Parses one JSON document (UTF-8). OrvJsonError naming the source, line,
/// column and byte offset when the text is not valid JSON.
Value parse_json(std::string_view text, std::string_view source = "<string>");

}  // namespace orv
