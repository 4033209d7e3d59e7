/*
 * Formats durations, copies files through a temporary and converts, compares and prints the
 * dynamic Value type. The duration formatters split seconds with floor division, using integer
 * helpers for whole seconds and real_divmod for reals. copy_safe checks the source, destination
 * and folder up front, copies into a temporary beside dst and renames it over dst, removing the
 * temporary on failure. to_float and to_int feed try_float and try_int, and limit relies on a
 * private compare that orders numbers exactly across integers and reals.
 */
#include "orvlib/utils/helpers.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <compare>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "orvlib/core/fileio.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Rounds toward negative infinity where C++ division truncates: floor_div(-1, 3600) is -1, not 0.
// b must be non-zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The result takes the sign of b: floor_mod(-1, 3600) is 3599.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Floor division and modulo of reals, rounded the way the usual floating
// divmod does it, so that results match hand calculations near the edges.
struct RealDivMod {
  double div;
  double mod;
};

// Example x = -1, y = 3600: fmod gives -1 and div 0; y and mod differ in sign, so mod becomes 3599
// and div -1.
RealDivMod real_divmod(double x, double y) noexcept {
  double mod = std::fmod(x, y);
  double div = (x - mod) / y;
  if (mod != 0.0) {
    if ((y < 0) != (mod < 0)) {
      mod += y;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, y);
  }
  // (x - mod) / y can land just off a whole number; the floor, plus one when the fraction exceeds
  // 0.5, rounds it to the nearest whole number.
  double floordiv;
  if (div != 0.0) {
    floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    // A zero quotient keeps the sign of x / y, so -0.5 over 3600 gives -0.0.
    floordiv = std::copysign(0.0, x / y);
  }
  return {floordiv, mod};
}

// A real cut toward zero, written as an integer without a sign on zero.
std::string real_digits(double d) { return fmt::format("{:.0f}", std::trunc(d) + 0.0); }

// A truncating cast; it only receives minutes, seconds and milliseconds, which real_divmod keeps
// below 60 or 1000.
int small_part(double d) noexcept { return static_cast<int>(d); }

}  // namespace

std::string humanize_dt(std::int64_t s) {
  // Hours may be negative, while minutes and seconds come from floor_mod and so stay within 0 to
  // 59; 3725 gives "1:02:05.000".
  const std::int64_t hours = floor_div(s, 3600);
  const std::int64_t minutes = floor_mod(s, 3600) / 60;
  const std::int64_t seconds = floor_mod(s, 60);
  return fmt::format("{}:{:02}:{:02}.000", hours, minutes, seconds);
}

std::string humanize_dt(double s) {
  if (!std::isfinite(s))
    raise<OrvValueError>("humanize_dt: cannot format {} seconds", format_real(s));
  const double hours = real_divmod(s, 3600.0).div;
  // Minutes come from the remainder within the hour, seconds from the remainder within the minute,
  // each by floor rules.
  const double minutes = real_divmod(real_divmod(s, 3600.0).mod, 60.0).div;
  const double seconds = real_divmod(s, 60.0).mod;
  // A finite s can still overflow when multiplied near the largest double, hence the second check.
  const double product = s * 1000.0;
  if (!std::isfinite(product))
    raise<OrvValueError>("humanize_dt: cannot format {} seconds", format_real(s));
  // Milliseconds come from the product's remainder modulo 1000, not from the seconds' fraction:
  // 59.9999 gives 59999.9, so 999.9, cut to 999.
  const double millis = real_divmod(product, 1000.0).mod;
  return fmt::format("{}:{:02}:{:02}.{:03}", real_digits(hours), small_part(minutes),
                     small_part(seconds), small_part(millis));
}

void copy_safe(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (!fs::is_regular_file(src, ec))
    raise<OrvFileError>("cannot copy {}: {}", quote(src.string()),
                        fs::exists(src, ec) ? "not a regular file" : "no such file");
  // Kept in the native string type so the temporary's name uses the platform's own encoding.
  const fs::path::string_type& dst_name = dst.native();
  if (!dst.has_filename())
    raise<OrvFileError>("cannot copy {} to {}: not a file name", quote(src.string()),
                        quote(dst.string()));
  check_output_file(dst);  // never renamed over a FIFO or a device
  const fs::path folder = dst.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec))
    raise<OrvFileError>("cannot copy {} to {}: no such folder {}", quote(src.string()),
                        quote(dst.string()), quote(folder.string()));

  // The temporary must differ from dst, or a failed copy would leave dst
  // half written.
  fs::path::string_type tmp_name = dst_name.substr(0, dst_name.size() - 1);
  // Example: "data.json" gives "data.jso_"; "data_" would give itself, so it becomes "data__".
  // dst_name is non-empty here because dst has a file name.
  if (dst_name.back() == fs::path::value_type('_')) tmp_name = dst_name;
  tmp_name.push_back(fs::path::value_type('_'));
  const fs::path tmp(std::move(tmp_name));
  // Copying onto the source would destroy it, and the clean-up below must
  // never remove it.
  if (fs::equivalent(src, tmp, ec))
    raise<OrvFileError>("cannot copy {} to {}: the temporary {} is the source itself",
                        quote(src.string()), quote(dst.string()), quote(tmp.string()));
#ifndef _WIN32
  // The rename needs only the folder: without this it would replace a file
  // that the caller may not write (read-only, another user's).
  if (::faccessat(AT_FDCWD, dst.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    raise<OrvFileError>("cannot copy {} to {}: {}", quote(src.string()), quote(dst.string()),
                        std::strerror(errno));
#endif

#ifdef _WIN32
  // The C++ library here refuses to copy over an existing file whatever the
  // options say: a stale temporary goes first.
  if (fs::is_regular_file(fs::symlink_status(tmp, ec))) fs::remove(tmp, ec);
#endif
  // overwrite_existing lets a temporary left behind by a killed earlier copy be replaced.
  fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    // Only a regular file is removed, so a symbolic link or other object under the temporary's
    // name stays.
    if (fs::is_regular_file(fs::symlink_status(tmp, ignored))) fs::remove(tmp, ignored);
    raise<OrvFileError>("cannot copy {} to {} (through {}): {}", quote(src.string()),
                        quote(dst.string()), quote(tmp.string()), ec.message());
  }
  // The rename replaces dst in one step, so readers see either the old file or the complete new
  // one.
  fs::rename(tmp, dst, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    raise<OrvFileError>("cannot replace {} by {}: {}", quote(dst.string()), quote(tmp.string()),
                        ec.message());
  }
}

std::optional<double> to_float(const Value& value) noexcept {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return std::get<bool>(value.variant()) ? 1.0 : 0.0;
    case Value::Kind::Int:
      return static_cast<double>(std::get<std::int64_t>(value.variant()));
    case Value::Kind::Real:
      return std::get<double>(value.variant());
    case Value::Kind::Text:
      // Text is trimmed and handed to parse_real; lists, records and none fall to nullopt.
      return parse_real(trim(std::get<std::string>(value.variant())));
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> to_int(const Value& value) noexcept {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return std::get<bool>(value.variant()) ? 1 : 0;
    case Value::Kind::Int:
      return std::get<std::int64_t>(value.variant());
    case Value::Kind::Real: {
      // Example 3.9 gives 3 and -3.9 gives -3; 1e19 and infinities fail the range test below.
      const double d = std::trunc(std::get<double>(value.variant()));
      // [-2^63, 2^63): both bounds are exact doubles; NaN fails both tests.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Value::Kind::Text:
      return parse_int(trim(std::get<std::string>(value.variant())));
    default:
      return std::nullopt;
  }
}

Value try_float(const Value& value, const Value& fallback) {
  // The fallback is returned unchanged and may be of any kind.
  if (auto d = to_float(value)) return Value(*d);
  return fallback;
}

Value try_int(const Value& value, const Value& fallback) {
  if (auto i = to_int(value)) return Value(*i);
  return fallback;
}

namespace {

// Exact order of an integer and a real; unordered when the real is NaN.
std::partial_ordering compare_int_real(std::int64_t i, double d) noexcept {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  // 2^63 lies above every int64, so any real from there up is greater than i.
  if (d >= 9223372036854775808.0) return std::partial_ordering::less;
  if (d < -9223372036854775808.0) return std::partial_ordering::greater;
  const double t = std::trunc(d);
  // In range the truncated real converts exactly; equal integer parts are settled by the real's
  // fraction, so i = 3 against 3.5 gives 0 <=> 0.5, less.
  const auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i <=> ti;
  return 0.0 <=> (d - t);
}

std::partial_ordering compare(const Value& a, const Value& b) {
  auto number = [](const Value& v) -> const Value* {
    return v.is_number() || v.is_bool() ? &v : nullptr;
  };
  if (number(a) && number(b)) {
    auto as_int = [](const Value& v) -> std::optional<std::int64_t> {
      if (v.is_bool()) return v.as_bool() ? 1 : 0;
      if (v.is_int()) return v.as_int();
      return std::nullopt;
    };
    // Booleans count as 0 and 1, so true equals both 1 and 1.0.
    const auto ia = as_int(a), ib = as_int(b);
    if (ia && ib) return *ia <=> *ib;
    if (ia) return compare_int_real(*ia, b.as_real());
    // The reversed comparison is mirrored back by 0 <=> ordering.
    if (ib) return 0 <=> compare_int_real(*ib, a.as_real());
    // Two reals compare directly, a NaN making the result unordered.
    return a.as_real() <=> b.as_real();
  }
  if (a.is_text() && b.is_text()) return a.as_text() <=> b.as_text();
  // Any other pair, number against text included, raises; the message names limit because compare
  // serves only limit.
  raise<OrvTypeError>("limit: cannot compare {} with {}", a.a_kind_name(), b.a_kind_name());
}

}  // namespace

Value limit(const Value& value, const Value& lower, const Value& upper) {
  // An unordered result is neither below nor above, so a NaN value passes unchanged.
  if (!lower.is_none() && compare(value, lower) < 0) return lower;
  if (!upper.is_none() && compare(value, upper) > 0) return upper;
  return value;
}

std::string str2(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None:
      return {};
    case Value::Kind::Bool:
      return value.as_bool() ? "True" : "False";
    case Value::Kind::Int:
      return fmt::format("{}", value.as_int());
    case Value::Kind::Real:
      return format_real(value.as_real());
    case Value::Kind::Text:
      return value.as_text();
    case Value::Kind::List:
    case Value::Kind::Record:
      return to_json(value);
  }
  // Reached only for a kind outside the enumerators.
  return {};
}

}  // namespace orv
