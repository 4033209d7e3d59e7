#pragma once
// What the structure builder's two halves share: the digital signal lookups in
// base.ini's signal sections, making and finding element records, and the
// steps that structure_from_base_ini_pre runs in order.
#include <optional>
#include <string>
#include <string_view>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/structure/signals.hpp"
#include "orvlib/utils/vocabulary.hpp"

namespace orv::builder_steps {

inline std::optional<std::string> di(const OrvConfigParser& base, const std::string& key) {
  return get_di_sig(base, digital_inputs().section, key);
}
inline std::optional<std::string> do_(const OrvConfigParser& base, const std::string& key) {
  return get_do_sig(base, digital_outputs().section, key);
}

inline Record new_element(const std::string& name, std::string_view type) {
  Record r;
  r.set("_name", Value(name));
  r.set("_type", Value(type));
  return r;
}

// The element record of a name; a missing one is an error naming it.
inline Record& element(Record& stru, std::string_view name) {
  if (Value* v = stru.find(name)) return v->as_record();
  raise<OrvKeyError>("no element '{}' in the structure", name);
}

// builder_elements.cpp: the elements and their signals, in the order of
// base.ini's sections.

// Every count that the element loops run to, checked before anything is built.
void check_counts(const OrvConfigParser& base);
void add_elements(Record& stru, const OrvConfigParser& base, const OrvConfigParser& settings);

// builder_wiring.cpp: the material flow and what follows from it.

void wire_sinks(Record& stru);
// Bins without an open output: a lift takes over the weighing of one that
// delivers into it, a flowmeter replaces any other.
void rebuild_weighing(Record& stru);
// After the parameters are merged: the elements that single base.ini
// switches call for.
void add_switched_elements(Record& stru, const OrvConfigParser& base,
                           const OrvConfigParser& settings);

}  // namespace orv::builder_steps
