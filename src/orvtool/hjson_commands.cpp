// orvtool hjson ...: Hjson documents (the structure description) as the
// library reads them.
#include "cli.hpp"
#include "orvlib/core/hjson.hpp"

namespace orv::tool {

namespace {

// The single argument goes through input_file before it is read, and print_json appends to out
// only after read_hjson_file has returned a value, so a file that fails to parse leaves out
// unchanged.
void hjson_print(const Invocation& inv, std::string& out) {
  print_json(out, read_hjson_file(input_file(inv.args[0])));
}

}  // namespace

void add_hjson_commands(Registry& registry) {
  // With min_args and max_args both 1, hjson_print can read inv.args[0] without checking the size.
  registry.add(
      {.words = {"hjson"},
       .arguments = "FILE",
       .summary = "print an Hjson file's value as JSON",
       .description =
           "Reads FILE (Hjson in the system's text encoding: "
           "UTF-8 on Linux, the ANSI code page on Windows; "
           "UTF-8 wherever the file starts with its byte order mark) "
           "and prints its value as the project's JSON on one line, members in file order. "
           "A file that is not valid Hjson fails with its line and column.",
       .options = {},
       .min_args = 1,
       .max_args = 1,
       .run = hjson_print});
}

}  // namespace orv::tool
