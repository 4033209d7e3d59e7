#pragma once
// Writing records into INI sections. Two families share one implementation:
// the general writers of `utils` below, which go through the dialect's text
// form (a boolean as "1"/"0") and skip keys beginning with "_", and the batch
// document writers of `comm` (orvlib/comm/batch.hpp), which write booleans as
// "True"/"False" and keep such keys at the top level.
//
// A list value stands for material records: each is written as
// "<_k_orig>_<field>" for its fields not beginning with "_", and must hold
// `_k_orig`. Every key and value is checked before the document changes, so
// a failing write leaves the document (and a file) as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

/// How a family writes a record into a section.
struct SectionWriteRules {
  /// "True"/"False" instead of the dialect's "1"/"0".
  bool boolean_words = false;
  /// Write top-level keys beginning with "_" (material fields never are).
  bool private_keys = false;
  /// Take list values as lists of material records (else a list is an error).
  bool material_lists = true;
  /// Prefix for every top-level key: "<prefix>_<key>".
  std::optional<std::string> prefix;
};

using SectionEntries = std::vector<std::pair<std::string, std::string>>;

/// The (key, text) pairs that writing the record makes, in order. Refuses,
/// naming the key, a value that has no text and a material record without
/// `_k_orig`.
SectionEntries section_entries(const Record& d, const SectionWriteRules& rules);
/// The pairs of one material record: "<_k_orig>_<field>".
SectionEntries material_entries(const Record& material, bool boolean_words);
/// Sets the pairs into the section, adding it when missing. A section name,
/// key or value that would not read back as written (check_ini_entry) is
/// refused, naming the section and the key, before the document changes.
void set_section_entries(OrvConfigParser& ini, std::string_view sec, const SectionEntries& entries);
/// Rewrites one section of a file: reads the whole document (a missing file
/// reads as empty; one that exists but cannot be read is an OrvFileError, so
/// that a rewrite never replaces content it could not see), lets `edit` change
/// it, and writes it back whole in Windows-1250. Errors name the file and the
/// section; the file is untouched when anything fails.
void rewrite_ini_section(const std::filesystem::path& fn, std::string_view sec,
                         const std::function<void(OrvConfigParser&)>& edit);

namespace utils {

/// Adds the section when missing and sets every key not beginning with "_"
/// (as "<prefix>_<key>" when a prefix is given) through the dialect's set.
void dict_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec,
                 std::optional<std::string_view> prefix = std::nullopt);
/// As dict_to_ini, with list values written as material records.
void nested_dict_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec);
/// The same on a file, read whole (missing: empty) and written back whole in
/// Windows-1250; the file is untouched when anything fails.
void dict_to_ini_f(const Record& d, const std::filesystem::path& fn, std::string_view sec,
                   std::optional<std::string_view> prefix = std::nullopt);
void nested_dict_to_ini_f(const Record& d, const std::filesystem::path& fn, std::string_view sec);

}  // namespace utils

}  // namespace orv
