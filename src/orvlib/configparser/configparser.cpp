/*
 * Reads INI text into one defaults section and an ordered map of named sections, answers lookups
 * that fall back from a section to the defaults, takes changes, and writes everything back out.
 * Construction reads the file's bytes and passes them through from_bytes to read, which splits raw
 * lines, decodes non-ASCII ones, classifies each, and gathers keyless lines into one error at the
 * end. Every lookup resolves its section through find_section, which maps "DEFAULT" to defaults_.
 * OrvSectionView keeps only a parser pointer and a name, and resolves the section again on each
 * call. Writing runs check_reads_back, whose ini_*_fault rules mirror read's steps, before
 * to_text, line-end conversion and encoding.
 */
#include "orvlib/configparser/configparser.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

// The one name that reading, lookup, set and writing send to defaults_ instead of to sections_.
constexpr std::string_view kDefault = "DEFAULT";

// Number of white-space characters (not bytes) before the first other
// character, and the byte length of that run.
std::pair<std::size_t, std::size_t> indentation(std::string_view line) noexcept {
  // Counts characters, so a multi-byte white-space character counts as one level, like a single
  // space. This matters because read compares these counts to tell continuation lines apart.
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    // A printable ASCII byte other than space ends the run without asking space_at.
    if (b > 0x20 && b < 0x80) break;  // the usual first character
    const std::size_t n = space_at(line, i);
    // A zero from space_at ends the run; any other result is the number of bytes to skip.
    if (n == 0) break;
    i += n;
    ++chars;
  }
  // Example: "\t  key" gives {3, 3}; a UTF-8 no-break space (two bytes) before "x" gives {1, 2}.
  return {chars, i};
}

bool is_ascii(std::string_view s) noexcept {
  std::size_t i = 0;
  // Tests eight bytes at once against the high bit of each byte. memcpy avoids an unaligned 64-bit
  // read; the loop below checks the last 0 to 7 bytes one at a time. An empty string is ASCII.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    if (chunk & 0x8080808080808080ULL) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- reading

OrvConfigParser::OrvConfigParser(const std::filesystem::path& file, Encoding encoding) {
  const std::string name = file.string();
  // source_ is set before any early return, so a parser for a missing file still names it.
  source_ = name;
  // An empty path yields an empty parser with an empty source.
  if (name.empty()) return;
  // A configuration file that is missing, or that cannot be opened at all,
  // reads as an empty one. Callers that must tell (a file a user named) ask
  // check_input_file first.
  const std::optional<std::string> bytes = read_file_bytes(file, Unopenable::kReadsAsMissing);
  // A file that cannot be read leaves the parser empty. Otherwise the parser is replaced by one
  // read from the bytes, which sets source_ to the same name again.
  if (!bytes) return;
  *this = from_bytes(*bytes, encoding, name);
}

OrvConfigParser::OrvConfigParser(const std::filesystem::path& file, std::string_view encoding_name)
    : OrvConfigParser(file, encoding_from_name(encoding_name)) {}

OrvConfigParser OrvConfigParser::from_bytes(std::string_view bytes, Encoding encoding,
                                            std::string_view source) {
  OrvConfigParser parser;
  parser.read(bytes, encoding, source);
  return parser;
}

OrvConfigParser OrvConfigParser::from_text(std::string_view text, std::string_view source) {
  OrvConfigParser parser;
  // With no encoding, read takes every line as it stands, without decoding it.
  parser.read(text, std::nullopt, source);
  return parser;
}

// Lines are split on the raw bytes (every supported encoding keeps CR and LF
// as they are in ASCII) and decoded one by one, so a large file is never held
// twice in memory and pure-ASCII lines are not copied at all.
void OrvConfigParser::read(std::string_view text, std::optional<Encoding> encoding,
                           std::string_view source) {
  source_ = std::string(source);
  // Points at defaults_ after "[DEFAULT]". It stays null until the first header, and while it is
  // null every key line is an error.
  Section* section = nullptr;         // current section (or the defaults)
  std::string section_name;           // its name, for messages
  // Points into the current section's stored value, so continuation lines append to it in place.
  // It is cleared by a header or by an empty key.
  std::string* open_value = nullptr;  // value of the open key, or none open
  // Indentation, in characters, of the last line that was neither blank, a comment nor a
  // continuation. A deeper line continues the open value.
  std::size_t ref_indent = 0;
  // Lines with no delimiter or an empty key. They do not stop the read and are reported together
  // after the last line.
  std::vector<std::pair<std::size_t, std::string>> bad_lines;

  // Reused for every line that needs decoding, so its buffer is allocated once. `line` views it
  // only until the next line.
  std::string decoded;  // the current line, when it needed decoding
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t lineno = 0;
  // LF, CR and CR LF each end a line. Example: "a\r\n\r\nb" gives the lines "a", "", "b". A final
  // line end adds no empty line, because the loop stops when p reaches end.
  for (const char* p = begin; p < end;) {
    const char* eol = p;
    while (eol < end && *eol != '\n' && *eol != '\r') ++eol;
    std::string_view line(p, static_cast<std::size_t>(eol - p));
    p = eol;
    if (p < end) {
      if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
      ++p;
    }
    ++lineno;
    // Only lines with a byte of 0x80 or above are decoded; ASCII lines stay views into `text`.
    if (encoding && !is_ascii(line)) {
      try {
        decoded = decode(line, *encoding);
      } catch (const OrvDecodeError& e) {
        // The decoder's offset counts from the line's start, so the line's place in `text` is
        // added. Example: a line starting at byte 40 that fails at its byte 3 is reported at
        // offset 43, and text[43] is the byte shown.
        const std::size_t offset = static_cast<std::size_t>(line.data() - begin) + e.offset();
        raise_at<OrvDecodeError>(
            offset, "{}: line {}: byte 0x{:02X} at offset {} cannot be decoded as {}", source,
            lineno, static_cast<unsigned char>(text[offset]), offset, encoding_name(*encoding));
      }
      line = decoded;
    }

    const auto [indent, indent_bytes] = indentation(line);
    // content drops the leading indentation and any trailing white space; `line` keeps both for
    // messages.
    const std::string_view content = rtrim(line.substr(indent_bytes));
    if (content.empty()) {
      // A blank line belongs to an open value (trailing ones vanish at the end).
      if (open_value) *open_value += '\n';
      continue;
    }
    // Comments are recognised before continuations, so an indented "#" or ";" line under a
    // multi-line key is dropped, not appended. It also leaves the open value and ref_indent as
    // they were.
    if (content.front() == '#' || content.front() == ';') continue;  // comment

    // Example: "k = a" at indent 0 followed by "  b" at indent 2 gives "a\nb". The continuation is
    // added trimmed, so its own indentation is lost.
    if (open_value && indent > ref_indent) {
      *open_value += '\n';
      *open_value += content;
      continue;
    }
    // Any other line sets the reference, even a header or a bad line.
    ref_indent = indent;

    if (content.front() == '[') {
      const std::size_t close = content.find(']', 1);
      // close > 1 requires a non-empty name. "[]" or a "[" with no "]" falls through to the key
      // rules below. "[ a ]x" opens the section " a ": the blanks are kept and the text after "]"
      // is ignored.
      if (close != std::string_view::npos && close > 1) {
        std::string name(content.substr(1, close - 1));
        // Closes the open value, so a deeper line after a header is not appended to the previous
        // key.
        open_value = nullptr;
        if (name == kDefault) {
          // A repeated "[DEFAULT]" feeds the same defaults_ without error. A repeated key there
          // still fails below.
          section = &defaults_;
        } else {
          Section fresh;
          fresh.reserve(16);  // sections are usually a few dozen keys: spare most regrowth
          // try_append returns null when the name already exists, which is the duplicate case.
          section = sections_.try_append(name, std::move(fresh));
          if (!section)
            raise<OrvDuplicateSectionError>("{}: line {}: duplicate section {}", source, lineno,
                                            quote(name));
        }
        section_name = std::move(name);
        continue;
      }
    }

    // Reached by a key line before any header, and also by "[]" or an unclosed "[" before one.
    if (!section)
      raise<OrvMissingSectionHeaderError>("{}: line {}: missing section header: {}", source, lineno,
                                          quote(line));

    std::size_t delim = 0;
    while (delim < content.size() && content[delim] != '=' && content[delim] != ':') ++delim;
    if (delim == content.size()) {
      bad_lines.emplace_back(lineno, std::string(line));
      continue;
    }
    const std::string_view key = rtrim(content.substr(0, delim));
    // For example "= x". The line is recorded, and any open value is closed so later indented
    // lines are not appended to it.
    if (key.empty()) {
      bad_lines.emplace_back(lineno, std::string(line));
      open_value = nullptr;
      continue;
    }
    // The value loses its leading white space; content has already lost the trailing. The returned
    // pointer becomes the open value, or is null when the key already exists in this section.
    open_value = section->try_append(key, std::string(ltrim(content.substr(delim + 1))));
    if (!open_value)
      raise<OrvDuplicateKeyError>("{}: line {}: duplicate key {} in section {}", source, lineno,
                                  quote(key), quote(section_name));
  }

  // Multi-line values lose their trailing blank lines.
  auto finish = [](Section& s) {
    // Runs after every line is read, because blank lines and continuations may add to any value
    // until the end. Example: "a\n\n" becomes "a".
    for (auto& [key, value] : s) {
      const std::size_t keep = rtrim(value).size();
      if (keep != value.size()) value.resize(keep);
    }
  };
  finish(defaults_);
  for (auto& [name, s] : sections_) finish(s);

  if (!bad_lines.empty()) {
    std::string lines;
    for (std::size_t i = 0; i < bad_lines.size(); ++i)
      lines += fmt::format("{} line {}: {}", i ? ";" : "", bad_lines[i].first,
                           quote(bad_lines[i].second));
    raise<OrvIniSyntaxError>("{}: syntax error:{}", source, lines);
  }
}

// ---------------------------------------------------------------- lookups

std::vector<std::string> OrvConfigParser::sections() const { return sections_.keys(); }

bool OrvConfigParser::has_section(std::string_view section) const {
  // "DEFAULT" always counts as present, even when it holds no keys.
  return section == kDefault || sections_.contains(section);
}

const OrvConfigParser::Section* OrvConfigParser::find_section(
    std::string_view section) const noexcept {
  // Every other name is looked up in sections_ and gives null when absent.
  if (section == kDefault) return &defaults_;
  return sections_.find(section);
}

std::vector<std::pair<std::string, std::string>> OrvConfigParser::items(
    std::string_view section) const {
  const Section* s = find_section(section);
  if (!s) raise<OrvNoSectionError>("no such section: {}", quote(section));
  std::vector<std::pair<std::string, std::string>> out;
  // Example: defaults {a=1, b=2} and section {b=3, c=4} give a=1, b=3, c=4. For "DEFAULT", s is
  // defaults_ itself: the first loop finds each key's own value and the second is skipped.
  out.reserve(defaults_.size() + s->size());
  for (const auto& [key, value] : defaults_) {
    const std::string* own = s->find(key);
    out.emplace_back(key, own ? *own : value);
  }
  if (s != &defaults_) {
    for (const auto& [key, value] : *s)
      if (!defaults_.contains(key)) out.emplace_back(key, value);
  }
  return out;
}

// nullptr when the key is missing; OrvNoSectionError when the section is.
const std::string* OrvConfigParser::find_value(std::string_view section,
                                               std::string_view key) const {
  // Unlike get_opt, a missing section throws here rather than reading as a missing key.
  const Section* s = find_section(section);
  if (!s) raise<OrvNoSectionError>("no such section: {}", quote(section));
  // The section's own key wins over a default. For "DEFAULT" both lookups search defaults_.
  if (const std::string* v = s->find(key)) return v;
  return defaults_.find(key);
}

void OrvConfigParser::throw_no_key(std::string_view section, std::string_view key) const {
  raise<OrvNoKeyError>("no such key {} in section {}", quote(key), quote(section));
}

std::optional<std::string> OrvConfigParser::get_opt(std::string_view section,
                                                    std::string_view key) const {
  const Section* s = find_section(section);
  // A missing section gives nullopt instead of throwing, so every fallback getter built on this
  // returns its fallback then. The text is returned as a copy.
  if (!s) return std::nullopt;
  if (const std::string* v = s->find(key)) return *v;
  if (const std::string* v = defaults_.find(key)) return *v;
  return std::nullopt;
}

std::string OrvConfigParser::get(std::string_view section, std::string_view key) const {
  if (const std::string* v = find_value(section, key)) return *v;
  // throw_no_key is [[noreturn]], so no return statement follows.
  throw_no_key(section, key);
}

std::string OrvConfigParser::get(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
  // The fallback also covers a missing section.
  std::optional<std::string> v = get_opt(section, key);
  return v ? std::move(*v) : std::string(fallback);
}

std::int64_t OrvConfigParser::getint(std::string_view section, std::string_view key) const {
  // A missing section or key throws here, before any conversion.
  const std::string text = get(section, key);
  if (const auto i = parse_int(text)) return *i;
  raise<OrvConversionError>("section {}, key {}: not an integer: {}", quote(section), quote(key),
                            quote(text));
}

std::int64_t OrvConfigParser::getint(std::string_view section, std::string_view key,
                                     std::int64_t fallback) const {
  // A text that is not an integer also yields the fallback, because parse_int's nullopt passes
  // through getint_opt.
  return getint_opt(section, key).value_or(fallback);
}

std::optional<std::int64_t> OrvConfigParser::getint_opt(std::string_view section,
                                                        std::string_view key) const {
  const std::optional<std::string> text = get_opt(section, key);
  return text ? parse_int(*text) : std::nullopt;
}

double OrvConfigParser::getfloat(std::string_view section, std::string_view key) const {
  // A missing section or key throws here, before any conversion.
  const std::string text = get(section, key);
  if (const auto d = parse_real(text)) return *d;
  raise<OrvConversionError>("section {}, key {}: not a number: {}", quote(section), quote(key),
                            quote(text));
}

double OrvConfigParser::getfloat(std::string_view section, std::string_view key,
                                 double fallback) const {
  // A text that is not a number also yields the fallback, through getfloat_opt.
  return getfloat_opt(section, key).value_or(fallback);
}

std::optional<double> OrvConfigParser::getfloat_opt(std::string_view section,
                                                    std::string_view key) const {
  const std::optional<std::string> text = get_opt(section, key);
  return text ? parse_real(*text) : std::nullopt;
}

// ---------------------------------------------------------------- changes

std::string ini_text(const Value& value) {
  // Each listed kind that has a text form returns it from its case. A list or a record breaks out
  // of the switch to the error below.
  switch (value.kind()) {
    case Value::Kind::None:
      return {};
    case Value::Kind::Bool:
      return value.as_bool() ? "1" : "0";
    case Value::Kind::Int:
      return std::to_string(value.as_int());
    case Value::Kind::Real:
      return format_real(value.as_real());
    case Value::Kind::Text:
      return value.as_text();
    case Value::Kind::List:
    case Value::Kind::Record:
      break;
  }
  raise<OrvTypeError>("an INI value cannot hold {}", value.a_kind_name());
}

void OrvConfigParser::set(std::string_view section, std::string_view key, const Value& value) {
  // An empty name, as well as "DEFAULT", selects the defaults. Key and value are not checked here;
  // check_reads_back refuses unreadable content only when writing.
  Section* s = (section.empty() || section == kDefault) ? &defaults_ : sections_.find(section);
  if (!s) raise<OrvNoSectionError>("no such section: {}", quote(section));
  std::string text;
  try {
    text = ini_text(value);
  } catch (const OrvTypeError& e) {
    raise<OrvTypeError>("section {}, key {}: {}", quote(section), quote(key), e.what());
  }
  s->set(key, std::move(text));
}

void OrvConfigParser::add_section(std::string_view section) {
  // "DEFAULT" is refused because the defaults always exist and never sit in sections_.
  if (section == kDefault) raise<OrvValueError>("invalid section name: {}", quote(section));
  if (sections_.contains(section))
    raise<OrvDuplicateSectionError>("duplicate section {}", quote(section));
  // The name is not checked here; check_ini_section in check_reads_back refuses it at write time.
  sections_.append(std::string(section), Section());
}

OrvSectionView OrvConfigParser::operator[](std::string_view section) {
  if (!has_section(section)) raise<OrvNoSectionError>("no such section: {}", quote(section));
  // The view copies the name and keeps the parser pointer. Its calls look the section up again
  // each time, so they see later changes to the parser.
  return OrvSectionView(this, std::string(section));
}

const OrvSectionView OrvConfigParser::operator[](std::string_view section) const {
  // The const view offers no assignment, so dropping const here is safe.
  return const_cast<OrvConfigParser&>(*this)[section];
}

// ---------------------------------------------------------------- writing

std::string OrvConfigParser::to_text() const {
  std::string out;
  // Each entry is written as "key=value". Example: key k with "a\nb" becomes "k=a\n\tb\n"; the tab
  // makes the second line deeper than the key's line, so read takes it as a continuation.
  auto write_section = [&out](std::string_view name, const Section& s) {
    out += '[';
    out += name;
    out += "]\n";
    for (const auto& [key, value] : s) {
      out += key;
      out += '=';
      for (const char c : value) {
        out += c;
        if (c == '\n') out += '\t';
      }
      out += '\n';
    }
    // Every section, the last one included, ends with an empty line.
    out += '\n';
  };
  // Empty defaults are left out; read treats a missing "[DEFAULT]" the same as an empty one.
  if (!defaults_.empty()) write_section(kDefault, defaults_);
  for (const auto& [name, s] : sections_) write_section(name, s);
  return out;
}

namespace {

std::string encoded_output(const OrvConfigParser& parser, Encoding encoding,
                           std::string_view line_end) {
  std::string text = parser.to_text();
  // Only a line end other than "\n" needs a copy. Example: "\r\n" turns every "\n", including
  // those inside values, into CR LF.
  if (line_end != "\n") {
    std::string converted;
    // Reserves room for about one line end every 16 characters.
    converted.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
      if (c == '\n')
        converted += line_end;
      else
        converted += c;
    }
    text = std::move(converted);
  }
  return encode(text, encoding);
}

}  // namespace

void OrvConfigParser::write(std::ostream& out, Encoding encoding, std::string_view line_end) const {
  // Checking and encoding both happen before out.write, so refused content or an unencodable
  // character leaves the stream untouched.
  check_reads_back();
  const std::string bytes = encoded_output(*this, encoding, line_end);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Only the stream's state after the single write is checked. With no source, "<stream>" names
  // the output.
  if (!out)
    raise<OrvFileError>("{}: writing the INI output failed",
                        source_.empty() ? "<stream>" : source_);
}

std::string OrvConfigParser::file_bytes(const std::filesystem::path& file,
                                        Encoding encoding) const {
  try {
    // Both failures are raised again with the file's name in front; an encode error keeps its byte
    // offset.
    check_reads_back();
    return encoded_output(*this, encoding, native_line_end());
  } catch (const OrvEncodeError& e) {
    raise_at<OrvEncodeError>(e.offset(), "{}: {}", file.string(), e.what());
  } catch (const OrvValueError& e) {
    raise<OrvValueError>("{}: {}", file.string(), e.what());
  }
}

void OrvConfigParser::write_file(const std::filesystem::path& file, Encoding encoding) const {
  // file_bytes is evaluated before replace_file_contents is called, so a refused or unencodable
  // content never reaches the file.
  replace_file_contents(file, file_bytes(file, encoding));
}

void OrvConfigParser::check_reads_back() const {
  // Only the entries are checked: the name "DEFAULT" would itself fail ini_section_fault.
  if (!defaults_.empty()) {
    for (const auto& [key, value] : defaults_) check_ini_entry(kDefault, key, value);
  }
  for (const auto& [name, s] : sections_) {
    // The section's name is checked before its entries.
    check_ini_section(name);
    for (const auto& [key, value] : s) check_ini_entry(name, key, value);
  }
}

namespace {

// The empty check keeps space_at from being called on an empty string.
bool starts_with_space(std::string_view s) noexcept { return !s.empty() && space_at(s, 0) != 0; }
bool ends_with_space(std::string_view s) noexcept { return space_before(s, s.size()) != 0; }

}  // namespace

// Each rule below mirrors a step of `read`: what that step would take away
// from, or add to, the text that `to_text` lays out.
std::optional<std::string> ini_key_fault(std::string_view key, std::string_view first_line) {
  // Checked first, because the rules below read key.front().
  if (key.empty()) return "it is empty";
  if (key.find('\r') != std::string_view::npos) return "it holds a carriage return";
  if (key.find('\n') != std::string_view::npos) return "it holds a line feed";
  // Such a character would end the key early when read splits the line at the first "=" or ":".
  if (key.find_first_of("=:") != std::string_view::npos)
    return "it holds '=' or ':', where the key would end";
  if (starts_with_space(key)) return "it begins with white space, which is trimmed";
  if (ends_with_space(key)) return "it ends with white space, which is trimmed";
  if (key.front() == '#' || key.front() == ';')
    return fmt::format("it begins with '{}', which makes the line a comment", key.front());
  // Rebuilds the first line exactly as to_text writes it and applies read's header test. Example:
  // key "[a" with first line "b]" gives "[a=b]": "]" sits at 4 > 1, so it would read as section
  // "a=b".
  if (key.front() == '[') {
    // The reader takes "[" ... "]" as a header when the first "]" after the
    // opening bracket is not right behind it, wherever on the line it is.
    const std::string line = fmt::format("{}={}", key, first_line);
    const std::size_t close = line.find(']', 1);
    if (close != std::string::npos && close > 1)
      return "it begins with '[' and the line holds a ']', which makes it a section header";
  }
  return std::nullopt;
}

std::optional<std::string> ini_value_fault(std::string_view value) {
  // A carriage return would end the line when read splits it.
  if (value.find('\r') != std::string_view::npos) return "it holds a carriage return";
  if (value.empty()) return std::nullopt;
  // Read appends blank lines but finish trims them, so a trailing "\n" would be lost.
  if (value.back() == '\n') return "it ends with a line feed; trailing empty lines are dropped";
  const bool several = value.find('\n') != std::string_view::npos;
  std::size_t start = 0;
  for (std::size_t n = 0;; ++n) {
    // The last line runs to the end of the value, because find returns npos and min clamps it.
    const std::size_t end = std::min(value.find('\n', start), value.size());
    const std::string_view line = value.substr(start, end - start);
    // Further lines are written indented, so that they continue the value.
    const char* which = n > 0 ? "a further line" : several ? "its first line" : "it";
    // Read trims the first line after the delimiter and each continuation on both sides, so the
    // white space would be lost.
    if (starts_with_space(line))
      return fmt::format("{} begins with white space, which is trimmed", which);
    if (ends_with_space(line))
      return fmt::format("{} ends with white space, which is trimmed", which);
    // Empty further lines are allowed: they are written as a lone tab, which read takes as blank
    // and turns back into "\n". A "#" or ";" line would be dropped, because read checks for
    // comments before continuations.
    if (n > 0 && !line.empty() && (line.front() == '#' || line.front() == ';'))
      return fmt::format("a further line begins with '{}', which makes it a comment", line.front());
    if (end == value.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> ini_section_fault(std::string_view section) {
  // "[]" would not be read as a header, so an empty name cannot be written.
  if (section.empty()) return "it is empty";
  if (section == kDefault) return "it is the name of the defaults";
  if (section.find('\r') != std::string_view::npos) return "it holds a carriage return";
  if (section.find('\n') != std::string_view::npos) return "it holds a line feed";
  // Read ends the name at the first "]".
  if (section.find(']') != std::string_view::npos) return "it holds ']', where the name would end";
  return std::nullopt;
}

bool ini_key_reads_back(std::string_view key) noexcept {
  // Whatever the value: a key that begins with "[" may become a header once
  // the value holds a "]".
  try {
    // Tests with an empty first line and refuses any leading "[", since a later value could add
    // the "]" that makes a header.
    return !key.empty() && key.front() != '[' && !ini_key_fault(key, "");
  } catch (...) {
    return false;  // out of memory for the message
  }
}

bool ini_section_reads_back(std::string_view section) noexcept {
  try {
    // Any exception, such as an allocation failure while building the message, counts as not
    // reading back.
    return !ini_section_fault(section);
  } catch (...) {
    return false;
  }
}

void check_ini_key(std::string_view key) {
  if (!ini_key_reads_back(key))
    raise<OrvValueError>("key {} cannot be written to an INI file", quote(key));
}

void check_ini_section(std::string_view section) {
  if (const auto fault = ini_section_fault(section))
    raise<OrvValueError>("section {}: the name would not read back as written: {}", quote(section),
                         *fault);
}

void check_ini_entry(std::string_view section, std::string_view key, std::string_view value) {
  // Without a line feed, find gives npos and the whole value is the first line, which the key's
  // header test needs.
  const std::string_view first_line = value.substr(0, value.find('\n'));
  if (const auto fault = ini_key_fault(key, first_line))
    raise<OrvValueError>("section {}, key {}: the key would not read back as written: {}",
                         quote(section), quote(key), *fault);
  if (const auto fault = ini_value_fault(value))
    raise<OrvValueError>("section {}, key {}: the value {} would not read back as written: {}",
                         quote(section), quote(key), quote(value), *fault);
}

std::string_view native_line_end() noexcept {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

// ---------------------------------------------------------------- section view

std::vector<std::string> OrvSectionView::keys() const {
  // Example: defaults {a, b} and section {b, c} give b, c, a. Parser items() would give a, b, c
  // for the same data.
  const OrvConfigParser& p = *parser_;
  const OrvConfigParser::Section* s = p.find_section(name_);
  if (!s) raise<OrvNoSectionError>("no such section: {}", quote(name_));
  std::vector<std::string> out = s->keys();
  // For the "DEFAULT" view, s is the defaults, so they are not added twice.
  if (s != &p.defaults_) {
    for (const auto& [key, value] : p.defaults_)
      if (!s->contains(key)) out.push_back(key);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> OrvSectionView::items() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string& key : keys()) {
    // Each value is looked up again through get, so keys found only in the defaults get the
    // defaults' text.
    std::string value = (*this)[key];
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

bool OrvSectionView::contains(std::string_view key) const {
  // A section removed since the view was made reads as false here, while keys() throws
  // OrvNoSectionError for it.
  return parser_->get_opt(name_, key).has_value();
}

std::string OrvSectionView::operator[](std::string_view key) const {
  return parser_->get(name_, key);
}

void OrvSectionView::set(std::string_view key, std::string text) {
  // The text goes through the parser's set, so "DEFAULT" selects the defaults and the value is
  // checked only when written.
  parser_->set(name_, key, Value(std::move(text)));
}

std::optional<std::string> OrvSectionView::get(std::string_view key) const {
  return parser_->get_opt(name_, key);
}

std::string OrvSectionView::get(std::string_view key, std::string_view fallback) const {
  return parser_->get(name_, key, fallback);
}

std::optional<std::int64_t> OrvSectionView::getint(std::string_view key) const {
  // A missing section, a missing key and a text that is not an integer all give nullopt.
  return parser_->getint_opt(name_, key);
}

std::int64_t OrvSectionView::getint(std::string_view key, std::int64_t fallback) const {
  return parser_->getint(name_, key, fallback);
}

std::optional<double> OrvSectionView::getfloat(std::string_view key) const {
  // A missing section, a missing key and a text that is not a number all give nullopt.
  return parser_->getfloat_opt(name_, key);
}

double OrvSectionView::getfloat(std::string_view key, double fallback) const {
  return parser_->getfloat(name_, key, fallback);
}

}  // namespace orv
