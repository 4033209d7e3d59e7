// The stream machinery every reader builds on (the stream, byte sources over
// files and istreams) and the operations over streams: filters, the merge by
// "t", saving and appending JSON lines, and finding the recorder's files.
#include "orvlib/utils/streams.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <queue>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/text.hpp"

namespace fs = std::filesystem;

namespace orv {

// ---------------------------------------------------------------- numbers

namespace {

// An integer against a real, exactly: the real's floor is an integer that
// int64 holds whenever the real lies within int64's range.
std::partial_ordering compare_exact(std::int64_t i, double d) noexcept {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  if (d >= 0x1p63) return std::partial_ordering::less;
  if (d < -0x1p63) return std::partial_ordering::greater;
  const double floor = std::floor(d);
  const auto whole = static_cast<std::int64_t>(floor);
  if (i != whole) return i <=> whole;
  return floor < d ? std::partial_ordering::less : std::partial_ordering::equivalent;
}

}  // namespace

std::optional<Number> Number::of(const Value& v) noexcept {
  if (v.is_int()) return Number(v.as_int());
  if (v.is_real()) return Number(v.as_real());
  return std::nullopt;
}

std::partial_ordering operator<=>(Number a, Number b) noexcept {
  if (a.is_int_ && b.is_int_) return a.int_ <=> b.int_;
  if (!a.is_int_ && !b.is_int_) return a.real_ <=> b.real_;
  if (a.is_int_) return compare_exact(a.int_, b.real_);
  return 0 <=> compare_exact(b.int_, a.real_);
}

// ---------------------------------------------------------------- the stream

RecordStream::RecordStream(std::unique_ptr<RecordSource> source) : source_(std::move(source)) {
  if (source_) name_ = source_->name();
}

std::optional<Value> RecordStream::next() {
  if (!source_) return std::nullopt;
  try {
    std::optional<Value> item = source_->next();
    if (!item) {
      source_.reset();  // ended: close what is behind it now
      return item;
    }
    ++taken_;
    return item;
  } catch (...) {
    source_.reset();
    throw;
  }
}

std::string RecordStream::position() const {
  std::string at = source_ ? source_->position() : std::string();
  if (at.empty()) at = fmt::format("record {}", taken_);
  return at;
}

std::string RecordStream::where() const {
  return name_.empty() ? position() : name_ + ": " + position();
}

namespace {

class FunctionSource final : public RecordSource {
 public:
  explicit FunctionSource(std::function<std::optional<Value>()> next) : next_(std::move(next)) {}
  std::optional<Value> next() override { return next_(); }

 private:
  std::function<std::optional<Value>()> next_;
};

class ItemsSource final : public RecordSource {
 public:
  explicit ItemsSource(std::vector<Value> items) : items_(std::move(items)) {}
  std::optional<Value> next() override {
    if (at_ == items_.size()) return std::nullopt;
    return std::move(items_[at_++]);
  }

 private:
  std::vector<Value> items_;
  std::size_t at_ = 0;
};

}  // namespace

RecordStream RecordStream::from_function(std::function<std::optional<Value>()> next) {
  return RecordStream(std::make_unique<FunctionSource>(std::move(next)));
}

RecordStream RecordStream::from_items(std::vector<Value> items) {
  return RecordStream(std::make_unique<ItemsSource>(std::move(items)));
}

std::vector<Value> collect(RecordStream stream) {
  std::vector<Value> out;
  while (std::optional<Value> item = stream.next()) out.push_back(std::move(*item));
  return out;
}

// ---------------------------------------------------------------- byte sources

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(fs::path fn) : fn_(std::move(fn)) {}

  std::size_t read(char* buffer, std::size_t size) override {
    if (!file_) {
#ifdef _WIN32
      file_.reset(_wfopen(fn_.c_str(), L"rb"));
#else
      file_.reset(std::fopen(fn_.c_str(), "rb"));
#endif
      if (!file_) raise<OrvFileError>("{}: cannot open: {}", fn_.string(), std::strerror(errno));
      // The readers ask for large blocks; a second buffer would only copy.
      std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    }
    const std::size_t n = std::fread(buffer, 1, size, file_.get());
    if (n == 0 && std::ferror(file_.get()))
      raise<OrvFileError>("{}: read failed: {}", fn_.string(), std::strerror(errno));
    return n;
  }

  std::string name() const override { return fn_.string(); }

 private:
  fs::path fn_;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

class IstreamBytes final : public ByteSource {
 public:
  IstreamBytes(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

  std::size_t read(char* buffer, std::size_t size) override {
    in_.read(buffer, static_cast<std::streamsize>(size));
    if (in_.bad()) raise<OrvFileError>("{}: read failed", name_);
    return static_cast<std::size_t>(in_.gcount());
  }

  std::string name() const override { return name_; }

 private:
  std::istream& in_;
  std::string name_;
};

}  // namespace

std::unique_ptr<ByteSource> file_bytes(const fs::path& fn) {
  return std::make_unique<FileBytes>(fn);
}

std::unique_ptr<ByteSource> istream_bytes(std::istream& in, std::string name) {
  return std::make_unique<IstreamBytes>(in, std::move(name));
}

// ---------------------------------------------------------------- stream operations

namespace {

// The record of an item that `from` gave last; anything else fails, naming
// where it came from.
const Record& record_of(const Value& item, const RecordStream& from) {
  const Record* record = item.if_record();
  if (record == nullptr) [[unlikely]]
    raise<OrvTypeError>("{}: {}, not a record", from.where(),
                        item.is_none() ? "a none marker (of a cut line)" : item.a_kind_name());
  return *record;
}

// The number that "t" holds, when it is there: it must be a number, and one
// that has a place in time.
std::optional<Number> time_in(const Record& record, const RecordStream& from) {
  const Value* t = record.find("t");
  if (t == nullptr) return std::nullopt;
  const std::optional<Number> n = Number::of(*t);
  if (!n) [[unlikely]]
    raise<OrvTypeError>("{}: \"t\" is {}, not a number", from.where(), t->a_kind_name());
  if (n->is_nan()) [[unlikely]]
    raise<OrvValueError>("{}: \"t\" is NaN, which has no place in time", from.where());
  return n;
}

// The "t" of an item for an operation that needs it.
Number time_of(const Value& item, const RecordStream& from) {
  const std::optional<Number> t = time_in(record_of(item, from), from);
  if (!t) [[unlikely]]
    raise<OrvKeyError>("{}: the record has no \"t\"", from.where());
  return *t;
}

// A stream made from another: named as it, its items placed as it places them.
class DerivedSource : public RecordSource {
 public:
  explicit DerivedSource(RecordStream source) : source_(std::move(source)) {}
  std::string name() const override { return source_.name(); }
  std::string position() const override { return source_.position(); }

 protected:
  RecordStream source_;
};

class RecordsOnlySource final : public DerivedSource {
 public:
  using DerivedSource::DerivedSource;

  std::optional<Value> next() override {
    std::optional<Value> item;
    do item = source_.next();
    while (item && item->is_none());
    if (item) record_of(*item, source_);
    return item;
  }
};

class FilterSource final : public DerivedSource {
 public:
  FilterSource(RecordStream source, std::optional<Number> since, std::optional<Number> till)
      : DerivedSource(std::move(source)), since_(since), till_(till) {}

  std::optional<Value> next() override {
    while (std::optional<Value> item = source_.next()) {
      if (!since_ && !till_) return item;
      const Number t = time_of(*item, source_);
      if (since_ && t < *since_) continue;
      if (till_ && t > *till_) {
        source_ = RecordStream();  // the rest is later still: not read at all
        return std::nullopt;
      }
      return item;
    }
    return std::nullopt;
  }

 private:
  std::optional<Number> since_, till_;
};

class ProgressSource final : public DerivedSource {
 public:
  ProgressSource(RecordStream source, double since, double till,
                 std::function<void(double)> callback, double granularity)
      : DerivedSource(std::move(source)),
        since_(since),
        till_(till),
        callback_(std::move(callback)),
        granularity_(granularity) {}

  std::optional<Value> next() override {
    std::optional<Value> item = source_.next();
    if (!item) {
      callback_(1.0);
      return std::nullopt;
    }
    const double t = time_of(*item, source_).as_real();
    if (till_ == since_)
      raise<OrvValueError>("progress: division by zero: since and till are both {}", since_);
    const double fraction = std::clamp((t - since_) / (till_ - since_), 0.0, 1.0);
    const double stepped = std::floor(fraction / granularity_) * granularity_;
    if (!last_ || *last_ != stepped) {
      last_ = stepped;
      callback_(stepped);
    }
    return item;
  }

 private:
  double since_, till_;
  std::function<void(double)> callback_;
  double granularity_;
  std::optional<double> last_;
};

class MergeSource final : public RecordSource {
 public:
  explicit MergeSource(std::vector<RecordStream> sources)
      : sources_(std::move(sources)), heads_(sources_.size()) {}

  std::optional<Value> next() override {
    if (!started_) {
      started_ = true;
      for (std::size_t i = 0; i < sources_.size(); ++i) advance(i);
    } else if (taken_ != kNone) {
      advance(taken_);  // the source delivered last moves one item ahead only now
      taken_ = kNone;
    }
    if (heap_.empty()) return std::nullopt;
    const std::size_t i = heap_.top().source;
    heap_.pop();
    taken_ = last_ = i;
    return std::move(heads_[i]);
  }

  // The item given last is still the current one of its source.
  std::string position() const override {
    return last_ != kNone ? sources_[last_].where() : std::string();
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Head {
    Number t;
    std::size_t source;
    // std::priority_queue puts the greatest on top: invert, ties to the earlier source.
    bool operator<(const Head& other) const noexcept {
      const std::partial_ordering order = t <=> other.t;  // never unordered: NaN is refused
      return order != 0 ? order > 0 : source > other.source;
    }
  };

  void advance(std::size_t i) {
    std::optional<Value> item = sources_[i].next();
    if (!item) return;  // this source is done and drops out
    const std::optional<Number> t = time_in(record_of(*item, sources_[i]), sources_[i]);
    heap_.push({t ? *t : Number(0), i});
    heads_[i] = std::move(*item);
  }

  std::vector<RecordStream> sources_;
  std::vector<Value> heads_;
  std::priority_queue<Head> heap_;
  bool started_ = false;
  std::size_t taken_ = kNone;  // the source to move on at the next pull
  std::size_t last_ = kNone;   // the source of the item given last
};

constexpr std::size_t kLongestName = 255;

class SaveSource final : public DerivedSource {
 public:
  SaveSource(fs::path fn, RecordStream source)
      : DerivedSource(std::move(source)), fn_(std::move(fn)) {
    // "<file>_", unless the name is already as long as a name may be: then
    // its last character gives way, as copy_safe does.
    std::string name = fn_.filename().string();
    if (name.size() >= kLongestName && !name.ends_with('_'))
      name.back() = '_';
    else
      name += '_';
    tmp_ = fn_.parent_path() / name;
  }

  std::optional<Value> next() override {
    if (!file_) open();
    std::optional<Value> item = source_.next();
    if (!item) {
      finish();
      return std::nullopt;
    }
    line_.clear();
    record_of(*item, source_);  // a refusal names the record's place, not only its kind
    append_jsons_line(line_, *item);
    if (std::fwrite(line_.data(), 1, line_.size(), file_.get()) != line_.size())
      raise<OrvFileError>("{}: write failed: {}", tmp_.string(), std::strerror(errno));
    return item;
  }

 private:
  void open() {
    check_target();
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(tmp_, ec))) fs::remove(tmp_, ec);
#ifdef _WIN32
    file_.reset(_wfopen(tmp_.c_str(), L"wb"));
#else
    // Made anew, never opened through what else has the name: a symbolic
    // link left there would send the recording into the file it points at.
    const int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
      raise<OrvFileError>("{}: exists and is not a regular file; not writing through it",
                          tmp_.string());
    if (fd >= 0) {
      file_.reset(::fdopen(fd, "wb"));
      if (!file_) {
        const int err = errno;
        ::close(fd);
        errno = err;
      }
    }
#endif
    if (!file_) raise<OrvFileError>("{}: cannot create: {}", tmp_.string(), std::strerror(errno));
  }

  void finish() {
    std::FILE* f = file_.release();
    if (std::fclose(f) != 0)
      raise<OrvFileError>("{}: write failed: {}", tmp_.string(), std::strerror(errno));
    check_target();
#ifdef _WIN32
    // Windows renames onto no existing file; the temporary stays for the user.
    if (fs::exists(fn_))
      raise<OrvFileError>("{}: exists; the records are in {}", fn_.string(), tmp_.string());
#endif
    std::error_code ec;
    fs::rename(tmp_, fn_, ec);
    if (ec)
      raise<OrvFileError>("{}: cannot rename {} to it: {}", fn_.string(), tmp_.string(),
                          ec.message());
  }

  // The rename needs only the folder: without this it would replace a file
  // that the caller may not write (read-only, another user's), which no other
  // writer of the library does. Checked before the temporary is made and
  // again before the rename, which a long recording may reach much later.
  void check_target() const {
    check_output_file(fn_);
#ifndef _WIN32
    if (::faccessat(AT_FDCWD, fn_.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
      raise<OrvFileError>("{}: cannot write: {}", fn_.string(), std::strerror(errno));
#endif
  }

  fs::path fn_, tmp_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string line_;
};

}  // namespace

RecordStream records_only(RecordStream source) {
  return RecordStream(std::make_unique<RecordsOnlySource>(std::move(source)));
}

RecordStream filter_since_till(RecordStream source, std::optional<Number> since,
                               std::optional<Number> till) {
  if ((since && since->is_nan()) || (till && till->is_nan()))
    raise<OrvValueError>("filter_since_till: {} is NaN, which bounds no window",
                         since && since->is_nan() ? "since" : "till");
  return RecordStream(std::make_unique<FilterSource>(std::move(source), since, till));
}

RecordStream progress(RecordStream source, double since, double till,
                      std::function<void(double)> callback, double granularity) {
  return RecordStream(std::make_unique<ProgressSource>(std::move(source), since, till,
                                                       std::move(callback), granularity));
}

RecordStream merge_iterables_by_t(std::vector<RecordStream> sources) {
  return RecordStream(std::make_unique<MergeSource>(std::move(sources)));
}

RecordStream save_to_jsons(const fs::path& fn, RecordStream source) {
  return RecordStream(std::make_unique<SaveSource>(fn, std::move(source)));
}

void append_jsons_line(std::string& out, const Value& record) {
  if (!record.is_record())
    raise<OrvTypeError>("a JSON line holds a record, not {}",
                        record.is_none() ? "a none marker" : record.a_kind_name());
  append_json(out, record);
#ifdef _WIN32
  out += "\r\n";
#else
  out += '\n';
#endif
}

void append_to_jsons(const fs::path& fn, const Record& record) {
  std::string line;
  append_jsons_line(line, Value(record));
  append_file_contents(fn, line);
}

Record find_files_with_age(const fs::path& folder, const Value& stamp, const Record& previous) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) raise<OrvFileError>("{}: cannot list the folder: {}", folder.string(), ec.message());
  Record out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;  // a dangling link is no regular file
    if (fs::is_regular_file(fs::path(folder.string() + "/" + name), ignored)) {
      const Value* kept = previous.find(name);
      out.append(name, kept != nullptr ? *kept : stamp);
    }
  }
  if (ec) raise<OrvFileError>("{}: cannot list the folder: {}", folder.string(), ec.message());
  return out;
}

}  // namespace orv
