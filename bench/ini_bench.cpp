// Reading a large INI file: the whole path from Windows-1250 bytes to the
// parsed sections. The generated file looks like a big plant configuration:
// many sections, Czech text, continuation lines, comments, CR LF line ends.
#include <benchmark/benchmark.h>

#include <string>

#include "orvlib/configparser/configparser.hpp"

namespace {

std::string make_ini(std::size_t target_bytes, int keys_per_section = 20) {
  std::string out;
  out.reserve(target_bytes + 4096);
  out += "[DEFAULT]\r\nUnit=kg\r\n\r\n";
  for (std::size_t s = 0; out.size() < target_bytes; ++s) {
    out += "; section " + std::to_string(s) + "\r\n";
    out += "[Bin" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < keys_per_section; ++k) {
      out += "Signal_" + std::to_string(k) + " = IORSH_DI_" + std::to_string(100 + k) + "\r\n";
    }
    out += "Name=Kamenivo \xe8. " + std::to_string(s) + " \x9a\x9d\x9e\xfd\xe1\xed\r\n";
    out += "Limit=12.5\r\nNote=first line\r\n   second line\r\n\r\n   third: line\r\n";
  }
  return out;
}

// Arguments: file size, keys per section.
void BM_ReadIni(benchmark::State& state) {
  const std::string bytes =
      make_ini(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto parser = orv::OrvConfigParser::from_bytes(bytes, orv::Encoding::Windows1250, "bench.ini");
    benchmark::DoNotOptimize(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadIni)->Args({5 << 20, 20})->Args({5 << 20, 200})->Unit(benchmark::kMillisecond);

void BM_WriteIni(benchmark::State& state) {
  const std::string bytes = make_ini(static_cast<std::size_t>(state.range(0)));
  const auto parser =
      orv::OrvConfigParser::from_bytes(bytes, orv::Encoding::Windows1250, "bench.ini");
  for (auto _ : state) {
    std::string out = orv::encode(parser.to_text(), orv::Encoding::Windows1250);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_WriteIni)->Arg(5 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
