// plantsim: creates the stand-in control system's item table and drives it
// like a running batching plant until asked to stop, then removes it. On
// Linux SIGINT or SIGTERM asks; on Windows the console's Ctrl+C, Ctrl+Break
// or close, and the table (a file mapping) goes with the process.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <time.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base_ini.hpp"
#include "driver.hpp"
#include "orvlib/core/numparse.hpp"
#include "plant.hpp"
#include "segment.hpp"

namespace {

#ifdef _WIN32
constexpr const char* kUsageHead = R"(Usage: plantsim [options]

Creates the stand-in control system's item table, a named file mapping
(Local\orv_libsh), and drives it like a running batching plant: analog inputs
ramp and swing, outputs switch, scales fill and empty, counters count and
status texts change. Ctrl+C, Ctrl+Break or closing the console ends it (under
Wine so does SIGINT to its process); the table goes with it, as a mapping
lasts only while a process holds it. A table that another process holds
cannot be replaced.
)";
constexpr const char* kShmOption =
    R"(  --shm NAME       the table's name (default: ORV_SHM_NAME, else /orv_libsh,
                   the mapping Local\orv_libsh)
)";
constexpr const char* kOnceOption =
    R"(  --once           not on Windows: the table goes with the last process that
                   holds it, so none can be left in place (ORV_PLANT has the
                   library make a table, its values still, in the viewer)
  --ticks N        end after N steps, as on Ctrl+C
)";
#else
constexpr const char* kUsageHead = R"(Usage: plantsim [options]

Creates the stand-in control system's shared-memory item table, readable and
writable by its user alone, and drives it like a running batching plant:
analog inputs ramp and swing, outputs switch, scales fill and empty, counters
count and status texts change. SIGINT or SIGTERM ends it and removes the
table. A table of the same name whose plantsim still runs is never replaced
(give this one another name with --shm); one that an ended process left
behind is.
)";
constexpr const char* kShmOption =
    R"(  --shm NAME       the segment's name (default: ORV_SHM_NAME, else /orv_libsh)
)";
constexpr const char* kOnceOption =
    R"(  --once           fill the table and exit, leaving it in place
  --ticks N        end after N steps, as on SIGTERM
)";
#endif

constexpr const char* kUsageSources = R"(
Options:
  --rate HZ        steps per second (default 10)
  --variables N    a synthetic table of N variables (SYN_000000, ...) instead
                   of the plant
  --image FILE     build the table from this plant image (default: what
                   ORV_PLANT names - a plant image, a base.ini or "demo" - else
                   the built-in demo plant)
  --base-ini FILE  build the table from a plant's base.ini: a variable for every
                   I/O register it names (calibrated by the settings.ini beside
                   it), driven by what its symbolic name stands for, and the
                   demo plant's process variables (ORV_PLANT naming a file
                   that ends in .ini does the same)
  --registers-only with a base.ini: only its registers
)";
constexpr const char* kChurnOption =
    R"(  --churn          with --variables: every variable changes at every step
                   (default: each about once a second), a stress test
)";
constexpr const char* kUsageTail = R"(  --help           show this text

The image format, base.ini plants and the environment are described in
sim/README.md.
)";

void print_usage() {
  for (const char* part :
       {kUsageHead, kUsageSources, kShmOption, kChurnOption, kOnceOption, kUsageTail})
    std::fputs(part, stdout);
}

constexpr std::size_t kMaxVariables = 2'000'000;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using Clock = std::chrono::steady_clock;

// A step longer than this is as good as endless; the bound keeps the pacing
// arithmetic in range for the slowest rates.
constexpr double kLongestStepSeconds = 1e6;

// Set by a stop request. Lock-free, so that a signal handler may set it.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32

// Set with stop_requested, so that a stop cuts the current step's sleep short.
HANDLE wake = nullptr;

void request_stop() {
  stop_requested = true;
  SetEvent(wake);
}

// Runs in a thread of its own. Windows raises no SIGINT or SIGTERM from
// outside a process: these console events are what Ctrl+C, Ctrl+Break and
// closing send, and Wine turns a SIGINT to the process into Ctrl+C.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request_stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // Windows ends the process as soon as this returns: wait for the main
      // thread to finish the run and exit instead (the system's own close
      // timeout still applies).
      request_stop();
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// Before the table exists, so that a stop during the start is not lost.
void install_stop_handlers() {
  wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake || !SetConsoleCtrlHandler(on_console_event, TRUE))
    throw std::runtime_error("cannot watch for Ctrl+C: Windows error " +
                             std::to_string(GetLastError()));
}

// Sleeps until the deadline, or until a stop request.
void sleep_until(Clock::time_point deadline) {
  while (!stop_requested) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    WaitForSingleObject(
        wake, static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }
}

#else

extern "C" void on_signal(int) { stop_requested = true; }

// Before the table exists, so that no signal can leave it behind.
void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Sleeps until the deadline, or until a signal asks to stop: a signal ends
// clock_nanosleep early (EINTR), which std::this_thread::sleep_until would
// resume. libstdc++'s steady_clock is CLOCK_MONOTONIC.
void sleep_until(Clock::time_point deadline) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  const timespec until{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
  while (!stop_requested && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

#endif

struct Options {
  double rate = 10.0;
  // The demo plant unless ORV_PLANT names another.
  orv::sim::PlantSource source =
      orv::sim::plant_source_from_environment().value_or(orv::sim::PlantSource{});
  std::string segment = orv::sim::segment_name_from_environment();
  bool once = false;
  bool churn = false;
  std::optional<std::uint64_t> ticks;
};

struct UsageError {
  std::string message;
};

Options parse_options(int argc, char** argv, bool& help) {
  Options o;
  bool registers_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inline_value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
      return argv[++i];
    };
    auto count = [&](std::string_view text, std::uint64_t max) {
      const auto n = orv::parse_int(text);
      if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > max)
        throw UsageError{std::string(arg) + ": '" + std::string(text) +
                         "' is not a count from 1 to " + std::to_string(max)};
      return static_cast<std::uint64_t>(*n);
    };
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--rate") {
      const std::string_view text = value();
      const auto hz = orv::parse_real(text);
      if (!hz || !(*hz > 0 && *hz <= 1000))
        throw UsageError{"--rate: '" + std::string(text) +
                         "' is not a rate from above 0 to 1000 Hz"};
      o.rate = *hz;
    } else if (arg == "--variables") {
      o.source.kind = orv::sim::PlantSource::Kind::Synthetic;
      o.source.variables = count(value(), kMaxVariables);
    } else if (arg == "--image") {
      o.source.kind = orv::sim::PlantSource::Kind::Image;
      o.source.image = std::string(value());
    } else if (arg == "--base-ini") {
      o.source.kind = orv::sim::PlantSource::Kind::BaseIni;
      o.source.base_ini = std::string(value());
    } else if (arg == "--registers-only") {
      registers_only = true;
    } else if (arg == "--shm") {
      const std::string_view name = value();
      // A mapping's name holds no backslash beyond its "Local" prefix.
      if (name.empty() || name.find('/', 1) != std::string_view::npos ||
          (kWindows && name.find('\\') != std::string_view::npos))
        throw UsageError{"--shm: '" + std::string(name) + "' is not a segment name"};
      o.segment = orv::sim::normalised_segment_name(std::string(name));
    } else if (arg == "--once") {
      o.once = true;
    } else if (arg == "--churn") {
      o.churn = true;
    } else if (arg == "--ticks") {
      o.ticks = count(value(), UINT64_MAX >> 1);
    } else {
      throw UsageError{"unknown option " + std::string(arg)};
    }
    if (inline_value && (arg == "--help" || arg == "-h" || arg == "--once" || arg == "--churn" ||
                         arg == "--registers-only"))
      throw UsageError{std::string(arg) + " takes no value"};
  }
  if (o.churn && o.source.kind != orv::sim::PlantSource::Kind::Synthetic)
    throw UsageError{"--churn needs a synthetic table (--variables N)"};
  if (registers_only) {
    if (o.source.kind != orv::sim::PlantSource::Kind::BaseIni)
      throw UsageError{
          "--registers-only needs a base.ini (--base-ini FILE, or ORV_PLANT naming one)"};
    o.source.registers_only = true;
  }
  if (kWindows && o.once)
    throw UsageError{
        "--once cannot leave a table on Windows, where a table lasts only while a process "
        "holds it: run plantsim without --once (Ctrl+C ends it), or set ORV_PLANT to have the "
        "library make a table, its values still, in the viewer's own process"};
  return o;
}

// Steps the plant at the rate until a stop request or the last tick; the
// number of steps.
std::uint64_t drive(const Options& o, orv::sim::Segment& segment, const orv::sim::IoLayout& io) {
  orv::sim::PlantDriver driver(segment.items(), segment.count(), o.rate,
                               io.signals.empty() ? nullptr : &io);
  driver.set_churn(o.churn);
  const auto step = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::min(1.0 / o.rate, kLongestStepSeconds)));
  auto next = Clock::now();
  std::uint64_t steps = 0;
  while (!stop_requested && (!o.ticks || steps < *o.ticks)) {
    driver.step();
    ++steps;
    next += step;
    sleep_until(next);
  }
  return steps;
}

int run(const Options& o) {
  if (!o.once) install_stop_handlers();
  // A base.ini also says what its registers stand for, so they can be driven by it.
  orv::sim::IoLayout io;
  const orv::sim::PlantTable plant = orv::sim::load_plant(o.source, &io);
  std::optional<orv::sim::Segment> segment = orv::sim::Segment::create(o.segment, plant, true);
  const std::string name = segment->name();
  std::string registers;
  if (!io.signals.empty())
    registers = " (" + std::to_string(io.signals.size()) + " I/O registers named by " +
                o.source.base_ini + ")";
  if (o.once) {
    std::printf("plantsim: %s holds %zu variables%s\n", name.c_str(), segment->count(),
                registers.c_str());
    return 0;
  }

  std::printf("plantsim: %s holds %zu variables%s, %g steps per second; Ctrl+C ends\n",
              name.c_str(), segment->count(), registers.c_str(), o.rate);
  std::fflush(stdout);
  const std::uint64_t steps = drive(o, *segment, io);
  // On Windows the table goes with the last handle, ours unless a viewer
  // still holds it; on Linux with its name.
  // Only our own table: never one that has taken the name since.
  segment->remove_if_current();
  segment.reset();
  std::printf("plantsim: %s removed after %llu steps\n", name.c_str(),
              static_cast<unsigned long long>(steps));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  Options options;
  try {
    options = parse_options(argc, argv, help);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "plantsim: %s\nTry 'plantsim --help'.\n", e.message.c_str());
    return 2;
  }
  if (help) {
    print_usage();
    return 0;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plantsim: %s\n", e.what());
    return 1;
  }
}
