/*
 * Reads the sections of batch-plant documents (order, recipe, batch request, two kinds of batch
 * evidence) from an INI parser into typed Records, and writes Records back as sections. Reading
 * runs a fixed pipeline chosen per kind by KindRules: material-prefixed keys are grouped into
 * nested records, misspelt keys are renamed, top-level texts are typed by a prototype, the nested
 * records become a sorted "materials" list, and a UTC timestamp "t" is derived from "Date" and
 * "Time". A macro stamps out the four reader and writer functions of each kind, and
 * batch_document_kinds lists them for read_complete_ini.
 */
#include "orvlib/comm/batch.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>

#include "orvlib/comm/timezone.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/section_writers.hpp"

namespace orv {

namespace {

// Class words in the order that numbers the prefixes and sorts the materials.
constexpr std::array<std::string_view, 5> kMaterialClasses{"Aggregate", "Addition", "Admixture",
                                                           "Cement", "Water"};
// Each class holds numbers 0 to 99, so class index * 100 + number orders first by class, then by
// number: "Addition7" gets 107 and "Cement0" gets 300.
constexpr int kPrefixesPerClass = 100;

struct PrefixMatch {
  std::string_view prefix;
  int ordinal;  // class index * 100 + number: the prefix's place in the list
  std::string_view class_word;
};

// The material prefix at the start of the key: followed by "_" in a material
// field, or the whole key when `whole`. Numbers are written without leading
// zeros, so "Aggregate05_x" and "Aggregate100_x" are no material fields.
std::optional<PrefixMatch> match_prefix(std::string_view key, bool whole = false) noexcept {
  for (std::size_t c = 0; c < kMaterialClasses.size(); ++c) {
    const std::string_view word = kMaterialClasses[c];
    if (!key.starts_with(word)) continue;
    std::size_t end = word.size();
    while (end < key.size() && end - word.size() < 3 && key[end] >= '0' && key[end] <= '9') ++end;
    const std::string_view digits = key.substr(word.size(), end - word.size());
    // "0" and "7" pass; "05", "100" and no digits at all fail, and a failure here ends the search
    // without trying the other class words.
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0'))
      return std::nullopt;
    // For "Cement12_Weight" the prefix is "Cement12" with ordinal 312; "Cement12" alone matches
    // only when `whole` is set.
    if (whole ? end != key.size() : (end >= key.size() || key[end] != '_')) return std::nullopt;
    const int number =
        digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0');
    return PrefixMatch{key.substr(0, end), static_cast<int>(c) * kPrefixesPerClass + number, word};
  }
  return std::nullopt;
}

// Builds the key as an error message shows it, e.g. "Cement0" and "Bin" give "Cement0_Bin"; an
// empty prefix gives the bare key.
std::string shown_key(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : fmt::format("{}_{}", prefix, key);
}

// Types one value in place. A material field's message names the key as it
// stands in the file: "<prefix>_<field>".
void retype(Value& v, std::string_view key, const Prototype& prototype,
            std::string_view prefix = {}) {
  const std::string* text = v.if_text();
  // Values that are no longer text (already typed, or nested records) are left as they are.
  if (text == nullptr) return;
  if (text->empty()) {
    // An empty text becomes a default-constructed Value, whatever the prototype says.
    v = Value();
    return;
  }
  const auto it = prototype.find(key);
  // Keys the prototype does not know, and Text fields, keep their text unchanged.
  if (it == prototype.end() || it->second == FieldType::Text) return;
  if (it->second == FieldType::Real) {
    std::string point = *text;
    // A decimal comma is accepted: "2,5" is parsed as 2.5.
    std::replace(point.begin(), point.end(), ',', '.');
    if (const auto d = parse_real(point)) {
      v = Value(*d);
      return;
    }
    raise<OrvConversionError>("key {}: not a real number: {}", quote(shown_key(prefix, key)),
                              quote(*text));
  }
  if (const auto i = parse_int(*text)) {
    v = Value(*i);
    return;
  }
  raise<OrvConversionError>("key {}: not an integer: {}", quote(shown_key(prefix, key)),
                            quote(*text));
}

// ---------------------------------------------------------------- time stamps

bool all_digits(std::string_view s) noexcept {
  // An empty string is not all digits, so empty date or time parts are refused.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No overflow check; the callers here pass at most four digits.
int number(std::string_view digits) noexcept {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// "H:MM", "HH:MM", "H:MM:SS" or "HH:MM:SS" into seconds of the day.
std::optional<int> seconds_of_day(std::string_view time) noexcept {
  // The length alone decides the form: 4 or 5 characters are H:MM or HH:MM, anything else must
  // carry seconds. "7:05:09" gives hours 7, minutes 5, seconds 9, so (7*60+5)*60+9 = 25509; "7:05"
  // gives 25500.
  const bool with_seconds = !(time.size() == 4 || time.size() == 5);
  const std::size_t colon = time.find(':');
  if (colon != 1 && colon != 2) return std::nullopt;
  const std::string_view h = time.substr(0, colon);
  const std::string_view rest = time.substr(colon + 1);
  std::string_view m = rest, s;
  if (with_seconds) {
    if (rest.size() != 5 || rest[2] != ':') return std::nullopt;
    m = rest.substr(0, 2);
    s = rest.substr(3);
    if (!all_digits(s)) return std::nullopt;
  }
  if (m.size() != 2 || !all_digits(h) || !all_digits(m)) return std::nullopt;
  const int hours = number(h), minutes = number(m), seconds = s.empty() ? 0 : number(s);
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return (hours * 60 + minutes) * 60 + seconds;
}

// ---------------------------------------------------------------- document kinds

struct KindRules {
  // The prototype that types the top-level keys.
  const Prototype* top;
  // With a material prototype the document is also grouped by material prefix and gets a
  // "materials" list.
  const Prototype* materials;  // nullptr: the kind has no materials
  const KeyFixes* fixes;
  // Whether add_timestamp adds "t" from "Date" and "Time".
  bool timestamp;
};

// Prefix that read_document puts before a rethrown error, naming the source file when the parser
// has one.
std::string section_context(const OrvConfigParser& ini, std::string_view sec) {
  if (ini.source().empty()) return fmt::format("section {}: ", quote(sec));
  return fmt::format("{}: section {}: ", ini.source(), quote(sec));
}

// The section view as a record of texts. Without defaults the view is the
// section itself, read without a lookup per key.
Record section_record(const OrvConfigParser& ini, std::string_view sec) {
  Record d;
  const OrvConfigParser::Section* own = ini.section_map().find(sec);
  if (own != nullptr && ini.defaults().empty()) {
    d.reserve(own->size());
    for (const auto& [key, text] : *own) d.append(key, Value(text));
    return d;
  }
  for (auto& [key, text] : ini[sec].items()) d.append(std::move(key), Value(std::move(text)));
  return d;
}

// The order matters: grouping comes first, so key fixes and top-level typing see only top-level
// keys, while the material groups, being records, pass the top-level typing untouched; the
// timestamp comes last and reads "Date" and "Time", which the prototypes keep as text. Returns
// nullopt when the section is absent.
std::optional<Record> read_document(const OrvConfigParser& ini, std::string_view sec,
                                    const KindRules& rules) {
  if (!ini.has_section(sec)) return std::nullopt;
  try {
    Record d = section_record(ini, sec);
    if (rules.materials) d = deprefix_dict(std::move(d));
    if (rules.fixes) d = fix_dict_keys(std::move(d), *rules.fixes);
    d = retype_dict(std::move(d), *rules.top);
    if (rules.materials) d = collect_and_retype_materials(std::move(d), *rules.materials);
    if (rules.timestamp) d = add_timestamp(std::move(d));
    return d;
  } catch (const OrvConversionError& e) {
    // Conversion and value errors are rethrown as the same type, with the section named in front
    // of the message.
    throw OrvConversionError(section_context(ini, sec) + e.what());
  } catch (const OrvValueError& e) {
    throw OrvValueError(section_context(ini, sec) + e.what());
  }
}

std::optional<Record> read_document_file(const std::filesystem::path& fn, std::string_view sec,
                                         const KindRules& rules) {
  return read_document(OrvConfigParser(fn), sec, rules);
}

// Recipes carry materials but no timestamp; orders carry a timestamp but no materials.
const KindRules kRecipe{&recipe_prototype, &recipe_prototype_mat, nullptr, false};
const KindRules kOrder{&order_prototype, nullptr, nullptr, true};
const KindRules kBatchRequest{&batch_request_prototype, &batch_request_prototype_mat,
                              &batch_request_fixes, true};
const KindRules kBatchEvidence1{&batch_evidence1_prototype, &batch_evidence1_prototype_mat, nullptr,
                                true};
const KindRules kBatchEvidence2{&batch_evidence2_prototype, nullptr, nullptr, true};

}  // namespace

// ---------------------------------------------------------------- tables

namespace {

using Names = std::initializer_list<std::string_view>;

// Builds the field-type table of a document kind from three name lists, one per field type.
Prototype prototype(Names texts, Names reals, Names integers) {
  Prototype p;
  for (std::string_view k : texts) p.emplace(k, FieldType::Text);
  for (std::string_view k : reals) p.emplace(k, FieldType::Real);
  for (std::string_view k : integers) p.emplace(k, FieldType::Integer);
  return p;
}

}  // namespace

// clang-format off
const Prototype recipe_prototype = prototype(
    {"Number", "Name", "Class", "Consistency_Class", "Variant", "Comment"},
    {"ACCAWR", "K_ratio", "Batch_Moisture", "Batch_Volume_Limit", "Mixing_Duration", "Mixer_Opening_Duration",
     "Mixer_SemiOpening_Duration", "Lift_Pour_Duration", "Lift_SemiPour_Duration", "Water_Temperature"},
    {"Warm_Water"});
const Prototype recipe_prototype_mat = prototype(
    {"Name", "Long_Name"},
    {"Weight", "Delay", "Internal_Humidity", "Dehydrate"},
    {"Bin", "Silo_Major", "Silo_Minor"});
const Prototype order_prototype = prototype(
    {"Time", "Number", "Date", "User", "Comment", "Surname", "WaterCorrection_Mode", "VehicleIdentificationNumber",
     "ConstructionSite", "State", "Print", "Cancel", "Place"},
    {"Price", "Volume"},
    {});
const Prototype batch_request_prototype = prototype(
    {"Date", "Time"},
    {"Batch_Moisture", "Volume", "Water_Correction", "Water_Temperature", "Water_Temperature_Calculated"},
    {"ContinuousMode", "Sequence", "Total"});
const Prototype batch_request_prototype_mat = prototype(
    {},
    {"Weight", "Delay", "Humidity", "Temperature", "Density"},
    {"Bin", "Silo_Major", "Silo_Minor"});
const Prototype batch_evidence1_prototype = prototype(
    {"Date", "Time", "ProductionMode"},
    {"Water_Correction"},
    {});
const Prototype batch_evidence1_prototype_mat = prototype(
    {},
    {"Weight", "Humidity"},
    {"Bin", "Silo_Major", "Silo_Minor"});
const Prototype batch_evidence2_prototype = prototype(
    {"Date", "Time", "ProductionMode"},
    {"Volume", "Water_Correction", "Mixing_Duration", "Consistency", "Water_AdditionalKg", "Water_AdditionalSec"},
    {"Total"});
// clang-format on

const KeyFixes batch_request_fixes{{"Water_Corection", "Water_Correction"}};

const std::vector<std::string>& generate_material_prefixes() {
  // Built once on first call: 500 names, "Aggregate0" to "Aggregate99", then the same run for each
  // later class word, the numbers match_prefix accepts.
  static const std::vector<std::string> prefixes = [] {
    std::vector<std::string> out;
    out.reserve(kMaterialClasses.size() * kPrefixesPerClass);
    for (std::string_view word : kMaterialClasses)
      for (int n = 0; n < kPrefixesPerClass; ++n)
        out.push_back(std::string(word) + std::to_string(n));
    return out;
  }();
  return prefixes;
}

const OrderedMap<std::string>& generate_material_prefixes_with_types() {
  // The same 500 names in the same order, each mapped to its class word.
  static const OrderedMap<std::string> prefixes = [] {
    OrderedMap<std::string> out;
    out.reserve(kMaterialClasses.size() * kPrefixesPerClass);
    for (std::string_view word : kMaterialClasses)
      for (int n = 0; n < kPrefixesPerClass; ++n)
        out.append(std::string(word) + std::to_string(n), std::string(word));
    return out;
  }();
  return prefixes;
}

std::optional<std::string_view> material_prefix_of(std::string_view key) noexcept {
  if (const auto m = match_prefix(key)) return m->prefix;
  return std::nullopt;
}

// ---------------------------------------------------------------- reading steps

Record deprefix_dict(Record d) {
  // Groups material fields: "Cement0_Weight" = 5 goes into out["Cement0"] as Weight = 5. A plain
  // key equal to a prefix that also has fields is refused, whichever of the two comes first.
  Record out;
  out.reserve(d.size());
  for (auto& [key, value] : d) {
    const std::optional<std::string_view> prefix = material_prefix_of(key);
    Value* existing = out.find(prefix ? *prefix : std::string_view(key));
    if (!prefix) {
      if (existing != nullptr && existing->is_record())
        raise<OrvValueError>("key {} is a material prefix beside fields of that material",
                             quote(key));
      out.set(key, std::move(value));
      continue;
    }
    if (existing == nullptr) {
      existing = &out.append(std::string(*prefix), Value(Record()));
    } else if (!existing->is_record()) {
      raise<OrvValueError>("key {} is a material prefix beside fields of that material",
                           quote(*prefix));
    }
    // The field name starts after the prefix and its "_".
    existing->as_record().set(std::string_view(key).substr(prefix->size() + 1), std::move(value));
  }
  return out;
}

// A fix applies only when the wrong key is present and the right one absent; the record is
// rebuilt, so the renamed value moves to the end, e.g. "Water_Corection" reappears last as
// "Water_Correction".
Record fix_dict_keys(Record d, const KeyFixes& fixes) {
  for (const auto& [wrong, right] : fixes) {
    if (!d.contains(wrong) || d.contains(right)) continue;
    Record rest;
    rest.reserve(d.size());
    Value moved;
    for (auto& [key, value] : d) {
      if (key == wrong)
        moved = std::move(value);
      else
        rest.append(std::move(key), std::move(value));
    }
    rest.append(right, std::move(moved));
    d = std::move(rest);
  }
  return d;
}

Record retype_dict(Record d, const Prototype& prototype) {
  for (auto& [key, value] : d) retype(value, key, prototype);
  return d;
}

// Only record values whose key is a whole material prefix are collected; every other entry keeps
// its place in the output.
Record collect_and_retype_materials(Record d, const Prototype& material_prototype) {
  struct Found {
    int ordinal;
    std::string prefix;
    std::string_view class_word;
    Record fields;
  };
  std::vector<Found> found;
  Record out;
  out.reserve(d.size() + 1);
  for (auto& [key, value] : d) {
    if (Record* fields = value.if_record()) {
      if (const auto m = match_prefix(key, true)) {
        found.push_back({m->ordinal, std::move(key), m->class_word, std::move(*fields)});
        continue;
      }
    }
    out.append(std::move(key), std::move(value));
  }
  // Sorting by ordinal puts "Aggregate1" (1) before "Cement0" (300) before "Water0" (400),
  // whatever their order in the file.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.ordinal < b.ordinal; });
  List materials;
  materials.reserve(found.size());
  for (Found& f : found) {
    // Material fields are typed with their own prototype, and errors name the key as written, such
    // as "Cement0_Bin".
    for (auto& [field, value] : f.fields) retype(value, field, material_prototype, f.prefix);
    // Each material keeps its original prefix in "_k_orig" and its class word in "_type".
    f.fields.set("_k_orig", Value(std::move(f.prefix)));
    f.fields.set("_type", Value(std::string(f.class_word)));
    materials.push_back(Value(std::move(f.fields)));
  }
  // "materials" is set even when no material was found, then holding an empty list.
  out.set("materials", Value(std::move(materials)));
  return out;
}

double prague_timestamp(std::string_view date_text, std::string_view time_text) {
  const auto fail = [&]() -> double {
    raise<OrvConversionError>(
        "\"Date\" and \"Time\" {} are no date DD.MM.YYYY and time H:MM or H:MM:SS",
        quote(std::string(date_text) + " " + std::string(time_text)));
  };
  // The date must be exactly DD.MM.YYYY, zero-padded to two digits for day and month.
  if (date_text.size() != 10 || date_text[2] != '.' || date_text[5] != '.') return fail();
  const std::string_view dd = date_text.substr(0, 2), mm = date_text.substr(3, 2),
                         yyyy = date_text.substr(6);
  if (!all_digits(dd) || !all_digits(mm) || !all_digits(yyyy)) return fail();
  const date::year_month_day ymd{date::year{number(yyyy)},
                                 date::month{static_cast<unsigned>(number(mm))},
                                 date::day{static_cast<unsigned>(number(dd))}};
  const std::optional<int> seconds = seconds_of_day(time_text);
  // year_month_day::ok refuses days such as 31.02, and year 0000 is refused too.
  if (!ymd.ok() || ymd.year() < date::year{1} || !seconds) {
    raise<OrvConversionError>("\"Date\" and \"Time\" {} name no existing date and time of day",
                              quote(std::string(date_text) + " " + std::string(time_text)));
  }
  // Days since 1970-01-01 times 86400 plus the seconds of the day give a local count: 02.01.1970
  // at 1:00 gives 86400 + 3600 = 90000, which the Prague zone then turns into UTC seconds.
  const std::int64_t local =
      date::sys_days{ymd}.time_since_epoch().count() * std::int64_t{86400} + *seconds;
  return static_cast<double>(prague_time_zone().to_utc(local));
}

// "t" is always set: to the UTC seconds when both "Date" and "Time" are present and not none,
// otherwise to a default-constructed Value.
Record add_timestamp(Record d) {
  const Value* date_value = d.find("Date");
  const Value* time_value = d.find("Time");
  Value t;
  if (date_value != nullptr && time_value != nullptr && !date_value->is_none() &&
      !time_value->is_none()) {
    // Present non-text values are a type error rather than a conversion error.
    if (!date_value->is_text() || !time_value->is_text())
      raise<OrvTypeError>("\"Date\" and \"Time\" are texts, not {} and {}",
                          date_value->a_kind_name(), time_value->a_kind_name());
    t = Value(prague_timestamp(date_value->as_text(), time_value->as_text()));
  }
  d.set("t", std::move(t));
  return d;
}

// ---------------------------------------------------------------- readers and writers

namespace comm {

void generic_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec) {
  // Settings for section_entries: boolean_words and private_keys are both switched on.
  SectionWriteRules rules;
  rules.boolean_words = true;
  rules.private_keys = true;
  set_section_entries(ini, sec, section_entries(d, rules));
}

void generic_to_ini_f(const Record& d, const std::filesystem::path& fn, std::string_view sec) {
  // Hands generic_to_ini the parsed section of the file through rewrite_ini_section.
  rewrite_ini_section(fn, sec, [&](OrvConfigParser& ini) { generic_to_ini(d, ini, sec); });
}

void dict_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec) {
  // Raises OrvNoSectionError unless the section already exists in the parser.
  if (!ini.has_section(sec)) raise<OrvNoSectionError>("no such section: {}", quote(sec));
  set_section_entries(ini, sec, material_entries(d, true));
}

}  // namespace comm

// For each kind, a parser reader and a file reader that share that kind's rules; both writers
// ignore the rules, so every kind is written the same way.
#define ORV_BATCH_KIND(kind, rules)                                                                \
  std::optional<Record> kind##_from_ini(const OrvConfigParser& ini, std::string_view sec) {        \
    return read_document(ini, sec, rules);                                                         \
  }                                                                                                \
  std::optional<Record> kind##_from_ini_f(const std::filesystem::path& fn, std::string_view sec) { \
    return read_document_file(fn, sec, rules);                                                     \
  }                                                                                                \
  void kind##_to_ini(const Record& d, OrvConfigParser& ini, std::string_view sec) {                \
    comm::generic_to_ini(d, ini, sec);                                                             \
  }                                                                                                \
  void kind##_to_ini_f(const Record& d, const std::filesystem::path& fn, std::string_view sec) {   \
    comm::generic_to_ini_f(d, fn, sec);                                                            \
  }

ORV_BATCH_KIND(recipe, kRecipe)
ORV_BATCH_KIND(order, kOrder)
ORV_BATCH_KIND(batch_request, kBatchRequest)
ORV_BATCH_KIND(batch_evidence1, kBatchEvidence1)
ORV_BATCH_KIND(batch_evidence2, kBatchEvidence2)

#undef ORV_BATCH_KIND

const std::vector<BatchDocumentKind>& batch_document_kinds() {
  // Each entry pairs a kind's name and its section with its parser reader and its file writer.
  static const std::vector<BatchDocumentKind> kinds{
      {"order", "Order", order_from_ini, order_to_ini_f},
      {"recipe", "Recipe", recipe_from_ini, recipe_to_ini_f},
      {"batch_request", "Batch_Request", batch_request_from_ini, batch_request_to_ini_f},
      {"batch_evidence1", "Batch_Evidence1", batch_evidence1_from_ini, batch_evidence1_to_ini_f},
      {"batch_evidence2", "Batch_Evidence2", batch_evidence2_from_ini, batch_evidence2_to_ini_f},
  };
  return kinds;
}

// Parses the file once and runs every kind's reader on it: each section that is present is stored
// under its section name, in the table's order, and absent sections are left out.
Record read_complete_ini(const std::filesystem::path& fn) {
  const OrvConfigParser ini(fn);
  Record out;
  for (const BatchDocumentKind& kind : batch_document_kinds())
    if (std::optional<Record> doc = kind.from_ini(ini, kind.section))
      out.append(std::string(kind.section), Value(std::move(*doc)));
  return out;
}

}  // namespace orv
