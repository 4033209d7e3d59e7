// Reads and writes of the shared-memory store over a synthetic table of
// 100,000 variables made by the stand-in control system: by name (a hash
// lookup and one access), by position (the access alone), and whole-table
// operations. The viewer reads every shown variable ten times a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "orvlib/libsh/libsh.hpp"
#include "synthetic_store.hpp"

namespace {

constexpr std::size_t kVariables = 100'000;

orv::OrvLibSh& store() { return orv::bench::synthetic_store(kVariables); }

// Names of one kind in a shuffled order, so that lookups do not walk the
// table in step with its memory.
std::vector<std::string> names(bool texts) {
  std::vector<std::string> out;
  for (const auto& [name, type] : store().types())
    if ((type == '$') == texts) out.push_back(name);
  std::shuffle(out.begin(), out.end(), std::mt19937(42));
  return out;
}

void BM_ReadNumberByName(benchmark::State& state) {
  const auto list = names(false);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store().read(list[i]));
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadNumberByName);

void BM_ReadTextByName(benchmark::State& state) {
  const auto list = names(true);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store().read(list[i]));
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadTextByName);

void BM_ReadByPosition(benchmark::State& state) {
  orv::OrvLibSh& s = store();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.read_at(i));
    if (++i == s.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadByPosition);

void BM_ReadTextIntoBufferByPosition(benchmark::State& state) {
  orv::OrvLibSh& s = store();
  std::vector<std::size_t> positions;
  for (const auto& name : names(true)) positions.push_back(s.index_of(name));
  std::string text;
  std::size_t i = 0;
  for (auto _ : state) {
    orv::OrvItemTable::read_text(s.table().view_at(positions[i]), text);
    benchmark::DoNotOptimize(text.data());
    if (++i == positions.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadTextIntoBufferByPosition);

// The same through the store's item read by position, as the viewer reads.
void BM_ReadTextIntoValueThroughItemRead(benchmark::State& state) {
  orv::OrvLibSh& s = store();
  std::vector<std::size_t> positions;
  for (const auto& name : names(true)) positions.push_back(s.index_of(name));
  orv::ShValue text;
  std::size_t i = 0;
  for (auto _ : state) {
    s.read_at(positions[i], text);
    benchmark::DoNotOptimize(std::get<std::string>(text).data());
    if (++i == positions.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadTextIntoValueThroughItemRead);

void BM_WriteNumberByName(benchmark::State& state) {
  const auto list = names(false);
  std::size_t i = 0;
  for (auto _ : state) {
    store().write(list[i], orv::ShValue(static_cast<std::int64_t>(i)));
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteNumberByName);

void BM_ItemsOfTheWholeTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(store().items());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVariables));
}
BENCHMARK(BM_ItemsOfTheWholeTable)->Unit(benchmark::kMillisecond);

void BM_OpenStore(benchmark::State& state) {
  store();
  for (auto _ : state)
    benchmark::DoNotOptimize(orv::OrvLibSh(std::string(ORV_SIM_DIR) + "/libsh.so").size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVariables));
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

}  // namespace
