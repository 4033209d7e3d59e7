#pragma once
// Small helpers for values, durations and files.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "orvlib/core/value.hpp"

namespace orv {

/// A duration in seconds as "H:MM:SS.mmm", with floor division and floor
/// modulo, so a negative duration counts back from a negative hour
/// (-1 gives "-1:59:59.000"). Each part is cut toward zero, milliseconds after
/// multiplying by 1000 (59.9999 gives "0:00:59.999"). NaN and infinities are
/// an OrvValueError.
std::string humanize_dt(std::int64_t seconds);
std::string humanize_dt(double seconds);
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>) std::string
    humanize_dt(T seconds) {
  return humanize_dt(static_cast<std::int64_t>(seconds));
}

/// Replaces dst by a copy of src (contents and permission bits) through a
/// temporary beside it and one replacing rename, so dst never holds a partial
/// copy. The temporary is dst without its last character plus "_"; when that
/// is dst itself, dst plus "_". A missing source or destination folder, and a
/// dst that the caller may not write, fail before anything is written.
/// Failures are OrvFileError naming the file; no temporary is left behind (a
/// process killed during the copy leaves it, and the next copy to dst takes
/// it over).
void copy_safe(const std::filesystem::path& src, const std::filesystem::path& dst);

/// The value as a real: numbers directly, true/false as 1.0/0.0, a text when,
/// trimmed of white space, it is a decimal real or inf/infinity/nan. nullopt
/// for anything else.
std::optional<double> to_float(const Value& value) noexcept;

/// The value as an integer: integers directly, reals cut toward zero (when
/// finite and within 64 bits), true/false as 1/0, a text when, trimmed of
/// white space, it is an optional sign and decimal digits. nullopt otherwise.
std::optional<std::int64_t> to_int(const Value& value) noexcept;

/// to_float / to_int as a Value, with the fallback on failure.
Value try_float(const Value& value, const Value& fallback = Value());
Value try_int(const Value& value, const Value& fallback = Value());

/// The value, raised to the lower bound when below it, else cut to the upper
/// bound when above it. Lower is tested first, so crossed bounds (10, 0) give
/// 10 for 5 and 0 for 15. NaN passes through.
template <class T>
requires std::is_arithmetic_v<T> T
limit(T value, std::type_identity_t<std::optional<T>> lower = std::nullopt,
      std::type_identity_t<std::optional<T>> upper = std::nullopt) {
  if (lower && value < *lower) return *lower;
  if (upper && value > *upper) return *upper;
  return value;
}

/// limit over Values; a none bound is no bound and a bound is returned as
/// given. Numbers and booleans compare by numeric value (exactly, also
/// between integers and reals), texts by code point; other pairs are an
/// OrvTypeError.
Value limit(const Value& value, const Value& lower = Value(), const Value& upper = Value());

/// Text form of a value: none gives "", a text itself, an integer its digits,
/// a real its shortest form (2.0, 1e-05, inf), booleans "True"/"False", a list
/// or record its JSON form.
std::string str2(const Value& value);

}  // namespace orv
