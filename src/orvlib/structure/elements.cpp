/*
 * Turns a structure description into linked element objects. read_structure_from_hjson reads the
 * file and requires a record at its top. instances_from_dicts makes one object per entry with the
 * factory constructor for its "_type" and loads it with from_dict. add_sources then walks a deep
 * copy of the result twice, first over "sink" and then over "scale", appending each element's name
 * to the "_sources" list of the element it names. A malformed entry stops the whole build with an
 * error naming the element, and a clone that would lose its class names both classes through
 * type_name.
 */
#include "orvlib/structure/elements.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <memory>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/hjson.hpp"
#include "orvlib/core/text.hpp"

namespace orv {

Value structure_from_structure_hjson_pre(const std::filesystem::path& file) {
  return read_hjson_file(file);
}

namespace {

// A class's name as written in the code, where the compiler can say it.
std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
  // __cxa_demangle allocates its result with malloc, so the unique_ptr frees it with std::free; a
  // status of 0 means it succeeded.
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && name) return name.get();
#endif
  // Falls back to the implementation's raw type name.
  return type.name();
}

}  // namespace

namespace detail {

// Reports a class that lacks its own clone, naming the element, the actual class and the class its
// copy would have had.
void raise_clone_loses_type(const std::string& name, const std::type_info& actual,
                            const std::type_info& copied_as) {
  const std::string cls = type_name(actual);
  raise<OrvTypeError>(
      "element {}: class {} has no clone of its own, so its copy would be of class {} and lose its "
      "members; derive it from OrvElementOf<{}>",
      quote(name), cls, type_name(copied_as), cls);
}

}  // namespace detail

// Keeps the description's order, and each failure names the element. An empty std::function in the
// factory and a constructor that returns null both end in OrvValueError.
OrvElements instances_from_dicts(const Record& structure, const OrvElementFactory& factory) {
  OrvElements out;
  out.reserve(structure.size());
  for (const auto& [name, value] : structure) {
    const Record* record = value.if_record();
    if (!record)
      raise<OrvTypeError>("element {} is {}, not a record", quote(name), value.a_kind_name());
    const Value* type = record->find("_type");
    if (!type) raise<OrvKeyError>("element {} has no '_type'", quote(name));
    if (!type->is_text())
      raise<OrvTypeError>("element {}: '_type' is {}, not a text", quote(name),
                          type->a_kind_name());
    const auto ctor = factory.find(type->as_text());
    if (ctor == factory.end())
      raise<OrvKeyError>("element {}: no element class for kind {}", quote(name),
                         quote(type->as_text()));
    std::unique_ptr<OrvElement> element = ctor->second ? ctor->second(name) : nullptr;
    if (!element)
      raise<OrvValueError>("element {}: the factory entry for kind {} made no object", quote(name),
                           quote(type->as_text()));
    // Loaded after construction, so the derived from_dict override runs.
    element->from_dict(*record);
    out.set(name, OrvElementHandle(std::move(element)));
  }
  return out;
}

namespace {

// Appends `from` to the "_sources" of the element named by its `key` attribute.
void link(OrvElements& elements, const std::string& from, std::string_view key) {
  // The element must exist; a missing or none attribute, or an empty name, adds no link.
  const Value* found = elements.at(from)->d.find(key);
  if (!found || found->is_none()) return;
  const Value& target = *found;
  if (!target.is_text())
    raise<OrvTypeError>("element {}: {} is {}, not an element name", quote(from), quote(key),
                        target.a_kind_name());
  const std::string& name = target.as_text();
  if (name.empty()) return;
  OrvElementHandle* sink = elements.find(name);
  if (!sink)
    raise<OrvKeyError>("element {}: {} names no element: {}", quote(from), quote(key), quote(name));
  Record& d = (*sink)->d;
  Value* sources = d.find("_sources");
  // A missing or none "_sources" starts as an empty list.
  if (!sources || sources->is_none()) sources = &d.set("_sources", Value(List{}));
  List* list = sources->if_list();
  if (!list)
    raise<OrvTypeError>("element {}: '_sources' is {}, not a list", quote(name),
                        sources->a_kind_name());
  // An element that names the same target as both sink and scale appears twice in that target's
  // list.
  list->emplace_back(from);
}

}  // namespace

OrvElements add_sources(const OrvElements& elements) {
  // Copying each handle clones its element, so link changes only the copy.
  OrvElements linked = elements;  // deep copy: the caller's objects stay as they were
  // All sink links come before any scale link. For example, Bin1 with sink Mixer1 and scale Scale1
  // gives Mixer1 and Scale1 each "_sources" ["Bin1"].
  for (const char* key : {"sink", "scale"}) {
    for (const auto& [name, element] : linked) {
      (void)element;
      link(linked, name, key);
    }
  }
  return linked;
}

OrvElements read_structure_from_hjson(const std::filesystem::path& file,
                                      const OrvElementFactory& factory) {
  const Value structure = structure_from_structure_hjson_pre(file);
  const Record* record = structure.if_record();
  // Raises when the file's top-level value is not a record.
  if (!record)
    raise<OrvTypeError>("{}: the structure description is {}, not a record", file.string(),
                        structure.a_kind_name());
  return add_sources(instances_from_dicts(*record, factory));
}

}  // namespace orv
