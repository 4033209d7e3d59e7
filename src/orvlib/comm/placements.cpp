#include "orvlib/comm/placements.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "orvlib/comm/parameters.hpp"
#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/ordered_map.hpp"
#include "orvlib/core/printf.hpp"
#include "orvlib/core/text.hpp"
#include "silo_sections.hpp"

namespace orv {

namespace {

// An entry's fields in the order the file's keys are written.
struct Field {
  std::string_view field;  // in the entry
  std::string_view key;    // in the section
  bool required;
};
constexpr Field kFields[] = {
    {"name", "Name", false},
    {"name_long", "LongName", false},
    {"subtype", "Type", false},
    {"silo_minor", "Silo_Minor", true},
    {"substitution", "Substitution", true},
};

Record entry_of(const OrvConfigParser& parser, const std::string& section,
                std::optional<std::string> type) {
  return Record{
      {"type", Value(std::move(type))},
      {"subtype", Value(ini_get_empty_to_none(parser, section, "Type"))},
      {"name", Value(ini_get_empty_to_none(parser, section, "Name"))},
      {"name_long", Value(ini_get_empty_to_none(parser, section, "LongName"))},
      {"silo_minor", Value(parser.getint_opt(section, "Silo_Minor"))},
      {"substitution", Value(parser.getint_opt(section, "Substitution"))},
  };
}

// Refuses a text that the file cannot hold as it is: one outside the code
// page, or one with a line break, which would end the value early and start
// a line of its own.
void check_text(std::string_view text, const std::filesystem::path& fn, std::string_view entry,
                std::string_view what) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    raise<OrvValueError>("{}: entry {}, {}: a line break cannot be written: {}", fn.string(),
                         quote(entry), what, quote(text));
  try {
    cp1250_encode(text);
  } catch (const OrvEncodeError& e) {
    throw OrvEncodeError(
        fmt::format("{}: entry {}, {}: {}", fn.string(), quote(entry), what, e.what()), e.offset());
  }
}

// Refuses a value that the reader would give back otherwise (blanks around
// it, which it trims), naming the entry and the field.
void check_reads_back(std::string_view text, const std::filesystem::path& fn,
                      std::string_view entry, std::string_view what) {
  if (const std::optional<std::string> fault = ini_value_fault(text))
    raise<OrvValueError>("{}: entry {}, {}: the value {} would not read back as written: {}",
                         fn.string(), quote(entry), what, quote(text), *fault);
}

const Value& required_field(const Record& entry, std::string_view field,
                            const std::filesystem::path& fn, std::string_view key) {
  const Value* value = entry.find(field);
  if (value == nullptr)
    raise<OrvKeyError>("{}: entry {}: the field {} is missing", fn.string(), quote(key),
                       quote(field));
  return *value;
}

// A new-layout name must not look like a legacy one, which the reader splits
// instead of taking as it is.
std::string new_layout_name(std::string name, const std::filesystem::path& fn,
                            std::string_view key) {
  if (!ini_section_reads_back(name) || detail::is_legacy_silo_section(name))
    raise<OrvValueError>("{}: entry {}: {} cannot be a section name", fn.string(), quote(key),
                         quote(name));
  return name;
}

// The sections of one entry, legacy first: the names are checked to read back
// as written.
std::vector<std::string> sections_of(std::string_view key, const Value& type,
                                     const std::filesystem::path& fn,
                                     const SiloToBin* silo_to_bin) {
  // Without a material the silo number names nothing; the entry keeps its own
  // key, so that a section of any name survives a read and a write.
  if (type.is_none()) return {new_layout_name(std::string(key), fn, key)};
  if (!type.is_text())
    raise<OrvTypeError>("{}: entry {}: the field 'type' must be a text or null, not {}",
                        fn.string(), quote(key), type.a_kind_name());
  const std::string& material = type.as_text();
  const std::optional<std::int64_t> silo = get_index(key);
  if (!silo)
    raise<OrvValueError>("{}: entry {}: the key does not end with a silo number from 1 to 20",
                         fn.string(), quote(key));

  std::vector<std::string> names;
  if (detail::has_mapping(silo_to_bin)) {
    if (const std::optional<std::int64_t> bin = silo_to_bin->find(material, *silo)) {
      std::string legacy = orv::sprintf("%s_Bin%d_Silo%d", material, *bin, *silo);
      // A material with "_" in it would make a name the reader cannot split.
      bool reads_back = ini_section_reads_back(legacy);
      try {
        const detail::LegacySilo parsed = detail::parse_legacy_silo_section(legacy, fn);
        reads_back =
            reads_back && parsed.material == material && parsed.bin == *bin && parsed.silo == *silo;
      } catch (const OrvValueError&) {
        reads_back = false;
      }
      if (!reads_back)
        raise<OrvValueError>("{}: entry {}: the legacy section {} would not read back", fn.string(),
                             quote(key), quote(legacy));
      names.push_back(std::move(legacy));
    }
  }
  names.push_back(new_layout_name(orv::sprintf("%sSilo%d", material, *silo), fn, key));
  return names;
}

}  // namespace

Record placements_from_ini_f(const std::filesystem::path& fn, const SiloToBin* silo_to_bin) {
  const OrvConfigParser parser(fn);
  Record result;
  std::vector<std::string> legacy;
  for (const std::string& section : parser.sections()) {
    if (detail::is_legacy_silo_section(section))
      legacy.push_back(section);
    else
      result.set(section, Value(entry_of(parser, section, get_material_type(section))));
  }
  // Legacy sections are read last so that they prevail over the new layout.
  if (!detail::has_mapping(silo_to_bin)) return result;
  for (const std::string& section : legacy) {
    const detail::LegacySilo silo = detail::parse_legacy_silo_section(section, fn);
    if (silo_to_bin->find(silo.material, silo.silo) != silo.bin) continue;
    result.set(orv::sprintf("%sSilo%d", silo.material, silo.silo),
               Value(entry_of(parser, section, silo.material)));
  }
  return result;
}

void placements_to_ini_f(const Record& d, const std::filesystem::path& fn,
                         const SiloToBin* silo_to_bin, const Record& /*material_name_to_subtype*/) {
  OrvConfigParser doc;
  OrderedMap<std::string> owner;  // section -> the entry that made it
  for (const auto& [key, value] : d) {
    const Record* entry = value.if_record();
    if (entry == nullptr)
      raise<OrvTypeError>("{}: entry {}: a placement entry must be a record, not {}", fn.string(),
                          quote(key), value.a_kind_name());
    const Value& type = required_field(*entry, "type", fn, key);
    for (const Field& f : kFields) {
      const Value* v =
          f.required ? &required_field(*entry, f.field, fn, key) : entry->find(f.field);
      if (v == nullptr || v->is_none()) continue;
      // Any single value is written in its text form; a list or record has none.
      if (v->is_list() || v->is_record())
        raise<OrvTypeError>("{}: entry {}: the field {} must be a single value, not {}",
                            fn.string(), quote(key), quote(f.field), v->a_kind_name());
      if (v->is_text()) {
        const std::string what = fmt::format("field {}", quote(f.field));
        check_text(v->as_text(), fn, key, what);
        check_reads_back(v->as_text(), fn, key, what);
      }
    }

    for (const std::string& section : sections_of(key, type, fn, silo_to_bin)) {
      check_text(section, fn, key, "section name");
      // Two entries for one silo: writing both would silently drop one.
      if (const std::string* other = owner.find(section))
        raise<OrvValueError>("{}: entries {} and {} both make the section {}", fn.string(),
                             quote(*other), quote(key), quote(section));
      owner.set(section, key);
      doc.add_section(section);
      for (const Field& f : kFields) {
        const Value* v = entry->find(f.field);
        doc.set(section, f.key, v == nullptr ? Value() : *v);
      }
    }
  }
  // Encodes everything before the target is touched; a failure leaves the old file.
  doc.write_file(fn);
}

std::optional<std::string> get_material_type(std::string_view section) {
  return detail::leading_material_word(section);
}

std::optional<std::string> ini_get_empty_to_none(const OrvConfigParser& parser,
                                                 std::string_view section, std::string_view key) {
  std::optional<std::string> text = parser.get_opt(section, key);
  if (!text || trim(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace orv
