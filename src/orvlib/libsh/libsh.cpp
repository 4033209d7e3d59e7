#include "orvlib/libsh/libsh.hpp"

#include <cstdint>

#include "orvlib/core/text.hpp"
#include "orvlib/libsh/item.hpp"
#include "platform.hpp"

namespace orv {

namespace detail {

void check_platform() {
  if constexpr (!platform_supported())
    raise<OrvStoreError>("Unsupported platform ({})", platform_name());
}

std::string type_code_text(char type) {
  const auto b = static_cast<unsigned char>(type);
  if (b >= 0x20 && b < 0x7F) return std::string(1, type);
  return fmt::format("\\x{:02x}", b);
}

}  // namespace detail

namespace {

using namespace item_access;

const char* kind_text(const ShValue& value) noexcept {
  switch (value.index()) {
    case 0:
      return "an integer";
    case 1:
      return "a real";
    default:
      return "a byte string";
  }
}

std::int64_t integer_for(std::string_view name, char type, const ShValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  raise<OrvTypeError>("{} (type {}) takes an integer, not {}", name, type, kind_text(value));
}

// A name as it may appear in an error message: the UTF-8 part as it is,
// other bytes as \xNN.
std::string escaped_bytes(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F)
      out += ch;
    else
      out += fmt::format("\\x{:02x}", b);
  }
  return out;
}

}  // namespace

std::string OrvLibSh::default_library() {
#if defined(_WIN32)
  return "/orvsys/libsh64.dll";
#elif defined(__linux__)
  return "libsh.so";
#else
  return {};
#endif
}

OrvLibSh::OrvLibSh(const std::string& library) {
  detail::check_platform();
  lib_ = std::make_unique<OrvNativeLibrary>(library);
  try {
    close_ = lib_->function<int (*)()>("LibShClose");
    const auto get_item_size = lib_->function<int (*)()>("LibShGetItemSize");
    const auto open = lib_->function<int (*)()>("LibShOpen");
    const auto get_pointer = lib_->function<void* (*)()>("LibShGetPointer");
    const auto get_number_of_items = lib_->function<int (*)()>("LibShGetNumberOfItems");

    const int size = get_item_size();
    if (size < 0 || static_cast<std::size_t>(size) != kItemSize)
      raise<OrvStoreError>("Item structure size mismatch ({} {})", kItemSize, size);
    open();
    auto* table = static_cast<unsigned char*>(get_pointer());
    const int count = get_number_of_items();
    build_views(table, count);
  } catch (...) {
    close_table();
    throw;
  }
}

OrvLibSh::~OrvLibSh() { close_table(); }

void OrvLibSh::close_table() noexcept {
  if (auto close = std::exchange(close_, nullptr)) close();
}

void OrvLibSh::build_views(unsigned char* table, int count) {
  if (count < 0) raise<OrvStoreError>("the item table reports {} records", count);
  if (count > 0 && !table)
    raise<OrvStoreError>("the item table of {} records is not in place", count);
  // Doubles and longs are accessed atomically in place, which needs them aligned.
  if (reinterpret_cast<std::uintptr_t>(table) % 8 != 0)
    raise<OrvStoreError>("the item table at {} is not 8-byte aligned", fmt::ptr(table));

  const auto n = static_cast<std::size_t>(count);
  d_.reserve(n);
  types_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char* record = table + i * kItemSize;
    const std::string_view name = item_name(record);
    if (const std::size_t at = first_invalid_utf8(name); at != std::string_view::npos) {
      raise_at<OrvDecodeError>(at, "record {}: name '{}' is not valid UTF-8 at byte {}", i,
                               escaped_bytes(name), at);
    }
    const char type = static_cast<char>(record[kItemLayout.type]);
    if (static_cast<unsigned char>(type) > 0x7F)
      raise_at<OrvDecodeError>(kItemLayout.type,
                               "record {}: type byte \\x{:02x} of {} is not ASCII", i,
                               static_cast<unsigned char>(type), name);
    if (item_view_width(type) == 0)
      raise<OrvTypeError>("{} has unknown type {}", name, detail::type_code_text(type));
    // A repeated name keeps its first place and takes the later record.
    d_.set(name, OrvView{type, record + kItemLayout.data});
    types_.set(name, type);
  }
}

const OrvView& OrvLibSh::view(std::string_view name) const {
  if (const OrvView* v = d_.find(name)) return *v;
  raise<OrvKeyError>("no such variable {}", quote(name));
}

std::size_t OrvLibSh::position(std::string_view name) const {
  const std::size_t i = d_.index_of(name);
  if (i == decltype(d_)::npos) raise<OrvKeyError>("no such variable {}", quote(name));
  return i;
}

const OrvView& OrvLibSh::view_at(std::size_t index) const {
  if (index >= d_.size()) raise<OrvKeyError>("no variable at position {} of {}", index, d_.size());
  return (d_.begin() + static_cast<std::ptrdiff_t>(index))->second;
}

ShValue OrvLibSh::read_view(const OrvView& v) {
  const ItemKind kind = item_kind(v.type);
  if (is_integer_kind(kind)) return load_integer(kind, v.data);
  if (kind == ItemKind::Real) return load<double>(v.data);
  if (kind == ItemKind::Text) {
    char text[kItemDataSize];
    const std::size_t n = load_text(v.data, text);
    return std::string(text, n);
  }
  raise<OrvTypeError>("a view of unknown type {}", detail::type_code_text(v.type));
}

void OrvLibSh::read_text(const OrvView& v, std::string& out) {
  if (v.type != '$')
    raise<OrvTypeError>("a view of type {} holds no text", detail::type_code_text(v.type));
  char text[kItemDataSize];
  out.assign(text, load_text(v.data, text));
}

void OrvLibSh::write_view(const OrvView& v, std::string_view name, const ShValue& value) {
  const ItemKind kind = item_kind(v.type);
  if (is_integer_kind(kind)) {
    store_integer(kind, v.data, integer_for(name, v.type, value));
    return;
  }
  if (kind == ItemKind::Real) {
    if (const auto* d = std::get_if<double>(&value))
      store(v.data, *d);
    else if (const auto* i = std::get_if<std::int64_t>(&value))
      store(v.data, static_cast<double>(*i));
    else
      raise<OrvTypeError>("{} (type D) takes a real or an integer, not {}", name, kind_text(value));
    return;
  }
  if (kind == ItemKind::Text) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text)
      raise<OrvTypeError>("{} (type $) takes a byte string, not {}", name, kind_text(value));
    if (text->size() > kItemDataSize)
      raise<OrvValueError>("text for {} is {} bytes long, at most {} fit", name, text->size(),
                           kItemDataSize);
    store_text(v.data, *text);
    return;
  }
  raise<OrvTypeError>("{} has unknown type {}", name, detail::type_code_text(v.type));
}

ShValue OrvLibSh::read(std::string_view name) { return read_view(view(name)); }

void OrvLibSh::write(std::string_view name, const ShValue& value) {
  write_view(view(name), name, value);
}

std::vector<std::pair<std::string, ShValue>> OrvLibSh::items() const {
  std::vector<std::pair<std::string, ShValue>> out;
  out.reserve(d_.size());
  for (const auto& [name, v] : d_) out.emplace_back(name, read_view(v));
  return out;
}

OrderedMap<ShValue> OrvLibSh::copy() const {
  OrderedMap<ShValue> out;
  out.reserve(d_.size());
  for (const auto& [name, v] : d_) out.append(name, read_view(v));
  return out;
}

std::vector<std::pair<std::string, ShValue>> OrvLibSh::iterate() {
  std::vector<std::pair<std::string, ShValue>> out;
  out.reserve(d_.size());
  // Through the virtual read, so that a derived store's read takes part.
  for (const auto& entry : d_) out.emplace_back(entry.first, read(entry.first));
  return out;
}

std::optional<ShValue> OrvLibSh::get(std::string_view name) const {
  if (const OrvView* v = d_.find(name)) return read_view(*v);
  return std::nullopt;
}

ShValue OrvLibSh::get(std::string_view name, ShValue fallback) const {
  if (const OrvView* v = d_.find(name)) return read_view(*v);
  return fallback;
}

void OrvLibSh::set(std::string_view name, const ShValue& value) {
  write_view(view(name), name, value);
}

OrderedMap<ShValue> OrvLibSh::get_many(std::span<const std::string> names) const {
  OrderedMap<ShValue> out;
  for (const std::string& name : names) out.set(name, read_view(view(name)));
  return out;
}

void OrvLibSh::update(const std::vector<std::pair<std::string, ShValue>>& values) {
  for (const auto& [name, value] : values) write_view(view(name), name, value);
}

}  // namespace orv
