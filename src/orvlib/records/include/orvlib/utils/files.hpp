#pragma once
// Search of the installation's files through ordered candidate lists (see
// orvlib/constants/locations.hpp). Candidates come back as given, so a
// relative entry stays relative.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

/// The first name that denotes an existing regular file (symbolic links
/// followed), or nullopt.
std::optional<std::string> try_file(std::span<const std::string_view> names);
std::optional<std::string> try_file(std::span<const std::string> names);
std::optional<std::string> try_file(std::initializer_list<std::string_view> names);

/// The first name that denotes an existing directory, or nullopt.
std::optional<std::string> try_dir(std::span<const std::string_view> names);
std::optional<std::string> try_dir(std::span<const std::string> names);
std::optional<std::string> try_dir(std::initializer_list<std::string_view> names);

/// Every match of the first pattern that matches anything, in the order the
/// directory lists them (not sorted); nullopt when no pattern matches. "*",
/// "?" and "[...]" work as shell wildcards within one path component, a
/// leading dot must be matched explicitly, and directories count as matches.
std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string_view> patterns);
std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string> patterns);
std::optional<std::vector<std::string>> try_file_glob(
    std::initializer_list<std::string_view> patterns);

namespace detail {

/// Shell wildcard match of one path component: "*" any run, "?" one
/// character, "[abc]", "[a-z]", "[!a]" / "[^a]" a set; an unclosed "[" is
/// literal. A leading "." of the name is matched only by a literal dot.
/// Characters are bytes, so a "?" matches one byte of a multi-byte character.
bool wildcard_match(std::string_view pattern, std::string_view name, bool fold_case) noexcept;

}  // namespace detail

}  // namespace orv
