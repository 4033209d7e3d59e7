#pragma once
// Translation of the parameters file's legacy keys (Quiet_Duration,
// Ripple_Start_Delay, ...) into the structure description's attribute names
// (steadying_duration, aerate_after, ...), kind by kind.
#include <string>
#include <utility>
#include <vector>

#include "orvlib/core/ordered_map.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

/// (attribute, legacy key) rows of one kind, in order.
using LegacyParamsTable = std::vector<std::pair<std::string, std::string>>;

/// Kind -> its table; nine kinds.
const OrderedMap<LegacyParamsTable>& legacy_params_map();

/// For every element of the description whose kind has a table: the values
/// the parameters record holds for it, under their attribute names, then
/// moisture_probe and thermometer. Elements without any value are absent.
/// Neither input is changed.
Record from_legacy_params(const Record& stru, const Record& params);

/// Every element with moisture_probe ("MoistureProbe%d" of
/// _moisture_probe_number, or none) and thermometer ("Thermometer%d" of
/// _thermometer_number, or none) set.
Record _fill_probes(const Record& stru);

}  // namespace orv
