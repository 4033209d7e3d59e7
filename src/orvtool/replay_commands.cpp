// orvtool signals at|changes|diff: a recording indexed once, then asked about
// time: the state of every member at a moment, the changes of some members,
// the members that differ between two moments.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>

#include "cli.hpp"
#include "orvlib/comm/timezone.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/replay/recording.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv::tool {

namespace {

const OptionSpec kDirOption{"--dir", "DIR",
                            "the recorder files of this folder, instead of FILE..."};

constexpr const char* kMomentForms =
    "seconds since 1970 (1734402725.5) or the plant's local date and time (2026-12-17 03:12:05)";

// A moment as the user writes it. A whole number stays an integer, so that
// it compares exactly with the integer times of a recording; a date and time
// is the plant's wall clock, as the batch documents give it.
Number moment(std::string_view what, const std::string& text) {
  const std::string_view s = trim(text);
  if (const std::optional<std::int64_t> whole = parse_int(s)) return Number(*whole);
  if (const std::optional<double> real = parse_real(s)) {
    if (!std::isnan(*real)) return Number(*real);
  } else {
    try {
      return Number(parse_plant_time(s));
    } catch (const OrvError&) {
      // told below, with both forms
    }
  }
  throw UsageError(fmt::format("{} needs {}, not '{}'", what, kMomentForms, text));
}

std::optional<Number> moment_option(const Invocation& inv, const std::string& name) {
  const std::optional<std::string> text = inv.option(name);
  if (!text) return std::nullopt;
  return moment(name, *text);
}

// The files named after the command's own arguments, or --dir's folder:
// one or the other. Checked before anything is read.
struct Source {
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> folder;
};

Source source_of(const Invocation& inv, std::size_t first_file) {
  Source source;
  const std::optional<std::string> dir = inv.option("--dir");
  const std::size_t named = inv.args.size() - first_file;
  if (dir && named > 0) throw UsageError("give the recorder files or --dir DIR, not both");
  if (!dir && named == 0) throw UsageError("missing arguments: the recorder files (or --dir DIR)");
  if (dir) {
    if (dir->empty()) throw UsageError("--dir needs a folder");
    if (!std::filesystem::is_directory(*dir)) raise<OrvFileError>("{}: no such folder", *dir);
    source.folder = *dir;
  } else {
    for (std::size_t i = first_file; i < inv.args.size(); ++i)
      source.files.push_back(input_file(inv.args[i]));
  }
  return source;
}

// Builds the index, with a bar on a terminal. A failure while opening takes
// the bar's line back to the start of a line for the message after it.
Recording open_recording(const Invocation& inv, const Source& source) {
  RecordingOptions options;
  auto bar_open = std::make_shared<bool>(false);
  if (inv.notes_on_terminal && inv.notes) {
    options.progress = [bar = progress_bar(*inv.notes), bar_open](double fraction) {
      bar(fraction);
      *bar_open = fraction < 1.0;
    };
  }
  try {
    return source.folder ? Recording::open_folder(*source.folder, options)
                         : Recording::open(source.files, options);
  } catch (...) {
    if (*bar_open) *inv.notes << '\n';
    throw;
  }
}

// The answer goes out in full, from what could be read; the files that failed
// part-way are told after it, and the exit status says the answer may be
// short of what they hold.
void finish(const Invocation& inv, const Recording& recording, const std::string& answer) {
  inv.out->write(answer.data(), static_cast<std::streamsize>(answer.size()));
  inv.out->flush();
  if (!*inv.out) raise<OrvFileError>("standard output: write failed");
  // A recorder's clock set back moves records in time: the user is told,
  // as the answer places them where they were written instead.
  if (const std::size_t back = recording.records_out_of_order(); back > 0 && inv.notes)
    *inv.notes << fmt::format(
        "orvtool: {} {} of {} went back in time and {} taken at the time of the record before\n",
        back, back == 1 ? "record" : "records", recording.title(), back == 1 ? "is" : "are");
  const std::vector<std::string>& failures = recording.failures();
  if (failures.empty()) return;
  for (const std::string& failure : failures) {
    std::string line = failure;  // one line each, as every message of the tool
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (inv.notes) *inv.notes << "orvtool: " << line << '\n';
  }
  if (failures.size() == 1)
    raise<OrvError>("1 file failed part-way: the answer is from the records read before it failed");
  raise<OrvError>(
      "{} files failed part-way: the answer is from the records read before they failed",
      failures.size());
}

void signals_at(const Invocation& inv, std::string& /*out*/) {
  const Number t = moment("T", inv.args[0]);
  const Recording recording = open_recording(inv, source_of(inv, 1));
  std::string answer;
  append_jsons_line(answer, Value(recording.state_at(t)));
  finish(inv, recording, answer);
}

void signals_diff(const Invocation& inv, std::string& /*out*/) {
  const Number t1 = moment("T1", inv.args[0]);
  const Number t2 = moment("T2", inv.args[1]);
  const Recording recording = open_recording(inv, source_of(inv, 2));
  std::string answer;
  for (Difference& d : recording.diff(t1, t2)) {
    Record line;
    line.append("name", Value(std::move(d.name)));
    if (d.before) line.append("before", std::move(*d.before));
    if (d.after) line.append("after", std::move(*d.after));
    append_jsons_line(answer, Value(std::move(line)));
  }
  finish(inv, recording, answer);
}

// NAME[,NAME...]: each name once, in the order given.
std::vector<std::string> member_names(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string name =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.empty())
      throw UsageError(fmt::format("NAME needs member names separated by commas, not '{}'", text));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

// One change to print: which name, and where among the changes of that name.
struct Listed {
  std::size_t record;  // the record that made it: the recording's order
  std::size_t name;    // position among the names given
  std::size_t k;       // position among that name's changes
};

void signals_changes(const Invocation& inv, std::string& /*out*/) {
  const std::vector<std::string> names = member_names(inv.args[0]);
  const std::optional<Number> since = moment_option(inv, "--since");
  const std::optional<Number> till = moment_option(inv, "--till");
  const Recording recording = open_recording(inv, source_of(inv, 1));

  std::vector<ChangeList> changes;
  std::vector<Listed> listed;
  for (std::size_t n = 0; n < names.size(); ++n) {
    changes.push_back(recording.changes(names[n], since, till));
    const std::vector<std::string>& members = recording.members();
    if (std::find(members.begin(), members.end(), names[n]) == members.end() && inv.notes)
      *inv.notes << fmt::format("orvtool: '{}' is no member of {}\n", names[n], recording.title());
  }
  for (std::size_t n = 0; n < names.size(); ++n)
    for (std::size_t k = 0; k < changes[n].size(); ++k)
      listed.push_back({changes[n].record(k), n, k});
  // In the recording's order, which is time order; the changes one record
  // made in the order the names were given.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.record != b.record ? a.record < b.record : a.name < b.name;
  });

  std::string answer;
  for (const Listed& l : listed) {
    Change change = changes[l.name][l.k];
    Record line;
    line.append("t", std::move(change.t));
    line.append("name", Value(names[l.name]));
    line.append("value", std::move(change.value));
    append_jsons_line(answer, Value(std::move(line)));
  }
  finish(inv, recording, answer);
}

}  // namespace

void add_replay_commands(Registry& registry) {
  // What a moment may be written as, said of the command's own.
  const auto moments = [](std::string_view subject) {
    return fmt::format(
        "{} seconds since 1970 (1734402725.5; a whole number is compared exactly; "
        "put -- before a negative one) "
        "or the plant's local date and time in Europe/Prague (2026-12-17 03:12:05: "
        "the seconds may be left out or carry a fraction, \"T\" may stand for the space, "
        "and an hour that occurs twice when summer time ends is the first). ",
        subject);
  };
  const std::string sources =
      "Reads each FILE by its suffix (.jsons, .jsons.xz, .msgpack, .msgpack.xz), "
      "or with --dir DIR the recorder files of that folder, "
      "merged by \"t\" as 'signals cat' merges them, "
      "and indexes them once (with standard error on a terminal, a progress bar shows how far). "
      "A member's value holds from the record that set it until another record sets it anew; "
      "a record without the member leaves it as it was. "
      "Records whose \"t\" goes back below the one before them (a clock set back) "
      "are taken at that one's time, and noted on standard error. ";
  const std::string failures =
      "A file that fails part-way keeps the records before the failure: "
      "the answer is printed from what was read, "
      "then each failure is told on standard error, and the exit status is 1.";
  registry.add({.words = {"signals", "at"},
                .arguments = "T FILE...",
                .summary = "print the state of every member at a moment as one JSON line",
                .description = sources +
                               "Prints {\"t\": T, then every member that has a value at T}, "
                               "in the order the members first appear. " +
                               moments("T is") + failures,
                .options = {kDirOption},
                .min_args = 1,
                .max_args = static_cast<std::size_t>(-1),
                .run = signals_at,
                .streams = true});
  registry.add(
      {.words = {"signals", "changes"},
       .arguments = "NAME[,NAME...] FILE...",
       .summary = "print every change of members as JSON lines in time order",
       .description = sources +
                      "Prints {\"t\": ..., \"name\": ..., \"value\": ...} "
                      "for each change of each NAME with since <= t <= till: "
                      "its first value and every other value after it "
                      "(1 and 1.0 differ, two NaN do not). "
                      "Changes at one time come in the order of their records, "
                      "then in the order of the names. "
                      "A NAME that is no member prints nothing and is noted on standard error. " +
                      moments("T (of --since and --till) is") + failures,
       .options = {{"--since", "T", "leave out changes before T"},
                   {"--till", "T", "leave out changes after T"},
                   kDirOption},
       .min_args = 1,
       .max_args = static_cast<std::size_t>(-1),
       .run = signals_changes,
       .streams = true});
  registry.add(
      {.words = {"signals", "diff"},
       .arguments = "T1 T2 FILE...",
       .summary = "print the members whose values differ between two moments",
       .description = sources +
                      "Prints {\"name\": ..., \"before\": value at T1, \"after\": value at T2} "
                      "for each member whose value differs, in the order the members first appear; "
                      "\"before\" or \"after\" is left out where the member has no value yet. " +
                      moments("T1 and T2 are each") + failures,
       .options = {kDirOption},
       .min_args = 2,
       .max_args = static_cast<std::size_t>(-1),
       .run = signals_diff,
       .streams = true});
}

}  // namespace orv::tool
