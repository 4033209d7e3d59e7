#pragma once
// The filter syntax of the viewer's filter field and of orvtool. The text is
// lower-cased and stripped, then split at "|" when it holds one, else at ",",
// and empty parts are dropped; the parts are not trimmed one by one, so a
// blank after a separator belongs to the next fragment. A variable matches
// when some fragment occurs in its lower-cased name or lower-cased symbolic
// name. No fragment at all (an empty text, or only separators) means no
// filter.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/core/unicode_case.hpp"

namespace orv {

/// The fragments of a filter text (UTF-8); empty when there is no filter.
std::vector<std::string> filter_fragments(std::string_view filter);

/// Whether a variable passes the filter. `lower_name` is its lower-cased
/// name (lower_text); `lower_symbolic` its lower-cased symbolic name, or
/// nullptr when the symbolic-name map has no entry for it.
bool filter_matches(std::span<const std::string> fragments, std::string_view lower_name,
                    const std::string* lower_symbolic) noexcept;

}  // namespace orv
