// orvtool shm ...: the control system's live table through the store, as the
// viewer opens it: one snapshot on standard output, or a recording of one
// snapshot per interval into a recorder file.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <thread>

#include "cli.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/numparse.hpp"
#include "orvlib/core/realfmt.hpp"
#include "orvlib/core/text.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "orvlib/libsh/snapshot.hpp"
#include "orvlib/structure/symbolic_names.hpp"
#include "orvlib/utils/jsons_writer.hpp"
#include "orvlib/utils/streams.hpp"

#ifndef _WIN32
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <ctime>
#endif

namespace orv::tool {

namespace {

#ifdef _WIN32
constexpr const char* kDefaultLibrary = "the library /orvsys/libsh64.dll on the current drive";
#else
constexpr const char* kDefaultLibrary = "the library libsh.so by the system's library search";
#endif

const OptionSpec kLibshOption{"--libsh", "PATH",
                              "load exactly this file as the control system's library"};
const OptionSpec kFilterOption{"--filter", "TEXT",
                               "only the variables the viewer lists for this filter text"};

// The store as the viewer opens it: the control system's library by its bare
// name (the system's library search finds it), or exactly the file --libsh
// names.
std::unique_ptr<OrvLibSh> open_store(const Invocation& inv) {
  const std::optional<std::string> given = inv.option("--libsh");
  if (given && given->empty())
    throw UsageError("--libsh needs the path of the control system's library");
  const std::string library =
      given ? std::filesystem::absolute(*given).string() : OrvLibSh::default_library();
  try {
    return std::make_unique<OrvLibSh>(library);
  } catch (const OrvLibraryError& e) {
    if (given) throw;
#ifdef _WIN32
    raise<OrvLibraryError>(
        "{}; the control system's library is {} on the current drive: "
        "point orvtool at another with --libsh PATH",
        e.what(), library);
#else
    raise<OrvLibraryError>(
        "{}; the control system's library {} is looked for by the system's library search "
        "(LD_LIBRARY_PATH, then the ldconfig cache and the system's library folders): "
        "point orvtool at it with LD_LIBRARY_PATH=FOLDER or --libsh PATH",
        e.what(), library);
#endif
  }
}

// The viewer's symbolic names, found from the working folder; its note about a
// missing configuration goes to standard error.
SymbolicNames symbolic_names(const Invocation& inv) {
  std::ostringstream notes;
  SymbolicNames names = make_symbolic_names(notes);
  if (inv.notes) *inv.notes << notes.str();
  return names;
}

void shm_snapshot(const Invocation& inv, std::string& out) {
  const std::string filter = inv.option("--filter").value_or("");
  const std::unique_ptr<OrvLibSh> store = open_store(inv);
  // The symbolic names only when they matter: a plain snapshot needs no
  // installation around it.
  const bool need_symbolic = inv.has("--names") || !trim(filter).empty();
  const SymbolicNames symbolic = need_symbolic ? symbolic_names(inv) : SymbolicNames();
  const std::vector<std::size_t> positions =
      snapshot_positions(*store, filter, need_symbolic ? &symbolic : nullptr);
  append_snapshot_line(out, *store, positions, unix_time_now());
  if (inv.has("--names"))
    print_json(out, Value(snapshot_names_record(*store, positions, symbolic)));
}

double interval_option(const Invocation& inv) {
  const std::string text = inv.option("--interval").value_or("");
  if (text.empty()) throw UsageError("--interval S is required (seconds between records)");
  const std::optional<double> value = parse_real(trim(text));
  // A millisecond at least (the clocks and the waits resolve it), a million
  // seconds at most (the schedule's clock must not overflow).
  if (!value || !(*value >= 0.001 && *value <= 1e6))
    throw UsageError(
        fmt::format("--interval needs a number of seconds from 0.001 to 1000000, not '{}'", text));
  return *value;
}

std::optional<std::int64_t> count_option(const Invocation& inv) {
  const std::optional<std::string> text = inv.option("--count");
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> value = parse_int(trim(*text));
  if (!value || *value < 1)
    throw UsageError(fmt::format("--count needs a whole number above 0, not '{}'", *text));
  return value;
}

// How long the values may stand still before the recorder notes it: a
// minute, unless --still says otherwise.
double still_option(const Invocation& inv) {
  const std::optional<std::string> text = inv.option("--still");
  if (!text) return 60.0;
  const std::optional<double> value = parse_real(trim(*text));
  if (!value || !(*value > 0 && *value <= 1e6))
    throw UsageError(
        fmt::format("--still needs a number of seconds above 0, at most 1000000, not '{}'", *text));
  return *value;
}

// The values of a snapshot line, without its time: what tells a standing
// table from a moving one.
std::string_view values_of(std::string_view line) {
  const std::size_t comma = line.find(',');
  return comma == std::string_view::npos ? std::string_view() : line.substr(comma);
}

// Why the table can no longer be read, or empty while it can.
std::string table_gone(OrvTableState state) {
  switch (state) {
    case OrvTableState::Removed:
      return "the control system's table is gone (removed; the control system has ended)";
    case OrvTableState::Truncated:
      return "the table was truncated (cut shorter than the control system made it)";
    default:
      return {};
  }
}

std::filesystem::path out_option(const Invocation& inv) {
  const std::string name = inv.option("--out").value_or("");
  if (name.empty()) throw UsageError("--out FILE is required (.jsons or .jsons.xz)");
  // The name says how the recorder's readers (orvtool signals cat) read it.
  const std::optional<RecordingFormat> format = recording_format(name);
  if (format != RecordingFormat::kJsons && format != RecordingFormat::kJsonsXz)
    throw UsageError(fmt::format("--out FILE must end in .jsons or .jsons.xz, not '{}'", name));
  return name;
}

#ifdef _WIN32

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int sig) { stop_signal = sig; }

// SIGINT and SIGTERM end the recording at the next wait instead of the program.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    old_int_ = std::signal(SIGINT, on_stop_signal);
    old_term_ = std::signal(SIGTERM, on_stop_signal);
  }
  ~StopSignals() {
    std::signal(SIGINT, old_int_);
    std::signal(SIGTERM, old_term_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until the deadline; false when a stop signal came first.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    constexpr auto kStep = std::chrono::milliseconds(50);
    while (stop_signal == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return true;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(deadline - now, kStep));
    }
    return false;
  }

 private:
  void (*old_int_)(int);
  void (*old_term_)(int);
};

#else

// SIGINT and SIGTERM end the recording at the next wait instead of the
// program: they are blocked while recording and taken with sigtimedwait, so
// one that comes during a snapshot is not lost and none is missed between a
// check and the wait.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~StopSignals() {
    // One that came after the last wait ends nothing more: the recording is over.
    const timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until the deadline; false when a stop signal came first.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      const auto ns = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
      const timespec timeout{static_cast<std::time_t>(ns / 1'000'000'000),
                             static_cast<long>(ns % 1'000'000'000)};
      const int sig = sigtimedwait(&set_, nullptr, &timeout);
      if (sig > 0) return false;
      if (errno == EAGAIN) return true;  // the deadline
      if (errno != EINTR)
        raise<OrvError>("waiting for the next record failed: {}", std::strerror(errno));
    }
  }

 private:
  sigset_t set_;
  sigset_t old_;
};

#endif

#ifndef _WIN32

// A table cut short between the recorder's check and its read faults with
// SIGBUS on the missing pages. The fault is taken back to the read, which
// then reports the table truncated instead of killing the recorder with its
// file unfinished. Only reads of the table run under it, and they leave
// nothing half-done that a jump out of them could skip (the line being
// made is thrown away).
sigjmp_buf* bus_jump = nullptr;

extern "C" void on_bus_error(int sig) {
  if (bus_jump) siglongjmp(*bus_jump, 1);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class BusErrorGuard {
 public:
  BusErrorGuard() {
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &old_);
  }
  ~BusErrorGuard() { sigaction(SIGBUS, &old_, nullptr); }
  BusErrorGuard(const BusErrorGuard&) = delete;
  BusErrorGuard& operator=(const BusErrorGuard&) = delete;

  // Runs the read; false when it faulted on the table's memory.
  bool read(const std::function<void()>& read) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
      bus_jump = nullptr;
      return false;
    }
    bus_jump = &jump;
    read();
    bus_jump = nullptr;
    return true;
  }

 private:
  struct sigaction old_ {};
};

#else

// A mapping on Windows lasts while it is held: it cannot be cut short.
class BusErrorGuard {
 public:
  bool read(const std::function<void()>& read) {
    read();
    return true;
  }
};

#endif

// The progress line on standard error, rewritten in place.
void show_progress(const Invocation& inv, const JsonsWriter& writer) {
  if (!inv.notes_on_terminal || !inv.notes) return;
  *inv.notes << fmt::format("\r{}: {} records, {} bytes", writer.path().string(), writer.records(),
                            writer.bytes())
             << std::flush;
}

void shm_record(const Invocation& inv, std::string& /*out*/) {
  using Clock = std::chrono::steady_clock;
  const double interval_s = interval_option(inv);
  const double still_s = still_option(inv);
  const std::optional<std::int64_t> count = count_option(inv);
  const std::filesystem::path fn = out_option(inv);
  const std::string filter = inv.option("--filter").value_or("");
  // Said before the store is opened; the writer checks again as it creates
  // the file.
  std::error_code ec;
  if (std::filesystem::symlink_status(fn, ec).type() != std::filesystem::file_type::not_found)
    raise<OrvFileError>("{}: the file exists; a recording never replaces a file", fn.string());

  const std::unique_ptr<OrvLibSh> store = open_store(inv);
  const bool need_symbolic = !trim(filter).empty();
  const SymbolicNames symbolic = need_symbolic ? symbolic_names(inv) : SymbolicNames();
  const std::vector<std::size_t> positions =
      snapshot_positions(*store, filter, need_symbolic ? &symbolic : nullptr);

  StopSignals signals;
  BusErrorGuard bus_errors;
  JsonsWriter writer(fn);
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_s));
  const Clock::time_point start = Clock::now();
  const auto still =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(still_s));
  std::string line;
  std::string last_values;
  Clock::time_point last_change = start;
  bool still_noted = false;
  std::string gone;
  bool progress_shown = false;
  try {
    // Record k is due at start + k * interval, so the schedule does not drift
    // with the time a snapshot takes; a record that comes too late for its
    // slot gives the missed slots up.
    for (std::int64_t k = 0;;) {
      // Asked before every read: a removed table would only repeat its last
      // values, and one cut short would fault.
      gone = table_gone(store->table_state());
      if (!gone.empty()) break;
      line.clear();
      if (!bus_errors.read(
              [&] { append_snapshot_line(line, *store, positions, unix_time_now()); })) {
        gone = table_gone(OrvTableState::Truncated);
        break;
      }
      writer.append_lines(line);
      show_progress(inv, writer);
      progress_shown = inv.notes_on_terminal;
      const Clock::time_point now = Clock::now();
      if (writer.records() == 1 || values_of(line) != last_values) {
        last_values = values_of(line);
        last_change = now;
      } else if (!still_noted && now - last_change >= still && inv.notes) {
        if (progress_shown) *inv.notes << '\n';
        *inv.notes << fmt::format(
                          "orvtool: no value has changed for {} s: "
                          "is the control system still running?",
                          format_real(still_s))
                   << std::endl;
        still_noted = true;
      }
      if (count && writer.records() >= static_cast<std::uint64_t>(*count)) break;
      const auto since_start = now - start;
      k = std::max(k + 1, static_cast<std::int64_t>(since_start / interval) + 1);
      if (!signals.wait_until(start + k * interval)) break;
    }
    writer.finish();
  } catch (...) {
    if (progress_shown && inv.notes) *inv.notes << '\n';  // off the progress line
    throw;
  }
  if (progress_shown && inv.notes) *inv.notes << '\n';
  if (!gone.empty())
    raise<OrvStoreError>("{}: the recording stops; {} holds its {} records, complete", gone,
                         fn.string(), writer.records());
}

}  // namespace

void add_shm_commands(Registry& registry) {
  registry.add(
      {.words = {"shm", "snapshot"},
       .arguments = "",
       .summary = "print the live table's values now as one recorder record",
       .description = std::string("Opens the control system's table as the viewer does (") +
                      kDefaultLibrary +
                      ", or exactly the file --libsh names) and prints one JSON line: "
                      "\"t\" (seconds since 1970), then name -> value of every variable, "
                      "or of those the viewer lists for --filter TEXT "
                      "(fragments of the name or of the symbolic name, \"a|b\" or \"a,b\"), "
                      "in code-point order of the names; "
                      "texts decoded from Windows-1250. "
                      "With --names a second line maps the same names to their symbolic names "
                      "(null for none), "
                      "found from the working folder as 'orvtool symbols' finds them.",
       .options = {kFilterOption,
                   {"--names", "", "also print name -> symbolic name as a second line"},
                   kLibshOption},
       .min_args = 0,
       .max_args = 0,
       .run = shm_snapshot});
  registry.add(
      {.words = {"shm", "record"},
       .arguments = "",
       .summary = "record a snapshot of the live table per interval into a recorder file",
       .description =
           "Writes one 'shm snapshot' record every S seconds (on a fixed schedule from the start) "
           "into FILE, a new file: .jsons, or .jsons.xz compressed as it goes. "
           "Every record is on the disk before the next "
           "(a file cut off by a power loss reads up to it). "
           "Stops after N records, or at SIGINT or SIGTERM; the file is complete then. "
           "When the control system's table is removed (the control system has ended) "
           "or cut short, "
           "the recording stops with the file complete, a message and exit status 1 "
           "(where the library can tell). "
           "Values that have not changed for --still seconds are noted once on standard error. "
           "An existing FILE is refused. "
           "With standard error on a terminal a line there counts the records and bytes written. "
           "'orvtool signals cat FILE' reads the recording.",
       .options = {{"--interval", "S", "seconds between records (required)"},
                   {"--count", "N", "stop after N records"},
                   {"--still", "S",
                    "note once when no value has changed for S seconds (default 60)"},
                   kFilterOption,
                   {"--out", "FILE", "the new recorder file, .jsons or .jsons.xz (required)"},
                   kLibshOption},
       .min_args = 0,
       .max_args = 0,
       .run = shm_record});
}

}  // namespace orv::tool
