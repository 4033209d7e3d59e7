// MessagePack record streams and the xz decoder under them: every kind of
// object, the refusals with the byte offset at fault, data cut off anywhere,
// forged sizes, objects across the edges of reads, and the lazy file rule.
#define MSGPACK_NO_BOOST
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <msgpack.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"
#include "support/memory_source.hpp"
#include "support/print_value.hpp"
#include "support/temp_tree.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

using ::testing::HasSubstr;
using Packer = msgpack::packer<msgpack::sbuffer>;

// ---- helpers ----------------------------------------------------------------------

std::string packed(const std::function<void(Packer&)>& write) {
  msgpack::sbuffer buffer;
  Packer packer(buffer);
  write(packer);
  return std::string(buffer.data(), buffer.size());
}

void pack_str(Packer& p, std::string_view s) {
  p.pack_str(static_cast<std::uint32_t>(s.size()));
  p.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

// msgpack-cxx's packer writes a real without a fraction (2.0) as an integer;
// the recorder's reals stay reals, so they are written here byte by byte.
void pack_real(Packer& p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char raw[9] = {static_cast<char>(0xcb)};
  for (int i = 0; i < 8; ++i) raw[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  p.pack_str_body(raw, sizeof raw);  // appends the bytes as they are
}

void pack_real32(Packer& p, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  char raw[5] = {static_cast<char>(0xca)};
  for (int i = 0; i < 4; ++i) raw[1 + i] = static_cast<char>(bits >> (24 - 8 * i));
  p.pack_str_body(raw, sizeof raw);
}

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

using test::drain;
using test::kWhole;
using test::MemorySource;
using test::Outcome;
using test::SourceLog;

RecordStream from_bytes(std::string data, std::size_t piece = kWhole) {
  return read_msgpacks_raw(
      std::make_unique<MemorySource>(std::move(data), piece, nullptr, "mem.msgpack"));
}

std::vector<Value> read_all(std::string data, std::size_t piece = kWhole) {
  Outcome out = drain(from_bytes(std::move(data), piece));
  if (out.error) {
    try {
      std::rethrow_exception(out.error);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "failed: " << e.what();
    }
  }
  return std::move(out.items);
}

OrvDecodeError decode_error(const Outcome& out) {
  if (!out.error) throw std::runtime_error("the stream did not fail");
  try {
    std::rethrow_exception(out.error);
  } catch (const OrvDecodeError& e) {
    return e;
  }
}

// Same value and same kinds all the way down (Value's == takes 1 and 1.0 as equal).
bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_real() && std::isnan(a.as_real())) return std::isnan(b.as_real());
  if (a.is_list()) {
    if (a.as_list().size() != b.as_list().size()) return false;
    for (std::size_t i = 0; i < a.as_list().size(); ++i)
      if (!same(a.as_list()[i], b.as_list()[i])) return false;
    return true;
  }
  if (a.is_record()) {
    const Record& ra = a.as_record();
    const Record& rb = b.as_record();
    if (ra.keys() != rb.keys()) return false;
    for (const auto& [k, v] : ra)
      if (!same(v, *rb.find(k))) return false;
    return true;
  }
  return a == b;
}

std::string xz_compress(std::string_view data, std::uint32_t preset = 0) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  const lzma_ret ret = lzma_easy_buffer_encode(
      preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
      data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  if (ret != LZMA_OK) throw std::runtime_error("xz encoding failed");
  out.resize(pos);
  return out;
}

// A recorder-like record: time stamp, numbers, flags, short texts, a null.
void pack_record(Packer& p, int i) {
  p.pack_map(8);
  pack_str(p, "t");
  pack_real(p, 1.7e9 + i * 0.1);
  pack_str(p, "IORSH_AI_05");
  p.pack_int(i * 7 - 300);
  pack_str(p, "Mixer1_Weight");
  pack_real(p, i * 0.25);
  pack_str(p, "ok");
  p.pack(i % 3 == 0);
  pack_str(p, "note");
  pack_str(p, i % 5 == 0 ? "Žluťoučký kůň" : "plain");
  pack_str(p, "v");
  p.pack_nil();
  pack_str(p, "n");
  p.pack_uint32(static_cast<std::uint32_t>(i));
  pack_str(p, "list");
  p.pack_array(2);
  p.pack_int(i);
  pack_str(p, "x");
}

Value expected_record(int i) {
  Record r;
  r.set("t", 1.7e9 + i * 0.1);
  r.set("IORSH_AI_05", i * 7 - 300);
  r.set("Mixer1_Weight", i * 0.25);
  r.set("ok", i % 3 == 0);
  r.set("note", i % 5 == 0 ? "Žluťoučký kůň" : "plain");
  r.set("v", Value());
  r.set("n", i);
  r.set("list", List{Value(i), Value("x")});
  return Value(std::move(r));
}

std::string records(int count) {
  return packed([&](Packer& p) {
    for (int i = 0; i < count; ++i) pack_record(p, i);
  });
}

// ---- values -------------------------------------------------------------------------

TEST(ReadMsgpacks, EveryKindConverts) {
  const std::string long_text(300, 'a'), longer_text(70000, 'b');
  const struct {
    const char* name;
    std::function<void(Packer&)> write;
    Value expected;
  } cases[] = {
      {"nil", [](Packer& p) { p.pack_nil(); }, Value()},
      {"true", [](Packer& p) { p.pack_true(); }, Value(true)},
      {"false", [](Packer& p) { p.pack_false(); }, Value(false)},
      {"positive fixint", [](Packer& p) { p.pack_int(5); }, Value(5)},
      {"uint8", [](Packer& p) { p.pack_uint8(200); }, Value(200)},
      {"small number in uint8 form", [](Packer& p) { p.pack_fix_uint8(5); }, Value(5)},
      {"uint64 small", [](Packer& p) { p.pack_fix_uint64(7); }, Value(7)},
      {"int64 max", [](Packer& p) { p.pack_uint64(std::numeric_limits<std::int64_t>::max()); },
       Value(std::numeric_limits<std::int64_t>::max())},
      {"uint64 past int64 is a real",
       [](Packer& p) { p.pack_uint64(std::numeric_limits<std::uint64_t>::max()); },
       Value(18446744073709551616.0)},
      {"negative fixint", [](Packer& p) { p.pack_int8(-5); }, Value(-5)},
      {"int16", [](Packer& p) { p.pack_fix_int16(-300); }, Value(-300)},
      {"int32", [](Packer& p) { p.pack_fix_int32(-70000); }, Value(-70000)},
      {"int64 min", [](Packer& p) { p.pack_int64(std::numeric_limits<std::int64_t>::min()); },
       Value(std::numeric_limits<std::int64_t>::min())},
      {"negative in int64 form", [](Packer& p) { p.pack_fix_int64(-1); }, Value(-1)},
      {"non-negative in int8 form", [](Packer& p) { p.pack_fix_int8(3); }, Value(3)},
      {"float32", [](Packer& p) { pack_real32(p, 1.5f); }, Value(1.5)},
      {"float64", [](Packer& p) { pack_real(p, 0.1); }, Value(0.1)},
      {"float64 without a fraction", [](Packer& p) { pack_real(p, 2.0); }, Value(2.0)},
      {"float32 without a fraction", [](Packer& p) { pack_real32(p, -3.0f); }, Value(-3.0)},
      {"NaN", [](Packer& p) { pack_real(p, std::nan("")); }, Value(std::nan(""))},
      {"-inf", [](Packer& p) { pack_real32(p, -INFINITY); }, Value(-INFINITY)},
      {"empty str", [](Packer& p) { pack_str(p, ""); }, Value("")},
      {"non-ASCII str", [](Packer& p) { pack_str(p, "Žluťoučký kůň 🐎"); },
       Value("Žluťoučký kůň 🐎")},
      {"str16", [&](Packer& p) { pack_str(p, long_text); }, Value(long_text)},
      {"str32", [&](Packer& p) { pack_str(p, longer_text); }, Value(longer_text)},
      {"empty array", [](Packer& p) { p.pack_array(0); }, Value(List{})},
      {"empty map", [](Packer& p) { p.pack_map(0); }, Value(Record{})},
      {"nested",
       [](Packer& p) {
         p.pack_map(2);
         pack_str(p, "a");
         p.pack_array(3);
         p.pack_int(1);
         p.pack_map(0);
         p.pack_array(1);
         p.pack_array(0);
         pack_str(p, "b");
         p.pack_map(1);
         pack_str(p, "c");
         p.pack_nil();
       },
       Value(Record{{"a", List{Value(1), Value(Record{}), Value(List{Value(List{})})}},
                    {"b", Record{{"c", Value()}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Value> items = read_all(packed(c.write));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(same(items[0], c.expected)) << ::testing::PrintToString(items[0]);
  }
}

// Bytes the packer would not choose: every width of every header.
TEST(ReadMsgpacks, EveryHeaderWidth) {
  const struct {
    std::string data;
    Value expected;
  } cases[] = {
      {bytes({0xd9, 2, 'h', 'i'}), Value("hi")},                                 // str8
      {bytes({0xda, 0, 2, 'h', 'i'}), Value("hi")},                              // str16
      {bytes({0xdb, 0, 0, 0, 2, 'h', 'i'}), Value("hi")},                        // str32
      {bytes({0xd9, 0}), Value("")},                                             // str8 empty
      {bytes({0xdc, 0, 2, 1, 2}), Value(List{Value(1), Value(2)})},              // array16
      {bytes({0xdd, 0, 0, 0, 1, 0xc0}), Value(List{Value()})},                   // array32
      {bytes({0xde, 0, 1, 0xa1, 'k', 3}), Value(Record{{"k", 3}})},              // map16
      {bytes({0xdf, 0, 0, 0, 1, 0xa1, 'k', 0xc3}), Value(Record{{"k", true}})},  // map32
      {bytes({0xcd, 0x01, 0x00}), Value(256)},                                   // uint16
      {bytes({0xce, 0, 1, 0, 0}), Value(65536)},                                 // uint32
      {bytes({0xd0, 0x80}), Value(-128)},                                        // int8
  };
  for (const auto& c : cases) {
    const std::vector<Value> items = read_all(c.data);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(same(items[0], c.expected)) << ::testing::PrintToString(items[0]);
  }
}

TEST(ReadMsgpacks, TopLevelObjectsOfAnyKindInOrder) {
  const std::string data = packed([](Packer& p) {
    p.pack_int(1);
    pack_str(p, "x");
    p.pack_array(1);
    p.pack_nil();
    p.pack_map(1);
    pack_str(p, "t");
    pack_real(p, 2.5);
    p.pack_nil();
  });
  const std::vector<Value> items = read_all(data);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_TRUE(same(items[0], Value(1)));
  EXPECT_TRUE(same(items[1], Value("x")));
  EXPECT_TRUE(same(items[2], Value(List{Value()})));
  EXPECT_TRUE(same(items[3], Value(Record{{"t", 2.5}})));
  EXPECT_TRUE(items[4].is_none());
  EXPECT_TRUE(read_all("").empty());
}

// A repeated key keeps the place of its first occurrence and the last value,
// in small maps and in maps large enough for the record's own index; keys
// that agree in length and in their first and last bytes are still told apart.
TEST(ReadMsgpacks, KeyOrderAndRepeatedKeys) {
  std::vector<std::string> keys;
  for (const char* k : {"b", "a", "b", "c", "a", "b"}) keys.push_back(k);
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("key" + std::to_string(i));
  for (int i : {3, 35, 0, 39, 31, 32}) many.push_back("key" + std::to_string(i));
  std::vector<std::string> alike;
  for (char c = 'a'; c <= 'z'; ++c) alike.push_back(std::string("prefix__") + c + "__suffix");
  alike.push_back("prefix__q__suffix");
  alike.push_back("prefix__a__suffix");
  std::vector<std::string> tail;  // a repeat among the first keys after the 32nd
  for (int i = 0; i < 33; ++i) tail.push_back(std::string(1, static_cast<char>('A' + i)));
  tail.push_back("B");

  for (const auto& list : {keys, many, alike, tail}) {
    Record expected;
    const std::string data = packed([&](Packer& p) {
      p.pack_map(static_cast<std::uint32_t>(list.size()));
      for (std::size_t i = 0; i < list.size(); ++i) {
        pack_str(p, list[i]);
        p.pack_int(static_cast<int>(i));
        expected.set(list[i], static_cast<int>(i));
      }
    });
    const std::vector<Value> items = read_all(data);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(same(items[0], Value(expected))) << ::testing::PrintToString(items[0]);
  }

  // A repeated key whose later value is a container replaces the earlier one.
  const std::vector<Value> items = read_all(packed([](Packer& p) {
    p.pack_map(3);
    pack_str(p, "a");
    p.pack_array(1);
    p.pack_int(1);
    pack_str(p, "z");
    p.pack_nil();
    pack_str(p, "a");
    p.pack_map(1);
    pack_str(p, "b");
    p.pack_int(2);
  }));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(same(items[0], Value(Record{{"a", Record{{"b", 2}}}, {"z", Value()}})));
}

// A recording's records mostly repeat the keys of the record before; a map
// that starts like the one before and then parts from it, repeats a key, has
// fewer or more keys, or sits inside another value reads like any other.
TEST(ReadMsgpacks, MapsThatRepeatOrChangeTheKeysOfTheOneBefore) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("key" + std::to_string(i));
  std::vector<std::string> many_repeat = many;
  many_repeat[35] = "key3";
  std::vector<std::string> many_late = many;
  many_late[10] = "other";
  std::vector<std::vector<std::string>> maps = {
      {"a", "b", "c"},
      {"a", "b", "c"},
      {"a", "b", "a"},
      {"a", "b", "c", "d"},
      {"a", "b", "c", "d"},
      {"a", "b", "d", "c"},
      {"x", "b", "d", "c"},
      {"x", "x", "x", "x"},
      {},
      {"a"},
      {"b"},
      many,
      many,
      many_repeat,
      many,
      many_late,
      many_late,
      {"a", "b", "c"},
  };
  // Keys that change with every map, long enough to rest the expectation and
  // take it up again, then keys that stay.
  for (int i = 0; i < 600; ++i) {
    if (i % 50 == 49)
      maps.push_back({"p", "q", "p"});
    else
      maps.push_back(i % 2 == 0 ? std::vector<std::string>{"p", "q", "r"}
                                : std::vector<std::string>{"p", "r", "q"});
  }
  for (int i = 0; i < 10; ++i) maps.push_back({"p", "r", "q"});
  std::vector<Value> expected;
  const std::string data = packed([&](Packer& p) {
    int n = 0;
    for (const auto& keys : maps) {
      Record r;
      p.pack_map(static_cast<std::uint32_t>(keys.size()));
      for (const auto& k : keys) {
        pack_str(p, k);
        p.pack_int(++n);
        r.set(k, n);
      }
      expected.push_back(Value(r));
      // The same map inside a list: keys there are checked on their own.
      p.pack_array(1);
      p.pack_map(static_cast<std::uint32_t>(keys.size()));
      for (const auto& k : keys) {
        pack_str(p, k);
        p.pack_int(0);
        r.set(k, 0);
      }
      List wrapped;
      wrapped.emplace_back(r);
      expected.emplace_back(std::move(wrapped));
    }
  });
  for (std::size_t piece : {kWhole, std::size_t{5}}) {
    const std::vector<Value> items = read_all(data, piece);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      EXPECT_TRUE(same(items[i], expected[i])) << i << ": " << ::testing::PrintToString(items[i]);
  }
}

// ---- refusals -------------------------------------------------------------------------

// Each case follows a good object, so the offsets count from the start of the
// stream, not of the failing object. Read whole and byte by byte.
TEST(ReadMsgpacks, RefusalsNameTheByteOffset) {
  const std::string good = bytes({0x81, 0xa1, 't', 0xc0});  // {"t": null}, 4 bytes
  const struct {
    const char* name;
    std::string data;
    std::size_t offset;  // in `data`
    const char* message;
  } cases[] = {
      {"bin", bytes({0xc4, 1, 0}), 0, "binary data (MessagePack bin) is not read"},
      {"bin as a member", bytes({0x82, 0xa1, 'a', 1, 0xa1, 'b', 0xc5, 0, 1, 9}), 6, "binary data"},
      {"fixext", bytes({0x91, 0xd4, 5, 0}), 1, "extension object (type 5) is not read"},
      {"ext8 with a negative type", bytes({0x92, 0xc0, 0xc7, 1, 0xff, 0}), 2,
       "extension object (type -1)"},
      {"integer key", bytes({0x82, 0xa1, 'a', 1, 7, 2}), 4,
       "a map key is an integer, not a string"},
      {"key after members of every width",
       bytes({0x84, 0xd9, 1, 'a', 0xcd, 1,    0,   0xda, 0, 1, 'b',  0xcb, 0x3f, 0xf0, 0,
              0,    0,    0, 0,   0,    0xa1, 'c', 0xdc, 0, 1, 0xc3, 0xd0, 5,    1}),
       26, "a map key is an integer"},
      {"nil key", bytes({0x81, 0xc0, 1}), 1, "a map key is nil"},
      {"real key", bytes({0x81, 0xca, 0, 0, 0, 0, 1}), 1, "a map key is a real"},
      {"boolean key", bytes({0x81, 0xc3, 1}), 1, "a map key is a boolean"},
      {"array key", bytes({0x81, 0x90, 1}), 1, "a map key is an array"},
      {"map key", bytes({0x81, 0x80, 1}), 1, "a map key is a map"},
      {"bad byte in a text", bytes({0xa3, 'a', 'b', 0xff}), 3,
       "string is not valid UTF-8 (byte 0xFF)"},
      {"bad byte in a key", bytes({0x81, 0xa2, 'k', 0x80, 1}), 3, "not valid UTF-8 (byte 0x80)"},
      {"overlong form", bytes({0xa2, 0xc0, 0x80}), 1, "not valid UTF-8 (byte 0xC0)"},
      {"surrogate", bytes({0xa3, 0xed, 0xa0, 0x80}), 1, "not valid UTF-8 (byte 0xED)"},
      {"past U+10FFFF", bytes({0xa4, 0xf4, 0x90, 0x80, 0x80}), 1, "not valid UTF-8 (byte 0xF4)"},
      {"sequence cut by the string's end", bytes({0x92, 0xa2, 'x', 0xe2, 0xa1, 0x82}), 3,
       "not valid UTF-8 (byte 0xE2)"},
      {"never used byte", bytes({0x92, 1, 0xc1}), 2, "not MessagePack data (byte 0xC1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {kWhole, std::size_t{1}}) {
      const Outcome out = drain(from_bytes(good + c.data, piece));
      ASSERT_EQ(out.items.size(), 1u);  // the good object came first
      const OrvDecodeError e = decode_error(out);
      EXPECT_EQ(e.offset(), good.size() + c.offset);
      EXPECT_THAT(e.what(), HasSubstr("mem.msgpack: byte offset " +
                                      std::to_string(good.size() + c.offset) + ": "));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// Data cut anywhere inside an object fails at the end, naming where the object
// starts, after delivering the objects before it.
TEST(ReadMsgpacks, DataEndingInsideAnObjectFails) {
  const std::string head = records(2);
  const std::string last = packed([](Packer& p) {
    p.pack_map(2);
    pack_str(p, "text");
    pack_str(p, "Žluťoučký");
    pack_str(p, "list");
    p.pack_array(2);
    pack_real(p, 1.0);
    p.pack_uint64(1ull << 40);
  });
  for (std::size_t cut = 1; cut < last.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Outcome out = drain(from_bytes(head + last.substr(0, cut), 3));
    ASSERT_EQ(out.items.size(), 2u);
    const OrvDecodeError e = decode_error(out);
    EXPECT_EQ(e.offset(), head.size());
    EXPECT_THAT(e.what(), HasSubstr("mem.msgpack: byte offset " + std::to_string(head.size()) +
                                    ": the data ends at byte offset " +
                                    std::to_string(head.size() + cut) + " inside this object"));
  }
  EXPECT_EQ(read_all(head + last).size(), 3u);
}

// A forged size is no allocation: the count or length just meets the end of
// the data. Nesting is limited.
TEST(ReadMsgpacks, ForgedSizesAndDeepNesting) {
  const std::string small_ints(1000, '\x01');
  for (const std::string& data : {
           bytes({0xdd, 0xff, 0xff, 0xff, 0xff}),               // array of 4294967295
           bytes({0xdf, 0xff, 0xff, 0xff, 0xff}),               // map of 4294967295
           bytes({0xdb, 0xff, 0xff, 0xff, 0xff}),               // string of 4 GB
           bytes({0xc6, 0xff, 0xff, 0xff, 0xff}),               // bin of 4 GB
           bytes({0xc9, 0xff, 0xff, 0xff, 0xff, 1}),            // ext of 4 GB
           bytes({0xdd, 0xff, 0xff, 0xff, 0xff}) + small_ints,  // elements that do arrive
       }) {
    const OrvDecodeError e = decode_error(drain(from_bytes(data)));
    EXPECT_EQ(e.offset(), 0u);
    EXPECT_THAT(e.what(), HasSubstr("the data ends at byte offset " + std::to_string(data.size())));
  }

  // Arrays of forged sizes nested to the limit: no slot is reserved per count.
  std::string nested;
  for (int i = 0; i < 999; ++i) nested += bytes({0xdd, 0xff, 0xff, 0xff, 0xff});
  EXPECT_THAT(decode_error(drain(from_bytes(nested))).what(), HasSubstr("inside this object"));

  // 1000 levels are read; the 1001st level fails at its header.
  std::string deep(1000, '\x91');
  deep += '\x01';
  const std::vector<Value> items = read_all(deep);
  ASSERT_EQ(items.size(), 1u);
  const Value* v = &items[0];
  int depth = 0;
  while (v->is_list()) {
    v = &v->as_list()[0];
    ++depth;
  }
  EXPECT_EQ(depth, 1000);
  const OrvDecodeError e = decode_error(drain(from_bytes(std::string(1001, '\x91') + '\x01')));
  EXPECT_EQ(e.offset(), 1000u);
  EXPECT_THAT(e.what(), HasSubstr("nested deeper than 1000 levels"));
}

// An object past the byte limit fails at its start once the limit is read,
// whatever its header claims and whether its bytes end or not; objects up to
// the limit read as usual.
TEST(ReadMsgpacks, ObjectLongerThanTheLimitFails) {
  constexpr std::size_t kLimit = 64;
  const auto text_record = [](std::size_t text) {
    return packed([&](Packer& p) {
      p.pack_map(1);
      pack_str(p, "s");
      pack_str(p, std::string(text, 'a'));
    });
  };
  const std::string fits = text_record(kLimit - 5);  // map, key, str 8 header
  const std::string over = text_record(kLimit - 4);
  ASSERT_EQ(fits.size(), kLimit);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, kWhole}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(drain(read_msgpacks_raw(
                        std::make_unique<MemorySource>(fits + fits, piece, nullptr, "mem.msgpack"),
                        kLimit))
                  .items.size(),
              2u);
    const Outcome out = drain(read_msgpacks_raw(
        std::make_unique<MemorySource>(fits + over + fits, piece, nullptr, "mem.msgpack"), kLimit));
    EXPECT_EQ(out.items.size(), 1u);
    const OrvDecodeError e = decode_error(out);
    EXPECT_EQ(e.offset(), kLimit);
    EXPECT_THAT(e.what(),
                HasSubstr("mem.msgpack: byte offset 64: an object of more than 64 bytes"));
  }

  // A string that claims 4 GB and has them, or an endless source: read no
  // further than the limit (and one read).
  const std::string claim = bytes({0x81, 0xa1, 's', 0xdb, 0xff, 0xff, 0xff, 0xff});
  auto handed = std::make_shared<std::atomic<std::size_t>>(0);
  const Outcome out = drain(read_msgpacks_raw(
      std::make_unique<test::EndlessSource>(fits + claim, 'a', handed, "mem.msgpack"), kLimit));
  EXPECT_EQ(out.items.size(), 1u);
  EXPECT_THAT(decode_error(out).what(),
              HasSubstr("mem.msgpack: byte offset 64: an object of more than 64 bytes"));
  EXPECT_LT(*handed, kLimit + kLimit + (std::size_t{2} << 20));

  // Without a limit of its own the reader stops at 64 MiB.
  handed = std::make_shared<std::atomic<std::size_t>>(0);
  const Outcome endless = drain(
      read_msgpacks_raw(std::make_unique<test::EndlessSource>(claim, 'a', handed, "big.msgpack")));
  EXPECT_THAT(decode_error(endless).what(),
              HasSubstr("big.msgpack: byte offset 0: an object of more than 64 MiB"));
  EXPECT_LT(*handed, kMaxRecordBytes + (std::size_t{2} << 20));
}

// A record may hold 1048576 values, nested ones counted (a nil takes one
// byte of the file and tens of bytes of memory); one more fails at the
// object's start.
TEST(ReadMsgpacks, ObjectOfMoreValuesThanTheLimitFails) {
  const auto record = [](std::size_t nils) {
    return packed([&](Packer& p) {
      p.pack_map(2);
      pack_str(p, "t");
      p.pack_int(1);
      pack_str(p, "a");
      p.pack_array(static_cast<std::uint32_t>(nils));
      for (std::size_t i = 0; i < nils; ++i) p.pack_nil();
    });
  };
  const std::vector<Value> most = read_all(record(kMaxRecordValues - 2));
  ASSERT_EQ(most.size(), 1u);
  EXPECT_EQ(most[0].get("a").as_list().size(), kMaxRecordValues - 2);

  const std::string first = record(1);
  const Outcome over = drain(from_bytes(first + record(kMaxRecordValues - 1)));
  EXPECT_EQ(over.items.size(), 1u);
  const OrvDecodeError e = decode_error(over);
  EXPECT_EQ(e.offset(), first.size());
  EXPECT_THAT(e.what(), HasSubstr("an object of more than 1048576 values"));
}

// ---- reads of any size ------------------------------------------------------------------

TEST(ReadMsgpacks, ObjectsAcrossTheEdgesOfReads) {
  const std::string data = records(50);
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, kWhole}) {
    SCOPED_TRACE(piece);
    const std::vector<Value> items = read_all(data, piece);
    ASSERT_EQ(items.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(same(items[i], expected_record(i))) << i;
  }
}

// Several full reads: objects straddle each read's end, one object is larger
// than the buffer, and an error after the first megabytes still names its
// exact offset.
TEST(ReadMsgpacks, DataLargerThanOneRead) {
  const int count = 40000;  // about 4 MB
  std::string data = records(count);
  ASSERT_GT(data.size(), 3u << 20);
  const std::string huge(3 << 20, 'h');
  const std::string big_text = packed([&](Packer& p) {
    p.pack_map(1);
    pack_str(p, "huge");
    pack_str(p, huge);
  });
  data += big_text + records(3);

  std::size_t seen = 0;
  RecordStream stream = from_bytes(data);
  while (std::optional<Value> item = stream.next()) {
    if (seen < static_cast<std::size_t>(count)) {
      if (!same(*item, expected_record(static_cast<int>(seen)))) {
        ADD_FAILURE() << "record " << seen << ": " << ::testing::PrintToString(*item);
        break;
      }
    } else if (seen == static_cast<std::size_t>(count)) {
      EXPECT_EQ(item->get("huge").as_text().size(), huge.size());
    }
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<std::size_t>(count) + 4);

  // An integer key after 4 MB: found by walking back from its object's start.
  const std::string bad = bytes({0x82, 0xa1, 'a', 1, 0xcd, 0x01, 0x00, 2});
  const OrvDecodeError e = decode_error(drain(from_bytes(data + bad)));
  EXPECT_EQ(e.offset(), data.size() + 4);
  EXPECT_THAT(e.what(), HasSubstr("a map key is an integer"));
}

TEST(ReadMsgpacks, FromAnOpenStream) {
  std::istringstream in(records(3) + bytes({0xc4, 0}));
  const Outcome out = drain(read_msgpacks_raw(in));
  EXPECT_EQ(out.items.size(), 3u);
  EXPECT_THAT(decode_error(out).what(), HasSubstr("<stream>: byte offset "));
}

// The source is read only when the first item is asked for, and released as
// soon as the stream ends or fails.
TEST(ReadMsgpacks, SourceOpenedAtFirstItemAndClosedAtTheEnd) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    const std::string data = records(2);
    auto log = std::make_shared<SourceLog>();
    std::unique_ptr<ByteSource> source =
        std::make_unique<MemorySource>(compressed ? xz_compress(data) : data, kWhole, log);
    if (compressed) source = xz_bytes(std::move(source));
    RecordStream stream = read_msgpacks_raw(std::move(source));
    EXPECT_FALSE(log->opened);
    ASSERT_TRUE(stream.next());
    EXPECT_TRUE(log->opened);
    ASSERT_TRUE(stream.next());
    EXPECT_FALSE(stream.next());
    EXPECT_TRUE(log->closed);
  }
}

// ---- files -------------------------------------------------------------------------------

std::size_t fds_on(const fs::path& fn) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == fn) ++n;
  }
  return n;
}

TEST(ReadMsgpacksFile, PlainAndCompressedFilesOpenedLazilyAndClosedAfter) {
#ifdef _WIN32
  GTEST_SKIP() << "counts open files in /proc/self/fd (Linux only)";
#endif
  test::TempTree tree;
  const fs::path plain = tree.root() / "signals1.msgpack";
  const fs::path xz = tree.root() / "signals1.msgpack.xz";
  const int count = 30000;  // more than one read of either file
  const std::string data = records(count);

  for (const auto& [fn, read] :
       {std::pair{plain, &read_msgpacks}, std::pair{xz, &read_msgpacks_xz}}) {
    SCOPED_TRACE(fn.string());
    RecordStream stream = read(fn);  // no file yet
    test::TempTree::write(fn, fn == xz ? xz_compress(data) : data);
    EXPECT_EQ(fds_on(fn), 0u);
    ASSERT_TRUE(stream.next());
    EXPECT_EQ(fds_on(fn), 1u);
    std::size_t n = 1;
    while (std::optional<Value> item = stream.next()) {
      EXPECT_TRUE(same(*item, expected_record(static_cast<int>(n)))) << n;
      ++n;
    }
    EXPECT_EQ(n, static_cast<std::size_t>(count));
    EXPECT_EQ(fds_on(fn), 0u);
  }

  RecordStream missing = read_msgpacks(tree.root() / "missing.msgpack");
  EXPECT_THROW(missing.next(), OrvFileError);

  // An error inside the decompressed data names the file and the offset in the
  // decompressed bytes.
  test::TempTree::write(xz, xz_compress(data + bytes({0xa1, 0xff})));
  const OrvDecodeError e = decode_error(drain(read_msgpacks_xz(xz)));
  EXPECT_EQ(e.offset(), data.size() + 1);
  EXPECT_THAT(e.what(), HasSubstr(xz.string() + " (decompressed): byte offset " +
                                  std::to_string(data.size() + 1) + ": string is not valid UTF-8"));
  EXPECT_EQ(fds_on(xz), 0u);
}

// ---- xz ------------------------------------------------------------------------------------

std::string read_bytes(ByteSource& source, std::size_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  while (std::size_t n = source.read(buffer.data(), piece)) out.append(buffer.data(), n);
  return out;
}

// About 3 MB, part text that compresses well, part noise that does not.
std::string sample_data() {
  std::string data = records(15000);
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < (1 << 20); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    data += static_cast<char>(x);
  }
  return data;
}

TEST(XzBytes, RoundTripWithReadsOfEverySize) {
  const std::string data = sample_data();
  const std::string xz = xz_compress(data);
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{100000}, std::size_t{4096}}) {
    for (std::size_t input_piece : {kWhole, std::size_t{1000}}) {
      SCOPED_TRACE(std::to_string(piece) + " " + std::to_string(input_piece));
      auto source = xz_bytes(std::make_unique<MemorySource>(xz, input_piece));
      EXPECT_TRUE(read_bytes(*source, piece) == data);
    }
  }
  // Byte by byte over a smaller stream, then reads mixed in size.
  const std::string small = data.substr(0, 20000);
  auto source = xz_bytes(std::make_unique<MemorySource>(xz_compress(small), 7));
  EXPECT_EQ(read_bytes(*source, 1), small);
  auto mixed = xz_bytes(std::make_unique<MemorySource>(xz, kWhole));
  std::string out(10, '\0');
  ASSERT_EQ(mixed->read(out.data(), 10), 10u);
  out += read_bytes(*mixed, 1 << 20);
  EXPECT_TRUE(out == data);
  EXPECT_EQ(mixed->read(out.data(), 10), 0u);  // and it stays at the end
}

TEST(XzBytes, ConcatenatedStreamsReadAsOne) {
  const std::string a = "first stream\n", b = std::string(5000, 'b'), c = "third";
  const std::string joined =
      xz_compress(a) + xz_compress(b, 6) + std::string(8, '\0') + xz_compress(c);
  auto source = xz_bytes(std::make_unique<MemorySource>(joined, 13));
  EXPECT_EQ(read_bytes(*source, 1 << 16), a + b + c);
}

// Decoding runs ahead of the reader: a reader dropped at any point (before its
// first read, after a few bytes, in the middle) stops it and releases the
// source; an error of the source itself reaches the reader as it was thrown.
TEST(XzBytes, DroppedAnywhereOrFailingSourceEndsCleanly) {
  const std::string data = sample_data();
  const std::string xz = xz_compress(data);
  for (const std::size_t taken : {std::size_t{0}, std::size_t{10}, data.size() / 2}) {
    SCOPED_TRACE(taken);
    auto log = std::make_shared<SourceLog>();
    {
      auto source = xz_bytes(std::make_unique<MemorySource>(xz, 1000, log));
      std::string out(taken, '\0');
      std::size_t got = 0;
      while (got < taken) got += source->read(out.data() + got, taken - got);
      EXPECT_TRUE(data.compare(0, taken, out) == 0);
      EXPECT_EQ(log->opened, taken > 0);
    }
    EXPECT_TRUE(log->closed);
  }

  class FailingSource : public MemorySource {
   public:
    using MemorySource::MemorySource;
    std::size_t read(char* buffer, std::size_t size) override {
      if (reads_++ == 20) throw OrvFileError("signals.xz: read failed: Input/output error");
      return MemorySource::read(buffer, size);
    }

   private:
    int reads_ = 0;
  };
  auto source = xz_bytes(std::make_unique<FailingSource>(xz, 1000));
  std::string out;
  try {
    out = read_bytes(*source, 4096);
    ADD_FAILURE() << "no error";
  } catch (const OrvFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Input/output error"));
  }
  std::vector<char> buffer(10);
  EXPECT_THROW(source->read(buffer.data(), buffer.size()), OrvFileError);
}

// The stream with the dictionary size in its block header raised to 4 GiB,
// the header's checksum made good again: what a broken or forged file asks of
// the decoder.
std::string with_huge_dictionary(std::string xz) {
  constexpr std::size_t kBlock = 12;  // the block header follows the stream header
  const std::size_t size = (static_cast<unsigned char>(xz[kBlock]) + 1u) * 4u;
  const auto flags = static_cast<unsigned char>(xz[kBlock + 1]);
  std::size_t at = kBlock + 2;
  const auto skip_number = [&] {
    while ((static_cast<unsigned char>(xz[at++]) & 0x80) != 0) {
    }
  };
  if ((flags & 0x40) != 0) skip_number();  // compressed size
  if ((flags & 0x80) != 0) skip_number();  // uncompressed size
  // The filter: LZMA2 (0x21), one byte of properties, the dictionary size.
  EXPECT_EQ(xz.substr(at, 2), "\x21\x01");
  xz[at + 2] = 40;
  const std::uint32_t crc =
      lzma_crc32(reinterpret_cast<const std::uint8_t*>(xz.data() + kBlock), size - 4, 0);
  for (std::size_t i = 0; i < 4; ++i)
    xz[kBlock + size - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return xz;
}

// Broken input fails naming the compressed file and a compressed byte offset,
// after the bytes that could be decoded were handed out.
TEST(XzBytes, BrokenInputFails) {
  const std::string data = sample_data();
  const std::string xz = xz_compress(data);
  std::string corrupt = xz;
  corrupt[xz.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    std::string input;
    const char* message;
  } cases[] = {
      {"cut in half", xz.substr(0, xz.size() / 2), "the xz data ends early (truncated file)"},
      {"last byte missing", xz.substr(0, xz.size() - 1), "the xz data ends early"},
      {"cut inside the header", xz.substr(0, 6), "the xz data ends early"},
      {"empty", "", "the xz data ends early"},
      {"not xz", "{\"t\": 1}\n{\"t\": 2}\n", "not xz data"},
      {"too short to tell, and no xz", "nope", "not xz data"},
      {"corrupt", corrupt, "corrupt xz data"},
      {"garbage after the stream", xz + "garbage, not another xz stream", "corrupt xz data"},
      // A few bytes must not make the decoder allocate gigabytes.
      {"dictionary of 4 GiB", with_huge_dictionary(xz),
       "the xz data needs 4097 MiB of memory to decode, more than the 256 MiB allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = xz_bytes(std::make_unique<MemorySource>(c.input, kWhole, nullptr, "signals.xz"));
    std::string out;
    std::vector<char> buffer(1 << 20);
    try {
      while (std::size_t n = source->read(buffer.data(), buffer.size()))
        out.append(buffer.data(), n);
      ADD_FAILURE() << "no error";
    } catch (const OrvDecodeError& e) {
      EXPECT_THAT(e.what(), HasSubstr("signals.xz: byte offset " + std::to_string(e.offset()) +
                                      ": " + c.message));
      EXPECT_LE(e.offset(), c.input.size());
      // Cut data: what came out is the start of the data. (A corrupt block
      // may give out wrong bytes before its check at the block's end fails.)
      if (c.input.size() < xz.size()) {
        EXPECT_TRUE(data.compare(0, out.size(), out) == 0);
      }
      // The error stays: the decoder cannot go on.
      EXPECT_THROW(source->read(buffer.data(), buffer.size()), OrvDecodeError);
    }
  }
  // A file cut in half still yields its first half.
  auto half = xz_bytes(std::make_unique<MemorySource>(xz.substr(0, xz.size() / 2), kWhole));
  std::string out;
  std::vector<char> buffer(1 << 20);
  try {
    while (std::size_t n = half->read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
    ADD_FAILURE() << "no error";
  } catch (const OrvDecodeError&) {
  }
  EXPECT_GT(out.size(), data.size() / 3);

  // Records of a cut file come out up to the cut.
  const std::string whole = xz_compress(records(20000));
  const std::string cut = whole.substr(0, whole.size() * 3 / 4);
  const Outcome o = drain(read_msgpacks_raw(xz_bytes(std::make_unique<MemorySource>(cut, kWhole))));
  EXPECT_GT(o.items.size(), 10000u);
  EXPECT_THAT(decode_error(o).what(), HasSubstr("the xz data ends early"));
}

}  // namespace
}  // namespace orv
