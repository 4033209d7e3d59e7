/*
 * Looks up installation files from ordered candidate lists: the first candidate naming an existing
 * regular file or directory wins, and for wildcard patterns the first pattern with any match gives
 * all its matches. Existence tests go through std::filesystem with errors swallowed, so an
 * unreadable or malformed candidate counts as absent. Expansion uses the C library's glob on POSIX
 * systems; on Windows, expand_from walks the pattern one component at a time, listing folders and
 * testing names with wildcard_match with letter case folded. wildcard_match and its helper
 * match_set are built on every platform.
 */
#include "orvlib/utils/files.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#ifndef _WIN32
#include <glob.h>
#endif

namespace orv {

namespace fs = std::filesystem;

namespace {

// Returns a copy of the first candidate, spelled as given, for which test holds; a fresh
// error_code per candidate means that a failing check is just a miss.
template <class Names, class Test>
std::optional<std::string> first_of(const Names& names, Test test) {
  for (const auto& name : names) {
    std::error_code ec;
    if (test(fs::path(name), ec)) return std::string(name);
  }
  return std::nullopt;
}

// Both follow symbolic links, so a link to a regular file counts as a file and a link to a folder
// as a folder.
bool is_file(const fs::path& p, std::error_code& ec) { return fs::is_regular_file(p, ec); }
bool is_dir(const fs::path& p, std::error_code& ec) { return fs::is_directory(p, ec); }

#ifdef _WIN32

// Only these three characters make a component a pattern; any other component is taken literally.
bool has_magic(std::string_view s) noexcept {
  return s.find_first_of("*?[") != std::string_view::npos;
}

// Reinterprets the bytes as UTF-8, so non-ASCII names reach the wide Windows API intact.
fs::path utf8_path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Wildcards in any component, one component after another; Windows names
// compare without regard to letter case. `base` is what matched so far, with
// its separator.
void expand_from(std::string_view rest, const std::string& base, std::vector<std::string>& out) {
  // Either separator splits components, and the one found is copied into the result as typed.
  const std::size_t sep = rest.find_first_of("/\\");
  const std::string_view part = rest.substr(0, sep);
  const bool last = sep == std::string_view::npos;
  const auto matched = [&](std::string path) {
    if (last) {
      out.push_back(std::move(path));
      return;
    }
    path += rest[sep];
    expand_from(rest.substr(sep + 1), path, out);
  };
  std::error_code ec;
  // Literal components are not checked on the way down; a missing folder shows up only as a failed
  // listing further on. A literal last component must exist, and an empty one, from a trailing
  // separator, yields nothing.
  if (!has_magic(part)) {
    const std::string path = base + std::string(part);
    if (!last)
      matched(path);
    else if (!part.empty() && fs::exists(utf8_path(path), ec))
      out.push_back(path);
    return;
  }
  // An empty base, for a relative pattern, lists the current folder, while the matches keep no
  // "./" prefix.
  const fs::path dir = base.empty() ? fs::path(".") : utf8_path(base);
  fs::directory_iterator it(dir, ec), end;
  // A listing error ends the loop and keeps the matches found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::u8string name8 = it->path().filename().u8string();
    const std::string name(name8.begin(), name8.end());
    if (!detail::wildcard_match(part, name, true)) continue;
    std::error_code type_ec;
    // A match that is not the last component must be a folder to descend into; a failed type check
    // counts as not a folder.
    if (!last && !it->is_directory(type_ec)) continue;
    matched(base + name);
  }
}

std::vector<std::string> expand(std::string_view pattern) {
  std::vector<std::string> out;
  expand_from(pattern, std::string(), out);
  return out;
}

#else

std::vector<std::string> expand(std::string_view pattern) {
  std::vector<std::string> out;
  glob_t g{};
  // NOESCAPE: a backslash is an ordinary character in these patterns.
  const int rc = ::glob(std::string(pattern).c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &g);
  // Out of memory frees the partial result before raising.
  if (rc == GLOB_NOSPACE) {
    ::globfree(&g);
    throw std::bad_alloc();
  }
  // Any other nonzero code, such as no match or a read error, gives an empty result.
  if (rc == 0) {
    out.reserve(g.gl_pathc);
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return out;
}

#endif

// Patterns are tried in order and the first non-empty expansion is returned whole; later patterns
// are never expanded.
template <class Patterns>
std::optional<std::vector<std::string>> first_glob(const Patterns& patterns) {
  for (const auto& pattern : patterns) {
    std::vector<std::string> matches = expand(pattern);
    if (!matches.empty()) return matches;
  }
  return std::nullopt;
}

}  // namespace

// The overloads differ only in the container they take; all go through first_of with is_file or
// is_dir, or through first_glob.
std::optional<std::string> try_file(std::span<const std::string_view> names) {
  return first_of(names, is_file);
}
std::optional<std::string> try_file(std::span<const std::string> names) {
  return first_of(names, is_file);
}
std::optional<std::string> try_file(std::initializer_list<std::string_view> names) {
  return first_of(names, is_file);
}

std::optional<std::string> try_dir(std::span<const std::string_view> names) {
  return first_of(names, is_dir);
}
std::optional<std::string> try_dir(std::span<const std::string> names) {
  return first_of(names, is_dir);
}
std::optional<std::string> try_dir(std::initializer_list<std::string_view> names) {
  return first_of(names, is_dir);
}

std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string_view> patterns) {
  return first_glob(patterns);
}
std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string> patterns) {
  return first_glob(patterns);
}
std::optional<std::vector<std::string>> try_file_glob(
    std::initializer_list<std::string_view> patterns) {
  return first_glob(patterns);
}

namespace detail {

namespace {

// Folds ASCII letters only; other bytes, including those of multi-byte characters, compare as they
// are.
char fold(char c, bool fold_case) noexcept {
  if (fold_case && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Matches the set that starts at pattern[p] == '['. Returns the position
// after the closing ']' and sets `matched`; npos when the set is unclosed.
std::size_t match_set(std::string_view pattern, std::size_t p, char c, bool fold_case,
                      bool& matched) noexcept {
  // Example "[!a-c]" against 'd': negate is set, "a-c" is a range without 'd', so hit stays false
  // and the set matches.
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  const char fc = fold(c, fold_case);
  for (; i < pattern.size(); ++i) {
    // A ']' right after the opening (and the negation) is a member.
    if (pattern[i] == ']' && !first) {
      matched = hit != negate;
      return i + 1;
    }
    first = false;
    const char lo = fold(pattern[i], fold_case);
    // A '-' forms a range only with a following character that is not the closing ']', so in
    // "[a-]" the '-' is a member. Bounds compare as unsigned bytes, so a reversed range such as
    // "[z-a]" matches nothing.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const char hi = fold(pattern[i + 2], fold_case);
      const auto u = static_cast<unsigned char>(fc);
      if (static_cast<unsigned char>(lo) <= u && u <= static_cast<unsigned char>(hi)) hit = true;
      i += 2;
    } else if (lo == fc) {
      hit = true;
    }
  }
  // Running off the end without a closing ']' reports an unclosed set.
  return std::string_view::npos;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name, bool fold_case) noexcept {
  // Checked before any matching so that a wildcard can never supply the leading dot: "*" fails on
  // ".hidden" while ".*" matches it.
  if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  std::size_t p = 0, n = 0;
  // Position to resume from after the last "*": pattern after it, name
  // position it has swallowed up to.
  std::size_t star_p = std::string_view::npos, star_n = 0;
  // On a mismatch the loop falls back to the most recent "*" and lets it take one more character
  // of the name. Example "*.txt" against "a.txt": '.' first fails against 'a', then the star takes
  // "a" and the rest matches.
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++n;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        const std::size_t after = match_set(pattern, p, name[n], fold_case, matched);
        // A set that does not match falls through to the star fallback like any other mismatch; an
        // unclosed '[' matches only a literal '['.
        if (after != std::string_view::npos) {
          if (matched) {
            p = after;
            ++n;
            continue;
          }
        } else if (name[n] == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (fold(pc, fold_case) == fold(name[n], fold_case)) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Once the name is used up, trailing stars match the empty rest; any other pattern left over
  // fails.
  return p == pattern.size();
}

}  // namespace detail

}  // namespace orv
