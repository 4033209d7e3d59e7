#include "orvlib/structure/symbolic_names.hpp"

#include <ostream>

#include "orvlib/constants/locations.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/structure/elements.hpp"
#include "orvlib/structure/signals.hpp"
#include "orvlib/utils/files.hpp"
#include "orvlib/utils/signals.hpp"
#include "orvlib/utils/vocabulary.hpp"

namespace orv {

void add_analog_value_aliases(OrderedMap<std::string>& names) {
  for (int n = 0; n <= 99; ++n) {
    const std::string* name = names.find(register_name(analog_inputs(), n));
    if (!name || name->empty()) continue;
    const std::string alias_of = *name;  // set() may move the map's storage
    names.set(analog_value_alias(n), alias_of);
  }
}

OrderedMap<std::string> make_symbolic_names(std::ostream& notes) {
  OrderedMap<std::string> names;
  if (const auto hjson = try_file(STRUCTURE_HJSON_LOCATIONS)) {
    const Value structure = structure_from_structure_hjson_pre(*hjson);
    const Record* record = structure.if_record();
    if (!record)
      raise<OrvTypeError>("{}: the structure description is {}, not a record", *hjson,
                          structure.a_kind_name());
    names = find_signal_symbolic_names(*record);
  } else if (const auto base_ini = try_file(BASE_INI_LOCATIONS)) {
    // Found but unreadable is an error, not an installation without names:
    // the INI reader alone would take it for an empty file.
    check_input_file(*base_ini);
    names = build_signal_maps(*base_ini).ior_to_base;
  } else {
    notes << BASE_INI_NOT_FOUND << '\n';
    notes.flush();
  }
  add_analog_value_aliases(names);
  return names;
}

}  // namespace orv
