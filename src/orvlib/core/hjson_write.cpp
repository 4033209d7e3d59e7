// The Hjson writer (to_hjson): laid out for a person to read and edit, and
// read back by parse_hjson as exactly the value written.
#include <cmath>
#include <cstddef>
#include <string>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/realfmt.hpp"

namespace orv {

namespace {

// Appends the Hjson text of v to out, recursing for list items and record members; indent is the
// column where v's line starts, and each nested level adds two blanks.
void append_hjson(std::string& out, const Value& v, std::size_t indent) {
  // Each item, member and closing bracket starts on a new line padded to its column, so the list
  // 1, 2 at indent 0 gives "[\n  1\n  2\n]".
  const auto newline = [&out](std::size_t n) {
    out += '\n';
    out.append(n, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::None:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.as_int());
      return;
    case Value::Kind::Real: {
      const double d = v.as_real();
      if (!std::isfinite(d))
        raise<OrvValueError>("Hjson has no form for the real {}", format_real(d));
      append_real(out, d);
      return;
    }
    case Value::Kind::Text:
      append_json_string(out, v.as_text());
      return;
    case Value::Kind::List: {
      const List& list = v.as_list();
      // An empty list stays on one line as "[]" instead of a bracket pair split over two lines.
      if (list.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (const Value& item : list) {
        newline(indent + 2);
        append_hjson(out, item, indent + 2);
      }
      newline(indent);
      out += ']';
      return;
    }
    case Value::Kind::Record: {
      const Record& record = v.as_record();
      if (record.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (const auto& [key, value] : record) {
        newline(indent + 2);
        // Keys go through the same quoting as texts, so a key such as "a b" reads back unchanged.
        append_json_string(out, key);
        out += ": ";
        // A nested record or list opens on the key's own line, and its members are indented two
        // blanks deeper.
        append_hjson(out, value, indent + 2);
      }
      newline(indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string to_hjson(const Value& v) {
  std::string out;
  // The root starts at column 0 with no line end after it.
  append_hjson(out, v, 0);
  return out;
}

}  // namespace orv
