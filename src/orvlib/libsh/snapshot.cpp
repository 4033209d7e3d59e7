#include "orvlib/libsh/snapshot.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/filter.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

constexpr std::string_view kTimeKey = "t";

// The variable's value now, as the record holds it. Out of line: inlined into
// the record's loop, GCC 12 sees the moved variant as read uninitialized
// (-Wmaybe-uninitialized), a known false alarm.
[[gnu::noinline]] Value snapshot_value(const OrvView& view, ShValue& scratch) {
  OrvItemTable::read(view, scratch);
  switch (scratch.index()) {
    case 0:
      return Value(std::get<std::int64_t>(scratch));
    case 1:
      return Value(std::get<double>(scratch));
    default:
      // The store's Windows-1250 bytes as the viewer shows them: a snapshot
      // of a live plant must not fail on one odd byte.
      return Value(cp1250_decode_lenient(std::get<std::string>(scratch)));
  }
}

const std::string& listed_name(const OrvItemTable& table, std::size_t position) {
  const std::string& name = table.name_at(position);
  if (name == kTimeKey)
    raise<OrvValueError>(
        "the variable 't' cannot be in a snapshot: the record's time has its name");
  return name;
}

}  // namespace

std::vector<std::size_t> snapshot_positions(const OrvLibSh& store, std::string_view filter,
                                            const SymbolicNames* symbolic) {
  const OrvItemTable& table = store.table();
  std::vector<std::size_t> positions(table.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  // Byte order of UTF-8 is code-point order.
  std::sort(positions.begin(), positions.end(),
            [&table](std::size_t a, std::size_t b) { return table.name_at(a) < table.name_at(b); });
  const std::vector<std::string> fragments = filter_fragments(filter);
  if (fragments.empty()) return positions;

  std::vector<std::size_t> listed;
  std::string lower_symbolic;
  for (const std::size_t pos : positions) {
    const std::string& name = table.name_at(pos);
    const std::string* symbolic_name = symbolic ? symbolic->find(name) : nullptr;
    if (symbolic_name) lower_symbolic = lower_text(*symbolic_name);
    if (filter_matches(fragments, lower_text(name), symbolic_name ? &lower_symbolic : nullptr))
      listed.push_back(pos);
  }
  return listed;
}

double unix_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return static_cast<double>(us) / 1e6;
}

Record snapshot_record(const OrvLibSh& store, std::span<const std::size_t> positions, double t) {
  const OrvItemTable& table = store.table();
  Record record;
  record.reserve(positions.size() + 1);
  record[kTimeKey] = Value(t);
  ShValue scratch;
  for (const std::size_t pos : positions) {
    const std::string& name = listed_name(table, pos);
    record.append(name, snapshot_value(table.view_at(pos), scratch));
  }
  return record;
}

Record snapshot_record(const OrvLibSh& store, std::string_view filter,
                       const SymbolicNames* symbolic) {
  const std::vector<std::size_t> positions = snapshot_positions(store, filter, symbolic);
  return snapshot_record(store, positions, unix_time_now());
}

void append_snapshot_line(std::string& out, const OrvLibSh& store,
                          std::span<const std::size_t> positions, double t) {
  const OrvItemTable& table = store.table();
  // The members one by one in append_json's form, so that the line is the
  // one append_jsons_line gives for the record.
  out += "{\"t\": ";
  append_json(out, Value(t));
  ShValue scratch;
  for (const std::size_t pos : positions) {
    const std::string& name = listed_name(table, pos);
    out += ", ";
    append_json_string(out, name);
    out += ": ";
    append_json(out, snapshot_value(table.view_at(pos), scratch));
  }
  out += '}';
#ifdef _WIN32
  out += "\r\n";
#else
  out += '\n';
#endif
}

Record snapshot_names_record(const OrvLibSh& store, std::span<const std::size_t> positions,
                             const SymbolicNames& symbolic) {
  const OrvItemTable& table = store.table();
  Record record;
  record.reserve(positions.size());
  for (const std::size_t pos : positions) {
    const std::string& name = table.name_at(pos);
    const std::string* symbolic_name = symbolic.find(name);
    record.append_new(name, symbolic_name ? Value(*symbolic_name) : Value());
  }
  return record;
}

}  // namespace orv
