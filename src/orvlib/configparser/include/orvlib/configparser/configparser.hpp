#pragma once
// OrvConfigParser: the one reader and writer of the control system's INI
// dialect (Windows-1250 text). It reads a whole file at construction, answers
// lookups as text, integer or real, takes changes and writes its whole
// content out again.
//
// Reading rules, in the order a line is classified:
//  - a line whose trimmed text starts with "#" or ";" is a comment (whole
//    lines only; "#" later in a line belongs to the value);
//  - a blank line adds an empty line to the open key's value;
//  - a line indented deeper than the line that opened the current key
//    continues that key's value, whatever it looks like;
//  - "[name]" opens a section (the name is the text up to the first "]",
//    blanks kept, the rest of the line ignored); "[DEFAULT]" feeds the
//    defaults and may appear several times;
//  - "key=value" or "key:value" (split at the first "=" or ":") sets a key.
// Anything before the first section header, a repeated section or a repeated
// key in one section fails the read at once; other bad lines are collected
// and reported together after the last line. White space is Unicode white
// space, the no-break space included. Keys and section names are
// case-sensitive; values are never interpolated.
//
// Values are stored as texts (UTF-8 inside the library). Multi-line values
// hold their lines joined by "\n"; trailing white space is dropped.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/ordered_map.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

class OrvConfigParser;

/// A live view of one section, used like a record of key -> text. Its keys are
/// the section's own keys, then the defaults' keys that the section lacks.
/// The view of "DEFAULT" is the defaults.
class OrvSectionView {
 public:
  const std::string& name() const noexcept { return name_; }

  std::vector<std::string> keys() const;
  /// (key, text) in the order of keys().
  std::vector<std::pair<std::string, std::string>> items() const;
  bool contains(std::string_view key) const;

  /// The text under the key, looked up as OrvConfigParser::get does; a missing
  /// key is an OrvNoKeyError.
  std::string operator[](std::string_view key) const;
  /// Assigns a text, as OrvConfigParser::set does.
  void set(std::string_view key, std::string text);

  // Lookups whose fallback is none unless another is given: a missing key or a
  // text that is not a number of the asked kind never fails here.
  std::optional<std::string> get(std::string_view key) const;
  std::string get(std::string_view key, std::string_view fallback) const;
  std::optional<std::int64_t> getint(std::string_view key) const;
  std::int64_t getint(std::string_view key, std::int64_t fallback) const;
  std::optional<double> getfloat(std::string_view key) const;
  double getfloat(std::string_view key, double fallback) const;

 private:
  friend class OrvConfigParser;
  OrvSectionView(OrvConfigParser* parser, std::string name)
      : parser_(parser), name_(std::move(name)) {}

  OrvConfigParser* parser_;
  std::string name_;
};

class OrvConfigParser {
 public:
  using Section = OrderedMap<std::string>;

  /// An empty parser.
  OrvConfigParser() = default;
  /// Reads the file. A file that cannot be opened (missing, denied, a folder)
  /// gives an empty parser; a file that breaks the dialect's rules, or holds a
  /// byte the encoding leaves unassigned, is an error naming file and line.
  explicit OrvConfigParser(const std::filesystem::path& file,
                           Encoding encoding = Encoding::Windows1250);
  OrvConfigParser(const std::filesystem::path& file, std::string_view encoding_name);

  /// Reads UTF-8 text already in memory; `source` names it in error messages.
  static OrvConfigParser from_text(std::string_view text, std::string_view source = "<string>");
  /// Reads encoded bytes already in memory.
  static OrvConfigParser from_bytes(std::string_view bytes, Encoding encoding,
                                    std::string_view source = "<bytes>");

  /// Section names in order, "DEFAULT" excluded.
  std::vector<std::string> sections() const;
  /// True for every section read or added, and always for "DEFAULT".
  bool has_section(std::string_view section) const;
  /// Defaults first, then the section's own keys (a key in both keeps the
  /// default's place and the section's value). "DEFAULT" gives the defaults.
  std::vector<std::pair<std::string, std::string>> items(std::string_view section) const;

  /// The key's text in the section, else in the defaults ("DEFAULT": only the
  /// defaults). OrvNoSectionError / OrvNoKeyError when missing.
  std::string get(std::string_view section, std::string_view key) const;
  std::string get(std::string_view section, std::string_view key, std::string_view fallback) const;
  /// As get, with none (nullopt) as the fallback.
  std::optional<std::string> get_opt(std::string_view section, std::string_view key) const;

  /// The whole text as an integer (optional sign, decimal digits). Without a
  /// fallback a text of another shape is an OrvConversionError.
  std::int64_t getint(std::string_view section, std::string_view key) const;
  std::int64_t getint(std::string_view section, std::string_view key, std::int64_t fallback) const;
  std::optional<std::int64_t> getint_opt(std::string_view section, std::string_view key) const;

  /// The whole text as a real (decimal with optional point and exponent, or
  /// inf, infinity, nan with an optional sign; never a decimal comma).
  double getfloat(std::string_view section, std::string_view key) const;
  double getfloat(std::string_view section, std::string_view key, double fallback) const;
  std::optional<double> getfloat_opt(std::string_view section, std::string_view key) const;

  /// Stores the value's text form (see ini_text). "" and "DEFAULT" mean the
  /// defaults; another missing section is an OrvNoSectionError. A list or a
  /// record is refused with an OrvTypeError.
  void set(std::string_view section, std::string_view key, const Value& value);

  /// Appends an empty section. OrvDuplicateSectionError for an existing name,
  /// OrvValueError for "DEFAULT".
  void add_section(std::string_view section);

  /// The live view of a section; OrvNoSectionError when missing.
  OrvSectionView operator[](std::string_view section);
  const OrvSectionView operator[](std::string_view section) const;

  /// The whole content in the dialect's layout, as UTF-8 text with "\n" line
  /// ends: "[DEFAULT]" first when it has keys, then every section: its header,
  /// "key=value" lines, one empty line. Line feeds inside a value become a
  /// line feed and a tab. Nothing is checked: see write for that.
  std::string to_text() const;

  /// OrvValueError, naming the section and the key, when a section name, key
  /// or value would read back other than as it is held (see ini_key_fault,
  /// ini_value_fault, ini_section_fault).
  void check_reads_back() const;

  /// Writes the content to the stream in the encoding, lines ended by
  /// line_end. Content that would not read back as it is held is refused
  /// (check_reads_back), and the whole output is encoded before the first
  /// byte is written, so such content or a character the encoding lacks
  /// (OrvEncodeError) leaves the stream untouched.
  void write(std::ostream& out, Encoding encoding = Encoding::Windows1250,
             std::string_view line_end = "\n") const;

  /// Replaces the file with the content (Windows-1250, the platform's line
  /// end), refusing what write refuses, with the file named; through
  /// replace_file_contents: the new content is encoded before the file is
  /// touched, and a failure at any point leaves the old file intact. To
  /// change part of a file that others write too, read and write it under one
  /// lock with rewrite_ini_section (or rewrite_file_contents and file_bytes);
  /// a parser read earlier and written back later would undo what another
  /// writer did in between.
  void write_file(const std::filesystem::path& file,
                  Encoding encoding = Encoding::Windows1250) const;

  /// The bytes write_file would write to the file (an OrvEncodeError names it).
  std::string file_bytes(const std::filesystem::path& file,
                         Encoding encoding = Encoding::Windows1250) const;

  const Section& defaults() const noexcept { return defaults_; }
  /// The file (or the name given to from_text/from_bytes) read, for messages;
  /// empty for a parser made empty.
  const std::string& source() const noexcept { return source_; }
  const OrderedMap<Section>& section_map() const noexcept { return sections_; }

 private:
  friend class OrvSectionView;
  void read(std::string_view text, std::optional<Encoding> encoding, std::string_view source);
  const Section* find_section(std::string_view section) const noexcept;
  const std::string* find_value(std::string_view section, std::string_view key) const;
  [[noreturn]] void throw_no_key(std::string_view section, std::string_view key) const;

  Section defaults_;
  OrderedMap<Section> sections_;
  std::string source_;  // file name for error messages
};

/// The text form of a value as `set` stores it: true "1", false "0", none "",
/// a text unchanged, an integer in decimal, a real in the shortest form that
/// reads back the same (2.0, 1e-05, inf). A list or a record is an OrvTypeError.
std::string ini_text(const Value& value);

// What the reader would make of a written line differently from what was
// held: nullopt when it reads back exactly, else why not. Every writer goes
// through these (OrvConfigParser::write checks its whole content), so that a
// file never changes meaning or becomes unreadable by being written.

/// A key written as "key=..." whose value's first line is `first_line`: not
/// empty; no line break, "=" or ":" in it; no white space around it (the
/// reader trims it); no leading "#" or ";" (a comment); no leading "[" with a
/// "]" further on the line (a section header).
std::optional<std::string> ini_key_fault(std::string_view key, std::string_view first_line);
/// A value: no carriage return (it would end the line); no white space at
/// either end of any of its lines and no empty last line (the reader trims
/// them); no further line beginning with "#" or ";" (a comment). A NUL and
/// the other controls read back as they are.
std::optional<std::string> ini_value_fault(std::string_view value);
/// A section name: not empty, not "DEFAULT", no "]" or line break in it.
/// White space around it is kept inside the brackets.
std::optional<std::string> ini_section_fault(std::string_view section);

/// Whether a key reads back whatever its value: as ini_key_fault, and no
/// leading "[" at all.
bool ini_key_reads_back(std::string_view key) noexcept;
/// Whether a section name reads back (ini_section_fault).
bool ini_section_reads_back(std::string_view section) noexcept;
/// OrvValueError naming the key or section name when it would not read back.
void check_ini_key(std::string_view key);
void check_ini_section(std::string_view section);
/// OrvValueError naming the section and the key when the entry would not
/// read back exactly.
void check_ini_entry(std::string_view section, std::string_view key, std::string_view value);

/// The platform's line end for INI files: CR LF on Windows, LF elsewhere.
std::string_view native_line_end() noexcept;

}  // namespace orv
