// plantsim: creates the stand-in control system's item table and drives it
// like a running batching plant until SIGINT or SIGTERM, then removes it.
#include <time.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base_ini.hpp"
#include "driver.hpp"
#include "orvlib/core/numparse.hpp"
#include "plant.hpp"
#include "segment.hpp"

namespace {

constexpr const char* kUsage = R"(Usage: plantsim [options]

Creates the stand-in control system's shared-memory item table, replacing one
of the same name, and drives it like a running batching plant: analog inputs
ramp and swing, outputs switch, scales fill and empty, counters count and
status texts change. SIGINT or SIGTERM ends it and removes the table.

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
  --shm NAME       the segment's name (default: ORV_SHM_NAME, else /orv_libsh)
  --churn          with --variables: every variable changes at every step
                   (default: each about once a second), a stress test
  --once           fill the table and exit, leaving it in place
  --ticks N        end after N steps, as on SIGTERM
  --help           show this text

The image format, base.ini plants and the environment are described in
sim/README.md.
)";

constexpr std::size_t kMaxVariables = 2'000'000;

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) { stop_requested = 1; }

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
      if (name.empty() || name.find('/', 1) != std::string_view::npos)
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
  return o;
}

// Sleeps until the absolute time, or until a signal asks to stop.
void sleep_until(const timespec& deadline) {
  while (!stop_requested &&
         clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

void advance(timespec& t, double seconds) {
  const auto ns = static_cast<long long>(seconds * 1e9);
  t.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  t.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  if (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    ++t.tv_sec;
  }
}

int run(const Options& o) {
  if (!o.once) {
    // Before the table exists, so that no signal can leave it behind.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  // A base.ini also says what its registers stand for, so they can be driven by it.
  orv::sim::IoLayout io;
  const orv::sim::PlantTable plant = orv::sim::load_plant(o.source, &io);
  orv::sim::Segment segment = orv::sim::Segment::create(o.segment, plant, true);
  std::string registers;
  if (!io.signals.empty())
    registers = " (" + std::to_string(io.signals.size()) + " I/O registers named by " +
                o.source.base_ini + ")";
  if (o.once) {
    std::printf("plantsim: %s holds %zu variables%s\n", segment.name().c_str(), segment.count(),
                registers.c_str());
    return 0;
  }

  std::printf("plantsim: %s holds %zu variables%s, %g steps per second; Ctrl+C ends\n",
              segment.name().c_str(), segment.count(), registers.c_str(), o.rate);
  std::fflush(stdout);

  orv::sim::PlantDriver driver(segment.items(), segment.count(), o.rate,
                               io.signals.empty() ? nullptr : &io);
  driver.set_churn(o.churn);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::uint64_t steps = 0;
  while (!stop_requested && (!o.ticks || steps < *o.ticks)) {
    driver.step();
    ++steps;
    advance(next, 1.0 / o.rate);
    sleep_until(next);
  }
  orv::sim::Segment::remove(segment.name());
  std::printf("plantsim: %s removed after %llu steps\n", segment.name().c_str(),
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
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plantsim: %s\n", e.what());
    return 1;
  }
}
