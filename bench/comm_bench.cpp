// The plant's exchange files: reading batch documents (typing, materials,
// time stamps), their time stamps alone, and rewriting a section of a file
// through the safe writer (which flushes to disk, so it measures the disk too).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvlib/comm/batch.hpp"

namespace {

// A batch exchange file with all five documents; the recipe and the batch
// request carry `materials` materials of six fields each.
std::string make_batch_file(int materials) {
  const char* classes[] = {"Aggregate", "Addition", "Admixture", "Cement", "Water"};
  std::string out =
      "[Order]\r\nNumber=2026/118\r\nDate=16.12.2026\r\nTime=7:45\r\nUser=dispe\xe8"
      "er\r\n"
      "Price=1250,50\r\nVolume=8\r\nConstructionSite=Brno\r\n\r\n";
  for (const char* section : {"Recipe", "Batch_Request", "Batch_Evidence1"}) {
    out +=
        std::string("[") + section + "]\r\nName=C 25/30 XC2\r\nDate=16.12.2026\r\nTime=7:46:10\r\n";
    out += "Volume=2,5\r\nWater_Correction=-1,5\r\nTotal=4\r\nK_ratio=0,45\r\n";
    for (int m = materials - 1; m >= 0; --m) {
      const std::string prefix = std::string(classes[m % 5]) + std::to_string(m / 5 % 100);
      out += prefix + "_Weight=" + std::to_string(100 + m) + ",5\r\n";
      out += prefix + "_Bin=" + std::to_string(m % 12 + 1) + "\r\n";
      out += prefix + "_Silo_Major=1\r\n" + prefix + "_Silo_Minor=\r\n";
      out += prefix + "_Humidity=3.2\r\n" + prefix + "_Name=Kamenivo 0/4\r\n";
    }
    out += "\r\n";
  }
  out +=
      "[Batch_Evidence2]\r\nDate=16.12.2026\r\nTime=7:52\r\nVolume=2.5\r\nTotal=4\r\nConsistency="
      "160\r\n";
  return out;
}

std::filesystem::path bench_file(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string("orv_bench_") + std::to_string(::getpid()) + name);
}

// Argument: materials per document.
void BM_ReadCompleteIni(benchmark::State& state) {
  const std::string bytes = make_batch_file(static_cast<int>(state.range(0)));
  const auto fn = bench_file("_batch.ini");
  std::ofstream(fn, std::ios::binary) << bytes;
  for (auto _ : state) {
    orv::Record all = orv::read_complete_ini(fn);
    benchmark::DoNotOptimize(all);
  }
  std::filesystem::remove(fn);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadCompleteIni)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_PragueTimestamp(benchmark::State& state) {
  int minute = 0;
  for (auto _ : state) {
    const std::string time = "7:" + std::to_string(10 + minute++ % 50);
    double t = orv::prague_timestamp("16.12.2026", time);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_PragueTimestamp);

void BM_RewriteRecipeSection(benchmark::State& state) {
  const auto fn = bench_file("_rewrite.ini");
  std::ofstream(fn, std::ios::binary) << make_batch_file(static_cast<int>(state.range(0)));
  const orv::Record recipe = *orv::recipe_from_ini_f(fn);
  for (auto _ : state) orv::recipe_to_ini_f(recipe, fn);
  std::filesystem::remove(fn);
}
BENCHMARK(BM_RewriteRecipeSection)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
