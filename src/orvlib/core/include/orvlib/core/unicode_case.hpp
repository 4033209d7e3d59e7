#pragma once
// Unicode lower case without a Unicode library: the tables are generated once
// from the Unicode data (scripts/gen-unicode-lower.py) and compiled in, so the
// viewer and orvtool lower names the same way on every platform.
#include <string>
#include <string_view>

namespace orv {

/// The simple lower case of one code point (itself when it has none). U+0130,
/// whose full lower case is two code points, maps to U+0069 here.
char32_t lower_code_point(char32_t c) noexcept;

/// Unicode lower case of UTF-8 text: the full unconditional mapping (U+0130
/// becomes "i\u0307"), with a capital sigma at the end of a word becoming the
/// final form. Invalid UTF-8 bytes each become U+FFFD.
std::string lower_text(std::string_view utf8);

}  // namespace orv
