// Throughput of the core text paths: Windows-1250 decoding and encoding of
// plant files, the real formatter, and the JSON writer.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/value.hpp"

namespace {

constexpr std::size_t kTextBytes = 5 * 1024 * 1024;

// About 5 MB of Windows-1250 bytes shaped like the plant's INI files: ASCII
// keys and numbers, Czech descriptions.
const std::string& cp1250_text() {
  static const std::string text = [] {
    const char* lines[] = {
        "[Recept_12]\r\n",
        "Nazev=Beton C25/30 XC2 \xE8\x65rpadlo\r\n",  // čerpadlo
        "Popis=P\xF8\xEDsada pro zimn\xED obdob\xED, \x9Eluto\x9D ur\xE8\x65na \xFA\xF8\x65\x64n\xEDm\r\n",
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Cp1250Decode)->Unit(benchmark::kMillisecond);

void BM_Cp1250Encode(benchmark::State& state) {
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
  std::vector<double> values(4096);
  for (double& d : values) d = dist(rng);
  values[0] = 1e-7;
  values[1] = 1.5e20;
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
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
    switch (i % 5) {
      case 0: r.set(key, i * 7); break;
      case 1: r.set(key, i * 0.125); break;
      case 2: r.set(key, "Stav v\u00E1hy \u010D. " + std::to_string(i)); break;
      case 3: r.set(key, i % 2 == 0); break;
      default: r.set(key, orv::List{1.5, i, "ok", nullptr}); break;
    }
  }
  return orv::Value(std::move(r));
}

void BM_ToJsonLargeRecord(benchmark::State& state) {
  const orv::Value v = big_record();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = orv::to_json(v);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ToJsonLargeRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
