#pragma once
// Readable Values in test failure messages.
#include <ostream>

#include "orvlib/core/json.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

inline void PrintTo(const Value& v, std::ostream* os) {
  try {
    *os << to_json(v);
  } catch (const std::exception&) {
    *os << "<" << v.kind_name() << ">";
  }
}

}  // namespace orv
