// The structure builder. The first half (elements and their signals) mirrors
// the order of base.ini's sections; the second half wires the material flow,
// rebuilds the weighing of bins without an open output, merges in the
// parameters and adds the elements that single base.ini switches call for.
#include "orvlib/structure/builder.hpp"

#include "builder_steps.hpp"
#include "orvlib/comm/parameters.hpp"
#include "orvlib/structure/legacy_params.hpp"
#include "orvlib/utils/records.hpp"
#include "orvlib/utils/signals.hpp"

namespace orv {

Record structure_from_base_ini_pre(const std::filesystem::path& base_ini_fn,
                                   const std::filesystem::path& parameters_ini_fn,
                                   const std::filesystem::path& settings_ini_fn) {
  const OrvConfigParser base(base_ini_fn);
  builder_steps::check_counts(base);
  const OrvConfigParser settings(settings_ini_fn);
  const SiloToBin silo_to_bin = load_silo_to_bin_mapping(base);  // base.ini is read once

  Record stru;
  builder_steps::add_elements(stru, base, settings);

  builder_steps::wire_sinks(stru);
  builder_steps::rebuild_weighing(stru);

  const Record params = parameters_from_ini_f(parameters_ini_fn, &silo_to_bin);
  stru = merge_deep({stru, from_legacy_params(stru, params)});

  builder_steps::add_switched_elements(stru, base, settings);
  return stru;
}

OrvElements structure_from_base_ini(const std::filesystem::path& base_ini_fn,
                                    const std::filesystem::path& parameters_ini_fn,
                                    const std::filesystem::path& settings_ini_fn,
                                    const OrvElementFactory& cls_factory) {
  return add_sources(instances_from_dicts(
      structure_from_base_ini_pre(base_ini_fn, parameters_ini_fn, settings_ini_fn), cls_factory));
}

}  // namespace orv
