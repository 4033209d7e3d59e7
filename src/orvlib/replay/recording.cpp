// The recording's index: the time of every record, and for every member the
// records at which its value changed, packed in blocks.
//
// A member's changes are kept in blocks of up to kBlockChanges, each block a
// run of bytes that decodes from its own start (its first record index is in
// its head, so a binary search over the heads finds the block of a record).
// One change is a tag, varint((record delta << 4) | code), and the code's
// payload: nothing for none and the booleans, a zig-zag varint of the
// difference to the block's previous integer, a varint text id, or the
// significant bytes of a real's bits XOR the block's previous real. Texts
// (and the JSON text of the rare nested list or record) are interned, so
// that two values of a member are the same exactly when code and payload are.
#include "orvlib/replay/recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

#include "orvlib/core/json.hpp"
#include "orvlib/core/json_read.hpp"

namespace orv {

namespace fs = std::filesystem;

namespace {

// The number of changes in one block. A lookup decodes at most one block from its start, so this
// bounds the work of value_at, while the delta bases restart at every block.
constexpr std::size_t kBlockChanges = 2048;

// What a change holds: the codes of a tag.
enum Code : std::uint8_t {
  // A code takes the tag's low four bits; reals use 6 to 14, so every code fits in 15.
  kNoneCode = 0,
  kFalseCode = 1,
  kTrueCode = 2,
  kIntCode = 3,
  kTextCode = 4,
  kJsonCode = 5,
  kRealCode = 6,  // 6 + the number of bytes that follow, 0 to 8
};

// Base-128 varint: seven bits per byte, lowest first, high bit set on all but the last byte. For
// example 300 is written as 0xAC 0x02, and a 64-bit value takes at most ten bytes.
std::uint8_t* put_varint(std::uint8_t* out, std::uint64_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(v);
  return out;
}

// Advances p past the varint; it relies on the bytes having been written by put_varint.
std::uint64_t get_varint(const std::uint8_t*& p) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

// Zig-zag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small deltas of either sign stay small as varints.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// The raw bits serve both for equality, where 0.0 and -0.0 differ, and for the XOR with the
// previous real.
std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }

// A value as the index compares it: the kind (a Code below kRealCode, or
// kRealCode for every real) and its bits, text id or integer.
struct Packed {
  // Two values are the same exactly when code and payload match; for reals the payload is the bit
  // pattern.
  std::uint8_t code = kNoneCode;
  std::uint64_t payload = 0;
  friend bool operator==(const Packed&, const Packed&) = default;
};

struct BlockHead {
  std::uint64_t first;   // the record of the block's first change
  std::uint64_t offset;  // where its bytes begin
};

// Walks the changes of one block.
struct BlockCursor {
  const std::uint8_t* p;
  const std::uint8_t* end;
  // Absolute record index, starting at the head's first; the block's first change has delta 0,
  // since append resets last_record to it.
  std::uint64_t record;
  std::int64_t last_int = 0;
  std::uint64_t last_real = 0;

  bool more() const { return p < end; }
  // The next change: its record and value.
  Packed next() {
    // The tag's high bits are the record delta and its low four bits the code.
    const std::uint64_t tag = get_varint(p);
    record += tag >> 4;
    const auto code = static_cast<std::uint8_t>(tag & 15);
    Packed v{code, 0};
    // n = code - kRealCode low-order bytes of the XOR with the previous real follow. For example,
    // 0.0 first in a block XORs with 0 and is stored as code 6 with no bytes.
    if (code >= kRealCode) {
      std::uint64_t x = 0;
      const int n = code - kRealCode;
      for (int i = 0; i < n; ++i) x |= static_cast<std::uint64_t>(*p++) << (8 * i);
      last_real ^= x;
      v.code = kRealCode;
      v.payload = last_real;
    } else if (code == kIntCode) {
      // Unsigned addition, so a wrapped difference decodes back to the exact integer append saw.
      last_int = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_int) +
                                           static_cast<std::uint64_t>(unzigzag(get_varint(p))));
      v.payload = static_cast<std::uint64_t>(last_int);
    } else if (code == kTextCode || code == kJsonCode) {
      v.payload = get_varint(p);
    }
    return v;
  }
};

// bytes holds every block back to back. heads has one entry per block, sorted by first because
// records only grow, which is what block_at's binary search needs.
struct Member {
  std::vector<std::uint8_t> bytes;
  std::vector<BlockHead> heads;
  // While building: the last value, and the state of the open block.
  bool has_last = false;
  Packed last;
  std::size_t in_block = 0;
  std::uint64_t last_record = 0;
  std::int64_t last_int = 0;
  std::uint64_t last_real = 0;

  // A block ends where the next one begins, or at the end of bytes for the last block.
  BlockCursor cursor(std::size_t block) const {
    const std::uint8_t* base = bytes.data();
    const std::uint64_t end = block + 1 < heads.size() ? heads[block + 1].offset
                                                       : static_cast<std::uint64_t>(bytes.size());
    return BlockCursor{base + heads[block].offset, base + end, heads[block].first};
  }

  // The block holding the last change at or before `record`; nullopt before the first.
  std::optional<std::size_t> block_at(std::uint64_t record) const {
    // upper_bound finds the first block starting after `record`, and the block before it holds
    // record. With heads starting at 0, 5000 and 9000, record 6000 lands on 9000, so block 1.
    auto it = std::upper_bound(heads.begin(), heads.end(), record,
                               [](std::uint64_t r, const BlockHead& h) { return r < h.first; });
    if (it == heads.begin()) return std::nullopt;
    return static_cast<std::size_t>(it - heads.begin() - 1);
  }

  // The value after the last change at or before `record`.
  std::optional<Packed> value_at(std::uint64_t record) const {
    const std::optional<std::size_t> block = block_at(record);
    if (!block) return std::nullopt;
    BlockCursor c = cursor(*block);
    // The first change is taken unconditionally; each later change is decoded on a copy and kept
    // only if it is still at or before `record`, so the cursor never goes past it.
    Packed v = c.next();  // the block's first change is at or before `record`
    while (c.more()) {
      BlockCursor ahead = c;
      const Packed w = ahead.next();
      if (ahead.record > record) break;
      c = ahead;
      v = w;
    }
    return v;
  }

  void append(std::uint64_t record, const Packed& v) {
    // A new block resets every delta base to the zeros a fresh BlockCursor starts from; the two
    // must match, or a block would not decode from its own start.
    if (heads.empty() || in_block == kBlockChanges) {
      heads.push_back({record, bytes.size()});
      in_block = 0;
      last_record = record;
      last_int = 0;
      last_real = 0;
    }
    ++in_block;
    // Never negative, since add gives each record a larger index than the last.
    const std::uint64_t delta = record - last_record;
    last_record = record;
    // Encoded here first: the vector then grows once per change, not per byte.
    std::uint8_t buffer[32];
    std::uint8_t* p = buffer;
    if (v.code == kRealCode) {
      const std::uint64_t x = v.payload ^ last_real;
      last_real = v.payload;
      // Bytes needed for the significant bits of the XOR; for x = 0x1FF, 64 - 55 = 9 bits, so (9 +
      // 7) / 8 = 2 bytes.
      const int n = x == 0 ? 0 : (64 - std::countl_zero(x) + 7) / 8;
      p = put_varint(p, (delta << 4) | static_cast<std::uint64_t>(kRealCode + n));
      for (int i = 0; i < n; ++i) *p++ = static_cast<std::uint8_t>(x >> (8 * i));
    } else {
      p = put_varint(p, (delta << 4) | v.code);
      if (v.code == kIntCode) {
        const auto i = static_cast<std::int64_t>(v.payload);
        // The difference is taken in unsigned arithmetic, so extreme integers wrap instead of
        // overflowing, and BlockCursor undoes it the same way.
        p = put_varint(p, zigzag(static_cast<std::int64_t>(static_cast<std::uint64_t>(i) -
                                                           static_cast<std::uint64_t>(last_int))));
        last_int = i;
      } else if (v.code == kTextCode || v.code == kJsonCode) {
        p = put_varint(p, v.payload);
      }
    }
    // A few bytes at a time: an insert would call memmove for each change.
    for (const std::uint8_t* q = buffer; q != p; ++q) bytes.push_back(*q);
  }
};

// Transparent, so together with std::equal_to<> a string_view finds an entry without building a
// string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// Counts the bytes read from a file, for the progress of opening (the xz
// readers read on a thread of their own, hence the atomic).
class CountingBytes final : public ByteSource {
 public:
  CountingBytes(std::unique_ptr<ByteSource> inner,
                std::shared_ptr<std::atomic<std::uint64_t>> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = inner_->read(buffer, size);
    // Relaxed: the count only feeds progress, and poll reads it from the opening thread with no
    // other data tied to it.
    count_->fetch_add(n, std::memory_order_relaxed);
    return n;
  }
  std::string name() const override { return inner_->name(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

}  // namespace

namespace {

// Keys are short and compared once per member of every record: a word at a
// time inline, rather than a call to memcmp.
bool same_key(const std::string& a, const std::string& b) noexcept {
  // memcpy loads eight bytes at a time with no alignment concern; bytes left over after the last
  // full word are compared one by one.
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) return false;
  }
  for (; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

}  // namespace

// Everything the recording keeps. names and members are parallel and indexed by member id,
// member_ids maps a name to its id, and records are identified by their position in times.
struct Recording::Index {
  std::string title;
  std::vector<std::string> failures;
  std::size_t out_of_order = 0;
  std::vector<std::string> names;
  std::vector<Member> members;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> member_ids;
  // The records' times: a double's bits, or an integer where the bit says so.
  std::vector<std::uint64_t> times;
  // Bit i % 64 of word i / 64 tells whether time i is an integer.
  std::vector<std::uint64_t> int_times;  // one bit per record
  std::deque<std::string> texts;
  // The keys view strings held in texts; the deque keeps them in place as it grows.
  std::unordered_map<std::string_view, std::uint32_t, NameHash, std::equal_to<>> text_ids;
  std::size_t text_bytes = 0;

  // Building: the member ids by their place in the record before.
  std::vector<std::uint32_t> ids_by_place;
  std::string scratch;

  Number time(std::size_t i) const {
    // Integers were stored by casting to unsigned, so casting back restores negative times as
    // well.
    if ((int_times[i / 64] >> (i % 64)) & 1) return Number(static_cast<std::int64_t>(times[i]));
    return Number(std::bit_cast<double>(times[i]));
  }

  Value time_value(std::size_t i) const {
    if ((int_times[i / 64] >> (i % 64)) & 1) return Value(static_cast<std::int64_t>(times[i]));
    return Value(std::bit_cast<double>(times[i]));
  }

  // Clamps a time that goes back to the time before it, keeping times non-decreasing for the
  // binary searches. Times 10, 12, 11 are stored as 10, 12, 12 and count one record out of order;
  // the clamped time also takes the kind of the one before it.
  void push_time(Number t) {
    const std::size_t i = times.size();
    if (i > 0) {
      const Number before = time(i - 1);
      if (t < before) {
        ++out_of_order;
        t = before;
      }
    }
    // Opens a new word of bits every 64 records.
    if (i % 64 == 0) int_times.push_back(0);
    if (t.is_int()) {
      int_times[i / 64] |= std::uint64_t{1} << (i % 64);
      times.push_back(static_cast<std::uint64_t>(t.value().as_int()));
    } else {
      times.push_back(bits_of(t.as_real()));
    }
  }

  // Fast path: the same key at the same place as in the record before. Otherwise the hash map is
  // consulted, and a new name gets the next id, so ids follow first appearance.
  std::uint32_t member_id(const std::string& key, std::size_t place) {
    if (place < ids_by_place.size() && same_key(names[ids_by_place[place]], key))
      return ids_by_place[place];
    std::uint32_t id;
    auto it = member_ids.find(key);
    if (it != member_ids.end()) {
      id = it->second;
    } else {
      id = static_cast<std::uint32_t>(names.size());
      names.push_back(key);
      members.emplace_back();
      member_ids.emplace(key, id);
    }
    // The place now points at this id, ready for the next record.
    if (place >= ids_by_place.size()) ids_by_place.resize(place + 1);
    ids_by_place[place] = id;
    return id;
  }

  // The packed form of a value, unless it is the member's last one.
  bool changed(const Member& m, const Value& v, Packed& out) {
    switch (v.kind()) {
      case Value::Kind::None:
        out = {kNoneCode, 0};
        break;
      case Value::Kind::Bool:
        out = {v.as_bool() ? kTrueCode : kFalseCode, 0};
        break;
      case Value::Kind::Int:
        out = {kIntCode, static_cast<std::uint64_t>(v.as_int())};
        break;
      case Value::Kind::Real: {
        const double d = v.as_real();
        out = {kRealCode, bits_of(std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : d)};
        break;
      }
      case Value::Kind::Text: {
        const std::string& s = v.as_text();
        if (m.has_last && m.last.code == kTextCode && texts[m.last.payload] == s) return false;
        // Interning happens only on an actual change, so repeated equal texts add no entries.
        out = {kTextCode, intern_text(s)};
        return true;
      }
      case Value::Kind::List:
      case Value::Kind::Record: {
        scratch.clear();
        append_json(scratch, v);
        if (m.has_last && m.last.code == kJsonCode && texts[m.last.payload] == scratch)
          return false;
        out = {kJsonCode, intern_text(scratch)};
        return true;
      }
    }
    return !m.has_last || !(m.last == out);
  }

  std::uint32_t intern_text(std::string_view text) {
    auto it = text_ids.find(text);
    if (it != text_ids.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(texts.size());
    // The map's keys view the texts: a deque keeps them in place as it grows.
    texts.emplace_back(text);
    // Counts each text's length plus one string object; memory() builds its estimate from this.
    text_bytes += text.size() + sizeof(std::string);
    text_ids.emplace(std::string_view(texts.back()), id);
    return id;
  }

  void add(const Record& record, Number t) {
    // The new record's position, read before push_time appends its time.
    const std::uint64_t index = times.size();
    push_time(t);
    std::size_t place = 0;
    for (const auto& [key, value] : record) {
      const std::size_t here = place++;
      // The key "t" is skipped but its place is still counted, so places line up with the next
      // record's.
      if (key.size() == 1 && key[0] == 't') continue;
      Member& m = members[member_id(key, here)];
      Packed p;
      // Only changes are stored; a member's first value always counts because has_last is still
      // false.
      if (!changed(m, value, p)) continue;
      m.append(index, p);
      m.last = p;
      m.has_last = true;
    }
  }

  // Called once after the last record: it drops spare capacity and the buffers used only while
  // building.
  void finish() {
    for (Member& m : members) {
      m.bytes.shrink_to_fit();
      m.heads.shrink_to_fit();
    }
    times.shrink_to_fit();
    int_times.shrink_to_fit();
    ids_by_place = {};
    scratch = {};
  }

  // Rebuilds a Value from its code and payload; JSON values are parsed again at every call. Codes
  // from BlockCursor are already folded to kRealCode, so default covers reals.
  Value value_of(const Packed& p) const {
    switch (p.code) {
      case kNoneCode:
        return Value();
      case kFalseCode:
        return Value(false);
      case kTrueCode:
        return Value(true);
      case kIntCode:
        return Value(static_cast<std::int64_t>(p.payload));
      case kTextCode:
        return Value(texts[p.payload]);
      case kJsonCode:
        return parse_json(texts[p.payload], "<recorded value>");
      default:
        return Value(std::bit_cast<double>(p.payload));
    }
  }

  const Member* member(std::string_view name) const {
    auto it = member_ids.find(name);
    return it == member_ids.end() ? nullptr : &members[it->second];
  }

  // The first record with time > t (or >= t when `inclusive`).
  std::size_t first_after(Number t, bool inclusive) const {
    std::size_t lo = 0, hi = times.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const Number m = time(mid);
      if (inclusive ? m < t : m <= t)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // An estimate built from capacities and fixed allowances per entry, not a measurement from the
  // allocator.
  std::size_t memory() const {
    std::size_t n = sizeof(Index) + times.capacity() * 8 + int_times.capacity() * 8;
    for (const Member& m : members)
      n += sizeof(Member) + m.bytes.capacity() + m.heads.capacity() * sizeof(BlockHead);
    for (const std::string& s : names) n += sizeof(std::string) + s.capacity() + 48;
    n += text_bytes * 2 + texts.size() * (sizeof(std::string) + 48);
    for (const std::string& f : failures) n += f.capacity();
    return n;
  }
};

namespace {

void check_moment(Number t) {
  if (t.is_nan()) raise<OrvValueError>("a moment that is NaN has no place in the recording");
}

// One source of the merge: the record it holds ahead, and its time.
struct MergeInput {
  RecordStream stream;
  std::optional<Value> head;
  Number t{0};
};

// Index is the recording's private type: it comes in as a template argument.
template <class Index>
class Builder {
 public:
  Builder(std::vector<RecordStream> sources, const RecordingOptions& options,
          std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> counts, std::uint64_t total)
      : options_(options), counts_(std::move(counts)), total_(total) {
    inputs_.reserve(sources.size());
    for (RecordStream& s : sources) inputs_.push_back({std::move(s), std::nullopt, Number(0)});
  }

  // Each source is primed with advance; then the smallest head is popped, added and replaced from
  // the same source. The heap therefore holds at most one entry per source, and records enter the
  // index in merged order.
  std::unique_ptr<Index> run(std::string title) {
    auto index = std::make_unique<Index>();
    index->title = std::move(title);
    index_ = index.get();
    for (std::size_t i = 0; i < inputs_.size(); ++i) advance(i);
    std::uint64_t n = 0;
    while (!heap_.empty()) {
      const std::size_t i = heap_.top().source;
      heap_.pop();
      MergeInput& in = inputs_[i];
      // advance pushes a heap entry only after checking that the head is a record with a usable
      // time.
      index->add(in.head->as_record(), in.t);
      advance(i);
      // Cancellation and progress are checked every 1024 records, and once more at the end.
      if ((++n & 1023) == 0) poll();
    }
    poll();
    index->finish();
    if (options_.progress) options_.progress(1.0);
    return index;
  }

 private:
  struct Head {
    Number t;
    std::size_t source;
    // priority_queue keeps its largest element on top, so the comparison is reversed: the smallest
    // time comes out first, and for equal times the lower source index, which is the order the
    // files were given. NaN times never reach here, so the ordering is never unordered.
    bool operator<(const Head& other) const noexcept {
      const std::partial_ordering order = t <=> other.t;
      return order != 0 ? order > 0 : source > other.source;
    }
  };

  void poll() {
    if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed))
      raise<OrvCancelled>("opening {} was cancelled", index_->title);
    if (options_.progress && total_ > 0) {
      std::uint64_t read = 0;
      for (const auto& c : counts_) read += c->load(std::memory_order_relaxed);
      // The fraction is floored to whole hundredths and capped at 1, and only a rise is reported,
      // so progress is called at most about a hundred times; reported_ starts at -1 so that 0 is
      // reported too.
      const double fraction = std::min(
          1.0, std::floor(static_cast<double>(read) / static_cast<double>(total_) * 100.0) / 100.0);
      if (fraction > reported_) {
        reported_ = fraction;
        options_.progress(fraction);
      }
    }
  }

  // The records already taken stay in the index; an empty head and stream mean the source is never
  // pushed again.
  void fail(std::size_t i, std::string message) {
    index_->failures.push_back(std::move(message));
    inputs_[i].head.reset();
    inputs_[i].stream = RecordStream();
  }

  // Takes the next record of source i into the merge; a source that ends
  // drops out, and so does one that fails, its failure kept.
  void advance(std::size_t i) {
    MergeInput& in = inputs_[i];
    for (;;) {
      try {
        in.head = in.stream.next();
      } catch (const OrvCancelled&) {
        throw;
      } catch (const OrvError& e) {
        fail(i, e.what());
        return;
      }
      if (!in.head) return;
      // A none item is the readers' marker and is skipped; the loop reads on to the next item.
      if (in.head->is_none()) continue;  // a marker of a cut line
      break;
    }
    const Record* record = in.head->if_record();
    if (record == nullptr)
      return fail(i,
                  fmt::format("{}: {}, not a record", in.stream.where(), in.head->a_kind_name()));
    const Value* t = record->find("t");
    if (t == nullptr) {
      // A record without "t" counts as time 0.
      in.t = Number(0);
    } else {
      const std::optional<Number> n = Number::of(*t);
      if (!n)
        return fail(
            i, fmt::format("{}: \"t\" is {}, not a number", in.stream.where(), t->a_kind_name()));
      if (n->is_nan())
        return fail(i,
                    fmt::format("{}: \"t\" is NaN, which has no place in time", in.stream.where()));
      in.t = *n;
    }
    heap_.push({in.t, i});
  }

  const RecordingOptions& options_;
  std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> counts_;
  std::uint64_t total_;
  double reported_ = -1.0;
  std::vector<MergeInput> inputs_;
  std::priority_queue<Head> heap_;
  Index* index_ = nullptr;
};

std::string title_of(const std::vector<std::string>& names) {
  // For three names this gives the first name followed by "and 2 more".
  if (names.empty()) return "no files";
  if (names.size() == 1) return names.front();
  return fmt::format("{} and {} more", names.front(), names.size() - 1);
}

}  // namespace

Recording::Recording(std::unique_ptr<Index> index) : index_(std::move(index)) {}
Recording::Recording(Recording&&) noexcept = default;
Recording& Recording::operator=(Recording&&) noexcept = default;
Recording::~Recording() = default;

// Every file is checked first (format, size, regular file, can be opened), so these errors come
// before any record is read. CountingBytes sits below the xz decoder, so progress counts file
// bytes against the summed file sizes.
Recording Recording::open(const std::vector<fs::path>& files, const RecordingOptions& options) {
  std::vector<RecordStream> sources;
  std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> counts;
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (const fs::path& fn : files) {
    const std::optional<RecordingFormat> format = recording_format(fn);
    if (!format)
      raise<OrvValueError>("{}: not a recorder file (.jsons, .jsons.xz, .msgpack or .msgpack.xz)",
                           fn.string());
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(fn, ec);
    if (ec) raise<OrvFileError>("{}: cannot open the file: {}", fn.string(), ec.message());
    if (!fs::is_regular_file(fn, ec))
      raise<OrvFileError>("{}: cannot open the file: not a regular file", fn.string());
    // Only a probe: the file is closed at once, and file_bytes opens it again.
    if (FILE* f = std::fopen(fn.string().c_str(), "rb"))
      std::fclose(f);
    else
      raise<OrvFileError>("{}: cannot open the file: {}", fn.string(), std::strerror(errno));
    total += size;
    auto count = std::make_shared<std::atomic<std::uint64_t>>(0);
    counts.push_back(count);
    auto bytes = std::make_unique<CountingBytes>(file_bytes(fn), count);
    switch (*format) {
      case RecordingFormat::kJsons:
        sources.push_back(read_jsons_raw(std::move(bytes)));
        break;
      case RecordingFormat::kJsonsXz:
        sources.push_back(read_jsons_raw(xz_bytes(std::move(bytes))));
        break;
      case RecordingFormat::kMsgpack:
        sources.push_back(read_msgpacks_raw(std::move(bytes)));
        break;
      case RecordingFormat::kMsgpackXz:
        sources.push_back(read_msgpacks_raw(xz_bytes(std::move(bytes))));
        break;
    }
    names.push_back(fn.filename().string());
  }
  Builder<Index> builder(std::move(sources), options, std::move(counts), total);
  return Recording(builder.run(title_of(names)));
}

Recording Recording::open_folder(const fs::path& folder, const RecordingOptions& options) {
  // Only the names, the keys of the result, are used.
  const Record found = find_files_with_age(folder, Value());
  std::vector<std::string> names;
  for (const auto& [name, stamp] : found)
    if (recording_format(name)) names.push_back(name);
  if (names.empty())
    raise<OrvFileError>(
        "{}: the folder holds no recorder files (.jsons, .jsons.xz, .msgpack or "
        ".msgpack.xz)",
        folder.string());
  std::sort(names.begin(), names.end());  // code-point order of UTF-8 bytes
  std::vector<fs::path> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back(folder / name);
  return open(files, options);
}

Recording Recording::from_streams(std::vector<RecordStream> sources,
                                  const RecordingOptions& options) {
  std::vector<std::string> names;
  for (const RecordStream& s : sources) names.push_back(s.name().empty() ? "<records>" : s.name());
  // With no counters and a total of 0, poll reports no progress until the final 1.0.
  Builder<Index> builder(std::move(sources), options, {}, 0);
  return Recording(builder.run(title_of(names)));
}

const std::string& Recording::title() const noexcept { return index_->title; }
const std::vector<std::string>& Recording::failures() const noexcept { return index_->failures; }
std::size_t Recording::records_out_of_order() const noexcept { return index_->out_of_order; }
std::size_t Recording::size() const noexcept { return index_->times.size(); }
const std::vector<std::string>& Recording::members() const noexcept { return index_->names; }

std::optional<std::pair<Value, Value>> Recording::span() const {
  if (empty()) return std::nullopt;
  return std::make_pair(time_of(0), time_of(size() - 1));
}

Value Recording::time_of(std::size_t index) const {
  if (index >= size())
    raise<OrvValueError>("record {} is past the recording's last ({} records)", index, size());
  return index_->time(index).value();
}

// first_after gives the first record later than t, so the one before it is the last at or before
// t.
std::optional<std::size_t> Recording::record_at(Number t) const {
  check_moment(t);
  const std::size_t after = index_->first_after(t, false);
  if (after == 0) return std::nullopt;
  return after - 1;
}

std::optional<std::size_t> Recording::record_after(Number t) const {
  check_moment(t);
  const std::size_t after = index_->first_after(t, false);
  if (after == size()) return std::nullopt;
  return after;
}

// "t" holds the moment asked for, not the record's time. Each member's value comes from decoding
// part of one block.
Record Recording::state_at(Number t) const {
  const std::optional<std::size_t> at = record_at(t);
  Record out;
  out.reserve(index_->names.size() + 1);
  out.append("t", t.value());
  if (!at) return out;
  for (std::size_t m = 0; m < index_->members.size(); ++m)
    if (const std::optional<Packed> v = index_->members[m].value_at(*at))
      out.append(index_->names[m], index_->value_of(*v));
  return out;
}

// time_of raises for an index past the end before anything is built.
Record Recording::state_of(std::size_t index) const {
  const Value t = time_of(index);
  Record out;
  out.reserve(index_->names.size() + 1);
  out.append("t", t);
  for (std::size_t m = 0; m < index_->members.size(); ++m)
    if (const std::optional<Packed> v = index_->members[m].value_at(index))
      out.append(index_->names[m], index_->value_of(*v));
  return out;
}

// from is the first record with time >= since and to the first with time > till. Blocks are
// scanned from the one holding from (block 0 when from comes before the first change) until a
// block starts at or after to.
ChangeList Recording::changes(std::string_view name, std::optional<Number> since,
                              std::optional<Number> till) const {
  ChangeList out;
  out.index_ = index_.get();
  const Member* m = index_->member(name);
  if (m == nullptr || empty()) return out;
  if (since) check_moment(*since);
  if (till) check_moment(*till);
  const std::uint64_t from = since ? index_->first_after(*since, true) : 0;
  const std::uint64_t to = till ? index_->first_after(*till, false) : size();  // exclusive
  if (from >= to) return out;
  const std::size_t first = m->block_at(from).value_or(0);
  std::size_t end = first;
  std::size_t most = 0;  // the changes of the blocks in the window, for one allocation
  for (; end < m->heads.size() && m->heads[end].first < to; ++end)
    most += end + 1 < m->heads.size() ? kBlockChanges : m->in_block;
  out.records_.reserve(most);
  out.payloads_.reserve(most);
  out.codes_.reserve(most);
  for (std::size_t block = first; block < end; ++block) {
    BlockCursor c = m->cursor(block);
    while (c.more()) {
      const Packed v = c.next();
      // Records only rise within a block, so nothing later in it can fall inside the window.
      if (c.record >= to) break;
      if (c.record >= from) {
        out.records_.push_back(c.record);
        out.payloads_.push_back(v.payload);
        out.codes_.push_back(v.code);
      }
    }
  }
  return out;
}

// Time and value are decoded on each access, not kept in the list.
Change ChangeList::operator[](std::size_t i) const {
  return Change{index_->time_value(records_[i]), index_->value_of(Packed{codes_[i], payloads_[i]})};
}

std::vector<Change> ChangeList::to_vector() const {
  std::vector<Change> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// Comparing packed forms is enough: interning makes equal code and payload mean the same value, so
// two NaN are no difference, while a missing value on one side is.
std::vector<Difference> Recording::diff(Number t1, Number t2) const {
  const std::optional<std::size_t> r1 = record_at(t1), r2 = record_at(t2);
  std::vector<Difference> out;
  for (std::size_t m = 0; m < index_->members.size(); ++m) {
    const Member& member = index_->members[m];
    const std::optional<Packed> a = r1 ? member.value_at(*r1) : std::nullopt;
    const std::optional<Packed> b = r2 ? member.value_at(*r2) : std::nullopt;
    if (a == b) continue;
    Difference d{index_->names[m], std::nullopt, std::nullopt};
    if (a) d.before = index_->value_of(*a);
    if (b) d.after = index_->value_of(*b);
    out.push_back(std::move(d));
  }
  return out;
}

// from is the first record later than t. The block holding from may end before it, so the scan
// goes on into later blocks until a change at or after from turns up.
std::optional<Change> Recording::next_change(std::string_view name, Number t) const {
  check_moment(t);
  const Member* m = index_->member(name);
  if (m == nullptr) return std::nullopt;
  const std::uint64_t from = index_->first_after(t, false);
  if (from >= size()) return std::nullopt;
  for (std::size_t block = m->block_at(from).value_or(0); block < m->heads.size(); ++block) {
    BlockCursor c = m->cursor(block);
    while (c.more()) {
      const Packed v = c.next();
      if (c.record >= from) return Change{time_of(c.record), index_->value_of(v)};
    }
  }
  return std::nullopt;
}

// The last record earlier than t is found, then its last change at or before it. block_at returns
// the block whose first change is at or before that record, so this one block holds the answer.
std::optional<Change> Recording::previous_change(std::string_view name, Number t) const {
  check_moment(t);
  const Member* m = index_->member(name);
  if (m == nullptr) return std::nullopt;
  const std::size_t before = index_->first_after(t, true);  // records with time < t
  if (before == 0) return std::nullopt;
  const std::uint64_t record = before - 1;
  const std::optional<std::size_t> block = m->block_at(record);
  if (!block) return std::nullopt;
  BlockCursor c = m->cursor(*block);
  std::optional<Change> found;
  std::uint64_t at = 0;
  Packed last;
  while (c.more()) {
    const Packed v = c.next();
    if (c.record > record) break;
    at = c.record;
    last = v;
    found.emplace();
  }
  if (!found) return std::nullopt;
  return Change{time_of(at), index_->value_of(last)};
}

std::size_t Recording::memory_bytes() const noexcept { return index_->memory(); }

}  // namespace orv
