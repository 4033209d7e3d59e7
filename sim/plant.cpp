/*
 * Turns a plant source into a table of named, typed variables with initial values, and moves
 * values in and out of Item records. plant_source_from_environment reads ORV_PLANT and picks a
 * source kind. load_plant dispatches on that kind to the image parser, the base.ini reader, the
 * synthetic generator or the demo builder. ImageParser walks the text a line at a time, counting
 * lines for its error messages, and checks each name, type and value before the variable joins the
 * table. fill_item writes one variable into a zeroed Item, and the item_* functions convert
 * between integer, real and text by the record's own type code.
 */
#include "plant.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base_ini.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/vocabulary.hpp"

namespace orv::sim {

namespace {

using namespace item_access;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_blanks(std::string_view s) {
  s = skip_blanks(s);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The next blank-separated word; `rest` keeps what follows it.
std::string_view take_word(std::string_view& rest) {
  // Leading blanks go first, so a word never starts with one; on an all-blank input both the word
  // and `rest` end up empty.
  rest = skip_blanks(rest);
  std::size_t n = 0;
  while (n < rest.size() && !is_blank(rest[n])) ++n;
  const std::string_view word = rest.substr(0, n);
  rest.remove_prefix(n);
  return word;
}

struct Range {
  std::int64_t min;
  std::int64_t max;
};

// D and $ never get here, because value() handles them before asking for a range; any other
// integer kind falls to the C long range.
Range integer_range(char type) {
  switch (item_kind(type)) {
    case ItemKind::Byte:
      return {0, 255};
    case ItemKind::Int16:
      return {-32768, 32767};
    case ItemKind::UInt16:
      return {0, 65535};
    default:
      return {std::numeric_limits<long>::min(), std::numeric_limits<long>::max()};
  }
}

class ImageParser {
 public:
  explicit ImageParser(std::string_view origin) : origin_(origin) {}

  PlantTable parse(std::string_view text) {
    // A UTF-8 byte order mark at the start is dropped, so it does not become part of the first
    // name.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    PlantTable table;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // With no newline left, the remainder is the last line; e.g. "A B\nC D" yields "A B", then
      // "C D", then an empty text that ends the loop.
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      // Blank and comment lines are counted too, so the line in an error message matches the file.
      ++line_no_;
      // A trailing carriage return is dropped, so CRLF files parse like LF files.
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::string_view content = skip_blanks(line);
      // Only a '#' that comes first marks a comment; a '#' later on the line stays part of the
      // value.
      if (content.empty() || content.front() == '#') continue;
      table.push_back(variable(content));
    }
    return table;
  }

 private:
  template <class... Args>
  [[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) const {
    raise<OrvValueError>("{}:{}: {}", origin_, line_no_,
                         fmt::format(format, std::forward<Args>(args)...));
  }

  PlantVariable variable(std::string_view rest) const {
    PlantVariable v;
    const std::string_view name = take_word(rest);
    const std::string_view type = take_word(rest);
    // The name cannot be empty here, because parse() skips blank lines and the content starts with
    // a non-blank.
    if (name.size() > kItemNameSize)
      fail("name is {} bytes long, at most {} fit", name.size(), kItemNameSize);
    if (!is_valid_utf8(name)) fail("name {} is not valid UTF-8", quote(name));
    if (type.empty()) fail("{} has no type (B O H M W L D $)", name);
    // The type must be exactly one character with a nonzero view width, so "BB" or an unknown
    // letter is rejected.
    if (type.size() != 1 || item_view_width(type.front()) == 0)
      fail("{} has unknown type {} (B O H M W L D $)", name, quote(type));
    v.name = std::string(name);
    v.type = type.front();
    // Trailing blanks are cut so that they reach neither a number parser nor a stored text.
    v.value = value(v, trim_blanks(rest));
    return v;
  }

  InitialValue value(const PlantVariable& v, std::string_view text) const {
    // $ is handled before the empty check, so a text variable without a value gets an empty string
    // rather than monostate.
    if (v.type == '$') return this->text(v, text);
    if (text.empty()) return std::monostate{};
    if (v.type == 'D') {
      // fail never returns, so a non-number does not fall through to the integer parsing below.
      if (const auto d = parse_real(text)) return *d;
      fail("{} is not a number for {} (type D)", quote(text), v.name);
    }
    const auto i = parse_int(text);
    if (!i) fail("{} is not an integer for {} (type {})", quote(text), v.name, v.type);
    const Range range = integer_range(v.type);
    // The range depends on the kind: for example, 70000 is rejected for a UInt16 kind whose range
    // is 0..65535.
    if (*i < range.min || *i > range.max)
      fail("{} is out of range {}..{} for {} (type {})", *i, range.min, range.max, v.name, v.type);
    return *i;
  }

  InitialValue text(const PlantVariable& v, std::string_view utf8) const {
    // Surrounding quotes are stripped: `"ab"` gives ab. A lone `"` fails, because it is shorter
    // than two characters, and `ab"` is kept as it is.
    if (utf8.starts_with('"')) {
      if (utf8.size() < 2 || !utf8.ends_with('"'))
        fail("the quoted text of {} has no closing quote", v.name);
      utf8 = utf8.substr(1, utf8.size() - 2);
    }
    std::string bytes;
    try {
      // An encoding error is raised again with the file and line in front of it.
      bytes = cp1250_encode(utf8);
    } catch (const OrvEncodeError& e) {
      fail("text of {}: {}", v.name, e.what());
    }
    // The length is checked after encoding because byte counts differ: "č" takes two bytes in
    // UTF-8 but one in Windows-1250.
    if (bytes.size() > kItemDataSize)
      fail("text of {} is {} bytes in Windows-1250, at most {} fit", v.name, bytes.size(),
           kItemDataSize);
    return bytes;
  }

  // Only a view: the origin string must outlive the parser, which parse_plant_image guarantees by
  // using the parser within one call.
  std::string_view origin_;
  std::size_t line_no_ = 0;
};

// The demo plant's builder: texts are given in UTF-8 and stored in Windows-1250.
class DemoBuilder {
 public:
  void add(std::string name, char type, InitialValue value = std::monostate{}) {
    // Texts are converted once, here, so the table holds only Windows-1250 bytes.
    if (auto* text = std::get_if<std::string>(&value)) *text = cp1250_encode(*text);
    table_.push_back({std::move(name), type, std::move(value)});
  }
  void add(std::string name, char type, std::int64_t value) {
    add(std::move(name), type, InitialValue(value));
  }
  // Without this overload an int literal would be ambiguous between the int64_t and double
  // overloads.
  void add(std::string name, char type, int value) {
    add(std::move(name), type, InitialValue(std::int64_t{value}));
  }
  void add(std::string name, char type, double value) {
    add(std::move(name), type, InitialValue(value));
  }
  void add(std::string name, char type, const char* text) {
    add(std::move(name), type, InitialValue(std::string(text)));
  }
  // Moves the table out; the builder should not be used afterwards.
  PlantTable take() { return std::move(table_); }

 private:
  PlantTable table_;
};

}  // namespace

std::optional<PlantSource> plant_source_from_environment() {
  const char* value = std::getenv("ORV_PLANT");
  // Both an unset and an empty ORV_PLANT mean no source.
  if (!value || !*value) return std::nullopt;
  PlantSource source;
  // The comparison is by content, so only exactly "demo" picks the demo plant; "./demo" falls
  // through and is read as an image file.
  if (value == kDemoPlantName) {
    source.kind = PlantSource::Kind::Demo;
  } else if (names_base_ini(value)) {
    source.kind = PlantSource::Kind::BaseIni;
    source.base_ini = value;
  } else {
    source.kind = PlantSource::Kind::Image;
    source.image = value;
  }
  return source;
}

PlantTable load_plant(const PlantSource& source, IoLayout* io) {
  switch (source.kind) {
    case PlantSource::Kind::Image: {
      const auto bytes = read_file_bytes(source.image);
      if (!bytes) raise<OrvFileError>("plant image {} cannot be read", source.image);
      return parse_plant_image(*bytes, source.image);
    }
    case PlantSource::Kind::BaseIni: {
      BaseIniPlant plant = base_ini_plant(source.base_ini, !source.registers_only);
      // `io` is written only for a base.ini; other sources leave it unchanged.
      if (io) *io = std::move(plant.io);
      return std::move(plant.table);
    }
    case PlantSource::Kind::Synthetic:
      return synthetic_plant(source.variables);
    case PlantSource::Kind::Demo:
      break;
  }
  // Demo reaches this by breaking out of the switch, and so does any kind the switch does not
  // list.
  return demo_plant();
}

PlantTable parse_plant_image(std::string_view text, std::string_view origin) {
  return ImageParser(origin).parse(text);
}

PlantTable demo_plant() {
  DemoBuilder b;
  // I/O register images: digital inputs and outputs, analog raw counts
  // (0..27648 full scale) and their engineering values under both names.
  for (int i = 1; i <= 96; ++i) b.add(register_name(digital_inputs(), i), 'B', i % 5 == 0 ? 1 : 0);
  for (int i = 1; i <= 64; ++i) b.add(register_name(digital_outputs(), i), 'B');
  // 13824 is half of the 27648 full scale, matching the 50.0 given to both engineering-value names
  // below.
  for (int i = 1; i <= 16; ++i) b.add(register_name(analog_inputs(), i), 'W', 13824);
  for (int i = 1; i <= 16; ++i)
    b.add(register_value_twin(register_name(analog_inputs(), i)), 'D', 50.0);
  for (int i = 1; i <= 16; ++i) b.add(analog_value_alias(i), 'D', 50.0);
  for (int i = 1; i <= 8; ++i) b.add(register_name(analog_outputs(), i), 'M', 0);
  for (int i = 1; i <= 8; ++i)
    b.add(register_value_twin(register_name(analog_outputs(), i)), 'D', 0.0);

  b.add("PLANT_AUTO_MODE", 'O', 1);
  b.add("PLANT_ALARM_ACTIVE", 'O', 0);
  b.add("PLANT_HORN", 'H', 0);
  b.add("PLANT_HEARTBEAT", 'W', 0);
  b.add("PLANT_UPTIME_S", 'L', 0);
  b.add("PLANT_ERROR_CODE", 'W', 0);
  b.add("PLANT_MESSAGE", '$', "Provoz: automatický režim");
  b.add("OPERATOR_NAME", '$', "Jiří Šťastný");

  b.add("ORDER_NUMBER", 'L', 20240117);
  b.add("ORDER_CUSTOMER", '$', "Stavby Žďár s.r.o.");
  b.add("ORDER_TOTAL_M3", 'D', 24.0);
  b.add("ORDER_DONE_M3", 'D', 0.0);
  b.add("RECIPE_NUMBER", 'W', 12);
  b.add("RECIPE_NAME", '$', "Beton C25/30 XC2 S3 Dmax 16");
  b.add("BATCH_COUNTER", 'L', 1523);
  b.add("BATCH_IN_ORDER", 'W', 0);
  b.add("BATCH_PHASE", 'B', 0);
  b.add("BATCH_VOLUME_M3", 'D', 1.5);

  b.add("MIXER1_STATE", 'B', 0);
  b.add("MIXER1_STATUS", '$', "Míchačka 1: čeká");
  b.add("MIXER1_RUNNING", 'O', 1);
  b.add("MIXER1_DOOR_OPEN", 'O', 0);
  b.add("MIXER1_MIX_TIME_S", 'W', 30);
  b.add("MIXER1_MIX_REMAINING_S", 'W', 0);
  b.add("MIXER1_CURRENT_A", 'D', 42.0);
  b.add("MIXER1_CYCLES", 'W', 40211);
  b.add("MIXER1_TEMPERATURE_C", 'D', 14.5);
  b.add("MIXER1_WATER_CORRECTION_L", 'M', -4);

  struct Scale {
    const char* name;
    double setpoint;
    int zero_offset;
  };
  // Each scale adds five variables; its zero offset goes into an M variable and may be negative.
  const Scale scales[] = {{"CEMENT", 350.0, -37},
                          {"WATER", 165.0, 12},
                          {"AGGREGATE", 1850.0, -210},
                          {"ADMIXTURE", 3.5, 3}};
  for (const Scale& s : scales) {
    b.add(fmt::format("SCALE_{}_KG", s.name), 'D', 0.0);
    b.add(fmt::format("SCALE_{}_SETPOINT_KG", s.name), 'D', s.setpoint);
    b.add(fmt::format("SCALE_{}_DOSING", s.name), 'O', 0);
    b.add(fmt::format("SCALE_{}_EMPTYING", s.name), 'O', 0);
    b.add(fmt::format("SCALE_{}_ZERO_OFFSET", s.name), 'M', s.zero_offset);
  }
  b.add("CEMENT_NAME", '$', "Cement CEM II/B-S 42,5 R");
  b.add("ADMIXTURE_NAME", '$', "Plastifikátor PL-2 (přísada)");

  const char* bin_materials[] = {"Písek 0/2 těžený",    "Kamenivo 0/4 těžené",
                                 "Kamenivo 4/8 drcené", "Kamenivo 8/16 drcené",
                                 "Kamenivo 11/22",      "Štěrk 16/32"};
  const double bin_share[] = {0.10, 0.35, 0.20, 0.25, 0.10, 0.0};
  const double bin_moisture[] = {6.5, 4.2, 2.1, 1.4, 1.1, 0.8};
  for (int i = 0; i < 6; ++i) {
    b.add(fmt::format("BIN{}_MATERIAL", i + 1), '$', bin_materials[i]);
    b.add(fmt::format("BIN{}_MOISTURE_PCT", i + 1), 'D', bin_moisture[i]);
    b.add(fmt::format("BIN{}_GATE_OPEN", i + 1), 'O', 0);
    // The shares add up to 1.0, so the bins split the 1850 kg aggregate setpoint; e.g. BIN2 gets
    // 1850 × 0.35 = 647.5 kg and BIN6 gets 0.
    b.add(fmt::format("BIN{}_SETPOINT_KG", i + 1), 'D', 1850.0 * bin_share[i]);
    b.add(fmt::format("BIN{}_DOSED_KG", i + 1), 'D', 0.0);
  }
  b.add("AGGREGATE_MOISTURE_PCT", 'D', 3.1);

  const char* silo_materials[] = {"Cement CEM I 42,5 R", "Cement CEM II/B-S 42,5 R",
                                  "Popílek (úlet)", "Cement CEM III/A 32,5 N"};
  const double silo_level[] = {72.0, 55.5, 31.0, 88.0};
  for (int i = 0; i < 4; ++i) {
    b.add(fmt::format("SILO{}_MATERIAL", i + 1), '$', silo_materials[i]);
    b.add(fmt::format("SILO{}_LEVEL_PCT", i + 1), 'D', silo_level[i]);
    b.add(fmt::format("SILO{}_SCREW_ON", i + 1), 'O', 0);
    b.add(fmt::format("SILO{}_FILTER_ALARM", i + 1), 'H', 0);
  }
  b.add("CEMENT_SILO_SELECTED", 'B', 2);

  b.add("CONVEYER1_RUNNING", 'O', 1);
  b.add("CONVEYER1_SPEED_PCT", 'D', 100.0);
  b.add("LIFT_POSITION", 'B', 0);
  b.add("COMPRESSOR_PRESSURE_BAR", 'D', 7.2);
  b.add("WATER_TEMPERATURE_C", 'D', 12.0);
  b.add("AIR_TEMPERATURE_C", 'D', 8.5);
  b.add("TEMPERATURE_CORRECTION", 'M', -120);
  return b.take();
}

PlantTable synthetic_plant(std::size_t count) {
  // The type cycles with i % 8, so i = 7, 15, ... are text variables.
  static constexpr char kTypes[] = {'B', 'O', 'H', 'M', 'W', 'L', 'D', '$'};
  PlantTable table;
  table.reserve(count);
  // Encoded once, outside the loop, and shared by every text variable.
  const std::string text = cp1250_encode("Proměnná");
  for (std::size_t i = 0; i < count; ++i) {
    // Names are zero-padded to six digits and grow a seventh digit from i = 1000000.
    PlantVariable v{fmt::format("SYN_{:06}", i), kTypes[i % 8], std::monostate{}};
    const auto n = static_cast<std::int64_t>(i);
    switch (v.type) {
      case 'B':
        v.value = n % 256;
        break;
      case 'O':
      case 'H':
        v.value = n % 2;
        break;
      case 'M':
        // This stays within -32768..32767; e.g. i = 3 gives 3 - 32768 = -32765.
        v.value = n % 65536 - 32768;
        break;
      case 'W':
        v.value = n % 65536;
        break;
      case 'L':
        v.value = n * 1000;
        break;
      case 'D':
        v.value = static_cast<double>(n) * 0.5;
        break;
      default:
        // E.g. i = 7 gives the encoded word followed by " 7".
        v.value = fmt::format("{} {}", text, i);
        break;
    }
    table.push_back(std::move(v));
  }
  return table;
}

void fill_item(Item& item, const PlantVariable& v) {
  // Zeroing first leaves unused name and data bytes zero; a variable with no value (monostate)
  // stays zero.
  std::memset(&item, 0, sizeof(Item));
  // A name of exactly kItemNameSize bytes fills the field with no zero byte after it.
  std::memcpy(item.name, v.name.data(), std::min(v.name.size(), kItemNameSize));
  item.type = v.type;
  // The length is the type's view width, not the size of the value.
  item.length = static_cast<long>(item_view_width(v.type));
  if (const auto* i = std::get_if<std::int64_t>(&v.value))
    set_item_integer(item, *i);
  else if (const auto* d = std::get_if<double>(&v.value))
    set_item_real(item, *d);
  else if (const auto* s = std::get_if<std::string>(&v.value))
    set_item_text(item, *s);
}

std::int64_t item_integer(const Item& item) noexcept {
  const ItemKind kind = item_kind(item.type);
  // Integer kinds are read as they are; only Real needs the conversion below, and $ gives 0.
  if (is_integer_kind(kind)) return load_integer(kind, item.data);
  if (kind != ItemKind::Real) return 0;
  const double d = load<double>(item.data);
  if (std::isnan(d)) return 0;
  // 0x1p63 is 2^63, just past the int64 range, so out-of-range reals saturate instead of casting
  // with undefined behaviour: 1e19 gives INT64_MAX, and -3.7 truncates to -3.
  if (d <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  if (d >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

double item_real(const Item& item) noexcept {
  const ItemKind kind = item_kind(item.type);
  if (kind == ItemKind::Real) return load<double>(item.data);
  // Text reads as 0.0; every integer kind goes through item_integer.
  if (kind == ItemKind::Text) return 0.0;
  return static_cast<double>(item_integer(item));
}

void set_item_integer(Item& item, std::int64_t value) noexcept {
  const ItemKind kind = item_kind(item.type);
  // Any kind that is neither integer nor Real, such as text, is left untouched.
  if (is_integer_kind(kind))
    store_integer(kind, item.data, value);
  else if (kind == ItemKind::Real)
    store(item.data, static_cast<double>(value));
}

void set_item_real(Item& item, double value) noexcept {
  // A Real view takes the value as it is; any other view gets the saturated integer below.
  if (item_kind(item.type) == ItemKind::Real) {
    store(item.data, value);
    return;
  }
  // Saturates the same way as item_integer: NaN gives 0, and values beyond ±2^63 clamp.
  // set_item_integer then narrows the result to the view.
  std::int64_t i = 0;
  if (std::isnan(value))
    i = 0;
  else if (value <= -0x1p63)
    i = std::numeric_limits<std::int64_t>::min();
  else if (value >= 0x1p63)
    i = std::numeric_limits<std::int64_t>::max();
  else
    i = static_cast<std::int64_t>(value);
  set_item_integer(item, i);
}

void set_item_text(Item& item, std::string_view bytes) noexcept {
  // Only $ items take text; bytes beyond kItemDataSize are dropped.
  if (item.type == '$') store_text(item.data, bytes.substr(0, kItemDataSize));
}

}  // namespace orv::sim
