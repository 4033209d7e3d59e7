/*
 * Splits a user filter into lowercase fragments and tests lowercased names against them.
 * filter_fragments builds the list once, and filter_matches checks a name, plus an optional
 * symbolic name, for any fragment as a substring.
 */
#include "orvlib/core/filter.hpp"

#include "orvlib/core/text.hpp"

namespace orv {

std::vector<std::string> filter_fragments(std::string_view filter) {
  const std::string lowered = lower_text(filter);
  const std::string_view text = trim(lowered);
  if (text.empty()) return {};
  char separator = 0;
  // '|' outranks ','. For example, "a,b|c" splits into "a,b" and "c".
  if (text.find('|') != std::string_view::npos)
    separator = '|';
  else if (text.find(',') != std::string_view::npos)
    separator = ',';
  if (separator == 0) return {std::string(text)};

  std::vector<std::string> fragments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    const std::string_view part = text.substr(start, end - start);
    // Doubled or trailing separators give empty parts, which are dropped. Parts are not trimmed,
    // so "a, b" yields " b".
    if (!part.empty()) fragments.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fragments;
}

bool filter_matches(std::span<const std::string> fragments, std::string_view lower_name,
                    const std::string* lower_symbolic) noexcept {
  // A blank filter gives no fragments, so every name passes.
  if (fragments.empty()) return true;
  for (const std::string& fragment : fragments) {
    if (lower_name.find(fragment) != std::string_view::npos) return true;
    if (lower_symbolic && lower_symbolic->find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orv
