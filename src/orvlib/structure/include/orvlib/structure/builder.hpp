#pragma once
// The structure builder: a plant's structure description derived from its
// legacy configuration (base.ini, settings.ini, parameters.ini).
#include <filesystem>

#include "orvlib/core/value.hpp"
#include "orvlib/structure/elements.hpp"

namespace orv {

/// The structure description (element name -> element record) of the plant.
/// Progress is logged at debug level, fall-backs at warning level.
Record structure_from_base_ini_pre(const std::filesystem::path& base_ini_fn,
                                   const std::filesystem::path& parameters_ini_fn,
                                   const std::filesystem::path& settings_ini_fn);

/// The same as linked element objects of the factory's classes.
OrvElements structure_from_base_ini(const std::filesystem::path& base_ini_fn,
                                    const std::filesystem::path& parameters_ini_fn,
                                    const std::filesystem::path& settings_ini_fn,
                                    const OrvElementFactory& cls_factory);

}  // namespace orv
