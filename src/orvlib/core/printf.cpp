/*
 * Formats a list of Values through a printf-style format. printf_format builds a Formatter whose
 * run copies literal text, turns "%%" into '%', and for each directive has parse_spec read flags,
 * width, precision and the conversion letter into a Directive. convert then sends it to the
 * converter for that letter, which takes the next argument, checks its kind and writes through
 * emit_integer, emit_number or emit_text. Arguments are used strictly in order through the cursor
 * next_, and '*' widths take arguments too. Too few or leftover arguments, bad kinds and malformed
 * directives raise OrvTypeError or OrvValueError.
 */
#include "orvlib/core/printf.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

// Widths and precisions beyond this are typing errors, not layouts.
constexpr std::size_t kMaxWidth = 1 << 20;

// One parsed directive. Width and precision never exceed kMaxWidth, because read_number and
// star_arg raise before that.
struct Directive {
  bool left = false;   // '-'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool zero = false;   // '0'
  bool alt = false;    // '#'
  std::size_t width = 0;
  bool has_precision = false;
  std::size_t precision = 0;
  char conv = 0;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each code point counts
// once: "é" (0xC3 0xA9) gives 1. A malformed sequence counts one for each of its non-continuation
// bytes.
std::size_t count_code_points(std::string_view s) noexcept {
  std::size_t n = 0;
  for (const char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

// The first n code points of s.
std::string_view take_code_points(std::string_view s, std::size_t n) noexcept {
  // The loop stops at the start of code point n+1, so a cut never splits a sequence. Example: n=1
  // on "éa" keeps i=0 and 1 and breaks at the 'a' at 2, giving the two bytes of "é".
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == 0) break;
      --n;
    }
  }
  return s.substr(0, i);
}

// Lays out a text conversion: padded with blanks, width in code points.
void emit_text(std::string& out, const Directive& directive, std::string_view body) {
  // A precision cuts the text to that many code points, as "%.3s" does.
  if (directive.has_precision) body = take_code_points(body, directive.precision);
  const std::size_t len = count_code_points(body);
  // Width counts code points, not bytes, so "%5s" of "é" adds four blanks.
  const std::size_t pad = directive.width > len ? directive.width - len : 0;
  if (!directive.left) out.append(pad, ' ');
  out += body;
  if (directive.left) out.append(pad, ' ');
}

// Lays out a number: sign and prefix ("0x"), then digits; the '0' flag pads
// between prefix and digits.
void emit_number(std::string& out, const Directive& directive, bool negative,
                 std::string_view prefix, std::string_view digits, bool zero_allowed = true) {
  // A '-' is used for negative values. Otherwise '+' wins over ' ', and with neither there is no
  // sign.
  const char* sign = negative ? "-" : directive.plus ? "+" : directive.space ? " " : "";
  const std::string_view sign_sv(sign);
  const std::size_t len = sign_sv.size() + prefix.size() + digits.size();
  const std::size_t pad = directive.width > len ? directive.width - len : 0;
  // Left justification wins over the '0' flag. Zero fill goes after the sign and prefix: "%#08x"
  // of 255 has length 4 ("0x" plus "ff") and gives "0x0000ff". Callers pass zero_allowed false so
  // that inf and nan are padded with blanks only.
  if (directive.left) {
    out += sign_sv;
    out += prefix;
    out += digits;
    out.append(pad, ' ');
  } else if (directive.zero && zero_allowed) {
    out += sign_sv;
    out += prefix;
    out.append(pad, '0');
    out += digits;
  } else {
    out.append(pad, ' ');
    out += sign_sv;
    out += prefix;
    out += digits;
  }
}

class Formatter {
 public:
  // Holds views only, so the format text and the arguments must outlive the Formatter. next_ is
  // never reset, so each instance runs once.
  Formatter(std::string_view format, std::span<const Value> args) : format_(format), args_(args) {}

  std::string run() {
    std::string out;
    out.reserve(format_.size() + 16 * args_.size());
    std::size_t i = 0;
    const std::size_t n = format_.size();
    while (i < n) {
      // Copies everything up to the next '%' unchanged. With no '%' left, the rest is copied and
      // the loop ends.
      const std::size_t pct = format_.find('%', i);
      if (pct == std::string_view::npos) {
        out.append(format_.substr(i));
        break;
      }
      out.append(format_.substr(i, pct - i));
      i = pct + 1;
      // "%%" writes a percent sign and uses no argument. It is only seen right after the '%', so
      // "%5%" reaches convert with conversion '%' and raises there.
      if (i < n && format_[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // parse_spec moves i past the whole directive, so the next scan starts after the conversion
      // letter.
      const Directive directive = parse_spec(i, pct);
      convert(out, directive, pct);
    }
    // Every argument must be used. "%d" with two arguments raises here, after the output has been
    // built.
    if (next_ != args_.size())
      raise<OrvTypeError>("not all arguments converted: format {} takes {} of {}", quote(format_),
                          next_, args_.size());
    return out;
  }

 private:
  // The one place the argument cursor moves. '*' arguments pass through here as well, before the
  // value they apply to.
  const Value& next_arg() {
    if (next_ >= args_.size())
      raise<OrvTypeError>("not enough arguments for format {} ({} given)", quote(format_),
                          args_.size());
    return args_[next_++];
  }

  [[noreturn]] void incomplete(std::size_t pct) const {
    raise<OrvValueError>("incomplete conversion at index {} of format {}", pct, quote(format_));
  }

  // Reads decimal digits and returns 0 when there are none, so "%.f" means precision 0. The check
  // after each digit keeps v below kMaxWidth*10+10, so it cannot overflow.
  std::size_t read_number(std::size_t& i, std::size_t pct) const {
    std::size_t v = 0;
    for (; i < format_.size() && format_[i] >= '0' && format_[i] <= '9'; ++i) {
      v = v * 10 + static_cast<std::size_t>(format_[i] - '0');
      if (v > kMaxWidth)
        raise<OrvValueError>("width or precision too large at index {} of format {}", pct,
                             quote(format_));
    }
    return v;
  }

  // A '*' width or precision taken from the arguments.
  std::int64_t star_arg(std::size_t pct) {
    // The argument must be an integer Value. It is bounded on both sides because a negative width
    // is folded to its absolute value later.
    const Value& v = next_arg();
    if (!v.is_int())
      raise<OrvTypeError>("'*' at index {} of format {} needs an integer, not {}", pct,
                          quote(format_), v.a_kind_name());
    const std::int64_t x = v.as_int();
    if (x > static_cast<std::int64_t>(kMaxWidth) || x < -static_cast<std::int64_t>(kMaxWidth))
      raise<OrvValueError>("width or precision too large at index {} of format {}", pct,
                           quote(format_));
    return x;
  }

  Directive parse_spec(std::size_t& i, std::size_t pct) {
    Directive directive;
    const std::size_t n = format_.size();
    // Flags may come in any order and may repeat. The first other character ends them.
    for (; i < n; ++i) {
      const char c = format_[i];
      if (c == '-')
        directive.left = true;
      else if (c == '+')
        directive.plus = true;
      else if (c == ' ')
        directive.space = true;
      else if (c == '0')
        directive.zero = true;
      else if (c == '#')
        directive.alt = true;
      else
        break;
    }
    if (i < n && format_[i] == '*') {
      ++i;
      const std::int64_t w = star_arg(pct);
      // A negative '*' width means left justification with the absolute width: -5 acts like "%-5".
      if (w < 0) directive.left = true;
      directive.width = static_cast<std::size_t>(w < 0 ? -w : w);
    } else {
      directive.width = read_number(i, pct);
    }
    if (i < n && format_[i] == '.') {
      ++i;
      directive.has_precision = true;
      if (i < n && format_[i] == '*') {
        ++i;
        const std::int64_t p = star_arg(pct);
        // A negative '*' precision becomes 0 but still counts as given.
        directive.precision = p < 0 ? 0 : static_cast<std::size_t>(p);
      } else {
        directive.precision = read_number(i, pct);
      }
    }
    // C length modifiers carry no meaning for Values; accept them as printf does.
    while (i < n && (format_[i] == 'h' || format_[i] == 'l' || format_[i] == 'L')) ++i;
    // A format that ends inside a directive, such as "abc%5", raises with the index of its '%'.
    if (i >= n) incomplete(pct);
    directive.conv = format_[i++];
    return directive;
  }

  // next_ has already moved past the faulty argument, so it is that argument's 1-based position,
  // counting any '*' arguments.
  [[noreturn]] void wrong_kind(const Directive& directive, const Value& v,
                               const char* wanted) const {
    raise<OrvTypeError>("%{} needs {}, not {} (argument {} of format {})", directive.conv, wanted,
                        v.a_kind_name(), next_, quote(format_));
  }

  void convert(std::string& out, const Directive& directive, std::size_t pct) {
    // 'u' is handled like 'd', so the sign is kept. 's' and 'r' differ only for text.
    switch (directive.conv) {
      case 'd':
      case 'i':
      case 'u':
        return convert_decimal(out, directive, next_arg());
      case 'x':
      case 'X':
      case 'o':
        return convert_radix(out, directive, next_arg());
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        return convert_float(out, directive, next_arg());
      case 's':
      case 'r':
        return convert_str(out, directive, next_arg());
      case 'c':
        return convert_char(out, directive, next_arg());
      default:
        break;
    }
    // A non-printable conversion byte is shown as '?', with its hex value alongside.
    const auto b = static_cast<unsigned char>(directive.conv);
    raise<OrvValueError>("unsupported conversion '{}' (0x{:02x}) at index {} of format {}",
                         b >= 0x20 && b < 0x7F ? std::string(1, directive.conv) : std::string("?"),
                         b, pct, quote(format_));
  }

  // Takes int, bool or real. A real is cut toward zero, so -2.7 prints "-2". The buffer holds the
  // 309 integer digits of the largest double.
  void convert_decimal(std::string& out, const Directive& directive, const Value& v) {
    // A real's integer part can run to 309 digits.
    char buf[400];
    char* end = buf;
    bool negative = false;
    if (v.is_int()) {
      const std::int64_t x = v.as_int();
      negative = x < 0;
      // The magnitude is negated in unsigned arithmetic, so INT64_MIN gives 2^63 without overflow.
      const std::uint64_t mag =
          negative ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
      end = std::to_chars(buf, buf + sizeof buf, mag).ptr;
    } else if (v.is_bool()) {
      *end++ = v.as_bool() ? '1' : '0';
    } else if (v.is_real()) {
      const double d = v.as_real();
      if (!std::isfinite(d))
        raise<OrvTypeError>("%{} cannot show {} as an integer (argument {} of format {})",
                            directive.conv, format_real(d), next_, quote(format_));
      const double t = std::trunc(d);
      // -0.3 truncates to -0.0, which is not below zero, so it prints "0" without a sign.
      negative = t < 0;
      end = std::to_chars(buf, buf + sizeof buf, std::fabs(t), std::chars_format::fixed, 0).ptr;
    } else {
      wrong_kind(directive, v, "a number");
    }
    emit_integer(out, directive, negative, "",
                 std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  // Takes only int or bool. A negative value prints as sign plus magnitude: "%x" of -255 gives
  // "-ff".
  void convert_radix(std::string& out, const Directive& directive, const Value& v) {
    std::uint64_t mag = 0;
    bool negative = false;
    if (v.is_int()) {
      const std::int64_t x = v.as_int();
      negative = x < 0;
      mag = negative ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    } else if (v.is_bool()) {
      mag = v.as_bool() ? 1 : 0;
    } else {
      wrong_kind(directive, v, "an integer");
    }
    char buf[32];
    const int base = directive.conv == 'o' ? 8 : 16;
    char* end = std::to_chars(buf, buf + sizeof buf, mag, base).ptr;
    if (directive.conv == 'X')
      for (char* p = buf; p < end; ++p)
        if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
    // With '#' the prefix is "0o", "0x" or "0X" by conversion, and it is added even for zero.
    const char* prefix = !directive.alt          ? ""
                         : directive.conv == 'o' ? "0o"
                         : directive.conv == 'x' ? "0x"
                                                 : "0X";
    emit_integer(out, directive, negative, prefix,
                 std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  // A precision is the smallest digit count, reached with leading zeros before any width padding:
  // "%.5d" of 42 gives "00042".
  static void emit_integer(std::string& out, const Directive& directive, bool negative,
                           std::string_view prefix, std::string_view digits) {
    if (directive.has_precision && directive.precision > digits.size()) {
      std::string padded(directive.precision - digits.size(), '0');
      padded += digits;
      emit_number(out, directive, negative, prefix, padded);
    } else {
      emit_number(out, directive, negative, prefix, digits);
    }
  }

  void convert_float(std::string& out, const Directive& directive, const Value& v) {
    double d = 0;
    // Int arguments are read through as_real. A bool becomes 1.0 or 0.0.
    if (v.is_real() || v.is_int())
      d = v.as_real();
    else if (v.is_bool())
      d = v.as_bool() ? 1.0 : 0.0;
    else
      wrong_kind(directive, v, "a number");

    const bool upper = directive.conv == 'F' || directive.conv == 'E' || directive.conv == 'G';
    // Infinity and NaN print as words. Only -inf gets a '-', so a NaN's sign is not shown, and
    // "%05f" of inf gives "  inf".
    if (!std::isfinite(d)) {
      const char* word = std::isnan(d) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
      emit_number(out, directive, std::isinf(d) && d < 0, "", word, false);
      return;
    }

    const std::size_t precision = directive.has_precision ? directive.precision : 6;
    std::string body;
    const char lower_conv = static_cast<char>(upper ? directive.conv - 'A' + 'a' : directive.conv);
    if (lower_conv == 'f') {
      body = to_chars_text(d, std::chars_format::fixed, precision);
      // With '#' and precision 0 the point stays: "%#.0f" of 3 gives "3.". The 'e' form puts the
      // point before the 'e': "3.e+00".
      if (directive.alt && precision == 0) body += '.';
    } else if (lower_conv == 'e') {
      body = to_chars_text(d, std::chars_format::scientific, precision);
      if (directive.alt && precision == 0) body.insert(body.find('e'), 1, '.');
    } else {
      body = general(d, precision, directive.alt);
    }
    if (upper)
      for (char& c : body)
        if (c == 'e') c = 'E';

    // The sign is split from the digits so that emit_number can put zero padding between them.
    // -0.0 keeps its '-'.
    const bool negative = !body.empty() && body[0] == '-';
    emit_number(out, directive, negative, "", std::string_view(body).substr(negative ? 1 : 0));
  }

  static std::string to_chars_text(double d, std::chars_format fmt, std::size_t precision) {
    // Room for 309 integer digits, the point, the sign and the exponent.
    std::string buf(precision + 340, '\0');
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), d, fmt, static_cast<int>(precision));
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
  }

  // %g: P significant digits; fixed notation when the exponent X after
  // rounding satisfies -4 <= X < P, else exponent notation. Without '#'
  // trailing zeros (and a bare point) are dropped.
  static std::string general(double d, std::size_t precision, bool alt) {
    // Precision 0 means one significant digit, as in C.
    const std::size_t p = precision == 0 ? 1 : precision;
    // Rounding to p significant digits first gives the exponent after rounding. 9.99 with p=2
    // becomes "1.0e+01", so x is 1, not 0.
    std::string sci = to_chars_text(d, std::chars_format::scientific, p - 1);
    const std::size_t epos = sci.find('e');
    int x = 0;
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    x);

    std::string body;
    std::string exponent;
    // The fixed form keeps p-1-x decimals. For 0.0001234 with p=6, x is -4, giving 9 decimals,
    // "0.000123400", which is trimmed to "0.0001234".
    if (x >= -4 && x < static_cast<long long>(p)) {
      body = to_chars_text(d, std::chars_format::fixed,
                           static_cast<std::size_t>(static_cast<long long>(p) - 1 - x));
    } else {
      // The mantissa and exponent are split so that trimming zeros only touches the mantissa.
      body = sci.substr(0, epos);
      exponent = sci.substr(epos);
    }
    const bool has_point = body.find('.') != std::string::npos;
    if (alt) {
      if (!has_point) body += '.';
    } else if (has_point) {
      while (body.back() == '0') body.pop_back();
      if (body.back() == '.') body.pop_back();
    }
    return body + exponent;
  }

  void convert_str(std::string& out, const Directive& directive, const Value& v) {
    // Every kind is shown. 'r' changes only text, which gets quote. Lists and records print as
    // JSON.
    switch (v.kind()) {
      case Value::Kind::Text:
        if (directive.conv == 'r') return emit_text(out, directive, quote(v.as_text()));
        return emit_text(out, directive, v.as_text());
      case Value::Kind::None:
        return emit_text(out, directive, "None");
      case Value::Kind::Bool:
        return emit_text(out, directive, v.as_bool() ? "True" : "False");
      case Value::Kind::Int: {
        // 24 bytes hold the 20 characters of the longest int64, "-9223372036854775808".
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
        return emit_text(out, directive,
                         std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
      }
      case Value::Kind::Real:
        return emit_text(out, directive, format_real(v.as_real()));
      case Value::Kind::List:
      case Value::Kind::Record:
        return emit_text(out, directive, to_json(v));
    }
  }

  void convert_char(std::string& out, const Directive& directive, const Value& v) {
    std::string ch;
    if (v.is_int()) {
      const std::int64_t c = v.as_int();
      // An int must be a Unicode scalar value: 0 to 0x10FFFF, surrogates excluded. A text must be
      // exactly one code point of valid UTF-8.
      if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        raise<OrvValueError>("%c of {} is not a Unicode character (argument {} of format {})", c,
                             next_, quote(format_));
      append_utf8(ch, static_cast<char32_t>(c));
    } else if (v.is_text() && count_code_points(v.as_text()) == 1 && is_valid_utf8(v.as_text())) {
      ch = v.as_text();
    } else {
      wrong_kind(directive, v, "an integer or a one-character text");
    }
    Directive text_spec = directive;
    // The precision is dropped so that "%.0c" still prints the character.
    text_spec.has_precision = false;
    emit_text(out, text_spec, ch);
  }

  std::string_view format_;
  std::span<const Value> args_;
  // The index of the next unused argument. It is also reported as the 1-based position in error
  // messages.
  std::size_t next_ = 0;
};

}  // namespace

std::string printf_format(std::string_view format, std::span<const Value> args) {
  return Formatter(format, args).run();
}

}  // namespace orv
