#pragma once
// The variables a stand-in table is made of, and where they come from: a
// plant image file (ORV_PLANT / --image), a plant's base.ini (ORV_PLANT
// naming a .ini file / --base-ini, see base_ini.hpp), the built-in demo
// plant (ORV_PLANT=demo, plantsim's default), or a synthetic table of N
// variables. load_plant is the one place that turns a source into a table,
// so that further sources can join it.
//
// Plant image format (UTF-8 text, one variable per line):
//
//   # a comment: a line whose first non-blank character is '#'
//   NAME TYPE [VALUE]
//
// NAME is one word of at most 256 bytes, TYPE one of B O H M W L D $. VALUE
// is an integer in the type's range (B/O/H 0..255, M -32768..32767,
// W 0..65535, L the C long range), a real or an integer for D, and for $ the
// rest of the line, or the text between double quotes when it starts with
// one; texts are stored in Windows-1250 and must fit 64 bytes there. Without
// a value a variable starts at zero or as an empty text. A name may appear
// twice: both records go into the table.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvlib/libsh/item.hpp"

namespace orv::sim {

struct IoLayout;

/// A variable's value at creation: none (zero), integer, real or
/// Windows-1250 bytes.
using InitialValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct PlantVariable {
  std::string name;
  char type = 'B';
  InitialValue value;
};
using PlantTable = std::vector<PlantVariable>;

struct PlantSource {
  enum class Kind { Demo, Image, BaseIni, Synthetic };
  Kind kind = Kind::Demo;
  std::string image;            // Kind::Image: the file
  std::string base_ini;         // Kind::BaseIni: the file
  bool registers_only = false;  // Kind::BaseIni: without the demo plant's process variables
  std::size_t variables = 0;    // Kind::Synthetic: how many
};

/// The value of ORV_PLANT that asks for the built-in demo plant; a file of
/// that name is named as "./demo".
inline constexpr std::string_view kDemoPlantName = "demo";

/// What ORV_PLANT asks a new table to be made from: the demo plant for
/// "demo", a base.ini for a name ending in ".ini", else a plant image;
/// nullopt when it is unset or empty. The stand-in library then makes no
/// table (only a running control system does), and plantsim takes the demo
/// plant.
std::optional<PlantSource> plant_source_from_environment();

/// The table of a source. OrvFileError for an unreadable file, OrvValueError
/// "file:line: ..." for a malformed image; base_ini_plant's errors for a
/// base.ini. With `io`, a base.ini also tells there what its registers stand
/// for (for the driver); other sources leave it as it is.
PlantTable load_plant(const PlantSource& source, IoLayout* io = nullptr);

PlantTable parse_plant_image(std::string_view text, std::string_view origin);
PlantTable demo_plant();
/// SYN_000000, SYN_000001, ... cycling through every type code.
PlantTable synthetic_plant(std::size_t count);

/// Writes the variable into a record not yet visible to anyone.
void fill_item(Item& item, const PlantVariable& variable);

// A record's value by its own type code, for the per-call functions and the
// simulator; every access is atomic (item_access).

/// The integer value: integer types as they are, D truncated toward zero, $ 0.
std::int64_t item_integer(const Item& item) noexcept;
/// The value as a real; $ 0.
double item_real(const Item& item) noexcept;
/// Stores an integer, reduced to the view's width; into D as the equal real; $ untouched.
void set_item_integer(Item& item, std::int64_t value) noexcept;
/// Stores a real; into integer views truncated toward zero, then reduced; $ untouched.
void set_item_real(Item& item, double value) noexcept;
/// Stores at most 64 bytes of text (ended by a zero byte when shorter); only $.
void set_item_text(Item& item, std::string_view bytes) noexcept;

}  // namespace orv::sim
