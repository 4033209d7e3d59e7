#pragma once
// A plant table made from an installation's base.ini: one variable for every
// I/O register its signal sections name, so that a viewer reading the same
// base.ini shows each register under its symbolic name. The names come from
// the library's signal maps (orv::build_signal_maps), never from a naming of
// our own, so the table and the viewer cannot disagree.
//
//   IORSH_DI_nnn, IORSH_DO_nnn   B  0/1
//   IORSH_AI_nn                  W  raw counts
//   IORSH_AI_nn_VAL              D  calibrated value (the signal maps' twin)
//   IORSH_AI_VAL_nn              D  the same value (the control system publishes both)
//   IORSH_AO_nn                  W  raw counts
//
// A settings.ini in the folder of base.ini calibrates the analog inputs:
// value = (raw - OffsetN) * CoefficientN from [AnalogInput_Offsets] and
// [AnalogInput_Coefficients]; a missing entry means offset 0, coefficient 1.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plant.hpp"

namespace orv::sim {

/// A register that base.ini names, and the name it gives it.
struct IoSignal {
  enum class Kind { DigitalIn, DigitalOut, AnalogIn, AnalogOut };
  Kind kind = Kind::DigitalIn;
  int channel = 0;
  std::string name;    // the register variable, "IORSH_DO_005"
  std::string symbol;  // its base.ini key, "O_Lft1up"
  // Analog inputs only: the value twins, "IORSH_AI_05_VAL" and "IORSH_AI_VAL_05".
  std::string value_name;
  std::string value_twin;
};

/// value = (raw - offset) * coefficient.
struct Calibration {
  double offset = 0;
  double coefficient = 1;

  double value(double raw) const noexcept { return (raw - offset) * coefficient; }
  /// The raw reading of a value; the offset when the coefficient is 0.
  double raw(double value) const noexcept {
    return coefficient == 0 ? offset : value / coefficient + offset;
  }
};

struct IoLayout {
  /// Digital inputs, digital outputs, analog inputs, analog outputs; each by channel.
  std::vector<IoSignal> signals;
  /// Analog inputs by channel; a channel missing here is uncalibrated.
  std::map<int, Calibration> calibration;

  Calibration calibration_of(int channel) const;
};

struct BaseIniPlant {
  PlantTable table;
  IoLayout io;
};

/// Raw counts an analog card reports at most (over-range included).
inline constexpr std::int64_t kAnalogRawMax = 32767;

/// The table and layout of a base.ini: its registers first, then - with
/// `process_variables` - the demo plant's variables other than its own
/// registers (mixer, scales, counters, texts). OrvFileError when the file
/// cannot be read; an error naming the file when it or the settings.ini
/// beside it is malformed, or when no signal of it names a channel.
BaseIniPlant base_ini_plant(const std::filesystem::path& base_ini, bool process_variables = true);

/// Whether a plant file is to be read as a base.ini: its name ends in ".ini"
/// (any letter case).
bool names_base_ini(std::string_view file);

}  // namespace orv::sim
