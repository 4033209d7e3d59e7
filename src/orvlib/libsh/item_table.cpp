/*
 * Builds a name index over item records that live in memory it does not own, and reads and writes
 * values straight through it. The constructor walks `count` records spaced kItemSize bytes apart
 * and checks that each name is UTF-8 and each type byte is ASCII of a known kind. It then keys a
 * view, the type plus a pointer into the record's data field, by name. by_position_ is filled
 * once, in views_ order, after every name is set. Values are never copied, so the records must
 * outlive the table.
 */
#include "orvlib/libsh/item_table.hpp"

#include <cstdint>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/libsh/loader.hpp"
#include "platform.hpp"

namespace orv {

namespace {

using namespace item_access;

// Index 0 is the int64 alternative and 1 the double one, the same order the get_if checks use; any
// other index is reported as a byte string.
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

// Only the int64 alternative passes: a real such as 2.0 raises OrvTypeError instead of being
// converted.
std::int64_t integer_for(std::string_view name, char type, const ShValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  raise<OrvTypeError>("{} (type {}) takes an integer, not {}", name, type, kind_text(value));
}

// A name as it may appear in an error message: the printable ASCII part as
// it is, other bytes as \xNN.
std::string escaped_bytes(std::string_view s) {
  // Example: the bytes 'a', 0xC3, 'b' come out as the six characters a\xc3b, so a broken name
  // stays readable in one message line.
  std::string out;
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    // Tab, newline and DEL fall outside 0x20..0x7E and are escaped as well.
    if (b >= 0x20 && b < 0x7F)
      out += ch;
    else
      out += fmt::format("\\x{:02x}", b);
  }
  return out;
}

}  // namespace

OrvItemTable::OrvItemTable(unsigned char* records, std::size_t count) {
  // A null pointer is accepted only for an empty table; null then also passes the alignment check,
  // since 0 % 8 is 0.
  if (count > 0 && !records)
    raise<OrvStoreError>("the item table of {} records is not in place", count);
  // Doubles and longs are accessed atomically in place, which needs them aligned.
  if (reinterpret_cast<std::uintptr_t>(records) % 8 != 0)
    raise<OrvStoreError>("the item table at {} is not 8-byte aligned", fmt::ptr(records));

  views_.reserve(count);
  types_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Record i starts i * kItemSize bytes in; record 3, for example, starts at 3 * kItemSize.
    unsigned char* record = records + i * kItemSize;
    const std::string_view name = item_name(record);
    // The error's position is the byte offset inside the name, not inside the table.
    if (const std::size_t at = first_invalid_utf8(name); at != std::string_view::npos) {
      raise_at<OrvDecodeError>(at, "record {}: name '{}' is not valid UTF-8 at byte {}", i,
                               escaped_bytes(name), at);
    }
    const char type = static_cast<char>(record[kItemLayout.type]);
    if (static_cast<unsigned char>(type) > 0x7F)
      raise_at<OrvDecodeError>(kItemLayout.type,
                               "record {}: type byte \\x{:02x} of {} is not ASCII", i,
                               static_cast<unsigned char>(type), name);
    // Checked before the view is stored, so no view of an unknown kind ever reaches read or write
    // through this table.
    if (item_kind(type) == ItemKind::Unknown)
      raise<OrvTypeError>("{} has unknown type {}", name, detail::type_code_text(type));
    // The view points at the record's data field in place; later reads see the live value.
    views_.set(name, OrvView{type, record + kItemLayout.data});
    types_.set(name, type);
  }
  // Built only after the loop, so positions follow views_ order with every name already in it.
  by_position_.reserve(views_.size());
  for (const auto& entry : views_) by_position_.push_back(entry.second);
}

// The index in views_, the same order that name_at and by_position_ use.
std::size_t OrvItemTable::position(std::string_view name) const {
  const std::size_t i = views_.index_of(name);
  if (i == npos) raise<OrvKeyError>("no such variable {}", quote(name));
  return i;
}

const std::string& OrvItemTable::name_at(std::size_t position) const {
  if (position >= views_.size()) raise_no_position(position);
  // Advancing the iterator by `position` relies on the bounds check above.
  return (views_.begin() + static_cast<std::ptrdiff_t>(position))->first;
}

void OrvItemTable::raise_no_position(std::size_t position) const {
  raise<OrvKeyError>("no variable at position {} of {}", position, views_.size());
}

const OrvView& OrvItemTable::view(std::string_view name) const {
  if (const OrvView* v = views_.find(name)) return *v;
  raise<OrvKeyError>("no such variable {}", quote(name));
}

// Fills a fresh ShValue through the two-argument read and returns it.
ShValue OrvItemTable::read(const OrvView& v) {
  ShValue out;
  read(v, out);
  return out;
}

// Only Text kinds are handled here. When `out` already holds a string, assign reuses that string's
// storage, so repeated reads into one scratch value avoid new allocations.
void OrvItemTable::read_other(const OrvView& v, ShValue& out) {
  if (item_kind(v.type) != ItemKind::Text)
    raise<OrvTypeError>("a view of unknown type {}", detail::type_code_text(v.type));
  // The buffer spans the whole data field; load_text returns how many of its bytes form the text.
  char text[kItemDataSize];
  const std::size_t n = load_text(v.data, text);
  if (auto* s = std::get_if<std::string>(&out))
    s->assign(text, n);
  else
    out.emplace<std::string>(text, n);
}

void OrvItemTable::read_text(const OrvView& v, std::string& out) {
  if (item_kind(v.type) != ItemKind::Text)
    raise<OrvTypeError>("a view of type {} holds no text", detail::type_code_text(v.type));
  char text[kItemDataSize];
  out.assign(text, load_text(v.data, text));
}

// Dispatches on the view's kind. Integer kinds go through store_integer. A Real takes a double, or
// an integer converted to it (3 is stored as 3.0). Text takes a byte string of at most
// kItemDataSize bytes.
void OrvItemTable::write(const OrvView& v, std::string_view name, const ShValue& value) {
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
    // A text exactly kItemDataSize bytes long still passes; one byte more raises OrvValueError.
    if (text->size() > kItemDataSize)
      raise<OrvValueError>("text for {} is {} bytes long, at most {} fit", name, text->size(),
                           kItemDataSize);
    store_text(v.data, *text);
    return;
  }
  raise<OrvTypeError>("{} has unknown type {}", name, detail::type_code_text(v.type));
}

}  // namespace orv
