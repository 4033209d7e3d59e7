#pragma once
// Strict number readers shared by the INI lookups and the try_ helpers. The
// whole text must be the number: no blanks, no thousands separators, a comma
// is never a decimal point. Callers that allow blanks around a number trim
// first.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orv {

/// Optional sign and decimal digits (leading zeros allowed). nullopt for
/// anything else, and for a number outside the 64-bit range.
std::optional<std::int64_t> parse_int(std::string_view s) noexcept;

/// Optional sign, then decimal digits with an optional point and an optional
/// exponent ("e"/"E", optional sign, digits) - at least one digit before or
/// after the point - or inf, infinity, nan in any letter case. Rounds
/// correctly; a magnitude beyond the double range gives an infinity, one
/// below it zero (keeping the sign). nullopt for anything else.
std::optional<double> parse_real(std::string_view s) noexcept;

}  // namespace orv
