// Throughput of the core text paths: Windows-1250 decoding and encoding of
// plant files, the real formatter, the JSON writer, and the Hjson and JSON
// readers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/value.hpp"

namespace {

// The size both generated texts grow to; each generator checks it only after a whole round, so
// each text ends a little past it.
constexpr std::size_t kTextBytes = 5 * 1024 * 1024;

// About 5 MB of Windows-1250 bytes shaped like the plant's INI files: ASCII
// keys and numbers, Czech descriptions.
const std::string& cp1250_text() {
  // Built once, on the first call, by the lambda invoked in place; every later call and benchmark
  // shares the same string, so building it is never timed.
  static const std::string text = [] {
    const char* lines[] = {
        "[Recept_12]\r\n",
        "Nazev=Beton C25/30 XC2 \xE8\x65rpadlo\r\n",  // čerpadlo
        "Popis=P\xF8\xEDsada pro zimn\xED obdob\xED, \x9Eluto\x9D ur\xE8\x65na "
        "\xFA\xF8\x65\x64n\xEDm\r\n",
        "Cement=325.5\r\n",
        "Voda=172.25\r\n",
        "Kamenivo_0_4=812\r\n",
        "Kamenivo_8_16=1040\r\n",
        "Obsluha=Ji\xF8\xED \x8Atefan\xE8\xEDk \x96 sm\xECna B\r\n",
        "Teplota=-3.5\r\n",
        "Poznamka=Kontrola v\xE1hy \x84sila\x93 ka\x9E\x64\xFD t\xFD\x64\x65n\r\n",
    };
    std::string s;
    s.reserve(kTextBytes + 128);
    // One round appends all ten lines before the size is checked again.
    while (s.size() < kTextBytes)
      for (const char* line : lines) s += line;
    return s;
  }();
  return text;
}

void BM_Cp1250Decode(benchmark::State& state) {
  const std::string& bytes = cp1250_text();
  for (auto _ : state) {
    std::string text = orv::cp1250_decode(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  // Throughput is counted in the Windows-1250 input bytes, not the decoded output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Cp1250Decode)->Unit(benchmark::kMillisecond);

void BM_Cp1250Encode(benchmark::State& state) {
  // The input text is decoded once, outside the timed loop; the throughput below counts the
  // decoded text's bytes, not the encoded output's.
  const std::string text = orv::cp1250_decode(cp1250_text());
  for (auto _ : state) {
    std::string bytes = orv::cp1250_encode(text);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Cp1250Encode)->Unit(benchmark::kMillisecond);

void BM_FormatReal(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  // A fixed seed keeps the values, and so the figures, the same from run to run.
  std::vector<double> values(4096);
  for (double& d : values) d = dist(rng);
  // Two values far outside the random range of plus or minus 1e6 are mixed in with the rest.
  values[0] = 1e-7;
  values[1] = 1.5e20;
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    // Clearing keeps the buffer's capacity, so each call formats into an empty string without a
    // new allocation.
    out.clear();
    // Masking with 4095 cycles through all 4096 values, since 4096 is a power of two: the 4097th
    // iteration reads values[0] again.
    orv::append_real(out, values[i++ & 4095]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatReal);

// A record like a full variable snapshot: 10000 members of every kind.
orv::Value big_record() {
  orv::Record r;
  for (int i = 0; i < 10000; ++i) {
    const std::string key = "promenna_" + std::to_string(i);
    // The kind follows i % 5, so there are 2000 members of each kind; i = 7 gives case 2 and the
    // text ending in " 7".
    switch (i % 5) {
      case 0:
        r.set(key, i * 7);
        break;
      case 1:
        r.set(key, i * 0.125);
        break;
      case 2:
        r.set(key, "Stav v\u00E1hy \u010D. " + std::to_string(i));
        break;
      case 3:
        // Case 3 falls alternately on odd and even i (3, 8, 13, ...), so the flag alternates
        // between false and true.
        r.set(key, i % 2 == 0);
        break;
      default:
        r.set(key, orv::List{1.5, i, "ok", nullptr});
        break;
    }
  }
  return orv::Value(std::move(r));
}

void BM_ToJsonLargeRecord(benchmark::State& state) {
  const orv::Value v = big_record();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = orv::to_json(v);
    // The record never changes, so every iteration writes the same size, and the last size times
    // the iterations gives the total bytes.
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ToJsonLargeRecord)->Unit(benchmark::kMicrosecond);

// About 5 MB of Hjson shaped like a large structure description: a root
// object without braces of element records, with quoteless names and signal
// variables, integers, reals, lists, quoted notes, comments and a few
// multi-line texts.
const std::string& structure_hjson() {
  static const std::string text = [] {
    const char* kinds[] = {"Bin", "Silo", "Scale", "Mixer", "Conveyer"};
    const char* materials[] = {"Aggregate", "Cement", "Water", "Admixture"};
    std::string s = "// plant model\n";
    s.reserve(kTextBytes + 4096);
    // The size is checked after each whole element, so no element is cut off at the end.
    for (int i = 0; s.size() < kTextBytes; ++i) {
      const char* kind = kinds[i % 5];
      const char* material = materials[i % 4];
      // The doubled brace is a literal one; for i = 0 this writes "AggregateBin0:" and then "{".
      s += fmt::format("{0}{1}{2}:\n{{\n", material, kind, i);
      s += fmt::format("  _name: {0}{1}{2}\n  _type: {1}\n", material, kind, i);
      // For i = 0 this names AggregateScale1 and AggregateBin1.
      s += fmt::format("  scale: {}Scale{}\n  sink: {}Bin{}\n", material, i % 7 + 1, material,
                       i + 1);
      s += fmt::format("  sig_open: IORSH_DO_{:03}\n  sig_is_closed: IORSH_DI_{:03}\n", i % 1000,
                       (i * 7) % 1000);
      s += fmt::format("  sigs_is_open: [\"IORSH_DI_{:03}\", \"IORSH_DI_{:03}\"]\n", i % 997,
                       (i + 1) % 997);
      s += fmt::format("  sig: IORSH_AI_{:02}\n  offset: {}\n  coefficient: {}\n", i % 100,
                       i * 13 % 4096, 0.0125 * (i % 800));
      s += "  # parameters from parameters.ini\n";
      s += fmt::format("  capacity: {}\n  flush_weight: {}\n  close_delay: {}\n", 1000 + i % 20000,
                       15.5 + i % 40, i % 9);
      // The escaped quotes put quoted material names inside the quoted note.
      s += fmt::format("  note: \"v\u00e1ha \\\"{}\\\" \u010d. {}\"\n", material, i);
      s += "  moisture_probe: null, thermometer: null\n  _open_without_tension: false\n";
      // Every 50th element, starting with the first, gets a multi-line text between triple quotes.
      if (i % 50 == 0)
        s += "  description:\n    '''\n    Filled from the silo.\n      Checked daily.\n    '''\n";
      s += "}\n";
    }
    return s;
  }();
  return text;
}

void BM_ParseHjsonStructure(benchmark::State& state) {
  const std::string& text = structure_hjson();
  for (auto _ : state) {
    orv::Value v = orv::parse_hjson(text);
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHjsonStructure)->Unit(benchmark::kMillisecond);

void BM_ParseJsonStructure(benchmark::State& state) {
  // The JSON is made by reading the Hjson and writing it out, so both readers see the same data;
  // throughput counts the JSON's own bytes.
  const std::string json = orv::to_json(orv::parse_hjson(structure_hjson()));
  for (auto _ : state) {
    orv::Value v = orv::parse_json(json);
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ParseJsonStructure)->Unit(benchmark::kMillisecond);

}  // namespace
