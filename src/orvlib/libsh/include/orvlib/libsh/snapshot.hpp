#pragma once
// Snapshots of the store: every variable's value at one moment, as one record
// of the signal recorder's JSON-lines form, "t" (seconds since the Unix epoch)
// first, then name -> value. The variables are those the viewer lists for the
// same filter text (orvlib/core/filter.hpp), in the same order: code-point
// order of their names. Texts are decoded from Windows-1250 as the viewer
// shows them (a byte that the code page leaves unassigned becomes U+FFFD).
//
// Selecting the variables lower-cases and sorts every name; a recorder that
// takes a snapshot per interval selects once (snapshot_positions) and reads
// the values per record.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/core/ordered_map.hpp"
#include "orvlib/core/value.hpp"
#include "orvlib/libsh/libsh.hpp"

namespace orv {

/// Symbolic names by variable name (make_symbolic_names of orv::structure).
using SymbolicNames = OrderedMap<std::string>;

/// The store positions of the variables that the filter text lists, in
/// code-point order of their names. A variable matches by its name or by its
/// symbolic name in `symbolic` (when given); an empty filter lists every
/// variable.
std::vector<std::size_t> snapshot_positions(const OrvLibSh& store, std::string_view filter = {},
                                            const SymbolicNames* symbolic = nullptr);

/// Seconds since the Unix epoch, now, as the recorder's "t" (microseconds).
double unix_time_now();

/// The snapshot record at time `t`: "t", then name -> value of the variables
/// at `positions`, read now, in that order. A listed variable named "t" is an
/// OrvValueError (it would hide the time); a position past the store's end an
/// OrvKeyError.
Record snapshot_record(const OrvLibSh& store, std::span<const std::size_t> positions, double t);

/// The snapshot record, now, of the variables the filter text lists.
Record snapshot_record(const OrvLibSh& store, std::string_view filter = {},
                       const SymbolicNames* symbolic = nullptr);

/// Appends the snapshot record as one JSON line (append_jsons_line's form,
/// the platform's line end) without building the record: the recorder's
/// path for large tables.
void append_snapshot_line(std::string& out, const OrvLibSh& store,
                          std::span<const std::size_t> positions, double t);

/// The names record of a snapshot: name -> symbolic name of the variables at
/// `positions`, in that order; none for a variable that has no symbolic name.
Record snapshot_names_record(const OrvLibSh& store, std::span<const std::size_t> positions,
                             const SymbolicNames& symbolic);

}  // namespace orv
