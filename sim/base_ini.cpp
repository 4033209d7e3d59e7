/*
 * Builds a plant from a base.ini by turning each register name in the library's signal maps into a
 * typed, numbered signal and adding the calibration from a settings.ini in the same folder. Value
 * twins are collected in a separate pass and joined to their analog inputs once every signal is
 * known. The signals are then sorted by kind and channel, so the table groups come out in a fixed
 * order. The table is filled from that sorted layout, optionally followed by the demo plant's
 * variables that are not registers.
 */
#include "base_ini.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/signals.hpp"
#include "orvlib/utils/vocabulary.hpp"

namespace orv::sim {

namespace {

namespace fs = std::filesystem;

// One parsed register name: its signal kind, its channel number, and whether the name was an
// analog input's value twin rather than the register itself.
struct Register {
  IoSignal::Kind kind;
  int channel;
  bool value;  // an analog input's value twin
};

// Takes apart a register name the signal maps made ("IORSH_AI_05_VAL").
std::optional<Register> parse_register(std::string_view name) {
  // In the order of kRegisterKinds.
  static constexpr IoSignal::Kind kKinds[] = {IoSignal::Kind::DigitalIn, IoSignal::Kind::DigitalOut,
                                              IoSignal::Kind::AnalogIn, IoSignal::Kind::AnalogOut};
  // A twin name is reduced to its register's name first, so a twin and its register give the same
  // channel.
  const std::optional<std::string_view> twinned = twinned_register(name);
  for (std::size_t k = 0; k < kRegisterKinds.size(); ++k) {
    const auto channel = register_channel(twinned ? *twinned : name, kRegisterKinds[k]);
    if (!channel) continue;
    // Only analog inputs have value twins, and no card reaches a million channels.
    if ((twinned && !kRegisterKinds[k].analog_input) || *channel > 999'999) return std::nullopt;
    return Register{kKinds[k], static_cast<int>(*channel), twinned.has_value()};
  }
  return std::nullopt;
}

// Returns the key's number, or the fallback when the key is absent. It sets found only for a
// present key, and raises OrvConversionError naming the file, section and key when the trimmed
// text is not a finite number.
double setting(const OrvConfigParser& settings, const std::string& file, std::string_view section,
               const std::string& key, double fallback, bool& found) {
  const std::optional<std::string> text = settings.get_opt(section, key);
  if (!text) return fallback;
  const auto number = parse_real(trim(*text));
  if (!number || !std::isfinite(*number))
    raise<OrvConversionError>("{}: section {}, key {}: not a finite number: {}", file,
                              quote(section), quote(key), quote(*text));
  found = true;
  return *number;
}

// The calibration of every analog input from the settings.ini beside base.ini.
void read_calibration(const fs::path& base_ini, IoLayout& io) {
  const fs::path path = base_ini.parent_path() / "settings.ini";
  if (!read_file_bytes(path)) return;  // an uncalibrated plant
  const std::string file = path.string();
  const OrvConfigParser settings(path);
  for (const IoSignal& s : io.signals) {
    if (s.kind != IoSignal::Kind::AnalogIn) continue;
    // Both lookups share found, so one present key is enough to calibrate the channel: with only
    // Offset3=10, channel 3 gets offset 10 and coefficient 1.
    bool found = false;
    Calibration c;
    c.offset = setting(settings, file, "AnalogInput_Offsets", fmt::format("Offset{}", s.channel),
                       0.0, found);
    c.coefficient = setting(settings, file, "AnalogInput_Coefficients",
                            fmt::format("Coefficient{}", s.channel), 1.0, found);
    if (found) io.calibration[s.channel] = c;
  }
}

}  // namespace

// A channel without an entry gets offset 0 and coefficient 1, so its value equals its raw count.
Calibration IoLayout::calibration_of(int channel) const {
  const auto it = calibration.find(channel);
  return it == calibration.end() ? Calibration{} : it->second;
}

// Compares only the last four characters, lowercased in ASCII: "BASE.INI" and "x.Ini" match, while
// a name shorter than four characters, such as ".in", does not.
bool names_base_ini(std::string_view file) {
  if (file.size() < 4) return false;
  std::string end(file.substr(file.size() - 4));
  std::transform(end.begin(), end.end(), end.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return end == ".ini";
}

BaseIniPlant base_ini_plant(const fs::path& base_ini, bool process_variables) {
  const std::string file = base_ini.string();
  // The signal maps read a missing file as an empty one; a plant needs it.
  if (!read_file_bytes(base_ini)) raise<OrvFileError>("base.ini {} cannot be read", file);
  const SignalMaps maps = build_signal_maps(base_ini);

  BaseIniPlant plant;
  IoLayout& io = plant.io;
  std::map<int, std::string> value_names;  // analog input channel -> the maps' value twin
  // Twins are set aside rather than added, so each analog input appears once, whatever order the
  // maps list its two names in.
  for (const auto& [name, symbol] : maps.ior_to_base) {
    const auto r = parse_register(name);
    if (!r) continue;
    if (r->value) {
      value_names[r->channel] = name;
      continue;
    }
    IoSignal s{r->kind, r->channel, name, symbol, {}, {}};
    // value_twin is the alias form and depends only on the channel; value_name is filled later,
    // and only if the maps named a twin.
    if (r->kind == IoSignal::Kind::AnalogIn) s.value_twin = analog_value_alias(r->channel);
    io.signals.push_back(std::move(s));
  }
  if (io.signals.empty())
    raise<OrvValueError>(
        "{}: no signal names an I/O channel (sections BinaryInput_Signals, "
        "BinaryOutput_Signals, AnalogInput_Signals, AnalogOutput_Signals)",
        file);
  for (IoSignal& s : io.signals) {
    if (s.kind != IoSignal::Kind::AnalogIn) continue;
    if (const auto it = value_names.find(s.channel); it != value_names.end())
      s.value_name = it->second;
  }
  // Orders by kind as declared (digital in, digital out, analog in, analog out), then by channel;
  // the stable sort keeps the maps' order among equal keys.
  std::stable_sort(io.signals.begin(), io.signals.end(), [](const IoSignal& a, const IoSignal& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.channel < b.channel;
  });
  read_calibration(base_ini, io);

  // Registers grouped as the control system lists them: digital, analog raw
  // counts, each form of the analog values, analog outputs.
  PlantTable groups[5];
  for (const IoSignal& s : io.signals) {
    switch (s.kind) {
      case IoSignal::Kind::DigitalIn:
      case IoSignal::Kind::DigitalOut:
        groups[0].push_back({s.name, 'B', std::int64_t{0}});
        break;
      case IoSignal::Kind::AnalogIn: {
        // An empty scale: the raw reading of zero, as far as the card reaches.
        const Calibration c = io.calibration_of(s.channel);
        // The raw count for a value of zero is the offset, clamped into the card's range, and the
        // value is then recomputed from that clamped count. Offset -50 with coefficient 0.01 gives
        // raw 0 and value 0.5; offset 4000 gives raw 4000 and value 0.
        const std::int64_t raw = std::clamp<std::int64_t>(std::llround(c.raw(0)), 0, kAnalogRawMax);
        const double value = c.value(static_cast<double>(raw));
        groups[1].push_back({s.name, 'W', raw});
        // The maps' twin name is listed only when base.ini produced one; the alias form is always
        // listed.
        if (!s.value_name.empty()) groups[2].push_back({s.value_name, 'D', value});
        groups[3].push_back({s.value_twin, 'D', value});
        break;
      }
      case IoSignal::Kind::AnalogOut:
        groups[4].push_back({s.name, 'W', std::int64_t{0}});
        break;
    }
  }
  PlantTable& table = plant.table;
  for (PlantTable& group : groups) std::move(group.begin(), group.end(), std::back_inserter(table));

  if (process_variables) {
    // Skipping names with the register prefix keeps the demo's own registers from duplicating the
    // ones base.ini defines.
    for (PlantVariable& v : demo_plant())
      if (!v.name.starts_with(kRegisterPrefix)) table.push_back(std::move(v));
  }
  return plant;
}

}  // namespace orv::sim
