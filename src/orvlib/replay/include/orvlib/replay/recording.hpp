#pragma once
// A recording of the signal recorder, opened for questions about time: the
// state of every member at a moment, the changes of one member, the
// difference between two moments.
//
// Opening reads every record of the files once, merged by "t" as
// merge_iterables_by_t merges them (equal times in the order the files are
// given, a missing "t" counted as 0, the readers' markers left out), and
// keeps an index: the time of every record, and per member only the records
// at which its value changed, packed. Queries then decode a small part of it;
// nothing of the files is read again.
//
// Meaning of the answers:
// - A member's value holds from the record that set it until a later record
//   sets another. A record without a member changes nothing for it: members
//   that appear late have no value before they appear, and members that
//   vanish keep the value they had last.
// - A value changes when it is no longer the same value of the same kind:
//   1 and 1.0 differ, two NaN are the same, an equal text is no change. The
//   first value of a member is a change.
// - Records whose "t" goes back below the one before them in the merged
//   stream (a recorder's clock set back) are taken at the time of the one
//   before them, so that time never runs backwards in the index; they are
//   counted.
// - A file that fails part-way (a broken line, a cut xz stream, an item that
//   is no record, a "t" that is no number or NaN) keeps the records read
//   before the failure; the other files are read on. The failure is kept as
//   a message naming the file and the place.
// - A moment asked about that is NaN has no place in time: OrvValueError.
//
// The questions change nothing: several threads may ask at once.
//
//   Recording rec = Recording::open({"signals1.jsons", "signals2.msgpack.xz"});
//   Record at_0312 = rec.state_at(1734402725.0);
//   for (const Change& c : rec.changes("valve_open")) ...
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv {

/// Opening a recording was stopped through RecordingOptions::cancel.
class OrvCancelled : public OrvError {
 public:
  using OrvError::OrvError;
};

struct RecordingOptions {
  /// Called from the opening thread now and then (at most some hundred times)
  /// with the fraction of the files' bytes read so far, 0 to 1, and once
  /// with 1 at the end.
  std::function<void(double)> progress;
  /// Looked at now and then while opening: once it is true, opening stops
  /// with OrvCancelled.
  const std::atomic<bool>* cancel = nullptr;
};

/// A member's value from a moment on.
struct Change {
  Value t;  // the "t" of the record that set it, as taken into the index (time_of):
            // integer or real as recorded, a time that went back as the one before it
  Value value;
  friend bool operator==(const Change&, const Change&) = default;
};

/// A member whose value differs between two moments; nullopt where it has no
/// value yet at that moment.
struct Difference {
  std::string name;
  std::optional<Value> before, after;
};

class Recording {
 public:
  /// The recorder files, each read by the reader its name asks for
  /// (read_recording). A name no reader takes, and a file that cannot be
  /// opened at all, is an OrvValueError / OrvFileError before anything is
  /// read; failures inside a file are kept (failures()).
  static Recording open(const std::vector<std::filesystem::path>& files,
                        const RecordingOptions& options = {});
  /// The recorder files of a folder (those recording_format names), found by
  /// find_files_with_age and taken in code-point order of their names. A
  /// folder that holds none is an OrvFileError naming it.
  static Recording open_folder(const std::filesystem::path& folder,
                               const RecordingOptions& options = {});
  /// The records of streams already open, merged as the files would be
  /// (tests, and records from elsewhere).
  static Recording from_streams(std::vector<RecordStream> sources,
                                const RecordingOptions& options = {});

  Recording(Recording&&) noexcept;
  Recording& operator=(Recording&&) noexcept;
  ~Recording();

  /// What was opened, for titles and messages: the file, or the first file
  /// and how many more ("signals1.jsons and 3 more").
  const std::string& title() const noexcept;
  /// The messages of the files that failed part-way, in the order met.
  const std::vector<std::string>& failures() const noexcept;
  /// How many records went back in time (see above).
  std::size_t records_out_of_order() const noexcept;

  /// The number of records.
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  /// The members' names in the order they first appear, "t" not among them.
  const std::vector<std::string>& members() const noexcept;
  /// The "t" of the first and of the last record, as taken into the index;
  /// nullopt for a recording without records.
  std::optional<std::pair<Value, Value>> span() const;

  /// The "t" of record `index` (0 <= index < size()), as taken into the
  /// index: a time that went back reads as the one before it.
  Value time_of(std::size_t index) const;
  /// The last record with "t" <= t; nullopt before the first.
  std::optional<std::size_t> record_at(Number t) const;
  /// The first record with "t" > t; nullopt after the last.
  std::optional<std::size_t> record_after(Number t) const;

  /// "t": t, then every member that has a value at t (from a record with
  /// "t" <= t) with that value, in members() order.
  Record state_at(Number t) const;
  /// The state just after record `index`: "t" is that record's time.
  Record state_of(std::size_t index) const;
  /// Every change of the member with since <= "t" <= till, in order; none
  /// for a name that is no member. A value set before `since` is not listed.
  std::vector<Change> changes(std::string_view name, std::optional<Number> since = std::nullopt,
                              std::optional<Number> till = std::nullopt) const;
  /// The members whose values differ between state_at(t1) and state_at(t2),
  /// in members() order.
  std::vector<Difference> diff(Number t1, Number t2) const;
  /// The first change of the member with "t" > t, and the last one with
  /// "t" < t; nullopt when there is none (or no such member).
  std::optional<Change> next_change(std::string_view name, Number t) const;
  std::optional<Change> previous_change(std::string_view name, Number t) const;

  /// The bytes the index takes in memory.
  std::size_t memory_bytes() const noexcept;

 private:
  struct Index;
  explicit Recording(std::unique_ptr<Index> index);
  std::unique_ptr<Index> index_;
};

}  // namespace orv
