// Replay of a day's recording: opening it (the index built in one pass)
// against `orvtool signals stats`'s pass over the same files, then the
// questions a user asks of it, and what the index keeps in memory.
//
// The corpus (at least 1 GiB of JSON lines of the standard recorder records,
// and the same as .jsons.xz) is written once into a folder kept between runs,
// ORV_BENCH_CORPUS or /var/tmp/orv-bench-corpus; a corpus found complete
// there is used as it is. Each figure is a single pass, by wall-clock time.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvlib/core/json.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/replay/recording.hpp"
#include "orvlib/utils/streams.hpp"
#include "orvlib/utils/xz_writer.hpp"
#include "recorder_corpus.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kCorpusBytes = std::uintmax_t{1} << 30;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The CPU seconds of the process so far: on a shared machine less noisy than
// the wall clock.
double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The resident set now, in bytes.
double rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

struct Corpus {
  fs::path jsons, xz;
  std::uintmax_t jsons_bytes = 0, xz_bytes = 0;
  std::int64_t records = 0;

  Corpus() {
    const char* env = std::getenv("ORV_BENCH_CORPUS");
    const fs::path dir = env != nullptr ? fs::path(env) : fs::path("/var/tmp/orv-bench-corpus");
    fs::create_directories(dir);
    jsons = dir / "signals.jsons";
    xz = dir / "signals.jsons.xz";
    const fs::path manifest = dir / "corpus.txt";
    // The manifest is written last: with it, both files are whole.
    std::ifstream in(manifest);
    if (in >> records >> jsons_bytes >> xz_bytes && fs::exists(jsons) && fs::exists(xz) &&
        fs::file_size(jsons) == jsons_bytes && fs::file_size(xz) == xz_bytes)
      return;
    write(dir);
    std::ofstream(manifest.string() + "_")
        << records << ' ' << jsons_bytes << ' ' << xz_bytes << '\n';
    fs::rename(manifest.string() + "_", manifest);
  }

  void write(const fs::path& dir) {
    const fs::path jsons_tmp = dir / "signals.jsons_", xz_tmp = dir / "signals.jsons.xz_";
    std::ofstream out(jsons_tmp, std::ios::binary), out_xz(xz_tmp, std::ios::binary);
    orv::XzEncoder encoder(1);  // quick: the corpus is written once
    RecordMaker make;
    std::string piece, packed;
    records = 0;
    jsons_bytes = xz_bytes = 0;
    while (jsons_bytes < kCorpusBytes) {
      piece.clear();
      while (piece.size() < (1u << 20)) {
        orv::append_json(piece, orv::Value(make(records++)));
        piece += '\n';
      }
      out << piece;
      jsons_bytes += piece.size();
      packed.clear();
      encoder.write(piece, packed);
      out_xz << packed;
      xz_bytes += packed.size();
    }
    packed.clear();
    encoder.finish(packed);
    out_xz << packed;
    xz_bytes += packed.size();
    out.close();
    out_xz.close();
    if (!out || !out_xz) throw std::runtime_error("cannot write the corpus in " + dir.string());
    fs::rename(jsons_tmp, jsons);
    fs::rename(xz_tmp, xz);
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// Exactly the loop of `orvtool signals stats` over one file: records counted,
// the first and the last "t" kept.
std::int64_t stats_pass(const fs::path& file) {
  std::int64_t count = 0;
  orv::Value first, last;
  for (orv::Value& record : orv::records_only(orv::read_recording(file))) {
    const orv::Value* t = record.is_record() ? record.as_record().find("t") : nullptr;
    if (count == 0) first = t ? *t : orv::Value();
    last = t ? *t : orv::Value();
    ++count;
  }
  benchmark::DoNotOptimize(first);
  benchmark::DoNotOptimize(last);
  return count;
}

// The recording the questions below are asked of: the .jsons, opened once.
std::optional<orv::Recording> opened;

const orv::Recording& recording() {
  if (!opened) opened = orv::Recording::open({corpus().jsons});
  return *opened;
}

// Opening against stats on the same file, in turns (the machine is shared:
// each figure is the best of its turns, the ratio is of the best ones).
void open_vs_stats(benchmark::State& state, const fs::path& file) {
  double best_stats = 1e300, best_open = 1e300, rss_growth = 0;
  double cpu_stats = 1e300, cpu_open = 1e300;
  std::size_t records = 0, memory = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    double cpu = cpu_seconds();
    if (stats_pass(file) != corpus().records) state.SkipWithError("stats: records lost");
    best_stats = std::min(best_stats, seconds_since(start));
    cpu_stats = std::min(cpu_stats, cpu_seconds() - cpu);

    opened.reset();
    const double rss_before = rss_bytes();
    start = Clock::now();
    cpu = cpu_seconds();
    orv::Recording rec = orv::Recording::open({file});
    best_open = std::min(best_open, seconds_since(start));
    cpu_open = std::min(cpu_open, cpu_seconds() - cpu);
    rss_growth = rss_bytes() - rss_before;
    records = rec.size();
    memory = rec.memory_bytes();
    if (!rec.failures().empty()) state.SkipWithError(rec.failures().front().c_str());
    opened = std::move(rec);
  }
  if (records != static_cast<std::size_t>(corpus().records)) state.SkipWithError("records lost");
  const double size = static_cast<double>(corpus().jsons_bytes);
  state.counters["stats_s"] = best_stats;
  state.counters["open_s"] = best_open;
  state.counters["speed_vs_stats"] = best_stats / best_open;
  state.counters["cpu_speed_vs_stats"] = cpu_stats / cpu_open;
  state.counters["stats_MB_per_s"] = size / best_stats / 1048576.0;
  state.counters["open_MB_per_s"] = size / best_open / 1048576.0;
  state.counters["records"] = static_cast<double>(records);
  state.counters["memory_MB"] = static_cast<double>(memory) / 1048576.0;
  state.counters["memory_vs_json"] = static_cast<double>(memory) / size;
  state.counters["rss_growth_vs_json"] = rss_growth / size;
}

void BM_OpenVsStatsJsons(benchmark::State& state) { open_vs_stats(state, corpus().jsons); }
BENCHMARK(BM_OpenVsStatsJsons)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenVsStatsJsonsXz(benchmark::State& state) { open_vs_stats(state, corpus().xz); }
BENCHMARK(BM_OpenVsStatsJsonsXz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double moment(std::mt19937_64& rng) {
  const auto span = *recording().span();
  const double a = span.first.as_real(), b = span.second.as_real();
  return a + (b - a) * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

// state_at at random moments of the day; the slowest one as a counter.
void BM_StateAt(benchmark::State& state) {
  const orv::Recording& rec = recording();
  std::mt19937_64 rng(1);
  double worst = 0;
  for (auto _ : state) {
    const double t = moment(rng);
    const Clock::time_point start = Clock::now();
    orv::Record r = rec.state_at(t);
    worst = std::max(worst, seconds_since(start));
    benchmark::DoNotOptimize(r);
    if (r.size() != rec.members().size() + 1) state.SkipWithError("members lost");
  }
  state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_StateAt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2000);

// The changes of one member over the whole recording (some 43 hours), or
// over its first 24 hours.
void changes(benchmark::State& state, const char* name, bool day = false) {
  const orv::Recording& rec = recording();
  const double t0 = rec.span()->first.as_real();
  const std::optional<orv::Number> since = day ? std::optional<orv::Number>(t0) : std::nullopt;
  const std::optional<orv::Number> till =
      day ? std::optional<orv::Number>(t0 + 86400) : std::nullopt;
  std::size_t count = 0;
  double worst = 0, total = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::vector<orv::Change> c = rec.changes(name, since, till);
    const double took = seconds_since(start);
    worst = std::max(worst, took);
    total += took;
    count = c.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["changes"] = static_cast<double>(count);
  state.counters["mean_ms"] = total * 1000 / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst * 1000;
}

void BM_ChangesAnalog(benchmark::State& state) { changes(state, "IORSH_AI_00"); }
BENCHMARK(BM_ChangesAnalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
void BM_ChangesAnalogDay(benchmark::State& state) { changes(state, "IORSH_AI_00", true); }
BENCHMARK(BM_ChangesAnalogDay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
void BM_ChangesState(benchmark::State& state) { changes(state, "state"); }
BENCHMARK(BM_ChangesState)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
void BM_ChangesBool(benchmark::State& state) { changes(state, "valve_open"); }
BENCHMARK(BM_ChangesBool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The index's memory against the file, and the process's growth over 1000
// questions of every kind: it must stay flat.
void BM_RepeatedQueriesMemory(benchmark::State& state) {
  const orv::Recording& rec = recording();
  std::mt19937_64 rng(2);
  const double before = rss_bytes();
  const char* const names[] = {"IORSH_AI_00", "state", "valve_open", "pulses", "operator"};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const double t = moment(rng);
      switch (i % 5) {
        case 0:
          benchmark::DoNotOptimize(rec.state_at(t));
          break;
        case 1:
          benchmark::DoNotOptimize(rec.changes(names[i % 5], t, t + 3600));
          break;
        case 2:
          benchmark::DoNotOptimize(rec.diff(t, moment(rng)));
          break;
        case 3:
          benchmark::DoNotOptimize(rec.next_change(names[(i / 5) % 5], t));
          break;
        default:
          benchmark::DoNotOptimize(rec.changes("state"));
          break;
      }
    }
  }
  const double size = static_cast<double>(corpus().jsons_bytes);
  state.counters["memory_vs_json"] = static_cast<double>(rec.memory_bytes()) / size;
  state.counters["rss_growth_MB"] = (rss_bytes() - before) / 1048576.0;
  state.counters["rss_vs_json"] = rss_bytes() / size;
}
BENCHMARK(BM_RepeatedQueriesMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
