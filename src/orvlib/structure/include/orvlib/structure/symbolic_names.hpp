#pragma once
// The symbolic-name map the viewer shows beside each variable: register
// variable name -> the place in the plant that uses it. Made once at start-up
// from the installation found relative to the working directory (or under
// /orvsys/).
#include <iosfwd>
#include <string>

#include "orvlib/core/ordered_map.hpp"

namespace orv {

/// The note printed when no plant configuration is found.
inline constexpr const char* BASE_INI_NOT_FOUND = "base.ini not found in common paths, skipping it";

/// From the first source found: structure.hjson (the places that name each
/// register, find_signal_symbolic_names), else base.ini (its register ->
/// signal name map), else nothing (the note, one line, goes to `notes`). Then
/// every IORSH_AI_<nn> (00-99) with a non-empty name lends it to
/// IORSH_AI_VAL_<nn>. A file that is found but cannot be read is an error.
OrderedMap<std::string> make_symbolic_names(std::ostream& notes);

/// The analog value aliases alone: IORSH_AI_VAL_<nn> takes the non-empty name
/// of IORSH_AI_<nn>, for nn from 00 to 99.
void add_analog_value_aliases(OrderedMap<std::string>& names);

}  // namespace orv
