#pragma once
// Where the control system's files are looked for. Every list is tried in
// order, relative entries first: a tool started one level below an
// installation root finds that installation's files before those under the
// standard root /orvsys/. "cs", "sk" and "en" are language folders.
#include <array>
#include <string_view>

namespace orv {

// One entry per line, in search order.
// clang-format off

/// The plant configuration: structure counts and signal assignments.
inline constexpr std::array<std::string_view, 4> BASE_INI_LOCATIONS = {
    "../set/base.ini",
    "../set/base/base.ini",
    "/orvsys/set/base.ini",
    "/orvsys/set/base/base.ini",
};

/// The plant parameters file.
inline constexpr std::array<std::string_view, 4> PARAMETERS_INI_LOCATIONS = {
    "../set/parameters.ini",
    "../set/parameters/parameters.ini",
    "/orvsys/set/parameters.ini",
    "/orvsys/set/parameters/parameters.ini",
};

/// Calibration of analog inputs and counters.
inline constexpr std::array<std::string_view, 4> SETTINGS_INI_LOCATIONS = {
    "../set/settings.ini",
    "../set/settings/settings.ini",
    "/orvsys/set/settings.ini",
    "/orvsys/set/settings/settings.ini",
};

/// The material placements file.
inline constexpr std::array<std::string_view, 10> PLACEMENT_INI_LOCATIONS = {
    "../comm/placemnt.ini",
    "../comm/placemnt/placemnt.ini",
    "../comm/cs/placemnt/placemnt.ini",
    "../comm/sk/placemnt/placemnt.ini",
    "../comm/en/placemnt/placemnt.ini",
    "/orvsys/comm/placemnt.ini",
    "/orvsys/comm/placemnt/placemnt.ini",
    "/orvsys/comm/cs/placemnt/placemnt.ini",
    "/orvsys/comm/sk/placemnt/placemnt.ini",
    "/orvsys/comm/en/placemnt/placemnt.ini",
};

/// The materials file.
inline constexpr std::array<std::string_view, 10> MATERIAL_INI_LOCATIONS = {
    "../comm/material.ini",
    "../comm/material/material.ini",
    "../comm/cs/material/material.ini",
    "../comm/sk/material/material.ini",
    "../comm/en/material/material.ini",
    "/orvsys/comm/material.ini",
    "/orvsys/comm/material/material.ini",
    "/orvsys/comm/cs/material/material.ini",
    "/orvsys/comm/sk/material/material.ini",
    "/orvsys/comm/en/material/material.ini",
};

/// Wildcard patterns of the signal recorder's files, for try_file_glob. The
/// first pattern with a match wins, so ".dat" files hide ".jsons" files and
/// the working directory's installation hides /orvsys/.
inline constexpr std::array<std::string_view, 15> SIGNALS_DAT_LOCATIONS = {
    "../signalsrecorder/signals*.dat",
    "../signalsrecorder/signals*.jsons",
    "../signalsrecorder/signals*.jsons.xz",
    "../signalsrecorder/signals*.msgpack",
    "../signalsrecorder/signals*.msgpack.xz",
    "/orvsys/signalsrecorder/signals*.dat",
    "/orvsys/signalsrecorder/signals*.jsons",
    "/orvsys/signalsrecorder/signals*.jsons.xz",
    "/orvsys/signalsrecorder/signals*.msgpack",
    "/orvsys/signalsrecorder/signals*.msgpack.xz",
    "/orvsys/history/signals/signals*.dat",
    "/orvsys/history/signals/signals*.jsons",
    "/orvsys/history/signals/signals*.jsons.xz",
    "/orvsys/history/signals/signals*.msgpack",
    "/orvsys/history/signals/signals*.msgpack.xz",
};

/// Captions of parameters by language. The language-neutral file has no
/// counterpart under /orvsys/, and each language keeps its pair together.
inline constexpr std::array<std::string_view, 5> PARAM_CAPTIONS_LOCATIONS = {
    "../lingual/data/param.ini",
    "../lingual/data/cs/param.cs",
    "/orvsys/lingual/data/cs/param.cs",
    "../lingual/data/sk/param.sk",
    "/orvsys/lingual/data/sk/param.sk",
};

// Exchange entries without an extension.

inline constexpr std::array<std::string_view, 6> CTR_MAN_LOCATIONS = {
    "../comm/ctr_man",
    "../comm/cs/ctr_man",
    "../comm/sk/ctr_man",
    "/orvsys/comm/ctr_man",
    "/orvsys/comm/cs/ctr_man",
    "/orvsys/comm/sk/ctr_man",
};

inline constexpr std::array<std::string_view, 6> DIS_MAN_LOCATIONS = {
    "../comm/dis_man",
    "../comm/cs/dis_man",
    "../comm/sk/dis_man",
    "/orvsys/comm/dis_man",
    "/orvsys/comm/cs/dis_man",
    "/orvsys/comm/sk/dis_man",
};

inline constexpr std::array<std::string_view, 6> MAN_CTR_LOCATIONS = {
    "../comm/man_ctr",
    "../comm/cs/man_ctr",
    "../comm/sk/man_ctr",
    "/orvsys/comm/man_ctr",
    "/orvsys/comm/cs/man_ctr",
    "/orvsys/comm/sk/man_ctr",
};

inline constexpr std::array<std::string_view, 6> MAN_DIS_LOCATIONS = {
    "../comm/man_dis",
    "../comm/cs/man_dis",
    "../comm/sk/man_dis",
    "/orvsys/comm/man_dis",
    "/orvsys/comm/cs/man_dis",
    "/orvsys/comm/sk/man_dis",
};

/// The viewer's structure description.
inline constexpr std::array<std::string_view, 2> STRUCTURE_HJSON_LOCATIONS = {
    "../set/structure.hjson",
    "/orvsys/set/structure.hjson",
};

// clang-format on

}  // namespace orv
