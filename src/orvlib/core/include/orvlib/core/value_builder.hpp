#pragma once
// Values built from a JSON parser's events: the one handler of the library's
// JSON readers (parse_json, and the JSON-lines reader's careful path). Its
// methods take plain types, so that it fits a SAX parser's handler (RapidJSON's
// Handler concept) without its users needing that parser.
//
// Numbers are read from their text (json_number); a repeated key keeps its
// first place and its last value. Containers are filled in place, one frame
// per nesting level, and the frames stay from one document to the next.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvlib/core/json_read.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

/// Adds a member to a record: a repeated key keeps its first place and takes
/// the last value.
inline void add_member(Record& r, std::string_view key, Value&& v) {
  if (Value* existing = r.find(key))
    *existing = std::move(v);
  else
    r.append_new(key, std::move(v));
}

/// The keys of the last top-level record, in order, and whether every key of
/// the record being built so far sat at the same place there. A recorder
/// writes the same keys in the same order line after line: a key found at its
/// place needs no search for an earlier duplicate.
class KeyOrder {
 public:
  std::size_t size() const noexcept { return keys_.size(); }
  void start() noexcept { on_ = true; }

  void add(Record& r, std::string_view key, Value&& v) {
    // The earlier keys of this record are the first keys of the last one,
    // which are distinct: a key at its place there repeats none of them.
    if (on_ && r.size() < keys_.size() && same_key(keys_[r.size()], key)) {
      r.append_new(key, std::move(v));
      return;
    }
    on_ = false;
    add_member(r, key, std::move(v));
  }

  void finish(const Record& r) {
    if (on_) return;
    keys_.resize(r.size());
    std::size_t i = 0;
    for (const auto& item : r) keys_[i++].assign(item.first);
  }

 private:
  // Whether two short texts are equal, without a call for keys up to 16 bytes.
  static bool same_key(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8 && n <= 16) {
      std::uint64_t x0, x1, y0, y1;
      std::memcpy(&x0, x, 8);
      std::memcpy(&y0, y, 8);
      std::memcpy(&x1, x + n - 8, 8);
      std::memcpy(&y1, y + n - 8, 8);
      return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n >= 4 && n < 8) {
      std::uint32_t x0, x1, y0, y1;
      std::memcpy(&x0, x, 4);
      std::memcpy(&y0, y, 4);
      std::memcpy(&x1, x + n - 4, 4);
      std::memcpy(&y1, y + n - 4, 4);
      return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n < 4) {
      for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
      return true;
    }
    return std::memcmp(x, y, n) == 0;
  }

  std::vector<std::string> keys_;
  bool on_ = false;
};

/// How a reader's builder differs from the plain one.
struct ValueBuilderOptions {
  /// The keys of the top-level record follow the last one's (the JSON-lines
  /// reader keeps one for its lines); none for documents read one by one.
  KeyOrder* key_order = nullptr;
  /// The most values one document may hold, nested ones counted; more is a
  /// refusal ("a record of more than N values").
  std::size_t max_values = std::numeric_limits<std::size_t>::max();
  /// Refuse the bytes that a parser lets through for an escaped low
  /// surrogate without a high one ("\udc00"), as they come. Off for a reader
  /// that looks for such escapes in the text itself, to name their place.
  bool refuse_lone_low_surrogates = true;
};

/// The handler: each event returns false to stop the parser, with the reason
/// in refusal(). Texts and keys given with `copy` false must stay in place
/// until the document ends (in-situ parsing); others are copied.
class ValueBuilder {
 public:
  ValueBuilder() = default;
  explicit ValueBuilder(const ValueBuilderOptions& options)
      : order_(options.key_order),
        max_values_(options.max_values),
        check_text_(options.refuse_lone_low_surrogates) {}

  bool Null() { return put(Value()); }
  bool Bool(bool b) { return put(Value(b)); }
  // The parser is asked for numbers as text; these are here for the
  // handler's shape, and follow the same rule.
  bool Int(int i) { return put(Value(static_cast<std::int64_t>(i))); }
  bool Uint(unsigned u) { return put(Value(static_cast<std::int64_t>(u))); }
  bool Int64(std::int64_t i) { return put(Value(i)); }
  bool Uint64(std::uint64_t u) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return put(Value(static_cast<double>(u)));  // past int64: the nearest real
    return put(Value(static_cast<std::int64_t>(u)));
  }
  bool Double(double d) { return put(Value(d)); }
  // Numbers are read from their text: RapidJSON's own conversion misbehaves
  // on a zero with an exponent ("0e+71").
  bool RawNumber(const char* s, unsigned n, bool) {
    if (std::optional<Value> v = json_number(std::string_view(s, n))) return put(std::move(*v));
    return refuse_number(std::string_view(s, n));
  }
  bool String(const char* s, unsigned n, bool) {
    if (check_text_ && !valid_text(s, n)) return false;
    return put(Value(std::string(s, n)));
  }
  bool Key(const char* s, unsigned n, bool copy) {
    if (check_text_ && !valid_text(s, n)) return false;
    Frame& f = frames_[depth_ - 1];
    f.key_copied = copy;
    if (copy)
      f.key_text.assign(s, n);
    else
      f.key = std::string_view(s, n);
    return true;
  }
  bool StartObject() {
    if (!open()) return false;
    Frame& f = frames_[depth_ - 1];
    f.object = true;
    f.record.clear();
    if (depth_ == 1 && order_) {
      f.record.reserve(order_->size());
      order_->start();
    }
    return true;
  }
  bool EndObject(unsigned) {
    Frame& f = frames_[--depth_];
    if (depth_ == 0) {
      if (order_) order_->finish(f.record);
      root_ = Value(std::move(f.record));
      return true;
    }
    return put(Value(std::move(f.record)));
  }
  bool StartArray() {
    if (!open()) return false;
    Frame& f = frames_[depth_ - 1];
    f.object = false;
    f.list.clear();
    return true;
  }
  bool EndArray(unsigned) {
    Frame& f = frames_[--depth_];
    if (depth_ == 0) {
      root_ = Value(std::move(f.list));
      return true;
    }
    return put(Value(std::move(f.list)));
  }

  /// Ready for the next document (after a refusal the frames may hold
  /// leftovers).
  void reset() noexcept {
    depth_ = 0;
    values_ = 0;
    refusal_.clear();
  }
  /// The document's value, once the parser has finished it.
  Value take_root() { return std::move(root_); }
  /// Why the builder stopped the parser; empty when it did not.
  const std::string& refusal() const noexcept { return refusal_; }

 private:
  struct Frame {
    bool object = false;
    Record record;
    List list;
    std::string_view key;  // the key in the parser's text, when it stays
    std::string key_text;  // the key, when it does not
    bool key_copied = false;

    // Not a view kept into key_text: a frame moves when a deeper level
    // grows frames_, and a short text moves with it.
    std::string_view current_key() const noexcept {
      return key_copied ? std::string_view(key_text) : key;
    }
  };

  // Out of line: inlined into every event, GCC 12 sees the moved variant as
  // read uninitialized (-Wmaybe-uninitialized), a known false alarm.
  [[gnu::noinline]] bool put(Value&& v) {
    if (depth_ == 0) {
      root_ = std::move(v);
      return true;
    }
    if (++values_ > max_values_) [[unlikely]]
      return too_many_values();
    Frame& f = frames_[depth_ - 1];
    if (!f.object) {
      f.list.push_back(std::move(v));
      return true;
    }
    if (depth_ == 1 && order_)
      order_->add(f.record, f.current_key(), std::move(v));
    else
      add_member(f.record, f.current_key(), std::move(v));
    return true;
  }

  bool open() {
    if (depth_ >= kMaxJsonDepth) return too_deep();
    if (depth_ == frames_.size()) frames_.emplace_back();
    ++depth_;
    return true;
  }

  // The parser checks the UTF-8 of the input but lets an escaped lone low
  // surrogate (\udc00) through as the bytes ED B0..BF.
  bool valid_text(const char* s, std::size_t n) {
    for (const void* hit = std::memchr(s, '\xED', n); hit;) {
      const auto* p = static_cast<const char*>(hit);
      const std::size_t i = static_cast<std::size_t>(p - s);
      if (i + 1 < n && static_cast<unsigned char>(p[1]) >= 0xA0) return lone_low_surrogate();
      hit = std::memchr(p + 1, '\xED', n - i - 1);
    }
    return true;
  }

  // The refusals, out of line: rare, and they format.
  bool refuse_number(std::string_view text);
  bool too_many_values();
  bool too_deep();
  bool lone_low_surrogate();

  KeyOrder* order_ = nullptr;
  std::size_t max_values_ = std::numeric_limits<std::size_t>::max();
  bool check_text_ = true;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;  // of the document so far
  Value root_;
  std::string refusal_;
};

}  // namespace orv
