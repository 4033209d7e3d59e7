/*
 * Lower-cases UTF-8 text and turns a filter field into fragments that names are matched against.
 * lower_text maps pure ASCII in place; any other text is decoded to code points and mapped one at
 * a time with Qt's lower case, except capital sigma, whose form depends on its neighbours, and
 * dotted capital I, which expands to two code points. filter_fragments lowers and trims the
 * filter, then splits it, and filter_matches looks for the fragments in names that the caller has
 * already lowered.
 */
#include "filter.hpp"

#include <QChar>

#include "orvlib/core/text.hpp"

namespace varscope {

namespace {

// Lowered to the final form 0x03C2 or to 0x03C3, as is_final_sigma decides.
constexpr char32_t CAPITAL_SIGMA = 0x03A3;

bool is_cased(char32_t c) {
  return QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c);
}

// Marks, format characters, modifiers and the in-word punctuation that the
// word-break rules let sit inside a word (apostrophes, the full stop, the
// colon, the middle dots).
bool is_case_ignorable(char32_t c) {
  // These code points are listed by value and checked before the general-category test.
  switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
      return true;
    default:
      return false;
  }
}

// A capital sigma takes the final form when a cased letter precedes it and
// none follows it, case-ignorable characters skipped on both sides.
bool is_final_sigma(const std::u32string& s, std::size_t i) {
  // Example: in "ΟΔΟΣ" the sigma has Ο before it and nothing after, so it becomes final ς. In "ΣΑ"
  // j reaches 0, so it becomes σ.
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(s[j - 1])) --j;
  if (j == 0 || !is_cased(s[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < s.size() && is_case_ignorable(s[k])) ++k;
  return k == s.size() || !is_cased(s[k]);
}

}  // namespace

std::string lower_text(std::string_view utf8) {
  std::string out(utf8);
  bool ascii = true;
  for (char& c : out) {
    // At the first non-ASCII byte the partly lowered copy is discarded: it is cleared below and
    // rebuilt from utf8.
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return out;

  std::u32string cps;
  for (std::size_t i = 0; i < utf8.size();) cps += orv::next_code_point(utf8, i);
  out.clear();
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == CAPITAL_SIGMA) {
      orv::append_utf8(out, is_final_sigma(cps, i) ? 0x03C2 : 0x03C3);
    } else if (c == 0x0130) {
      // The one unconditional lower-case mapping to more than one character.
      orv::append_utf8(out, 0x0069);
      orv::append_utf8(out, 0x0307);
    } else {
      orv::append_utf8(out, QChar::toLower(c));
    }
  }
  return out;
}

std::vector<std::string> filter_fragments(std::string_view filter) {
  const std::string lowered = lower_text(filter);
  const std::string_view text = orv::trim(lowered);
  // An empty or all-blank filter gives no fragments, and filter_matches then lists every name.
  if (text.empty()) return {};
  char separator = 0;
  // A '|' wins over ',': "a|b,c" gives "a" and "b,c". Fragments are not trimmed one by one, so "a,
  // b" keeps " b".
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
    // Empty parts, as in "a||b" or a trailing separator, are skipped.
    if (!part.empty()) fragments.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fragments;
}

bool filter_matches(std::span<const std::string> fragments, std::string_view lower_name,
                    const std::string* lower_symbolic) noexcept {
  if (fragments.empty()) return true;
  for (const std::string& fragment : fragments) {
    if (lower_name.find(fragment) != std::string_view::npos) return true;
    // A null lower_symbolic means the variable has no symbolic name, and only the name is
    // searched.
    if (lower_symbolic && lower_symbolic->find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace varscope
