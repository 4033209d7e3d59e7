// MessagePack record streams: every top-level object of the bytes, as a Value.
//
// msgpack-cxx's streaming parser walks the bytes and reports each element to
// a visitor; the visitor here builds the Value as it goes, so there is no
// intermediate msgpack::object tree and no zone to manage. The reader keeps
// its own buffer and the parser's state across refills, so an object may
// straddle any number of reads. The bytes of the object being parsed stay in
// the buffer until it is complete: an error can then be pinned to the exact
// byte offset of the element at fault.
//
// Most objects lie whole in the buffer; those are walked straight from their
// bytes by a small recursive reader that makes the same calls to the same
// builder. Only an object cut by the buffer's end, or one holding what the
// builder refuses unseen (a byte that is no MessagePack, bin, ext), goes to
// msgpack-cxx's parser, from its first byte: its results and errors stand.
//
// Sizes in headers are never trusted for memory: a container reserves at most
// a few dozen slots up front and grows as its elements actually arrive, and a
// string or container longer than the data simply meets the end of the data.
// The bytes of one object are limited all the same (an endless source, a
// string that claims gigabytes and has them): past the limit the stream fails.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <msgpack/unpack.hpp>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv {

namespace {

// Bytes asked of the source at a time.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// Room for the unfinished object carried over to the next read.
constexpr std::size_t kSlack = std::size_t{64} << 10;
// Deepest nesting of arrays and maps.
constexpr std::size_t kMaxDepth = 1000;
// Slots a container reserves before its elements arrive: enough for a
// recorder's record, too few for a forged count to matter.
constexpr std::uint32_t kMaxReserve = 64;
// Keys of a map checked for repeats through the frame's own table; past
// this the record keeps a hash index itself.
constexpr std::size_t kTableKeys = 32;
// Top-level maps in a row whose keys differ from the map before, after which
// the reader stops expecting repeated keys for kShapePause maps.
constexpr std::uint32_t kShapeMisses = 4;
constexpr std::uint32_t kShapePause = 256;

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint32_t load4(const char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether all bytes are ASCII, a word at a time: keys and most texts of a
// recording are short ASCII, and this is the test they pass.
inline bool is_ascii(const char* s, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t any = load8(s + n - 8);
    for (std::size_t i = 0; i + 8 < n; i += 8) any |= load8(s + i);
    return (any & kHighBits) == 0;
  }
  if (n >= 4) return ((load4(s) | load4(s + n - 4)) & 0x80808080u) == 0;
  std::uint32_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return any < 0x80;
}

// Whether two byte strings of the same length are equal, a word at a time:
// keys are short, and a call of memcmp for each costs more than the compare.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

inline bool same_key(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

inline std::uint64_t big_endian(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Big-endian fields of the given width.
inline std::uint16_t load_be16(const unsigned char* p) noexcept {
  std::uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return static_cast<std::uint16_t>(__builtin_bswap16(w));
}
inline std::uint32_t load_be32(const unsigned char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap32(w);
}
inline std::uint64_t load_be64(const unsigned char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// Bytes of one element at p: the whole of a scalar, string, bin or ext; the
// header alone of an array or map (its elements follow it). Never more than
// `avail`.
std::size_t element_size(const unsigned char* p, std::size_t avail) noexcept {
  const unsigned b = p[0];
  std::uint64_t size = 1;
  if (b >= 0xA0 && b <= 0xBF) {
    size = 1 + (b & 0x1F);
  } else if (b >= 0xC4 && b <= 0xDF) {
    // Header length and, for the sized kinds, the width of the length field.
    struct Shape {
      unsigned char fixed;
      unsigned char len_bytes;
      unsigned char extra;
    };
    static constexpr Shape kShapes[] = {
        {1, 1, 0}, {1, 2, 0}, {1, 4, 0},                          // bin 8/16/32
        {1, 1, 1}, {1, 2, 1}, {1, 4, 1},                          // ext 8/16/32 (+ type byte)
        {5, 0, 0}, {9, 0, 0},                                     // float 32/64
        {2, 0, 0}, {3, 0, 0}, {5, 0, 0}, {9, 0, 0},               // uint 8..64
        {2, 0, 0}, {3, 0, 0}, {5, 0, 0}, {9, 0, 0},               // int 8..64
        {3, 0, 0}, {4, 0, 0}, {6, 0, 0}, {10, 0, 0}, {18, 0, 0},  // fixext 1..16
        {1, 1, 0}, {1, 2, 0}, {1, 4, 0},                          // str 8/16/32
        {3, 0, 0}, {5, 0, 0}, {3, 0, 0}, {5, 0, 0},               // array 16/32, map 16/32
    };
    const Shape& s = kShapes[b - 0xC4];
    size = s.fixed;
    if (s.len_bytes != 0) {
      if (avail < 1u + s.len_bytes) return avail;
      size = 1u + s.len_bytes + s.extra + big_endian(p + 1, s.len_bytes);
    }
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, avail));
}

// Where, from p, the element with the given pre-order index begins.
std::size_t element_offset(const char* data, std::size_t n, std::size_t index) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t off = 0;
  for (; index > 0 && off < n; --index) off += element_size(p + off, n - off);
  return std::min(off, n);
}

// A cheap hash of a map key for the repeat check: length and the first and
// last bytes, which tell a recorder's signal names apart.
inline std::size_t key_slot(std::string_view k) noexcept {
  const char* p = k.data();
  const std::size_t n = k.size();
  std::uint64_t h = n;
  if (n >= 8) {
    h ^= load8(p) * 0xFF51AFD7ED558CCDULL ^ load8(p + n - 8);
  } else if (n >= 4) {
    h ^= (std::uint64_t{load4(p)} << 32) | load4(p + n - 4);
  } else if (n > 0) {
    h ^= static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 8 |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16 |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 24;
  }
  h *= 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(h >> 58);  // 64 slots
}

// The reader's buffer: the bytes from the start of the object being parsed
// to the end of what has been read.
struct Window {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t object = 0;  // where the current object starts
  std::size_t parsed = 0;  // how far the parser has got
  std::size_t end = 0;     // end of the bytes read
  std::uint64_t base = 0;  // offset in the stream of data[0]
};

// Builds one Value from the parser's events (msgpack-cxx's visitor interface).
// The parser inlines these calls into its per-element code; the rare paths
// are kept out of line (gnu::noinline) so that code stays small and fast.
class ValueBuilder {
 public:
  ValueBuilder(const Window& window, const std::string& source) : w_(window), source_(source) {
    frames_.reserve(16);
  }

  // Called by the parser before each top-level object.
  void init() {
    result_ = Value();
    target_ = &result_;
    frames_.clear();
    key_next_ = false;
    elements_ = 0;
    values_ = 0;
  }

  Value& result() { return result_; }

  bool visit_nil() { return scalar(nullptr, "nil"); }
  bool visit_boolean(bool v) { return scalar(v, "a boolean"); }
  bool visit_positive_integer(std::uint64_t v) {
    // Past int64 the value is kept as a real, as the JSON reader does.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return scalar(static_cast<double>(v), "an integer");
    return scalar(static_cast<std::int64_t>(v), "an integer");
  }
  bool visit_negative_integer(std::int64_t v) { return scalar(v, "an integer"); }
  bool visit_float32(float v) { return scalar(static_cast<double>(v), "a real"); }
  bool visit_float64(double v) { return scalar(v, "a real"); }

  bool visit_str(const char* v, std::uint32_t size) {
    ++elements_;
    if (!is_ascii(v, size)) check_utf8(v, size);
    if (key_next_) {
      count_value();  // a member; counted here, out of the parser's inlined code
      key(std::string_view(v, size));
    } else if (target_->is_none())
      ::new (static_cast<void*>(target_)) Value(std::string(v, size));  // see put()
    else
      *target_ = Value(std::string(v, size));
    return true;
  }
  // A string that start_map_key announced: visit_str's way for a key.
  void visit_key(const char* v, std::uint32_t size) {
    ++elements_;
    if (!is_ascii(v, size)) check_utf8(v, size);
    count_value();
    key(std::string_view(v, size));
  }
  bool visit_bin(const char*, std::uint32_t) {
    ++elements_;
    fail_here("binary data (MessagePack bin) is not read");
  }
  bool visit_ext(const char* v, std::uint32_t) {
    ++elements_;
    fail_here(fmt::format("a MessagePack extension object (type {}) is not read",
                          static_cast<int>(static_cast<signed char>(v[0]))));
  }

  bool start_array(std::uint32_t n) {
    open("an array");
    List& list = put(List()).as_list();
    list.reserve(std::min(n, kMaxReserve));
    frames_.push_back(Frame{&list, nullptr, 0, false, {}});
    return true;
  }
  // Out of line, as arrays are rare in a recording: the parser's own loop,
  // which inlines its calls, stays small.
  [[gnu::noinline]] bool start_array_item() {
    count_value();
    List& list = *frames_.back().list;
    list.emplace_back();
    target_ = &list.back();
    return true;
  }
  bool end_array_item() { return true; }
  bool end_array() {
    frames_.pop_back();
    return true;
  }

  bool start_map(std::uint32_t n) {
    open("a map");
    if (frames_.empty() && shape_pause_ == 0 && n != 0 && n == shape_.size()) {
      // Most likely the keys of the record before, in the same order.
      Record& record = put(Record(shape_)).as_record();
      frames_.push_back(Frame{nullptr, &record, 0, true, {}});
      return true;
    }
    Record& record = put(Record()).as_record();
    record.reserve(std::min(n, kMaxReserve));
    frames_.push_back(Frame{nullptr, &record, 0, false, {}});
    return true;
  }
  bool start_map_key() {
    key_next_ = true;
    return true;
  }
  bool end_map_key() { return true; }
  bool start_map_value() { return true; }
  bool end_map_value() { return true; }
  bool end_map() {
    const Frame& frame = frames_.back();
    if (frames_.size() == 1) after_top_map(frame);
    frames_.pop_back();
    return true;
  }

  void parse_error(std::size_t /*parsed_offset*/, std::size_t error_offset) {
    fail(w_.base + error_offset, fmt::format("not MessagePack data (byte 0x{:02X})",
                                             static_cast<unsigned char>(w_.data[error_offset])));
  }
  void insufficient_bytes(std::size_t, std::size_t) {}

 private:
  struct Frame {
    List* list;
    Record* record;
    // Distinct keys so far (while the table is used), or, while the map
    // follows shape_, the keys that matched it.
    std::size_t count;
    bool shaped;
    // Positions + 1 of the map's first keys, by key_slot.
    std::array<std::uint8_t, 64> keys;
  };

  template <class T>
  bool scalar(T v, const char* kind) {
    ++elements_;
    if (key_next_) fail_key(kind);
    put(v);
    return true;
  }

  // The value goes to target_: almost always a fresh none (a new member or
  // list item), which it simply replaces in place - a none has nothing to
  // destroy - saving a move of a whole Value per element; a repeated key's
  // old value is assigned over.
  template <class T>
  Value& put(T&& v) {
    static_assert(std::is_nothrow_constructible_v<Value, T&&>);
    if (target_->is_none()) return *::new (static_cast<void*>(target_)) Value(std::forward<T>(v));
    return *target_ = Value(std::forward<T>(v));
  }

  [[gnu::noinline]] void check_utf8(const char* v, std::size_t size) {
    const std::size_t bad = first_invalid_utf8(std::string_view(v, size));
    if (bad == std::string_view::npos) return;
    const std::size_t at = static_cast<std::size_t>(v - w_.data.get()) + bad;
    fail(w_.base + at, fmt::format("string is not valid UTF-8 (byte 0x{:02X})",
                                   static_cast<unsigned char>(w_.data[at])));
  }

  void open(const char* kind) {
    ++elements_;
    if (key_next_) fail_key(kind);
    if (frames_.size() >= kMaxDepth)
      fail_here(fmt::format("arrays and maps nested deeper than {} levels", kMaxDepth));
  }

  // A key: its value goes to a new member, or, for a repeated key, to the
  // member of its first occurrence.
  void key(std::string_view k) {
    key_next_ = false;
    Frame& frame = frames_.back();
    Record& record = *frame.record;
    if (frame.shaped) {
      // Keys equal to those of the shape, in its order, are distinct.
      const auto item = record.begin() + static_cast<std::ptrdiff_t>(frame.count);
      if (same_key(item->first, k)) {
        target_ = &item->second;
        ++frame.count;
        return;
      }
      leave_shape(frame);
    }
    const std::size_t count = frame.count;
    if (count < kTableKeys) {
      const auto items = record.begin();
      std::size_t s = key_slot(k);
      for (; frame.keys[s] != 0; s = (s + 1) % frame.keys.size()) {
        const std::uint8_t slot = frame.keys[s];
        if (same_key(items[slot - 1].first, k)) {
          target_ = &items[slot - 1].second;
          return;
        }
      }
      frame.keys[s] = static_cast<std::uint8_t>(count + 1);
      target_ = &record.append_new(k, Value());
      ++frame.count;
      return;
    }
    Value* slot = record.try_append(k, Value());
    target_ = slot != nullptr ? slot : record.find(k);
  }

  // The map's keys part from the shape: the members read so far stay, the
  // rest of the shape goes, and repeats are checked from here on as usual.
  [[gnu::noinline]] void leave_shape(Frame& frame) {
    Record& record = *frame.record;
    Record kept;
    kept.reserve(record.size());
    for (auto& [k, v] : record) {
      if (kept.size() == frame.count) break;
      kept.append(std::move(k), std::move(v));
    }
    record = std::move(kept);
    frame.shaped = false;
    if (frame.count >= kTableKeys) return;  // the record's own index serves
    const auto items = record.begin();
    for (std::size_t i = 0; i < frame.count; ++i) {
      std::size_t s = key_slot(items[i].first);
      while (frame.keys[s] != 0) s = (s + 1) % frame.keys.size();
      frame.keys[s] = static_cast<std::uint8_t>(i + 1);
    }
  }

  // A recording's records mostly have the same keys in the same order, and a
  // copy of the keys of the record before is cheaper than adding and checking
  // each key anew. When the keys keep changing, learning them costs more
  // than it saves: after a few misses in a row the shape rests for a while.
  [[gnu::noinline]] void after_top_map(const Frame& frame) {
    if (frame.shaped) {
      shape_misses_ = 0;
      return;
    }
    if (shape_pause_ > 0) {
      if (--shape_pause_ == 0) learn_shape(*frame.record);
    } else if (++shape_misses_ < kShapeMisses) {
      learn_shape(*frame.record);
    } else {
      shape_misses_ = 0;
      shape_pause_ = kShapePause;
    }
  }

  [[gnu::noinline]] void learn_shape(const Record& record) {
    shape_.clear();
    shape_.reserve(record.size());
    for (const auto& item : record) shape_.append(item.first, Value());
  }

  // Each list element and record member takes memory whatever its bytes: a
  // nil is one byte of the file and tens of bytes of the record.
  void count_value() {
    if (++values_ > kMaxRecordValues) [[unlikely]]
      too_many_values();
  }

  [[gnu::noinline, noreturn]] void too_many_values() {
    fail(w_.base + w_.object,
         fmt::format("an object of more than {} values, the most a record may hold",
                     kMaxRecordValues));
  }

  [[noreturn]] void fail_key(const char* kind) {
    fail_here(fmt::format("a map key is {}, not a string", kind));
  }

  // An error at the element just reported: its header is found by walking
  // the object's bytes, which are all still in the buffer.
  [[noreturn]] void fail_here(const std::string& what) {
    const std::size_t at =
        w_.object + element_offset(w_.data.get() + w_.object, w_.end - w_.object, elements_ - 1);
    fail(w_.base + at, what);
  }

  [[noreturn]] void fail(std::uint64_t offset, const std::string& what) {
    raise_at<OrvDecodeError>(static_cast<std::size_t>(offset), "{}: byte offset {}: {}", source_,
                             offset, what);
  }

  const Window& w_;
  const std::string& source_;
  Value result_;
  Value* target_ = &result_;
  std::vector<Frame> frames_;
  Record shape_;                    // the keys of the last top-level map, with none values
  std::uint32_t shape_misses_ = 0;  // top-level maps in a row that did not follow it
  std::uint32_t shape_pause_ = 0;   // top-level maps still to read without it
  bool key_next_ = false;
  std::size_t elements_ = 0;  // elements of the current object seen so far
  std::size_t values_ = 0;    // its list elements and record members so far
};

// msgpack-cxx's parsing state machine, kept across reads, reporting to the
// builder.
class Parser : public msgpack::v3::detail::context<Parser> {
 public:
  explicit Parser(ValueBuilder& builder) : builder_(builder) {}
  ValueBuilder& visitor() { return builder_; }

 private:
  ValueBuilder& builder_;
};

// A size for messages: "64 MiB" or "100 bytes".
std::string size_text(std::size_t n) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return n >= kMiB && n % kMiB == 0 ? fmt::format("{} MiB", n / kMiB) : fmt::format("{} bytes", n);
}

class MsgpackRecords final : public RecordSource {
 public:
  MsgpackRecords(std::unique_ptr<ByteSource> bytes, std::size_t max_object)
      : bytes_(std::move(bytes)),
        source_(bytes_->name()),
        max_object_(std::max<std::size_t>(max_object, 1)),
        builder_(w_, source_),
        parser_(builder_) {
    parser_.init();
  }
  // The builder and the parser refer to the members beside them.
  MsgpackRecords(const MsgpackRecords&) = delete;
  MsgpackRecords& operator=(const MsgpackRecords&) = delete;

  std::optional<Value> next() override {
    try {
      return next_object();
    } catch (const std::bad_alloc&) {
      const std::uint64_t at = w_.base + w_.object;
      raise<OrvMemoryError>(
          "{}: byte offset {}: out of memory while reading the MessagePack object there", source_,
          at);
    }
  }

  std::string name() const override { return source_; }
  std::string position() const override {
    return fmt::format("MessagePack object {} at byte offset {}", objects_, last_object_at_);
  }

 private:
  std::optional<Value> next_object() {
    for (;;) {
      if (w_.parsed == w_.object && w_.object < w_.end) {
        const auto* begin = reinterpret_cast<const unsigned char*>(w_.data.get() + w_.object);
        const unsigned char* p = begin;
        if (walk(p, begin + (w_.end - w_.object))) {
          w_.parsed = w_.object + static_cast<std::size_t>(p - begin);
          return finish_object();
        }
        parser_.init();  // the parser takes the object from its start
      }
      if (w_.parsed < w_.end) {
        std::size_t off = w_.parsed;
        const msgpack::parse_return ret = parser_.execute(w_.data.get(), w_.end, off);
        w_.parsed = off;
        if (ret == msgpack::PARSE_SUCCESS) return finish_object();
        // Anything else but "more bytes needed" has thrown from the builder.
        if (ret != msgpack::PARSE_CONTINUE)
          raise_at<OrvDecodeError>(static_cast<std::size_t>(w_.base + w_.parsed),
                                   "{}: byte offset {}: not MessagePack data", source_,
                                   w_.base + w_.parsed);
      }
      if (!fill()) {
        if (w_.object < w_.end) {
          const std::uint64_t start = w_.base + w_.object;
          raise_at<OrvDecodeError>(
              static_cast<std::size_t>(start),
              "{}: byte offset {}: the data ends at byte offset {} inside this object", source_,
              start, w_.base + w_.end);
        }
        // Done: the file is closed now, not when the stream is dropped.
        bytes_.reset();
        w_.data.reset();
        return std::nullopt;
      }
    }
  }

 private:
  // The object that ends at w_.parsed.
  std::optional<Value> finish_object() {
    if (w_.parsed - w_.object > max_object_) too_big();
    std::optional<Value> value(std::in_place, std::move(builder_.result()));
    ++objects_;
    last_object_at_ = w_.base + w_.object;
    w_.object = w_.parsed;
    parser_.init();
    return value;
  }

  // An object whose bytes are all in the buffer, reported to the builder
  // straight from them: the same calls in the same order as msgpack-cxx's
  // parser makes, without its state machine, which keeps each element's
  // state for a resumption that a whole object never needs. False when the
  // bytes end inside the object, or at what the builder is never shown
  // whole (a byte that is no MessagePack, binary data, an extension): the
  // parser then takes the object from its start, and its verdict stands.
  [[gnu::always_inline]] bool walk(const unsigned char*& p, const unsigned char* const end) {
    if (p == end) return false;
    const unsigned b = *p;
    const auto avail = static_cast<std::size_t>(end - p);
    if (b <= 0x7F) {
      ++p;
      return builder_.visit_positive_integer(b);
    }
    if (b >= 0xE0) {
      ++p;
      return builder_.visit_negative_integer(static_cast<std::int8_t>(b));
    }
    if (b >= 0xA0 && b <= 0xBF) return walk_str(p, avail, 1, b & 0x1F);
    if (b <= 0x8F) return walk_map(p, end, 1, b & 0x0F);
    if (b <= 0x9F) return walk_array(p, end, 1, b & 0x0F);
    switch (b) {
      case 0xC0:
        ++p;
        return builder_.visit_nil();
      case 0xC2:
      case 0xC3:
        ++p;
        return builder_.visit_boolean(b == 0xC3);
      case 0xCA: {
        if (avail < 5) return false;
        const std::uint32_t bits = load_be32(p + 1);
        p += 5;
        return builder_.visit_float32(std::bit_cast<float>(bits));
      }
      case 0xCB: {
        if (avail < 9) return false;
        const std::uint64_t bits = load_be64(p + 1);
        p += 9;
        return builder_.visit_float64(std::bit_cast<double>(bits));
      }
      case 0xCC:
        if (avail < 2) return false;
        p += 2;
        return builder_.visit_positive_integer(p[-1]);
      case 0xCD:
        if (avail < 3) return false;
        p += 3;
        return builder_.visit_positive_integer(load_be16(p - 2));
      case 0xCE:
        if (avail < 5) return false;
        p += 5;
        return builder_.visit_positive_integer(load_be32(p - 4));
      case 0xCF:
        if (avail < 9) return false;
        p += 9;
        return builder_.visit_positive_integer(load_be64(p - 8));
      case 0xD0:
        if (avail < 2) return false;
        p += 2;
        return builder_.visit_negative_integer(static_cast<std::int8_t>(p[-1]));
      case 0xD1:
        if (avail < 3) return false;
        p += 3;
        return builder_.visit_negative_integer(static_cast<std::int16_t>(load_be16(p - 2)));
      case 0xD2:
        if (avail < 5) return false;
        p += 5;
        return builder_.visit_negative_integer(static_cast<std::int32_t>(load_be32(p - 4)));
      case 0xD3:
        if (avail < 9) return false;
        p += 9;
        return builder_.visit_negative_integer(static_cast<std::int64_t>(load_be64(p - 8)));
      case 0xD9:
        if (avail < 2) return false;
        return walk_str(p, avail, 2, p[1]);
      case 0xDA:
        if (avail < 3) return false;
        return walk_str(p, avail, 3, load_be16(p + 1));
      case 0xDB:
        if (avail < 5) return false;
        return walk_str(p, avail, 5, load_be32(p + 1));
      case 0xDC:
        if (avail < 3) return false;
        return walk_array(p, end, 3, load_be16(p + 1));
      case 0xDD:
        if (avail < 5) return false;
        return walk_array(p, end, 5, load_be32(p + 1));
      case 0xDE:
        if (avail < 3) return false;
        return walk_map(p, end, 3, load_be16(p + 1));
      case 0xDF:
        if (avail < 5) return false;
        return walk_map(p, end, 5, load_be32(p + 1));
      default:
        return false;
    }
  }

  [[gnu::always_inline]] bool walk_str(const unsigned char*& p, std::size_t avail,
                                       std::size_t header, std::uint32_t size) {
    if (avail - header < size) return false;
    builder_.visit_str(reinterpret_cast<const char*>(p + header), size);
    p += header + size;
    return true;
  }

  // Out of line: the recursion of nested containers stops here.
  [[gnu::noinline]] bool walk_array(const unsigned char*& p, const unsigned char* end,
                                    std::size_t header, std::uint32_t size) {
    p += header;
    builder_.start_array(size);
    for (std::uint32_t i = 0; i < size; ++i) {
      builder_.start_array_item();
      if (!walk(p, end)) return false;
      builder_.end_array_item();
    }
    return builder_.end_array();
  }

  [[gnu::noinline]] bool walk_map(const unsigned char*& p, const unsigned char* end,
                                  std::size_t header, std::uint32_t size) {
    p += header;
    builder_.start_map(size);
    for (std::uint32_t i = 0; i < size; ++i) {
      builder_.start_map_key();
      if (p != end && (*p & 0xE0) == 0xA0) {  // a short string, as keys almost always are
        const std::uint32_t n = *p & 0x1F;
        if (static_cast<std::size_t>(end - p) - 1 < n) return false;
        builder_.visit_key(reinterpret_cast<const char*>(p + 1), n);
        p += 1 + n;
      } else if (!walk(p, end)) {
        return false;
      }
      builder_.end_map_key();
      builder_.start_map_value();
      if (!walk(p, end)) return false;
      builder_.end_map_value();
    }
    return builder_.end_map();
  }

  [[noreturn]] void too_big() {
    const std::uint64_t at = w_.base + w_.object;
    raise_at<OrvDecodeError>(static_cast<std::size_t>(at),
                             "{}: byte offset {}: an object of more than {}, the most a record "
                             "may take; not read further",
                             source_, at, size_text(max_object_));
  }

  // Reads the next chunk behind the unfinished object; false at the end.
  bool fill() {
    if (!bytes_) return false;
    // The parser wants more of an object that has all the bytes it may take.
    if (w_.end - w_.object >= max_object_) too_big();
    if (!w_.data) {
      w_.capacity = kChunk + kSlack;
      w_.data = std::make_unique_for_overwrite<char[]>(w_.capacity);
    }
    if (w_.object > 0) {
      std::memmove(w_.data.get(), w_.data.get() + w_.object, w_.end - w_.object);
      w_.end -= w_.object;
      w_.parsed -= w_.object;
      w_.base += w_.object;
      w_.object = 0;
    }
    if (w_.capacity - w_.end < kChunk) {
      // An object larger than the buffer: it is kept whole, up to the limit
      // (the object, now at the start, is shorter than max_object_).
      const std::size_t capacity =
          std::min(std::max(w_.capacity * 2, w_.end + kChunk), max_object_ + kChunk);
      auto data = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(data.get(), w_.data.get(), w_.end);
      w_.data = std::move(data);
      w_.capacity = capacity;
    }
    const std::size_t n = bytes_->read(w_.data.get() + w_.end, w_.capacity - w_.end);
    if (n == 0) return false;
    w_.end += n;
    return true;
  }

  std::unique_ptr<ByteSource> bytes_;
  std::string source_;
  std::size_t max_object_;
  std::uint64_t objects_ = 0;         // objects given so far
  std::uint64_t last_object_at_ = 0;  // where the one given last begins
  Window w_;
  ValueBuilder builder_;
  Parser parser_;
};

}  // namespace

RecordStream read_msgpacks_raw(std::unique_ptr<ByteSource> bytes, std::size_t max_object_bytes) {
  return RecordStream(std::make_unique<MsgpackRecords>(std::move(bytes), max_object_bytes));
}

RecordStream read_msgpacks_raw(std::unique_ptr<ByteSource> bytes) {
  return read_msgpacks_raw(std::move(bytes), kMaxRecordBytes);
}

RecordStream read_msgpacks_raw(std::istream& in) { return read_msgpacks_raw(istream_bytes(in)); }

RecordStream read_msgpacks(const std::filesystem::path& fn) {
  return read_msgpacks_raw(file_bytes(fn));
}

RecordStream read_msgpacks_xz(const std::filesystem::path& fn) {
  return read_msgpacks_raw(xz_bytes(file_bytes(fn)));
}

}  // namespace orv
