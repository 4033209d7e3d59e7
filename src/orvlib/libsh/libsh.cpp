/*
 * Front end of the store. It owns a loader when built from a library path, plus an OrvItemTable
 * over the loader's records, and maps name-based and position-based calls onto the table's views.
 * Name calls first resolve a position or view, so an unknown name raises OrvKeyError before
 * anything is touched. get returns nullopt or a fallback instead. The two detail helpers are
 * shared with the per-call accessor.
 */
#include "orvlib/libsh/libsh.hpp"

#include "platform.hpp"

namespace orv {

namespace detail {

void check_platform() {
  // On Windows and Linux the branch is discarded at compile time and the call does nothing.
  if constexpr (!platform_supported())
    raise<OrvStoreError>("Unsupported platform ({})", platform_name());
}

std::string type_code_text(char type) {
  const auto b = static_cast<unsigned char>(type);
  // 'D' gives "D"; a zero byte gives the four characters \x00.
  if (b >= 0x20 && b < 0x7F) return std::string(1, type);
  return fmt::format("\\x{:02x}", b);
}

}  // namespace detail

// Returns an empty string on any platform other than Windows or Linux.
std::string OrvLibSh::default_library() {
#if defined(_WIN32)
  return "/orvsys/libsh64.dll";
#elif defined(__linux__)
  return "libsh.so";
#else
  return {};
#endif
}

// A table that fails its checks leaves the constructor through the loader's
// destructor, which closes it.
OrvLibSh::OrvLibSh(const std::string& library)
    : loader_(std::make_unique<OrvLibShLoader>(library)),
      table_(loader_->records(), loader_->count()) {}

// A store built from a ready table has no loader, so nothing is closed when it is destroyed.
OrvLibSh::OrvLibSh(OrvItemTable table) : table_(std::move(table)) {}

OrvLibSh::~OrvLibSh() = default;

ShValue OrvLibSh::read(std::string_view name) { return read_at(table_.position(name)); }

void OrvLibSh::write(std::string_view name, const ShValue& value) {
  write_at(table_.position(name), value);
}

void OrvLibSh::read_at(std::size_t position, ShValue& out) {
  OrvItemTable::read(table_.view_at(position), out);
}

void OrvLibSh::write_at(std::size_t position, const ShValue& value) {
  // The name is passed only for error messages.
  OrvItemTable::write(table_.view_at(position), table_.name_at(position), value);
}

// Reads through the table directly, not through the virtual read that iterate uses.
std::vector<std::pair<std::string, ShValue>> OrvLibSh::items() const {
  std::vector<std::pair<std::string, ShValue>> out;
  out.reserve(table_.size());
  for (const auto& [name, v] : table_.views()) out.emplace_back(name, OrvItemTable::read(v));
  return out;
}

OrderedMap<ShValue> OrvLibSh::copy() const {
  OrderedMap<ShValue> out;
  out.reserve(table_.size());
  for (const auto& [name, v] : table_.views()) out.append(name, OrvItemTable::read(v));
  return out;
}

std::vector<std::pair<std::string, ShValue>> OrvLibSh::iterate() {
  std::vector<std::pair<std::string, ShValue>> out;
  out.reserve(table_.size());
  // Through the virtual read, so that a derived store's read takes part.
  for (const auto& entry : table_.views()) out.emplace_back(entry.first, read(entry.first));
  return out;
}

std::optional<ShValue> OrvLibSh::get(std::string_view name) const {
  if (const OrvView* v = table_.find(name)) return OrvItemTable::read(*v);
  return std::nullopt;
}

ShValue OrvLibSh::get(std::string_view name, ShValue fallback) const {
  if (const OrvView* v = table_.find(name)) return OrvItemTable::read(*v);
  return fallback;
}

// Goes through the table, not the virtual write.
void OrvLibSh::set(std::string_view name, const ShValue& value) {
  OrvItemTable::write(table_.view(name), name, value);
}

// Raises OrvKeyError at the first unknown name.
OrderedMap<ShValue> OrvLibSh::get_many(std::span<const std::string> names) const {
  OrderedMap<ShValue> out;
  for (const std::string& name : names) out.set(name, OrvItemTable::read(table_.view(name)));
  return out;
}

void OrvLibSh::update(const std::vector<std::pair<std::string, ShValue>>& values) {
  // Writes land in place one by one; a failure part-way leaves the earlier writes done.
  for (const auto& [name, value] : values) OrvItemTable::write(table_.view(name), name, value);
}

}  // namespace orv
