#include "orvlib/comm/parameters.hpp"

#include <array>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/printf.hpp"
#include "orvlib/core/text.hpp"
#include "silo_sections.hpp"

namespace orv {

namespace {

using detail::has_mapping;

// Values that a parameters file may give, the defaults counted once for every
// section they join. A plant's file holds a few thousand; without a bound, a
// small file of many defaults and many sections would take gigabytes.
constexpr std::size_t kMaxParameterValues = 100'000;

// A value text of the file: empty is none, a text with a point a real, any
// other text an integer. Only the point decides, so "1e3" or "inf" are
// integers that fail rather than reals.
Value parse_value(const std::string& text, const std::filesystem::path& fn,
                  std::string_view section, std::string_view key) {
  if (text.empty()) return Value();
  if (text.find('.') != std::string::npos) {
    if (const auto d = parse_real(text)) return Value(*d);
    raise<OrvConversionError>("{}: section {}, key {}: not a real number: {}", fn.string(),
                              quote(section), quote(key), quote(text));
  }
  if (const auto i = parse_int(text)) return Value(*i);
  raise<OrvConversionError>("{}: section {}, key {}: not an integer: {}", fn.string(),
                            quote(section), quote(key), quote(text));
}

// The element key of a section, or nullopt when the section does not count.
std::optional<std::string> element_key(const std::string& section, const std::filesystem::path& fn,
                                       const SiloToBin* silo_to_bin) {
  if (section == "General") return std::nullopt;
  if (detail::is_legacy_silo_section(section)) {
    const detail::LegacySilo silo = detail::parse_legacy_silo_section(section, fn);
    if (has_mapping(silo_to_bin) && silo_to_bin->find(silo.material, silo.silo) != silo.bin)
      return std::nullopt;
    return orv::sprintf("%sSilo%d", silo.material, silo.silo);
  }
  if (section == "Mixer" || section == "Lift") return section + "1";
  std::string key;
  for (char c : section)
    if (c != '_') key += c;
  return key;
}

// What the reader would make of a section name or key different from what
// was written: refused before writing, so that the file stays readable.
void check_section_name(std::string_view name) {
  if (!ini_section_reads_back(name))
    raise<OrvValueError>("element key {} cannot be a section name", quote(name));
}

void check_key(std::string_view element, std::string_view key) {
  if (!ini_key_reads_back(key))
    raise<OrvValueError>("element {}: key {} cannot be written to an INI file", quote(element),
                         quote(key));
}

// More values than the reader takes, refused before anything is written:
// counted as the reader counts them, every section but "General", so that an
// element with a legacy section has its values counted in both. (Keys and
// texts that would not read back are the dialect's own check, when the
// document is written.)
void check_value_count(const Record& d, const std::filesystem::path& fn,
                       const SiloToBin* silo_to_bin) {
  std::unordered_map<std::string, std::unordered_set<std::string>> keys;  // section -> keys
  for (const auto& [element, params] : d) {
    const Record* record = params.if_record();
    if (record == nullptr) continue;  // refused with its own message when written
    const std::optional<std::string> legacy = calc_legacy_section(element, silo_to_bin);
    for (const std::string& name : {legacy.value_or(""), element}) {
      if (name.empty() || name == "General") continue;
      auto& section = keys[name];
      for (const auto& [key, value] : *record) section.insert(key);
    }
  }
  std::size_t values = 0;
  for (const auto& [name, section] : keys) values += section.size();
  if (values > kMaxParameterValues)
    raise<OrvValueError>(
        "{}: the record makes {} parameter values, more than the {} that reading the file takes "
        "(an element with a legacy section has its values in both)",
        fn.string(), values, kMaxParameterValues);
}

// The counter the plant's programs watch for changes, one past the old file's.
std::int64_t next_change_count(const std::optional<std::string>& old,
                               const std::filesystem::path& fn) {
  if (!old) return 1;
  const OrvConfigParser parser =
      OrvConfigParser::from_bytes(*old, Encoding::Windows1250, fn.string());
  const std::int64_t count = parser.getint("General", "Changes", 0);
  // A counter at the top of the range cannot be raised; it starts again.
  return count == std::numeric_limits<std::int64_t>::max() ? 1 : count + 1;
}

}  // namespace

Record parameters_from_ini_f(const std::filesystem::path& fn, const SiloToBin* silo_to_bin) {
  const OrvConfigParser parser(fn);
  Record result;
  std::size_t values = 0;
  for (const std::string& section : parser.sections()) {
    const std::optional<std::string> key = element_key(section, fn, silo_to_bin);
    if (!key) continue;
    const std::vector<std::pair<std::string, std::string>> items = parser[section].items();
    values += items.size();
    if (values > kMaxParameterValues)
      raise<OrvValueError>(
          "{}: more than {} parameter values (the {} defaults count again in every section)",
          fn.string(), kMaxParameterValues, parser.defaults().size());
    Record params;
    for (const auto& [k, text] : items) params.set(k, parse_value(text, fn, section, k));
    result.set(*key, Value(std::move(params)));
  }
  return result;
}

void parameters_to_ini_f(const Record& d, const std::filesystem::path& fn,
                         const SiloToBin* silo_to_bin) {
  check_value_count(d, fn, silo_to_bin);
  OrvConfigParser doc;
  doc.add_section("General");
  doc.set("General", "Changes", Value(std::int64_t{1}));
  for (const auto& [element, params] : d) {
    check_section_name(element);
    const Record* record = params.if_record();
    if (record == nullptr)
      raise<OrvTypeError>("element {}: parameters must be a record, not {}", quote(element),
                          params.a_kind_name());
    const std::optional<std::string> legacy = calc_legacy_section(element, silo_to_bin);
    std::vector<std::string> names;
    if (legacy) names.push_back(*legacy);
    names.push_back(element);
    for (const std::string& name : names) {
      if (!doc.has_section(name)) doc.add_section(name);
      for (const auto& [key, value] : *record) {
        check_key(element, key);
        if (value.is_list() || value.is_record())
          raise<OrvTypeError>("element {}, key {}: {} cannot be a parameter value", quote(element),
                              quote(key), value.a_kind_name());
        doc.set(name, key, value);
      }
    }
  }
  // Everything is checked before the file is touched; the counter is raised
  // under the file's lock, so two writers never give out the same number.
  // An unreadable file is refused: it would silently restart the counter.
  rewrite_file_contents(fn, [&](const std::optional<std::string>& old) {
    doc.set("General", "Changes", Value(next_change_count(old, fn)));
    return doc.file_bytes(fn);
  });
}

std::optional<std::string> calc_legacy_section(std::string_view key, const SiloToBin* silo_to_bin) {
  const std::optional<std::string> type = get_node_type(key);
  if (!type) return std::nullopt;
  const std::optional<std::string> material = get_material(key);
  const std::optional<std::int64_t> index = get_index(key);
  if (*type == "Bin" || *type == "Scale") {
    // Every bin and scale has a legacy section, so a key that cannot name one
    // is refused rather than silently written in the new layout only.
    if (!material)
      raise<OrvValueError>("element key {}: a {} key begins with a material word", quote(key),
                           *type);
    if (!index)
      raise<OrvValueError>("element key {}: a {} key ends with a number from 1 to 20", quote(key),
                           *type);
    return orv::sprintf(*type == "Bin" ? "%s_Bin%d" : "%s_Scale%d", *material, *index);
  }
  if (*type == "Silo") {
    if (!material || !index || !has_mapping(silo_to_bin)) return std::nullopt;
    const std::optional<std::int64_t> bin = silo_to_bin->find(*material, *index);
    if (!bin) return std::nullopt;
    return orv::sprintf("%s_Bin%d_Silo%d", *material, *bin, *index);
  }
  return type;  // Lift, Miscellaneous, Mixer: one section for all
}

std::optional<std::string> get_node_type(std::string_view key) {
  static constexpr std::array<std::string_view, 6> kTypes{"Bin",  "Scale",         "Silo",
                                                          "Lift", "Miscellaneous", "Mixer"};
  for (std::string_view type : kTypes)
    if (key.find(type) != std::string_view::npos) return std::string(type);
  return std::nullopt;
}

std::optional<std::string> get_material(std::string_view key) {
  return detail::leading_material_word(key);
}

std::optional<std::int64_t> get_index(std::optional<std::string_view> key) {
  if (!key) return std::nullopt;
  // The whole run of trailing digits is the number: "Bin12" is 12, not 2, and
  // "Bin21" or "Bin0" have no number rather than a misleading 1 or none.
  // Element numbers are written without leading zeros, so "Bin01" has none.
  std::size_t start = key->size();
  while (start > 0 && (*key)[start - 1] >= '0' && (*key)[start - 1] <= '9') --start;
  const std::string_view digits = key->substr(start);
  if (digits.empty() || digits.size() > 2 || digits.front() == '0') return std::nullopt;
  const std::int64_t n = *parse_int(digits);
  if (n > 20) return std::nullopt;
  return n;
}

}  // namespace orv
