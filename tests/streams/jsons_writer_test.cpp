// Writing recorder files: the xz encoder, and JSON lines written record by
// record, plain or compressed, read back with the library's own readers.
#include "orvlib/utils/jsons_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

#include "support/child_process.hpp"
#endif

#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"
#include "orvlib/utils/xz_writer.hpp"
#include "support/temp_tree.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

// Records as a recorder writes them: "t" first, a few kinds of value.
std::vector<Record> sample_records(int n) {
  std::vector<Record> out;
  for (int i = 0; i < n; ++i) {
    Record r;
    r.append("t", Value(1700000000.0 + i * 0.5));
    r.append("IORSH_AI_05", Value(std::int64_t{i * 100}));
    r.append("SCALE_KG", Value(i * 1.25));
    r.append("MIXER1_STATUS", Value("M\xC3\xAD"
                                    "cha\xC4\x8Dka " +
                                    std::to_string(i)));
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Value> as_values(const std::vector<Record>& records) {
  return std::vector<Value>(records.begin(), records.end());
}

// Every item that the xz reader gives from these bytes, and whether it ended
// with a decoding error.
struct ReadBack {
  std::vector<Value> items;
  bool decode_error = false;
};

ReadBack read_xz_bytes(const std::string& bytes) {
  std::istringstream in(bytes);
  RecordStream stream = read_jsons_raw(xz_bytes(istream_bytes(in)));
  ReadBack out;
  try {
    for (Value& item : stream) out.items.push_back(std::move(item));
  } catch (const OrvDecodeError&) {
    out.decode_error = true;
  }
  return out;
}

TEST(XzEncoder, FinishedStreamDecodesToWhatWasWritten) {
  XzEncoder xz;
  std::string compressed, lines;
  for (const Record& r : sample_records(50)) {
    std::string line;
    append_jsons_line(line, Value(r));
    lines += line;
    xz.write(line, compressed);
  }
  xz.finish(compressed);
  EXPECT_TRUE(xz.finished());
  EXPECT_LT(compressed.size(), lines.size());  // repeated names compress
  const ReadBack back = read_xz_bytes(compressed);
  EXPECT_FALSE(back.decode_error);
  EXPECT_EQ(back.items, as_values(sample_records(50)));
  EXPECT_THROW(xz.write("{}\n", compressed), OrvValueError);
  EXPECT_THROW(xz.finish(compressed), OrvValueError);
}

TEST(XzEncoder, StreamCutAfterAFlushReadsUpToTheFlush) {
  XzEncoder xz;
  std::string compressed;
  const std::vector<Record> records = sample_records(4);
  std::vector<std::size_t> flushed_at;
  for (const Record& r : records) {
    std::string line;
    append_jsons_line(line, Value(r));
    xz.write(line, compressed);
    xz.flush(compressed);
    flushed_at.push_back(compressed.size());
  }
  // Each flush point, as a power loss would leave the file: the records up
  // to it, then the reader's error for the missing end of the stream.
  for (std::size_t i = 0; i < flushed_at.size(); ++i) {
    SCOPED_TRACE(i);
    const ReadBack back = read_xz_bytes(compressed.substr(0, flushed_at[i]));
    EXPECT_TRUE(back.decode_error);
    EXPECT_EQ(back.items, as_values({records.begin(), records.begin() + i + 1}));
  }
}

TEST(XzEncoder, UnknownPresetIsRefused) { EXPECT_THROW(XzEncoder(42), OrvValueError); }

class JsonsWriterTest : public ::testing::TestWithParam<const char*> {
 protected:
  RecordStream read(const fs::path& fn) const {
    return fn.extension() == ".xz" ? read_jsons_xz(fn) : read_jsons(fn);
  }
  test::TempTree tree_;
};

TEST_P(JsonsWriterTest, RecordsReadBackAndCountsMatchTheFile) {
  const fs::path fn = GetParam();
  const std::vector<Record> records = sample_records(5);
  {
    JsonsWriter writer(fn);
    EXPECT_EQ(writer.compressed(), fn.extension() == ".xz");
    writer.append(records[0]);
    std::string two;
    append_jsons_line(two, Value(records[1]));
    append_jsons_line(two, Value(records[2]));
    writer.append_lines(two);
    EXPECT_EQ(writer.records(), 3u);
    EXPECT_EQ(writer.bytes(), fs::file_size(fn));  // every record is out already
    writer.append(records[3]);
    writer.append(records[4]);
    writer.finish();
    EXPECT_EQ(writer.records(), 5u);
    EXPECT_EQ(writer.bytes(), fs::file_size(fn));
    EXPECT_THROW(writer.append(records[0]), OrvFileError);
  }
  EXPECT_EQ(collect(read(fn)), as_values(records));
}

TEST_P(JsonsWriterTest, DroppedWriterLeavesACompleteFile) {
  const fs::path fn = GetParam();
  const std::vector<Record> records = sample_records(3);
  {
    JsonsWriter writer(fn);
    for (const Record& r : records) writer.append(r);
  }
  EXPECT_EQ(collect(read(fn)), as_values(records));  // an unfinished xz stream would throw
}

TEST_P(JsonsWriterTest, ExistingFileIsRefusedAndKept) {
  const fs::path fn = GetParam();
  test::TempTree::write(fn, "precious");
  std::vector<fs::path> names{fn};
#ifndef _WIN32  // symbolic links need a privilege on Windows
  fs::create_symlink("nowhere", std::string("link_") + GetParam());
  names.emplace_back(std::string("link_") + GetParam());
#endif
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    try {
      JsonsWriter writer(name);
      FAIL() << "an existing name was taken";
    } catch (const OrvFileError& e) {
      EXPECT_NE(std::string(e.what()).find(name.string() + ": the file exists"), std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(test::TempTree::read(fn), "precious");
  EXPECT_FALSE(fs::exists(fs::path("nowhere")));  // the dangling link was not followed
}

TEST_P(JsonsWriterTest, MissingFolderNamesTheFile) {
  const fs::path fn = fs::path("no_such_folder") / GetParam();
  try {
    JsonsWriter writer(fn);
    FAIL() << "a file was made in a missing folder";
  } catch (const OrvFileError& e) {
    EXPECT_NE(std::string(e.what()).find(fn.string() + ": cannot create"), std::string::npos)
        << e.what();
  }
}

#ifndef _WIN32
// A disk that fills up during a recording: the records written before stay
// readable and no part of the failed one is left behind them.
TEST_P(JsonsWriterTest, FullDiskKeepsTheWholeRecordsBeforeIt) {
  const fs::path fn = GetParam();
  const std::vector<Record> records = sample_records(400);
  const int written = test::in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{3000, 3000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
        JsonsWriter writer(fn);
        for (std::size_t i = 0; i < records.size(); ++i) {
          try {
            writer.append(records[i]);
          } catch (const OrvFileError& e) {
            return std::string(e.what()).find(fn.string()) == 0 ? static_cast<int>(i) : 254;
          }
        }
        return 253;
      },
      252);
  ASSERT_GT(written, 0);
  ASSERT_LT(written, 250);
  const std::vector<Value> before(records.begin(), records.begin() + written);
  if (fn.extension() == ".xz") {
    // The stream has no end: the reader gives every record, then says so.
    const ReadBack back = read_xz_bytes(test::TempTree::read(fn));
    EXPECT_EQ(back.items, before);
    EXPECT_TRUE(back.decode_error);
  } else {
    std::string lines;
    for (const Value& r : before) append_jsons_line(lines, r);
    EXPECT_EQ(test::TempTree::read(fn), lines);
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(PlainAndXz, JsonsWriterTest,
                         ::testing::Values("rec.jsons", "rec.jsons.xz"));

}  // namespace
}  // namespace orv
