#pragma once
// printf-style formatting of log messages over Values, with the system's
// conventions: "%d" of a real is its integer part (truncated toward zero),
// "%s" of a real is the shortest text form (12.0, 7.5, 1e-05), "%s" of a text
// is the text unchanged, of an integer its decimal digits, of true/false
// "True"/"False", of none "None", of a list or record its JSON form.
// Supported: flags "-+ 0#", width, precision (either may be "*", taken from
// the arguments), conversions d i u s r f F e E g G x X o c and "%%"; the C
// length modifiers h l L are accepted and ignored. "%r" puts texts in single
// quotes; "%#o" and "%#x" prefix 0o and 0x; width and precision of texts
// count characters, not bytes. A mismatch between the format and the
// arguments (too few, too many, a text for %d) is an OrvTypeError naming the
// format; a malformed format (a "%" at the end, an unknown conversion) is an
// OrvValueError.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "orvlib/core/value.hpp"

namespace orv {

std::string printf_format(std::string_view format, std::span<const Value> args);

/// Call it qualified: with `using namespace orv`, g++ may bind an unqualified
/// call with a literal format to the C library's sprintf.
template <class... Args>
std::string sprintf(std::string_view format, const Args&... args) {
  const Value values[] = {Value(), Value(args)...};
  return printf_format(format, std::span<const Value>(values + 1, sizeof...(Args)));
}

}  // namespace orv
