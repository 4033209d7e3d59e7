// orvtool ini ...: the INI dialect as the library reads and writes it.
#include <sstream>

#include "cli.hpp"
#include "orvlib/configparser/configparser.hpp"

namespace orv::tool {

namespace {

// The Record is built as "defaults" then "sections", and each section is converted by text_record.
// So the JSON keeps that outer order, and the section order is whatever order section_map yields
// when iterated.
void ini_dump(const Invocation& inv, std::string& out) {
  const OrvConfigParser parser{input_file(inv.args[0])};
  Record sections;
  for (const auto& [name, section] : parser.section_map())
    sections.append(name, text_record(section));
  Record doc;
  doc.append("defaults", text_record(parser.defaults()));
  doc.append("sections", std::move(sections));
  print_json(out, doc);
}

// The parsed file is written back into an in-memory stream rather than to disk, so the command's
// output is exactly the bytes the writer would produce.
void ini_write(const Invocation& inv, std::string& out) {
  const OrvConfigParser parser{input_file(inv.args[0])};
  std::ostringstream text;
  parser.write(text);  // the writers' own path, checks included
  // Calling str() on the rvalue stream (C++20) moves its buffer into out instead of copying it.
  out = std::move(text).str();
}

}  // namespace

void add_ini_commands(Registry& registry) {
  registry.add({.words = {"ini", "dump"},
                .arguments = "FILE",
                .summary = "print an INI file's defaults and sections as JSON",
                .description = "Reads FILE (Windows-1250) "
                               "and prints {\"defaults\": {...}, \"sections\": {name: {...}}}, "
                               "each section with its own keys in file order. "
                               "A FILE that does not exist is an error.",
                .options = {},
                .min_args = 1,
                .max_args = 1,
                .run = ini_dump});
  registry.add(
      {.words = {"ini", "write"},
       .arguments = "FILE",
       .summary = "read an INI file and print it as the library writes it back",
       .description =
           "Reads FILE and prints what writing it produces: Windows-1250 bytes, LF line ends.",
       .options = {},
       .min_args = 1,
       .max_args = 1,
       .run = ini_write});
}

}  // namespace orv::tool
