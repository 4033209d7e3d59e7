#include "orvlib/core/unicode_case.hpp"

#include <algorithm>
#include <optional>

#include "orvlib/core/text.hpp"
#include "unicode_tables.hpp"

namespace orv {

namespace {

constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t FINAL_SIGMA = 0x03C2;
constexpr char32_t CAPITAL_I_WITH_DOT = 0x0130;

// The run whose range holds c, if any: the last run starting at or before c.
template <typename Run>
const Run* run_of(const Run* runs, std::size_t count, char32_t c) noexcept {
  const Run* end = runs + count;
  const Run* it = std::upper_bound(runs, end, static_cast<std::uint32_t>(c),
                                   [](std::uint32_t v, const Run& r) { return v < r.first; });
  if (it == runs) return nullptr;
  --it;
  return c <= it->last ? it : nullptr;
}

std::optional<detail::CaseClass> case_class(char32_t c) noexcept {
  const auto* run = run_of(detail::CASE_CLASS_RUNS, detail::CASE_CLASS_RUN_COUNT, c);
  if (!run) return std::nullopt;
  return run->cls;
}

bool is_cased(char32_t c) noexcept { return case_class(c) == detail::CaseClass::cased; }

bool is_case_ignorable(char32_t c) noexcept {
  return case_class(c) == detail::CaseClass::ignorable;
}

// A capital sigma takes the final form when a cased letter precedes it and
// none follows it, case-ignorable characters skipped on both sides.
bool is_final_sigma(const std::u32string& s, std::size_t i) noexcept {
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(s[j - 1])) --j;
  if (j == 0 || !is_cased(s[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < s.size() && is_case_ignorable(s[k])) ++k;
  return k == s.size() || !is_cased(s[k]);
}

}  // namespace

char32_t lower_code_point(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  const auto* run = run_of(detail::LOWER_RUNS, detail::LOWER_RUN_COUNT, c);
  if (!run || (c - run->first) % run->step != 0) return c == CAPITAL_I_WITH_DOT ? U'i' : c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

std::string lower_text(std::string_view utf8) {
  std::string out(utf8);
  bool ascii = true;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return out;

  // The sigma rule looks at both neighbours, so decode the whole text first.
  std::u32string cps;
  cps.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) cps += next_code_point(utf8, i);
  out.clear();
  out.reserve(utf8.size() + 2);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == CAPITAL_SIGMA) {
      append_utf8(out, is_final_sigma(cps, i) ? FINAL_SIGMA : SMALL_SIGMA);
    } else if (c == CAPITAL_I_WITH_DOT) {
      // The one unconditional lower-case mapping to more than one character.
      append_utf8(out, 0x0069);
      append_utf8(out, 0x0307);
    } else {
      append_utf8(out, lower_code_point(c));
    }
  }
  return out;
}

}  // namespace orv
