/*
 * Turns base-configuration entries and structure descriptions into register names, and register
 * names into calibration settings. A single-signal lookup goes from an INI value to a channel and
 * then to a register name of one kind. The calibration lookups key their settings on the number in
 * a register name's last two characters. find_signal_symbolic_names maps each register referenced
 * in a structure record to the attributes that reference it.
 */
#include "orvlib/structure/signals.hpp"

#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/printf.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/signals.hpp"
#include "orvlib/utils/vocabulary.hpp"

namespace orv {

namespace {

std::optional<std::string> single_signal(const OrvConfigParser& base, std::string_view section,
                                         std::string_view key, const RegisterKind& kind) {
  const std::optional<std::string> value = base.get_opt(section, key);
  // A missing key, an empty value or a value that names no channel all mean the signal is not
  // wired, so the caller gets nullopt rather than an error.
  if (!value || value->empty() || names_no_channel(*value)) return std::nullopt;
  return register_name(kind, signal_channel(base, section, key, *value));
}

// The number in the last two characters of a register name (IORSH_AI_105 gives 5).
std::int64_t last_two_digits(std::string_view ior) {
  // Names shorter than two characters are parsed whole; IORSH_DI_010 gives 10.
  const std::string_view tail = ior.size() >= 2 ? ior.substr(ior.size() - 2) : ior;
  if (const auto n = parse_int(trim(tail))) return *n;
  raise<OrvConversionError>("register name {} does not end in a number", quote(ior));
}

bool is_register_name(const Value& v) {
  return v.is_text() && v.as_text().starts_with(kRegisterPrefix);
}

}  // namespace

std::optional<std::string> get_di_sig(const OrvConfigParser& base, std::string_view section,
                                      std::string_view key) {
  return single_signal(base, section, key, digital_inputs());
}

std::optional<std::string> get_do_sig(const OrvConfigParser& base, std::string_view section,
                                      std::string_view key) {
  return single_signal(base, section, key, digital_outputs());
}

std::optional<std::string> get_ai_sig(const OrvConfigParser& base, std::string_view section,
                                      std::string_view key) {
  return single_signal(base, section, key, analog_inputs());
}

std::pair<std::int64_t, double> get_ai_offset_coeff(const OrvConfigParser& settings,
                                                    std::string_view ior) {
  const std::int64_t index = last_two_digits(ior);
  // Offsets are read as integers and coefficients as floats; IORSH_AI_07 reads Offset7 and
  // Coefficient7.
  return {settings.getint("AnalogInput_Offsets", orv::sprintf("Offset%d", index)),
          settings.getfloat("AnalogInput_Coefficients", orv::sprintf("Coefficient%d", index))};
}

double get_counter_coeff(const OrvConfigParser& settings, std::string_view ior) {
  // Counters share eight coefficients: a name ending in 12 gives 12 % 8 = 4, so Counter4; a
  // negative remainder is moved into 0..7.
  std::int64_t index = last_two_digits(ior) % 8;
  if (index < 0) index += 8;
  return settings.getfloat("Counter_Coefficients", orv::sprintf("Counter%d", index));
}

OrderedMap<std::string> find_signal_symbolic_names(const Record& structure) {
  OrderedMap<std::vector<std::string>> refs;
  for (const auto& [element, value] : structure) {
    const Record* attributes = value.if_record();
    if (!attributes)
      raise<OrvTypeError>("structure element {} is {}, not a record", quote(element),
                          value.a_kind_name());
    for (const auto& [key, attr] : *attributes) {
      // A single attribute counts only when its key starts with sig and its text is a register
      // name; the place is recorded as element.key.
      if (is_register_name(attr) && key.starts_with("sig")) {
        refs[attr.as_text()].push_back(element + "." + key);
      } else if (const List* list = attr.if_list(); list && key.starts_with("sigs")) {
        bool all_registers = true;
        for (const Value& entry : *list) all_registers = all_registers && is_register_name(entry);
        // A list is taken only when every entry is a register name, so one other entry drops the
        // whole list; its entries are recorded as element.key.index.
        if (!all_registers) continue;
        for (std::size_t i = 0; i < list->size(); ++i)
          refs[(*list)[i].as_text()].push_back(element + "." + key + "." + std::to_string(i));
      }
    }
  }
  OrderedMap<std::string> out;
  out.reserve(refs.size());
  // The places of one register are joined with single spaces, so two references give, for example,
  // mixer.sig_on valve.sigs.0.
  for (auto& [ior, places] : refs) {
    std::string joined;
    for (const std::string& place : places) {
      if (!joined.empty()) joined += ' ';
      joined += place;
    }
    out.append(ior, std::move(joined));
  }
  return out;
}

}  // namespace orv
