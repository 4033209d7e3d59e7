// The project's stand-in for the control system's native library libsh:
// the table functions that OrvLibSh uses and the per-call functions of
// OrvLibSh_old, over a POSIX shared-memory segment (segment.hpp).
//
// LibShOpen maps the segment named by ORV_SHM_NAME ("/orv_libsh" by
// default), the table that the running control system (plantsim) made. Like
// the control system's own library it makes none: without a table the open
// fails (-1, and a line on stderr that says how to start plantsim), so that a
// viewer started without a plant says so instead of showing a made-up one.
// The table must belong to the caller or to root (segment.hpp).
// Only ORV_PLANT asks for a missing table to be made, from "demo" (the
// built-in demo plant), a plant's base.ini (a name ending in ".ini") or a
// plant image; that table stays until someone removes it. Opens are counted
// per process: the mapping goes away at the matching LibShClose, and a
// LibShClose without an open does nothing.
//
// Per-call functions find a variable by its name (UTF-8 bytes; a repeated
// name means its last record, as in the store) and access it by its own type
// code: integer reads give the value's low-order bits (ReadByte 8, ReadInt32
// 32), integer writes are reduced to the variable's width, a real becomes an
// integer truncated toward zero and an integer becomes the equal real. A name
// the table lacks, or a call with no table open, reads as 0, 0.0, type code 0
// or an empty text, and writes nothing (result -1). LibShWriteString refuses
// a text over 64 bytes (-1, nothing stored).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "call_log.hpp"
#include "plant.hpp"
#include "segment.hpp"

namespace {

using orv::Item;
using orv::sim::Segment;

struct Table {
  std::mutex mutex;
  int opens = 0;
  std::optional<Segment> segment;
  std::unordered_map<std::string, Item*> by_name;

  Item* find(const char* name) {
    if (!name || !segment) return nullptr;
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  }
};

Table& table() {
  static Table t;
  return t;
}

// The paths are the build's, as seen from the project folder.
#ifdef _WIN32
constexpr const char* kPlantsim = "build-win/sim/plantsim.exe";
#else
constexpr const char* kPlantsim = "build/sim/plantsim";
#endif

std::string no_control_system(const std::string& segment) {
  return "no control system is running (no table \"" + segment + "\"): start one with " +
         kPlantsim + " (the demo installation: " + kPlantsim +
         " --base-ini examples/demo/set/base.ini), or set ORV_PLANT (demo, a base.ini or a plant "
         "image) to have a table made";
}

// The running control system's table; with ORV_PLANT, one made when missing.
Segment open_segment() {
  const std::string name = orv::sim::segment_name_from_environment();
  std::optional<Segment> segment;
  if (const auto source = orv::sim::plant_source_from_environment())
    segment = Segment::open_or_create(name, [&] { return orv::sim::load_plant(*source); });
  else
    segment = Segment::open(name);
  if (!segment) throw std::runtime_error(no_control_system(name));
  return std::move(*segment);
}

}  // namespace

ORV_SIM_EXPORT int LibShGetItemSize(void) {
  orv::sim::log_call("GetItemSize");
  return static_cast<int>(sizeof(Item));
}

ORV_SIM_EXPORT int LibShOpen(void) {
  orv::sim::log_call("Open");
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  if (t.opens > 0) {
    ++t.opens;
    return 0;
  }
  try {
    Segment segment = open_segment();
    if (segment.count() > static_cast<std::size_t>(INT_MAX))
      throw std::length_error(segment.name() + " holds more records than a C int counts");
    t.by_name.clear();
    t.by_name.reserve(segment.count());
    for (std::size_t i = 0; i < segment.count(); ++i) {
      Item& item = segment.items()[i];
      t.by_name[std::string(orv::item_name(reinterpret_cast<const unsigned char*>(&item)))] = &item;
    }
    t.segment = std::move(segment);
    t.opens = 1;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libsh: %s\n", e.what());
    t.by_name.clear();
    return -1;
  }
}

ORV_SIM_EXPORT void* LibShGetPointer(void) {
  orv::sim::log_call("GetPointer");
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  return t.segment ? t.segment->items() : nullptr;
}

/// The number of records, or -1 when no table is open (so that a failed
/// LibShOpen cannot pass for an empty plant).
ORV_SIM_EXPORT int LibShGetNumberOfItems(void) {
  orv::sim::log_call("GetNumberOfItems");
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  return t.segment ? static_cast<int>(t.segment->count()) : -1;
}

/// Whether the open table is still there: 0 yes, 1 removed (its name is
/// gone, so no control system writes it any more), 2 cut shorter than its
/// mapping (reading it would fault), -1 no table open. Not one of the
/// control system's own functions: the store asks for it only when present.
ORV_SIM_EXPORT int LibShTableState(void) {
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  if (!t.segment) return -1;
  switch (t.segment->state()) {
    case orv::sim::SegmentState::Present:
      return 0;
    case orv::sim::SegmentState::Removed:
      return 1;
    case orv::sim::SegmentState::Truncated:
      return 2;
  }
  return -1;
}

ORV_SIM_EXPORT int LibShClose(void) {
  orv::sim::log_call("Close");
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  if (t.opens == 0) return -1;
  if (--t.opens == 0) {
    t.by_name.clear();
    t.segment.reset();
  }
  return 0;
}

ORV_SIM_EXPORT char LibShGetTypeVarName(const char* name) {
  orv::sim::log_call("GetTypeVarName", name);
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  const Item* item = t.find(name);
  return item ? item->type : '\0';
}

ORV_SIM_EXPORT int LibShReadByte(const char* name) {
  orv::sim::log_call("ReadByte", name);
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  const Item* item = t.find(name);
  return item ? static_cast<int>(static_cast<std::uint8_t>(orv::sim::item_integer(*item))) : 0;
}

ORV_SIM_EXPORT int LibShReadInt32(const char* name) {
  orv::sim::log_call("ReadInt32", name);
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  const Item* item = t.find(name);
  return item ? static_cast<int>(static_cast<std::int32_t>(orv::sim::item_integer(*item))) : 0;
}

ORV_SIM_EXPORT double LibShReadDouble(const char* name) {
  orv::sim::log_call("ReadDouble", name);
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  const Item* item = t.find(name);
  return item ? orv::sim::item_real(*item) : 0.0;
}

/// Writes the text and a zero byte into the caller's 1024-byte buffer (a text
/// is at most 64 bytes, so it always fits); an empty text for anything else.
ORV_SIM_EXPORT int LibShReadString(const char* name, char* buffer) {
  orv::sim::log_call("ReadString", name);
  if (!buffer) return -1;
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  const Item* item = t.find(name);
  if (!item || item->type != '$') {
    buffer[0] = '\0';
    return item ? 0 : -1;
  }
  char text[orv::kItemDataSize];
  const std::size_t n = orv::item_access::load_text(item->data, text);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

ORV_SIM_EXPORT int LibShWriteByte(const char* name, int value) {
  orv::sim::log_call("WriteByte", name);
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  Item* item = t.find(name);
  if (!item) return -1;
  orv::sim::set_item_integer(*item, static_cast<std::uint8_t>(value));
  return 0;
}

ORV_SIM_EXPORT int LibShWriteInt32(const char* name, int value) {
  orv::sim::log_call("WriteInt32", name);
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  Item* item = t.find(name);
  if (!item) return -1;
  orv::sim::set_item_integer(*item, value);
  return 0;
}

ORV_SIM_EXPORT int LibShWriteDouble(const char* name, double value) {
  orv::sim::log_call("WriteDouble", name);
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  Item* item = t.find(name);
  if (!item) return -1;
  orv::sim::set_item_real(*item, value);
  return 0;
}

ORV_SIM_EXPORT int LibShWriteString(const char* name, const char* text) {
  orv::sim::log_call("WriteString", name);
  if (!text) return -1;
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  Item* item = t.find(name);
  if (!item || item->type != '$') return -1;
  const std::size_t n = ::strnlen(text, orv::kItemDataSize + 1);
  if (n > orv::kItemDataSize) return -1;
  orv::sim::set_item_text(*item, std::string_view(text, n));
  return 0;
}
