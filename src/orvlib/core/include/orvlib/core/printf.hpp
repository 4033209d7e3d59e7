#pragma once
// printf-style formatting of log messages over Values, with the system's
// conventions: "%d" of a real is its integer part (truncated toward zero),
// "%s" of a real is the shortest text form (12.0, 7.5, 1e-05), "%s" of a text
// is the text unchanged, of an integer its decimal digits, of true/false
// "True"/"False", of none "None", of a list or record its JSON form.
// Supported: flags "-+ 0#", width, precision, conversions d i u s r f F e E g
// G x X o c and "%%". A mismatch between the format and the arguments (too
// few, too many, a text for %d) is an OrvTypeError naming the format.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "orvlib/core/value.hpp"

namespace orv {

std::string printf_format(std::string_view format, std::span<const Value> args);

template <class... Args>
std::string sprintf(std::string_view format, const Args&... args) {
  const Value values[] = {Value(), Value(args)...};
  return printf_format(format, std::span<const Value>(values + 1, sizeof...(Args)));
}

}  // namespace orv
