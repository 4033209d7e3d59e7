// orvtool signals ...: the signal recorder's files, read as one stream in time
// order: printed as JSON lines, counted, or listed.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "cli.hpp"
#include "orvlib/constants/locations.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/utils/files.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv::tool {

namespace {

const OptionSpec kSinceOption{"--since", "T",
                              "leave out records with \"t\" below T (seconds since 1970)"};
const OptionSpec kTillOption{"--till", "T", "stop at the first record with \"t\" above T"};

// A whole number stays an integer, so that it compares exactly with the
// integer times of a recording (a double would round 9007199254740993).
std::optional<Number> bound(const Invocation& inv, const std::string& name) {
  const std::optional<std::string> text = inv.option(name);
  if (!text) return std::nullopt;
  const std::string_view number = trim(*text);
  if (const std::optional<std::int64_t> whole = parse_int(number)) return Number(*whole);
  const std::optional<double> value = parse_real(number);
  if (!value || std::isnan(*value))
    throw UsageError(fmt::format("{} needs a number, not '{}'", name, *text));
  return Number(*value);
}

// Every file as one stream in time order, without the readers' none markers.
// Anything but a record (a MessagePack file of bare numbers) fails it, naming
// the file and the place, whichever command reads it.
RecordStream merged(const std::vector<std::string>& files) {
  std::vector<RecordStream> sources;
  sources.reserve(files.size());
  for (const std::string& name : files)
    sources.push_back(records_only(read_recording(input_file(name))));
  if (sources.size() == 1) return std::move(sources.front());
  return merge_iterables_by_t(std::move(sources));
}

void signals_cat(const Invocation& inv, std::string& /*out*/) {
  const std::optional<Number> since = bound(inv, "--since"), till = bound(inv, "--till");
  RecordStream records = filter_since_till(merged(inv.args), since, till);
  // The bar reckons in doubles: only bounds that stay apart there make one.
  if (since && till && inv.notes_on_terminal && inv.notes && till->as_real() > since->as_real())
    records =
        progress(std::move(records), since->as_real(), till->as_real(), progress_bar(*inv.notes));
  std::string buffer;
  constexpr std::size_t kFlushAt = 1 << 20;
  buffer.reserve(kFlushAt + 4096);
  const auto write_buffer = [&] {
    inv.out->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
  };
  // Output that cannot be written ends the command at once: nothing more is
  // read for it, and the failure is what the user is told.
  const auto check_output = [&] {
    if (!*inv.out) raise<OrvFileError>("standard output: write failed");
  };
  try {
    for (const Value& record : records) {
      append_jsons_line(buffer, record);
      if (buffer.size() >= kFlushAt) {
        write_buffer();
        check_output();
      }
    }
  } catch (...) {
    write_buffer();  // the records read before the failure, as far as they went
    if (inv.notes_on_terminal && inv.notes) *inv.notes << '\n';  // off the progress bar's line
    throw;
  }
  write_buffer();
  inv.out->flush();
  check_output();
}

void signals_stats(const Invocation& inv, std::string& out) {
  std::int64_t count = 0;
  Value first, last;
  for (Value& record : merged(inv.args)) {
    const Value* t = record.is_record() ? record.as_record().find("t") : nullptr;
    if (count == 0) first = t ? *t : Value();
    last = t ? *t : Value();
    ++count;
  }
  Record stats;
  stats.append("records", Value(count));
  stats.append("first_t", std::move(first));
  stats.append("last_t", std::move(last));
  print_json(out, Value(std::move(stats)));
}

void signals_files(const Invocation& inv, std::string& out) {
  std::vector<std::string> patterns(SIGNALS_DAT_LOCATIONS.begin(), SIGNALS_DAT_LOCATIONS.end());
  if (!inv.args.empty()) {
    // Relative places are taken from the given working folder instead.
    const std::filesystem::path dir = inv.args[0];
    if (!std::filesystem::is_directory(dir)) raise<OrvFileError>("{}: no such folder", inv.args[0]);
    for (std::string& p : patterns)
      if (!p.starts_with('/')) p = (dir / p).lexically_normal().string();
  }
  std::vector<std::string> found = try_file_glob(patterns).value_or(std::vector<std::string>{});
  std::sort(found.begin(), found.end());
  List files;
  for (std::string& f : found) files.push_back(Value(std::move(f)));
  print_json(out, Value(std::move(files)));
}

}  // namespace

void add_signals_commands(Registry& registry) {
  registry.add({.words = {"signals", "cat"},
                .arguments = "FILE...",
                .summary = "print recorder files as one stream of JSON lines in time order",
                .description =
                    "Reads each FILE by its suffix (.jsons, .jsons.xz, .msgpack, .msgpack.xz), "
                    "leaves out the markers of cut lines, "
                    "merges the files by \"t\" (equal times in argument order) "
                    "and prints the records with since <= t <= till as JSON lines, "
                    "as the library writes them. "
                    "With both bounds and standard error on a terminal, "
                    "a progress bar shows how far through the window the records are.",
                .options = {kSinceOption, kTillOption},
                .min_args = 1,
                .max_args = static_cast<std::size_t>(-1),
                .run = signals_cat,
                .streams = true});
  registry.add(
      {.words = {"signals", "stats"},
       .arguments = "FILE...",
       .summary = "count the records of recorder files and give their first and last \"t\"",
       .description = "Reads every record of the files, merged as 'signals cat' does, "
                      "and prints {\"records\": N, \"first_t\": T, \"last_t\": T} "
                      "(null times for no records).",
       .options = {},
       .min_args = 1,
       .max_args = static_cast<std::size_t>(-1),
       .run = signals_stats});
  registry.add(
      {.words = {"signals", "files"},
       .arguments = "[DIR]",
       .summary = "list the recorder files an installation holds",
       .description =
           "Looks for the recorder files as the plant's tools do: "
           "../signalsrecorder/ relative to the working folder (or to DIR), then under /orvsys/; "
           "the first kind of file found wins "
           "(signals*.dat, .jsons, .jsons.xz, .msgpack, .msgpack.xz). "
           "Prints their paths as a JSON list, sorted.",
       .options = {},
       .min_args = 0,
       .max_args = 1,
       .run = signals_files});
}

}  // namespace orv::tool
