// Snapshots of a table of 100,000 variables made by the stand-in control
// system: the JSON line that `orvtool shm snapshot` prints and that the
// recorder writes per interval (aim: under 200 ms), the same through a
// record, the selection by a filter, and a recorder interval's whole work
// with xz compression.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvlib/libsh/libsh.hpp"
#include "orvlib/libsh/snapshot.hpp"
#include "orvlib/utils/streams.hpp"
#include "orvlib/utils/xz_writer.hpp"
#include "synthetic_store.hpp"

namespace {

constexpr std::size_t kVariables = 100'000;
constexpr double kT = 1700000000.125;

orv::OrvLibSh& store() { return orv::bench::synthetic_store(kVariables); }

const std::vector<std::size_t>& every_position() {
  static const std::vector<std::size_t> positions = orv::snapshot_positions(store());
  return positions;
}

void BM_SnapshotLine(benchmark::State& state) {
  const auto& positions = every_position();
  std::string line;
  for (auto _ : state) {
    line.clear();
    orv::append_snapshot_line(line, store(), positions, kT);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(positions.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_SnapshotLine)->Unit(benchmark::kMillisecond);

void BM_SnapshotRecordThenLine(benchmark::State& state) {
  const auto& positions = every_position();
  std::string line;
  for (auto _ : state) {
    line.clear();
    orv::append_jsons_line(line, orv::Value(orv::snapshot_record(store(), positions, kT)));
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(positions.size()));
}
BENCHMARK(BM_SnapshotRecordThenLine)->Unit(benchmark::kMillisecond);

// Selecting once: every name lower-cased and matched, then sorted.
void BM_SnapshotPositionsFiltered(benchmark::State& state) {
  store();
  for (auto _ : state) benchmark::DoNotOptimize(orv::snapshot_positions(store(), "ai|di"));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVariables));
}
BENCHMARK(BM_SnapshotPositionsFiltered)->Unit(benchmark::kMillisecond);

// One recorder interval: the line, compressed and flushed for the disk.
void BM_RecorderIntervalXz(benchmark::State& state) {
  const auto& positions = every_position();
  orv::XzEncoder xz;
  std::string line, compressed;
  for (auto _ : state) {
    line.clear();
    compressed.clear();
    orv::append_snapshot_line(line, store(), positions, kT);
    xz.write(line, compressed);
    xz.flush(compressed);
    benchmark::DoNotOptimize(compressed.data());
  }
  state.counters["xz_bytes"] = static_cast<double>(compressed.size());
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_RecorderIntervalXz)->Unit(benchmark::kMillisecond);

}  // namespace
