#pragma once
// The standard recorder corpus: records of the shape a plant's signal
// recorder writes, the same in every benchmark that reads recordings.
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <random>

#include "orvlib/core/value.hpp"

// One record of a recording: a time stamp and about 30 signals - digital
// inputs and outputs, counters, analog values and weights, states and names
// (some beyond ASCII), flags, signals without a value, and now and then a
// NaN from a failed probe. Deterministic in `i`.
class RecordMaker {
 public:
  orv::Record operator()(std::int64_t i) {
    static const char* const states[] = {"idle", "dosing", "weighing", "emptying", "mixing"};
    static const char* const materials[] = {"Cement1", "Cement2", "Aggregate3", "Water1"};
    static const char* const operators[] = {"Ji\u0159\u00ed \u0160tef\u00e1n\u00ed\u010dek",
                                            "Petra Nov\u00e1kov\u00e1", "Karel Dvo\u0159\u00e1k"};
    std::uniform_real_distribution<double> analog(0.0, 20.0);
    orv::Record r;
    r.reserve(31);
    r.append("t", 1734355200.0 + static_cast<double>(i) * 0.1);
    for (int k = 0; k < 6; ++k) r.append(fmt::format("IORSH_DI_{:03}", 17 + k), (rng_() >> 7) & 1);
    r.append("IORSH_DO_004", (rng_() >> 9) & 1);
    r.append("IORSH_DO_011", (rng_() >> 9) & 1);
    r.append("batch", 118000 + i / 600);
    r.append("pulses", static_cast<std::int64_t>(rng_() % 4000000000u));
    for (int k = 0; k < 4; ++k) r.append(fmt::format("IORSH_AI_{:02}", k), analog(rng_));
    r.append("Cement1_Weight", static_cast<double>(rng_() % 400000) / 100.0);
    r.append("Aggregate3_Weight", static_cast<double>(rng_() % 2000000) / 10.0);
    r.append("Water1_Weight", static_cast<double>(rng_() % 20000) / 100.0);
    r.append("moisture", i % 20 == 7 ? std::numeric_limits<double>::quiet_NaN() : analog(rng_) / 4);
    r.append("temperature", 12.5 + static_cast<double>(rng_() % 100) / 10.0);
    r.append("state", states[(i / 50) % 5]);
    r.append("material", materials[(i / 300) % 4]);
    r.append("recipe", "C 25/30 XC2");
    r.append("operator", operators[(i / 3000) % 3]);
    r.append("mixer_on", (i / 100) % 2 == 0);
    r.append("valve_open", (rng_() & 3) == 0);
    r.append("alarm", false);
    r.append("manual", (i / 7000) % 2 == 1);
    r.append("error", nullptr);
    r.append("note", nullptr);
    return r;
  }

 private:
  std::mt19937_64 rng_{20241216};
};
