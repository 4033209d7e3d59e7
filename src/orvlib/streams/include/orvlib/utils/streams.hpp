#pragma once
// Record streams: the signal recorder's logs, read lazily, record by record.
//
// A RecordStream is a single-pass, pull-based sequence of items, each a
// record or none (a marker: the JSON-lines reader's note that it cut stray
// characters off a line). Nothing happens until an item is asked for: a file
// behind a stream is opened at the first item and closed when the stream
// ends, fails, or is dropped. Streams compose: filter_since_till, progress,
// merge_iterables_by_t and save_to_jsons each take streams and give one,
// doing their work only as the consumer pulls.
//
//   for (Value& item : filter_since_till(read_jsons("signals1.jsons"), 10.0, 20.0))
//     use(item.as_record());
//
// Errors are exceptions thrown from the pull that meets them (OrvFileError,
// OrvJsonError, OrvDecodeError, OrvValueError, ...); items delivered before
// stay delivered, and the stream ends: it is not read any further. A stream
// knows its source's name and the place of the item it gave last, so that an
// operation further down names the file and line of a record it refuses
// ("signals1.jsons: line 12: ...").
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

/// The most bytes that one record may take in a recording, by default: one
/// JSON line (without its line end), or one top-level MessagePack object.
/// A recorder's record takes a few kilobytes; the limit is there so that a
/// file that is broken or no recording at all (a line that never ends, a
/// link to /dev/zero) fails at once, naming the file and the line or offset,
/// instead of taking all memory. The readers that take a limit of their own
/// use that instead.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 20;

/// The most values that one record may hold, nested ones counted (each
/// element of a list, each member of a record): 1048576. A record takes
/// tens of bytes in memory for each value, against one or two bytes of the
/// file for a short one, so the byte limit alone would let one record take
/// gigabytes. A recorder's record holds some hundreds.
inline constexpr std::size_t kMaxRecordValues = std::size_t{1} << 20;

/// Reading a record stream ran out of memory. The message names the source
/// and the line or byte offset being read.
class OrvMemoryError : public OrvError {
 public:
  using OrvError::OrvError;
};

/// An integer or a real, as a record's "t" and the bounds on it hold them,
/// compared by exact value: an integer with a real as numbers, never through
/// a rounding to double (9007199254740993 is above 9007199254740992.0, which
/// a comparison in doubles takes as equal). A NaN is unordered: every
/// comparison with it is false, and the stream operations refuse it.
class Number {
 public:
  Number(double d) noexcept : real_(d), is_int_(false) {}
  /// An integer; an unsigned one past int64 is kept as the nearest real,
  /// as the readers keep it.
  template <std::integral T>
  requires(!std::same_as<T, bool>) Number(T i)
  noexcept : int_(static_cast<std::int64_t>(i)), is_int_(true) {
    if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (i > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
        real_ = static_cast<double>(i);
        is_int_ = false;
      }
    }
  }

  /// The number a value holds; nullopt for a value that is no number.
  static std::optional<Number> of(const Value& v) noexcept;

  bool is_int() const noexcept { return is_int_; }
  bool is_nan() const noexcept { return !is_int_ && real_ != real_; }
  /// The integer, or the real as it is.
  Value value() const noexcept { return is_int_ ? Value(int_) : Value(real_); }
  /// The nearest double.
  double as_real() const noexcept { return is_int_ ? static_cast<double>(int_) : real_; }

  friend std::partial_ordering operator<=>(Number a, Number b) noexcept;
  friend bool operator==(Number a, Number b) noexcept { return (a <=> b) == 0; }

 private:
  union {
    std::int64_t int_;
    double real_;
  };
  bool is_int_;
};

/// Where a stream's items come from. `next` gives the next item, or nullopt at
/// the end; it is not called again after the end or after it threw.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual std::optional<Value> next() = 0;
  /// What the items come from, for messages (a file name); "" for none.
  virtual std::string name() const { return {}; }
  /// Where the item given last stands in the source, for messages ("line
  /// 12"); "" leaves it to the stream, which counts its items ("record 3").
  virtual std::string position() const { return {}; }
};

/// Where a reader's bytes come from: a file, a decompressor, an istream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Up to `size` bytes into `buffer`; 0 only at the end. Throws on failure.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  /// What the bytes are, for messages (a file name, "<stream>").
  virtual std::string name() const = 0;
};

/// A file's bytes, the file opened at the first read and closed on
/// destruction. OrvFileError naming the file when it cannot be opened or read.
std::unique_ptr<ByteSource> file_bytes(const std::filesystem::path& fn);
/// The decompressed bytes of an xz stream. OrvDecodeError naming the source and
/// the offset for data that is not a valid xz stream or ends inside one.
std::unique_ptr<ByteSource> xz_bytes(std::unique_ptr<ByteSource> compressed);
/// The bytes of an open stream (not owned; it must outlive the reader).
std::unique_ptr<ByteSource> istream_bytes(std::istream& in, std::string name = "<stream>");

class RecordStream {
 public:
  /// An empty stream.
  RecordStream() = default;
  /// The stream of the source, named as the source names itself.
  explicit RecordStream(std::unique_ptr<RecordSource> source);
  /// A stream pulling from a function: nullopt ends it.
  static RecordStream from_function(std::function<std::optional<Value>()> next);
  /// A stream over items in memory.
  static RecordStream from_items(std::vector<Value> items);

  RecordStream(RecordStream&&) noexcept = default;
  RecordStream& operator=(RecordStream&&) noexcept = default;

  /// The next item, or nullopt at the end. After the end, or after a pull
  /// threw, the source is released (its file closed) and every further pull
  /// gives nullopt.
  std::optional<Value> next();
  /// Whether the stream has ended (or failed).
  bool done() const noexcept { return source_ == nullptr; }

  /// The name of what the items come from ("signals1.jsons"), "" for none.
  const std::string& name() const noexcept { return name_; }
  /// Names the stream, for messages (a stream over items in memory has no
  /// name of its own).
  RecordStream& named(std::string name) & {
    name_ = std::move(name);
    return *this;
  }
  RecordStream&& named(std::string name) && {
    name_ = std::move(name);
    return std::move(*this);
  }
  /// Where the item given last stands, for messages: the source's word for
  /// it ("line 12", "MessagePack object 3 at byte offset 80"), else its
  /// number among the stream's items ("record 3").
  std::string position() const;
  /// The name and the position ("signals1.jsons: line 12"); the position
  /// alone for a stream without a name. A merged stream gives those of the
  /// source of its last item.
  std::string where() const;

  /// Input iterator for range-for; *it is the current item.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    iterator() = default;
    explicit iterator(RecordStream* stream) : stream_(stream) { ++*this; }
    Value& operator*() const noexcept { return *current_; }
    Value* operator->() const noexcept { return &*current_; }
    iterator& operator++() {
      current_ = stream_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) noexcept {
      return !it.current_;
    }

   private:
    RecordStream* stream_ = nullptr;
    mutable std::optional<Value> current_;
  };

  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  std::unique_ptr<RecordSource> source_;
  std::string name_;
  std::uint64_t taken_ = 0;  // items given so far
};

/// Every remaining item of the stream.
std::vector<Value> collect(RecordStream stream);

// ---- readers --------------------------------------------------------------------

/// JSON lines: each non-blank line, trimmed of white space and of stray
/// characters before its "{" and after its "}", is one record; a none marker
/// comes before the record when something was cut off the front, and after it
/// when something was cut off the end. NaN, Infinity and -Infinity are taken;
/// a repeated key keeps its first place and its last value. LF, CR LF and CR
/// end lines. Bytes that are not UTF-8 fail the stream. A line longer than
/// `max_line_bytes` (kMaxRecordBytes unless given) fails it with an
/// OrvDecodeError naming the line and its byte offset, without reading the
/// line's rest; a record of more than kMaxRecordValues values fails it with
/// an OrvJsonError; running out of memory is an OrvMemoryError naming the
/// line. The position of an item is "line N". A limit of one's own for a file:
/// read_jsons_raw(file_bytes(fn), limit), or xz_bytes(file_bytes(fn)).
RecordStream read_jsons(const std::filesystem::path& fn);
RecordStream read_jsons_xz(const std::filesystem::path& fn);
RecordStream read_jsons_raw(std::unique_ptr<ByteSource> bytes);
RecordStream read_jsons_raw(std::unique_ptr<ByteSource> bytes, std::size_t max_line_bytes);
RecordStream read_jsons_raw(std::istream& in);

/// MessagePack: every top-level object of the bytes, in order. Strings are
/// texts (UTF-8), map keys must be texts, binary and extension objects are
/// refused; a stream that ends inside an object or holds malformed data
/// fails naming the byte offset. An object of more than `max_object_bytes`
/// (kMaxRecordBytes unless given) fails the stream with an OrvDecodeError
/// naming its byte offset once that many of its bytes are read, whatever its
/// header claims, and so does one of more than kMaxRecordValues values;
/// running out of memory is an OrvMemoryError naming the offset. The position of an item is
/// "MessagePack object N at byte offset X", N counted from 1. A limit of one's own for a file:
/// read_msgpacks_raw(file_bytes(fn), limit).
RecordStream read_msgpacks(const std::filesystem::path& fn);
RecordStream read_msgpacks_xz(const std::filesystem::path& fn);
RecordStream read_msgpacks_raw(std::unique_ptr<ByteSource> bytes);
RecordStream read_msgpacks_raw(std::unique_ptr<ByteSource> bytes, std::size_t max_object_bytes);
RecordStream read_msgpacks_raw(std::istream& in);

/// The kinds of recorder file, which their names tell apart.
enum class RecordingFormat { kJsons, kJsonsXz, kMsgpack, kMsgpackXz };

/// The kind a recorder file's name ends in: ".jsons", ".jsons.xz",
/// ".msgpack" or ".msgpack.xz", exactly so (lower case; of two such suffixes
/// the last counts); nullopt for any other name.
std::optional<RecordingFormat> recording_format(const std::filesystem::path& fn);

/// A recorder file read by the reader its name asks for (recording_format):
/// read_jsons, read_jsons_xz, read_msgpacks or read_msgpacks_xz. Any other
/// name is an OrvValueError naming the file and the suffixes taken, at the
/// call; the file itself is opened at the first pull, as by those readers.
RecordStream read_recording(const std::filesystem::path& fn);

// ---- stream operations --------------------------------------------------------
//
// A record these refuse (an item that is no record, a "t" that is no number
// or is NaN, a "t" missing where it is needed) fails the stream with an error
// that begins with the stream's where() for it: the file and the line or
// offset of the record.

/// The records of the stream without the none markers, as the operations
/// below take them. Any other item (a MessagePack file's top-level integer)
/// fails the stream with an OrvTypeError naming its source and place.
RecordStream records_only(RecordStream source);

/// The records with since <= t <= till, the source taken to be in ascending
/// order of "t": the first record past `till` ends the stream without reading
/// further. "t" and the bounds compare by exact value (see Number). "t" is
/// read only against a given bound; a record without it, a "t" that is NaN
/// (placed nowhere in time) or a none marker then fails the stream. A bound
/// that is NaN is an OrvValueError at the call.
RecordStream filter_since_till(RecordStream source, std::optional<Number> since = std::nullopt,
                               std::optional<Number> till = std::nullopt);

/// The same stream, calling `callback` with the fraction of [since, till] that
/// the records' "t" has reached, stepped down to the granularity, whenever it
/// changes; and once more with 1 when the source is exhausted. since == till
/// fails at the first record, and so does a record without "t" or with a "t"
/// that is no number or NaN.
RecordStream progress(RecordStream source, double since, double till,
                      std::function<void(double)> callback, double granularity = 0.01);

/// One stream in order of "t" (missing "t" counts as 0; equal values go to the
/// earlier source; integers and reals compare by exact value), each source
/// read one item ahead. An item that is no record and a "t" that is no number
/// or is NaN fail the stream.
RecordStream merge_iterables_by_t(std::vector<RecordStream> sources);

/// The same stream, each record written as a JSON line to `fn` + "_" before it
/// is delivered; once the source is exhausted the temporary is renamed to
/// `fn`. A consumer that stops early leaves the temporary and no final file;
/// so do a failed write and a refused item, after the lines written before
/// them. An existing `fn` that the caller may not write is an OrvFileError,
/// at the first pull and again before the rename. A stale temporary is
/// replaced by the next save.
RecordStream save_to_jsons(const std::filesystem::path& fn, RecordStream source);

/// Appends the record as one JSON line, creating the file when missing
/// (append_file_contents). A write that fails part-way (a full disk) takes
/// its part line back, and a file it created is removed again, before the
/// OrvFileError.
void append_to_jsons(const std::filesystem::path& fn, const Record& record);

/// The JSON line of a record (an item that is a record; anything else is an
/// OrvTypeError), with the platform's line end.
void append_jsons_line(std::string& out, const Value& record);

/// File name -> stamp for the regular files of the folder (links followed), in
/// listing order: a name of `previous` keeps its stamp there, others get
/// `stamp`. OrvFileError when the folder cannot be listed.
Record find_files_with_age(const std::filesystem::path& folder, const Value& stamp,
                           const Record& previous = {});
inline Record find_files_with_t(const std::filesystem::path& folder, const Value& stamp,
                                const Record& previous = {}) {
  return find_files_with_age(folder, stamp, previous);
}

}  // namespace orv
