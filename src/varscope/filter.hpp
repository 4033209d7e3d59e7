#pragma once
// The filter field's syntax and the Unicode lower case live in the library
// (orvlib/core/filter.hpp), so that orvtool filters exactly as the viewer does.
#include "orvlib/core/filter.hpp"

namespace varscope {

using orv::filter_fragments;
using orv::filter_matches;
using orv::lower_text;

}  // namespace varscope
