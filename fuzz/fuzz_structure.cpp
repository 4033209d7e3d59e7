// The structure builder over base.ini, settings.ini and parameters.ini made
// from the input, split at its first two NUL bytes: "base\0settings\0params".
// A part the input lacks is a missing file. The description built is linked
// into element objects, its signals' places are listed, and its Hjson form
// must read back the same. The base.ini part also gives the signal maps.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/core/json.hpp"
#include "orvlib/structure/builder.hpp"
#include "orvlib/structure/elements.hpp"
#include "orvlib/structure/signals.hpp"
#include "orvlib/utils/logging.hpp"
#include "orvlib/utils/signals.hpp"

namespace {

// A plain element object for every kind the description uses.
orv::OrvElementFactory factory_for(const orv::Record& structure) {
  orv::OrvElementFactory factory;
  for (const auto& [name, element] : structure) {
    const orv::Record* record = element.if_record();
    const orv::Value* type = record ? record->find("_type") : nullptr;
    if (type == nullptr || !type->is_text()) continue;
    factory.emplace(type->as_text(), [](const std::string& element_name) {
      return std::make_unique<orv::OrvElement>(element_name);
    });
  }
  return factory;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The builder's warnings would flood the run; the standard terminate
  // handler stays, so an escaping exception still shows its message.
  const std::terminate_handler handler = std::get_terminate();
  orv::logging_setup(orv::LogLevel::Critical, std::nullopt, false);
  std::set_terminate(handler);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = orv::fuzz::as_text(data, size);
  std::optional<std::string_view> parts[3];
  for (std::optional<std::string_view>& part : parts) {
    if (rest.data() == nullptr) break;
    const std::size_t cut = rest.find('\0');
    part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  using orv::fuzz::ScratchDir;
  const auto base = ScratchDir::put("base.ini", parts[0] ? &*parts[0] : nullptr);
  const auto settings = ScratchDir::put("settings.ini", parts[1] ? &*parts[1] : nullptr);
  const auto params = ScratchDir::put("parameters.ini", parts[2] ? &*parts[2] : nullptr);
  orv::fuzz::expect_orv_errors([&] {
    const orv::Record structure = orv::structure_from_base_ini_pre(base, params, settings);
    (void)orv::add_sources(orv::instances_from_dicts(structure, factory_for(structure)));
    (void)orv::find_signal_symbolic_names(structure);
    const std::string json = orv::to_json(orv::Value(structure));
    if (orv::to_json(orv::parse_hjson(orv::to_hjson(orv::Value(structure)))) != json)
      orv::fuzz::fail("the Hjson form does not read back: " + json);
  });
  orv::fuzz::expect_orv_errors([&] { (void)orv::build_signal_maps(base); });
  return 0;
}
