// Reading the signal recorder's logs: records per second into full Records,
// from a recording of realistic shape written once to a temporary file.
// Rates are by wall-clock time, as a user waits for them: the xz readers
// decode on a thread of their own.
#define MSGPACK_NO_BOOST
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <lzma.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <msgpack.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/utils/streams.hpp"
#include "recorder_corpus.hpp"

namespace {

constexpr std::uintmax_t kRecordingBytes = 100 * 1024 * 1024;

std::filesystem::path bench_file(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string("orv_bench_") + std::to_string(::getpid()) + name);
}

// The recording as JSON lines, written once (in pieces, so that making it
// takes no more memory than reading it).
struct JsonsRecording {
  std::filesystem::path path = bench_file("_signals.jsons");
  std::uintmax_t bytes = 0;
  std::int64_t records = 0;

  JsonsRecording() {
    RecordMaker make;
    std::ofstream out(path, std::ios::binary);
    std::string piece;
    while (bytes < kRecordingBytes) {
      piece.clear();
      while (piece.size() < (1u << 20)) {
        orv::append_json(piece, orv::Value(make(records++)));
        piece += '\n';
      }
      out << piece;
      bytes += piece.size();
    }
  }
  ~JsonsRecording() { std::filesystem::remove(path); }
};

const JsonsRecording& jsons_recording() {
  static const JsonsRecording recording;
  return recording;
}

double max_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// ---- MessagePack and xz -----------------------------------------------------------------

// msgpack-cxx's packer writes a real without a fraction (2.0) as an integer;
// the recorder's reals stay reals, so they are written byte by byte.
void pack_real(msgpack::packer<msgpack::sbuffer>& p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char raw[9] = {static_cast<char>(0xcb)};
  for (int i = 0; i < 8; ++i) raw[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  p.pack_str_body(raw, sizeof raw);  // appends the bytes as they are
}

void pack_value(msgpack::packer<msgpack::sbuffer>& p, const orv::Value& v) {
  switch (v.kind()) {
    case orv::Value::Kind::None:
      p.pack_nil();
      break;
    case orv::Value::Kind::Bool:
      v.as_bool() ? p.pack_true() : p.pack_false();
      break;
    case orv::Value::Kind::Int:
      p.pack_int64(v.as_int());
      break;
    case orv::Value::Kind::Real:
      pack_real(p, v.as_real());
      break;
    case orv::Value::Kind::Text:
      p.pack(v.as_text());
      break;
    case orv::Value::Kind::List:
      p.pack_array(static_cast<std::uint32_t>(v.as_list().size()));
      for (const orv::Value& item : v.as_list()) pack_value(p, item);
      break;
    case orv::Value::Kind::Record:
      p.pack_map(static_cast<std::uint32_t>(v.as_record().size()));
      for (const auto& [key, item] : v.as_record()) {
        p.pack(key);
        pack_value(p, item);
      }
      break;
  }
}

// Compresses a file in pieces with liblzma's encoder.
std::uintmax_t xz_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  lzma_stream strm = LZMA_STREAM_INIT;
  // Preset 2: the files take seconds, not minutes, to make.
  if (lzma_easy_encoder(&strm, 2, LZMA_CHECK_CRC64) != LZMA_OK)
    throw std::runtime_error("xz encoder");
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::vector<std::uint8_t> inbuf(1 << 20), outbuf(1 << 20);
  std::uintmax_t written = 0;
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (strm.avail_in == 0 && action == LZMA_RUN) {
      in.read(reinterpret_cast<char*>(inbuf.data()), static_cast<std::streamsize>(inbuf.size()));
      strm.next_in = inbuf.data();
      strm.avail_in = static_cast<std::size_t>(in.gcount());
      if (strm.avail_in == 0) action = LZMA_FINISH;
    }
    strm.next_out = outbuf.data();
    strm.avail_out = outbuf.size();
    const lzma_ret ret = lzma_code(&strm, action);
    const std::size_t n = outbuf.size() - strm.avail_out;
    out.write(reinterpret_cast<const char*>(outbuf.data()), static_cast<std::streamsize>(n));
    written += n;
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw std::runtime_error("xz encoding failed");
  }
  lzma_end(&strm);
  return written;
}

// The same records as the JSON-lines recording, as MessagePack.
struct MsgpackRecording {
  std::filesystem::path path = bench_file("_signals.msgpack");
  std::uintmax_t bytes = 0;
  std::int64_t records = 0;

  MsgpackRecording() {
    const std::int64_t count = jsons_recording().records;
    RecordMaker make;
    std::ofstream out(path, std::ios::binary);
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    while (records < count) {
      buffer.clear();
      while (buffer.size() < (1u << 20) && records < count)
        pack_value(packer, orv::Value(make(records++)));
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      bytes += buffer.size();
    }
  }
  ~MsgpackRecording() { std::filesystem::remove(path); }
};

const MsgpackRecording& msgpack_recording() {
  static const MsgpackRecording recording;
  return recording;
}

// A recording compressed with xz: `bytes` are the decompressed bytes.
struct XzRecording {
  std::filesystem::path path;
  std::uintmax_t bytes = 0;
  std::uintmax_t compressed = 0;
  std::int64_t records = 0;

  XzRecording(const std::filesystem::path& plain, std::uintmax_t plain_bytes,
              std::int64_t plain_records)
      : path(plain.string() + ".xz"), bytes(plain_bytes), records(plain_records) {
    compressed = xz_file(plain, path);
  }
  ~XzRecording() { std::filesystem::remove(path); }
};

const XzRecording& msgpack_xz_recording() {
  const MsgpackRecording& plain = msgpack_recording();
  static const XzRecording recording(plain.path, plain.bytes, plain.records);
  return recording;
}

const XzRecording& jsons_xz_recording() {
  const JsonsRecording& plain = jsons_recording();
  static const XzRecording recording(plain.path, plain.bytes, plain.records);
  return recording;
}

template <class Recording>
void read_all(benchmark::State& state, const Recording& recording,
              orv::RecordStream (*read)(const std::filesystem::path&)) {
  std::int64_t records = 0;
  for (auto _ : state) {
    records = 0;
    for (orv::Value& item : read(recording.path)) {
      benchmark::DoNotOptimize(item);
      ++records;
    }
  }
  if (records != recording.records) state.SkipWithError("records lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["max_rss_MB"] = max_rss_mb();
}

void BM_ReadJsons(benchmark::State& state) { read_all(state, jsons_recording(), &orv::read_jsons); }
BENCHMARK(BM_ReadJsons)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same lines read with RapidJSON alone into the same records (the
// project's JSON reader, line by line): what read_jsons gains by handing
// RapidJSON only the lines that simdjson refuses.
void BM_ReadJsonsRapidJsonOnly(benchmark::State& state) {
  const JsonsRecording& recording = jsons_recording();
  std::int64_t records = 0;
  for (auto _ : state) {
    records = 0;
    std::ifstream in(recording.path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      orv::Value item = orv::parse_json(line);
      benchmark::DoNotOptimize(item);
      ++records;
    }
  }
  if (records != recording.records) state.SkipWithError("records lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_ReadJsonsRapidJsonOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadMsgpacks(benchmark::State& state) {
  read_all(state, msgpack_recording(), &orv::read_msgpacks);
}
BENCHMARK(BM_ReadMsgpacks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes per second count the decompressed bytes, as in BM_XzDecodeOnly.
void BM_ReadMsgpacksXz(benchmark::State& state) {
  read_all(state, msgpack_xz_recording(), &orv::read_msgpacks_xz);
  state.counters["compressed_MB"] =
      static_cast<double>(msgpack_xz_recording().compressed) / 1048576.0;
}
BENCHMARK(BM_ReadMsgpacksXz)->Unit(benchmark::kMillisecond)->UseRealTime();

// liblzma alone on the same file: the floor under BM_ReadMsgpacksXz (and,
// on the JSON-lines recording, under BM_ReadJsonsXz).
void xz_decode_only(benchmark::State& state, const XzRecording& recording) {
  std::vector<std::uint8_t> inbuf(1 << 20), outbuf(1 << 20);
  std::uintmax_t total = 0;
  for (auto _ : state) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      state.SkipWithError("xz decoder");
      break;
    }
    std::FILE* f = std::fopen(recording.path.c_str(), "rb");
    std::setvbuf(f, nullptr, _IONBF, 0);
    total = 0;
    lzma_action action = LZMA_RUN;
    for (;;) {
      if (strm.avail_in == 0 && action == LZMA_RUN) {
        strm.next_in = inbuf.data();
        strm.avail_in = std::fread(inbuf.data(), 1, inbuf.size(), f);
        if (strm.avail_in == 0) action = LZMA_FINISH;
      }
      strm.next_out = outbuf.data();
      strm.avail_out = outbuf.size();
      const lzma_ret ret = lzma_code(&strm, action);
      total += outbuf.size() - strm.avail_out;
      benchmark::DoNotOptimize(outbuf.data());
      if (ret == LZMA_STREAM_END) break;
      if (ret != LZMA_OK) {
        state.SkipWithError("xz decoding failed");
        break;
      }
    }
    std::fclose(f);
    lzma_end(&strm);
  }
  if (total != recording.bytes) state.SkipWithError("bytes lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
}

void BM_XzDecodeOnly(benchmark::State& state) { xz_decode_only(state, msgpack_xz_recording()); }
BENCHMARK(BM_XzDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XzDecodeOnlyJsons(benchmark::State& state) { xz_decode_only(state, jsons_xz_recording()); }
BENCHMARK(BM_XzDecodeOnlyJsons)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadJsonsXz(benchmark::State& state) {
  read_all(state, jsons_xz_recording(), &orv::read_jsons_xz);
  state.counters["compressed_MB"] =
      static_cast<double>(jsons_xz_recording().compressed) / 1048576.0;
}
BENCHMARK(BM_ReadJsonsXz)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line of 48 MiB (a text member), compressed: the line takes some 200 of
// the decompressor's blocks, and the search for its end goes on from where
// it stopped after each one instead of starting over.
void BM_ReadJsonsXzLongLine(benchmark::State& state) {
  const std::filesystem::path plain = bench_file("_long.jsons");
  {
    std::ofstream out(plain, std::ios::binary);
    out << R"({"t": 1, "s": ")" << std::string(std::size_t{48} << 20, 's') << "\"}\n";
  }
  const XzRecording packed(plain, std::filesystem::file_size(plain), 1);
  std::filesystem::remove(plain);
  for (auto _ : state) {
    std::int64_t records = 0;
    for (orv::Value& item : orv::read_jsons_xz(packed.path)) {
      benchmark::DoNotOptimize(item);
      ++records;
    }
    if (records != 1) state.SkipWithError("records lost");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed.bytes));
  state.counters["max_rss_MB"] = max_rss_mb();
}
BENCHMARK(BM_ReadJsonsXzLongLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- merging and writing --------------------------------------------------------------

// The JSON-lines recording dealt out line by line into 8 files, so that the
// merge interleaves all of them all the time.
struct SplitRecording {
  static constexpr int kParts = 8;
  std::vector<std::filesystem::path> paths;

  SplitRecording() {
    std::vector<std::ofstream> outs;
    for (int i = 0; i < kParts; ++i) {
      paths.push_back(bench_file(("_part" + std::to_string(i) + ".jsons").c_str()));
      outs.emplace_back(paths.back(), std::ios::binary);
    }
    std::ifstream in(jsons_recording().path, std::ios::binary);
    std::string line;
    for (std::int64_t i = 0; std::getline(in, line); ++i)
      outs[static_cast<std::size_t>(i % kParts)] << line << '\n';
  }
  ~SplitRecording() {
    for (const auto& p : paths) std::filesystem::remove(p);
  }
};

// The same records as BM_ReadJsons, from 8 files merged by "t": the cost of
// the merge is the difference.
void BM_MergeJsons8(benchmark::State& state) {
  static const SplitRecording split;
  const JsonsRecording& recording = jsons_recording();
  std::int64_t records = 0;
  for (auto _ : state) {
    std::vector<orv::RecordStream> sources;
    for (const auto& p : split.paths) sources.push_back(orv::read_jsons(p));
    records = 0;
    for (orv::Value& item : orv::merge_iterables_by_t(std::move(sources))) {
      benchmark::DoNotOptimize(item);
      ++records;
    }
  }
  if (records != recording.records) state.SkipWithError("records lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["max_rss_MB"] = max_rss_mb();
}
BENCHMARK(BM_MergeJsons8)->Unit(benchmark::kMillisecond)->UseRealTime();

// save_to_jsons over records in memory: the JSON-lines writer and the file.
// Each record is copied into the stream, as a reader would hand it over.
void BM_SaveToJsons(benchmark::State& state) {
  RecordMaker make;
  std::vector<orv::Value> records;
  for (std::int64_t i = 0; i < 50000; ++i) records.push_back(orv::Value(make(i)));
  const auto path = bench_file("_saved.jsons");
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    std::size_t i = 0;
    auto source = orv::RecordStream::from_function([&]() -> std::optional<orv::Value> {
      if (i == records.size()) return std::nullopt;
      return records[i++];
    });
    for (orv::Value& item : orv::save_to_jsons(path, std::move(source)))
      benchmark::DoNotOptimize(item);
    bytes = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_SaveToJsons)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
