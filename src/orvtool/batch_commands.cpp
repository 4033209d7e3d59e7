// orvtool batch ...: the batch documents of an exchange file (orders,
// recipes, batch requests, batch evidence), read into records and written
// from them.
#include <algorithm>

#include "cli.hpp"
#include "orvlib/comm/batch.hpp"
#include "orvlib/core/errors.hpp"

namespace orv::tool {

namespace {

// Looks the kind up by its exact name; an unknown name is a usage error that lists every known
// name, separated by commas, so the user sees the choices.
const BatchDocumentKind& kind_named(const std::string& name) {
  const auto& kinds = batch_document_kinds();
  const auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const BatchDocumentKind& k) { return k.name == name; });
  if (it != kinds.end()) return *it;
  std::string known;
  for (const BatchDocumentKind& k : kinds)
    known += (known.empty() ? "" : ", ") + std::string(k.name);
  throw UsageError(fmt::format("unknown document kind '{}' (one of {})", name, known));
}

void batch_read(const Invocation& inv, std::string& out) {
  // The file is checked first, so a missing or unreadable one is an error and is not read as an
  // empty document; the result is printed as one JSON line.
  print_json(out, Value(read_complete_ini(input_file(inv.args[0]))));
}

void batch_write(const Invocation& inv, std::string& /*out*/) {
  // The kind is resolved before either file is read, so a wrong kind fails before any file is
  // opened.
  const BatchDocumentKind& kind = kind_named(inv.args[0]);
  const Record d = read_json_record(inv.args[1], "the document");
  // --section changes only the target section; the kind still decides how the record is written.
  const std::string section = inv.option("--section").value_or(std::string(kind.section));
  // Nothing goes to standard output, so success shows only as exit status 0.
  kind.to_ini_f(d, std::filesystem::path(inv.args[2]), section);
}

}  // namespace

void add_batch_commands(Registry& registry) {
  // The parser enforces these argument counts and rejects any call with fewer or more positional
  // arguments.
  registry.add(
      {.words = {"batch", "read"},
       .arguments = "FILE",
       .summary = "print the batch documents of an exchange file as JSON",
       .description =
           "Reads FILE (Windows-1250) "
           "and prints {\"Order\": ..., \"Recipe\": ..., \"Batch_Request\": ..., "
           "\"Batch_Evidence1\": ..., \"Batch_Evidence2\": ...} for the sections it holds: "
           "values typed, material fields gathered in \"materials\", "
           "\"t\" the time stamp of \"Date\" and \"Time\" "
           "(Europe/Prague, seconds since 1970) or null.",
       .options = {},
       .min_args = 1,
       .max_args = 1,
       .run = batch_read});
  registry.add(
      {.words = {"batch", "write"},
       .arguments = "KIND JSON_FILE FILE",
       .summary = "write a batch document from a JSON file into an exchange file",
       .description =
           "KIND is order, recipe, batch_request, batch_evidence1 or batch_evidence2. "
           "The JSON object in JSON_FILE is written into its section of FILE "
           "(created when missing): its keys set in place, "
           "\"materials\" as prefixed material fields, other sections and keys of FILE kept. "
           "On any error FILE stays as it was.",
       .options = {{"--section", "SEC", "write into section SEC instead of the kind's own"}},
       .min_args = 3,
       .max_args = 3,
       .run = batch_write});
}

}  // namespace orv::tool
