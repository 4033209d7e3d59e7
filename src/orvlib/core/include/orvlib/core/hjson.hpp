#pragma once
// Hjson, the language of the hand-written structure descriptions: the reader
// (hjson.cpp) takes everything a person may type and refuses, with a line and
// column, what it cannot read unambiguously; the writer (hjson_write.cpp,
// to_hjson below) writes what the reader reads back exactly.
//
// What it produces: objects become Records (member order kept; a repeated key
// keeps its last value at the place of its first), arrays Lists, strings
// texts, true/false booleans, null none. A number without a point or an
// exponent is an integer when it fits 64 bits and a real otherwise; every
// other number is a real. A value that only starts like a number or a keyword
// ("5 apples", "true story", "01") is a quoteless text.
//
// The root value may be an object with or without its braces, an array
// or a single value; a document with nothing but blanks and comments is an
// empty record. A document that starts like an object without braces ("key:")
// but is not one may still be a single quoteless text ("see: below", one
// line); only when it is neither is it refused, with the object's error. A
// UTF-8 byte order mark at the start is skipped.
//
// Choices where the syntax leaves room:
// - blanks between tokens are space, tab, CR and LF; quoteless texts are
//   trimmed of these;
// - quoted strings may hold a tab but no other control character (a line
//   break in particular: that needs \n or a multi-line string);
// - in a multi-line string ('''), up to as many leading spaces or tabs as the
//   column of the opening quotes are removed from each line (a tab counts as
//   one column); a first line that is blank after the opening quotes is
//   dropped, and so is the last line break together with any blanks that
//   indent the closing quotes; CR LF becomes LF;
// - an unterminated /* comment is an error;
// - a quoteless key ends at a blank or at one of {}[],: so '#' or '//'
//   inside it ("a#b: 1") belong to the key;
// - nesting deeper than kMaxHjsonDepth objects and arrays is an error, so
//   that a hostile file cannot exhaust the stack.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "orvlib/core/value.hpp"

namespace orv {

/// Deepest nesting of objects and arrays that the readers accept. The reader
/// descends recursively: 256 levels take about 256 KB of stack in the
/// optimised builds (inside Windows' 1 MB main stack) and up to about 3 MB in
/// an address-sanitizer build (inside Linux's 8 MB), while a plant's
/// structure description nests a dozen at most.
inline constexpr std::size_t kMaxHjsonDepth = 256;

/// Parses an Hjson document (UTF-8). OrvHjsonError naming the source, line,
/// column and what was expected when the text is not valid Hjson.
Value parse_hjson(std::string_view text, std::string_view source = "<string>");

/// Reads and parses a whole Hjson file, written in the platform's default text
/// encoding (decode_platform_text: the ANSI code page on Windows, UTF-8 on
/// Linux, UTF-8 wherever the file starts with its byte order mark).
/// OrvFileError naming the file when it cannot be read; OrvHjsonError naming
/// it, the line and the column when a byte is no character in that encoding
/// or the content is not Hjson.
Value read_hjson_file(const std::filesystem::path& file);

/// The Hjson text of a value, as a person would lay it out: one member or
/// item per line, indented by two blanks, no commas. Every key and text is
/// quoted with JSON escapes, so that parse_hjson reads back exactly the same
/// value (a quoteless text such as "5 apples" or "true" would not survive);
/// reals take the shortest form that reads back as the same double. Hjson has
/// no infinities or NaN: such a real is an OrvValueError. Ends without a line
/// end.
std::string to_hjson(const Value& v);

}  // namespace orv
