#pragma once
// Element objects of a structure description, and their linking.
//
// A structure description is a Record from element name to element record
// (every record holds "_name" and "_type"). The library's callers choose the
// class of each kind through an element factory; every object keeps its
// record as `d`, and linking (add_sources) writes "_sources" into it: the
// names of the elements whose "sink" or "scale" names this one.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "orvlib/core/ordered_map.hpp"
#include "orvlib/core/value.hpp"

namespace orv {

namespace detail {
/// OrvTypeError naming the element and its class, whose copy would be made
/// as `copied_as` and so lose its type.
[[noreturn]] void raise_clone_loses_type(const std::string& name, const std::type_info& actual,
                                         const std::type_info& copied_as);
}  // namespace detail

/// Base of the element classes. A derived class overrides from_dict to
/// derive its own members (calling the base to keep the record) and derives
/// from OrvElementOf<Derived>, which gives it its clone. A class that does not
/// cannot be copied: its copy would be a plain base object, its own members
/// lost, so clone refuses it with an error naming the class.
class OrvElement {
 public:
  explicit OrvElement(std::string name) : name_(std::move(name)) {}
  virtual ~OrvElement() = default;

  const std::string& name() const noexcept { return name_; }

  /// Loads the element from its record; the base keeps the record as `d`.
  virtual void from_dict(const Record& record) { d = record; }
  /// A copy of the object together with its record.
  virtual std::unique_ptr<OrvElement> clone() const {
    if (typeid(*this) != typeid(OrvElement))
      detail::raise_clone_loses_type(name_, typeid(*this), typeid(OrvElement));
    return std::make_unique<OrvElement>(*this);
  }

  /// The element record.
  Record d;

 private:
  std::string name_;
};

/// Gives a derived element class its clone().
template <class Derived, class Base = OrvElement>
class OrvElementOf : public Base {
 public:
  using Base::Base;
  std::unique_ptr<OrvElement> clone() const override {
    // A class derived further without its own OrvElementOf would be copied
    // as Derived.
    if (typeid(*this) != typeid(Derived))
      detail::raise_clone_loses_type(this->name(), typeid(*this), typeid(Derived));
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

/// An owning handle with value semantics: copying it copies the element.
class OrvElementHandle {
 public:
  OrvElementHandle() = default;
  explicit OrvElementHandle(std::unique_ptr<OrvElement> element) : p_(std::move(element)) {}
  OrvElementHandle(const OrvElementHandle& other) : p_(other.p_ ? other.p_->clone() : nullptr) {}
  OrvElementHandle& operator=(const OrvElementHandle& other) {
    if (this != &other) p_ = other.p_ ? other.p_->clone() : nullptr;
    return *this;
  }
  OrvElementHandle(OrvElementHandle&&) noexcept = default;
  OrvElementHandle& operator=(OrvElementHandle&&) noexcept = default;

  OrvElement* get() const noexcept { return p_.get(); }
  OrvElement& operator*() const noexcept { return *p_; }
  OrvElement* operator->() const noexcept { return p_.get(); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  std::unique_ptr<OrvElement> p_;
};

/// Element name -> element object, in description order.
using OrvElements = OrderedMap<OrvElementHandle>;

/// Kind ("_type") -> constructor taking the element name.
using OrvElementFactory =
    std::map<std::string, std::function<std::unique_ptr<OrvElement>(const std::string&)>,
             std::less<>>;

/// Reads structure.hjson (in the platform's default text encoding, see
/// read_hjson_file) and returns its top-level value as it is;
/// nothing of the schema is checked. File and syntax errors name the file.
Value structure_from_structure_hjson_pre(const std::filesystem::path& file);

/// One object per element, in order: constructed by the factory entry of its
/// "_type" with the element's key as name, then loaded with from_dict. An
/// element without "_type", of a kind the factory lacks, or whose factory
/// entry makes no object is an error naming the element and the key or kind.
OrvElements instances_from_dicts(const Record& structure, const OrvElementFactory& factory);

/// A linked copy: every element named by another's "sink" (first pass) or
/// "scale" (second pass) gets that element's name appended to its "_sources".
/// The given map is left unchanged; a sink or scale naming no element is an
/// OrvKeyError naming it.
OrvElements add_sources(const OrvElements& elements);

/// structure_from_structure_hjson_pre, instances_from_dicts, add_sources.
OrvElements read_structure_from_hjson(const std::filesystem::path& file,
                                      const OrvElementFactory& factory);

}  // namespace orv
