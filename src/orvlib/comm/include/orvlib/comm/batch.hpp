#pragma once
// Batch documents: the orders, recipes, batch requests and batch evidence that
// pass between the plant's programs as sections of INI exchange files
// (Windows-1250), one section per document.
//
// A reader turns a section into a document record: the section's keys in the
// order of its section view, typed by the kind's prototype table (text, real
// or integer; an empty value is none, an unknown key keeps its text); for
// kinds with materials, the material fields ("Cement2_Weight") gathered into
// `materials`, one record per material in prefix order, each with `_k_orig`
// (its prefix) and `_type` (its class word); for kinds with a time stamp, `t`,
// the instant of "Date" and "Time" in Europe/Prague as seconds since the Unix
// epoch, or none. A missing section or file gives nullopt; a value that does
// not fit its type, or a date or time that does not exist, fails the read
// with an error naming the file, the section and the key.
//
// The writers are the same for every kind: they take no table and write the
// record back as it stands (`t` included, under its own key; `materials` as
// prefixed fields again). A writer into a file prepares and encodes the whole
// new file before the old one is touched, so any failure leaves it as it was.
//
// clang-format off
//   kind              section            materials  time stamp
//   recipe            "Recipe"           yes        no
//   order             "Order"            no         yes
//   batch request     "Batch_Request"    yes        yes
//   batch evidence 1  "Batch_Evidence1"  yes        yes
//   batch evidence 2  "Batch_Evidence2"  no         yes
// clang-format on
// A batch request's "Water_Corection" is read as "Water_Correction".
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/ordered_map.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

enum class FieldType { Text, Real, Integer };

/// Key -> type of a document kind's keys; keys it lacks keep their text.
using Prototype = std::map<std::string, FieldType, std::less<>>;
/// Misspelt key -> key it stands for.
using KeyFixes = std::map<std::string, std::string, std::less<>>;

extern const Prototype recipe_prototype;
extern const Prototype recipe_prototype_mat;
extern const Prototype order_prototype;
extern const Prototype batch_request_prototype;
extern const Prototype batch_request_prototype_mat;
extern const Prototype batch_evidence1_prototype;
extern const Prototype batch_evidence1_prototype_mat;
extern const Prototype batch_evidence2_prototype;
extern const KeyFixes batch_request_fixes;

/// The 500 material prefixes: "Aggregate0".."Aggregate99", then "Addition",
/// "Admixture", "Cement" and "Water" likewise.
const std::vector<std::string>& generate_material_prefixes();
/// Prefix -> class word ("Cement2" -> "Cement"), in prefix order.
const OrderedMap<std::string>& generate_material_prefixes_with_types();
/// The prefix that the key begins with, followed by "_" ("Aggregate10_Weight"
/// gives "Aggregate10"), or nullopt when the key is no material field.
std::optional<std::string_view> material_prefix_of(std::string_view key) noexcept;

/// Splits off material fields: a key "<prefix>_<field>" goes, as <field>, into
/// a sub-record under <prefix>, created where the material's first field
/// stood; other keys stay as they are. A plain key equal to a prefix beside
/// that material's fields cannot be told apart from it and is an
/// OrvValueError naming the key.
Record deprefix_dict(Record d);
/// Moves a misspelt key's value to the key it stands for (at the end), unless
/// that key is present too.
Record fix_dict_keys(Record d, const KeyFixes& fixes);
/// Types every non-record value by the table: empty text -> none; real keys
/// with "," read as "."; integer keys as decimal integers. Records pass
/// through. OrvConversionError naming the key for a text of the wrong shape.
Record retype_dict(Record d, const Prototype& prototype);
/// Takes the material sub-records out of the top level, in prefix order, types
/// their fields by the table, adds `_k_orig` and `_type`, and stores the list
/// under `materials` at the end.
Record collect_and_retype_materials(Record d, const Prototype& material_prototype);
/// Sets `t` (last, or in its place when present) to the time stamp of "Date"
/// and "Time": none when either is missing or none.
Record add_timestamp(Record d);

/// The instant of a wall-clock time in Europe/Prague, in seconds since the
/// Unix epoch. `date` is "DD.MM.YYYY"; `time` is "H:MM" or "HH:MM" when 4 or 5
/// characters long, else "H:MM:SS" or "HH:MM:SS". A time repeated when summer
/// time ends is the earlier instant; a time in the hour skipped when it begins
/// is read with the offset in force before the change (02:30 is 03:30 CEST).
/// OrvConversionError for a text of another shape or a date or time that does
/// not exist.
double prague_timestamp(std::string_view date, std::string_view time);

// The steps above take their record by value: a reader moves it through them.

// Readers of a parsed document and of a file; writers into a parsed document
// and into a file. `sec` defaults to the kind's section.
std::optional<Record> recipe_from_ini(const OrvConfigParser& ini, std::string_view sec = "Recipe");
std::optional<Record> recipe_from_ini_f(const std::filesystem::path& fn,
                                        std::string_view sec = "Recipe");
void recipe_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec = "Recipe");
void recipe_to_ini_f(const Record& d, const std::filesystem::path& fn,
                     std::string_view sec = "Recipe");

std::optional<Record> order_from_ini(const OrvConfigParser& ini, std::string_view sec = "Order");
std::optional<Record> order_from_ini_f(const std::filesystem::path& fn,
                                       std::string_view sec = "Order");
void order_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec = "Order");
void order_to_ini_f(const Record& d, const std::filesystem::path& fn,
                    std::string_view sec = "Order");

std::optional<Record> batch_request_from_ini(const OrvConfigParser& ini,
                                             std::string_view sec = "Batch_Request");
std::optional<Record> batch_request_from_ini_f(const std::filesystem::path& fn,
                                               std::string_view sec = "Batch_Request");
void batch_request_to_ini(const Record& d, OrvConfigParser& ini,
                          std::string_view sec = "Batch_Request");
void batch_request_to_ini_f(const Record& d, const std::filesystem::path& fn,
                            std::string_view sec = "Batch_Request");

std::optional<Record> batch_evidence1_from_ini(const OrvConfigParser& ini,
                                               std::string_view sec = "Batch_Evidence1");
std::optional<Record> batch_evidence1_from_ini_f(const std::filesystem::path& fn,
                                                 std::string_view sec = "Batch_Evidence1");
void batch_evidence1_to_ini(const Record& d, OrvConfigParser& ini,
                            std::string_view sec = "Batch_Evidence1");
void batch_evidence1_to_ini_f(const Record& d, const std::filesystem::path& fn,
                              std::string_view sec = "Batch_Evidence1");

std::optional<Record> batch_evidence2_from_ini(const OrvConfigParser& ini,
                                               std::string_view sec = "Batch_Evidence2");
std::optional<Record> batch_evidence2_from_ini_f(const std::filesystem::path& fn,
                                                 std::string_view sec = "Batch_Evidence2");
void batch_evidence2_to_ini(const Record& d, OrvConfigParser& ini,
                            std::string_view sec = "Batch_Evidence2");
void batch_evidence2_to_ini_f(const Record& d, const std::filesystem::path& fn,
                              std::string_view sec = "Batch_Evidence2");

/// Every document of the file under its kind's section name, in the order
/// "Order", "Recipe", "Batch_Request", "Batch_Evidence1", "Batch_Evidence2";
/// kinds whose section is missing are left out. The file is read once, so the
/// documents come from one version of it.
Record read_complete_ini(const std::filesystem::path& fn);

/// The five document kinds by their section names, for tools that pick a kind
/// at run time.
struct BatchDocumentKind {
  std::string_view name;     // "order", "recipe", "batch_request", ...
  std::string_view section;  // "Order", "Recipe", "Batch_Request", ...
  std::optional<Record> (*from_ini)(const OrvConfigParser&, std::string_view);
  void (*to_ini_f)(const Record&, const std::filesystem::path&, std::string_view);
};
const std::vector<BatchDocumentKind>& batch_document_kinds();

// The section writers that the document writers use. Values are written as
// their text: none empty, a boolean "True"/"False", a text unchanged, an
// integer in decimal, a real in its shortest round-trip form.
namespace comm {

/// Adds the section when missing, then sets every key of the record in order
/// (keys beginning with "_" too); a list value is a list of material records,
/// each written by dict_to_ini, and its own key is not written.
void generic_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec);
/// generic_to_ini on the file read whole (a missing file reads as empty),
/// written back whole in Windows-1250; keys of the section that the record
/// lacks remain.
void generic_to_ini_f(const Record& d, const std::filesystem::path& fn, std::string_view sec);
/// Writes one material record into the existing section: "<_k_orig>_<field>"
/// for every field not beginning with "_". OrvNoSectionError when the section
/// is missing, OrvKeyError when `_k_orig` is.
void dict_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec);

}  // namespace comm

}  // namespace orv
