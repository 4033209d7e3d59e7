#include "orvlib/utils/section_writers.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

namespace {

std::string value_text(const Value& v, bool boolean_words, std::string_view key) {
  if (boolean_words && v.is_bool()) return v.as_bool() ? "True" : "False";
  if (v.is_list() || v.is_record())
    raise<OrvTypeError>("key {}: {} cannot be an INI value", quote(key), v.a_kind_name());
  return ini_text(v);
}

// The entry's text is checked to read back where the section is known
// (set_section_entries), so that the error can name it.
void append_entry(SectionEntries& out, std::string key, const Value& v, bool boolean_words) {
  std::string text = value_text(v, boolean_words, key);
  out.emplace_back(std::move(key), std::move(text));
}

// `list_key`: the key of the list that holds the record, empty for a record
// written on its own.
void append_material(SectionEntries& out, const Value& item, bool boolean_words,
                     std::string_view list_key) {
  const std::string where = list_key.empty() ? "" : fmt::format("key {}: ", quote(list_key));
  const Record* material = item.if_record();
  if (material == nullptr)
    raise<OrvTypeError>("{}a list holds material records, not {}", where, item.a_kind_name());
  const Value* prefix = material->find("_k_orig");
  if (prefix == nullptr) raise<OrvKeyError>("{}a material record has no '_k_orig'", where);
  if (!prefix->is_text())
    raise<OrvTypeError>("{}'_k_orig' of a material record is a text, not {}", where,
                        prefix->a_kind_name());
  for (const auto& [field, value] : *material) {
    if (field.starts_with('_')) continue;
    append_entry(out, prefix->as_text() + "_" + field, value, boolean_words);
  }
}

}  // namespace

void rewrite_ini_section(const std::filesystem::path& fn, std::string_view sec,
                         const std::function<void(OrvConfigParser&)>& edit) {
  // Errors get the file and the section in front, unless they name them.
  const std::string file = fn.string() + ": ";
  const std::string section = fmt::format("section {}", quote(sec));
  auto where = [&](std::string_view what) {
    if (what.starts_with(file)) return std::string(what);
    if (what.starts_with(section)) return file + std::string(what);
    return file + section + ": " + std::string(what);
  };
  try {
    // Read, edited and written under the file's lock, so that writers of
    // other sections of the same file (other processes too) lose nothing.
    rewrite_file_contents(fn, [&](const std::optional<std::string>& old) {
      OrvConfigParser ini =
          old ? OrvConfigParser::from_bytes(*old, Encoding::Windows1250, fn.string())
              : OrvConfigParser();
      edit(ini);
      return ini.file_bytes(fn);
    });
  } catch (const OrvKeyError& e) {
    throw OrvKeyError(where(e.what()));
  } catch (const OrvTypeError& e) {
    throw OrvTypeError(where(e.what()));
  } catch (const OrvLookupError& e) {
    throw OrvLookupError(where(e.what()));
  } catch (const OrvEncodeError&) {
    throw;  // already names the file and the offset
  } catch (const OrvValueError& e) {
    throw OrvValueError(where(e.what()));
  }
}

SectionEntries section_entries(const Record& d, const SectionWriteRules& rules) {
  SectionEntries out;
  out.reserve(d.size());
  for (const auto& [key, value] : d) {
    if (!rules.private_keys && key.starts_with('_')) continue;
    if (rules.material_lists && value.is_list()) {
      for (const Value& item : value.as_list())
        append_material(out, item, rules.boolean_words, key);
      continue;
    }
    append_entry(out, rules.prefix ? *rules.prefix + "_" + key : key, value, rules.boolean_words);
  }
  return out;
}

SectionEntries material_entries(const Record& material, bool boolean_words) {
  SectionEntries out;
  append_material(out, Value(material), boolean_words, "");
  return out;
}

void set_section_entries(OrvConfigParser& ini, std::string_view sec,
                         const SectionEntries& entries) {
  // Everything is checked before the document changes, so that a refused
  // record leaves it as it was.
  const bool add = !ini.has_section(sec);
  if (add) check_ini_section(sec);
  for (const auto& [key, text] : entries) check_ini_entry(sec, key, text);
  if (add) ini.add_section(sec);
  for (const auto& [key, text] : entries) ini.set(sec, key, Value(text));
}

namespace utils {

void dict_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec,
                 std::optional<std::string_view> prefix) {
  SectionWriteRules rules;
  rules.material_lists = false;
  if (prefix) rules.prefix = std::string(*prefix);
  set_section_entries(ini, sec, section_entries(d, rules));
}

void nested_dict_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec) {
  set_section_entries(ini, sec, section_entries(d, SectionWriteRules{}));
}

void dict_to_ini_f(const Record& d, const std::filesystem::path& fn, std::string_view sec,
                   std::optional<std::string_view> prefix) {
  rewrite_ini_section(fn, sec, [&](OrvConfigParser& ini) { dict_to_ini(d, ini, sec, prefix); });
}

void nested_dict_to_ini_f(const Record& d, const std::filesystem::path& fn, std::string_view sec) {
  rewrite_ini_section(fn, sec, [&](OrvConfigParser& ini) { nested_dict_to_ini(d, ini, sec); });
}

}  // namespace utils

}  // namespace orv
