// The viewer's hot paths over a synthetic item table (SYN_000000 ..., made in
// this process as plantsim --variables N makes it): a refresh tick over N
// listed variables that have not changed and one over N that all changed, a
// fill of N rows as a filter keystroke makes it, and the keystroke until the
// window has painted. Then, on Linux, the trend dock over a table that
// plantsim churns in its own process: the refresh tick with the dock open and
// its curves, against the same tick without a dock, and the share of a core
// the window takes at its own 10 Hz. The window runs on the offscreen
// platform.
#include <benchmark/benchmark.h>

#ifndef _WIN32
#include <time.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "myframe.hpp"
#include "plant.hpp"
#include "segment.hpp"
#include "startup.hpp"
#include "trend_dock.hpp"

namespace {

#ifndef _WIN32
using orv::bench::ChurningPlant;
#endif
using orv::bench::rss_mb;
using orv::bench::stand_in_library;

void close_trend_bench();

// A name of this run's own for a table.
std::string table_name(const std::string& what) {
  static std::atomic<int> counter{0};
  const auto id = std::chrono::steady_clock::now().time_since_epoch().count();
  return "/varscope_" + what + "_" + std::to_string(id) + "_" + std::to_string(counter++);
}

// A window over a table of n synthetic variables.
class Bench {
 public:
  explicit Bench(std::size_t n)
      : n_(n),
        segment_(
            orv::sim::Segment::create(table_name("bench"), orv::sim::synthetic_plant(n), true)) {
    qputenv("ORV_SHM_NAME", QByteArray::fromStdString(segment_->name()));
    state_ = varscope::start_state(stand_in_library().string());
    frame_ = std::make_unique<varscope::MyFrame>(*state_);
  }
  ~Bench() {
    frame_.reset();
    state_.reset();
    const std::string name = segment_->name();
    segment_.reset();
    orv::sim::Segment::remove(name);
  }
  varscope::MyFrame& frame() { return *frame_; }
  orv::OrvLibSh& store() { return *state_->mem; }

  // One at a time: the stand-in serves one table per process, so the
  // previous store is closed before the next one opens.
  static Bench& of(std::size_t n) {
    std::unique_ptr<Bench>& b = current();
    if (!b || b->n_ != n) {
      b.reset();
      close_trend_bench();
      b = std::make_unique<Bench>(n);
    }
    return *b;
  }
  // The window goes before the application object does.
  static void close() { current().reset(); }

 private:
  static std::unique_ptr<Bench>& current() {
    static std::unique_ptr<Bench> bench;
    return bench;
  }

  std::size_t n_;
  std::optional<orv::sim::Segment> segment_;
  std::unique_ptr<varscope::ViewerState> state_;
  std::unique_ptr<varscope::MyFrame> frame_;
};

void BM_RefreshUnchanged(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  varscope::MyFrame& frame = Bench::of(n).frame();
  frame.fill_table();
  if (static_cast<std::size_t>(frame.table()->rowCount()) != n) {
    state.SkipWithError("not every variable is listed");
    return;
  }
  int changes = 0;
  const auto counting =
      QObject::connect(frame.table(), &QTableWidget::cellChanged, [&] { ++changes; });
  for (auto _ : state) frame.refresh();
  QObject::disconnect(counting);
  if (changes != 0) state.SkipWithError("an unchanged table had its cells replaced");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_RefreshUnchanged)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Two filters that both list every variable, typed in turn: each keystroke
// rebuilds all n rows.
void BM_FillKeystroke(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  varscope::MyFrame& frame = Bench::of(n).frame();
  const QString filters[] = {QStringLiteral("syn"), QStringLiteral("SYN_")};
  int i = 0;
  for (auto _ : state) frame.lineedit()->setText(filters[i++ % 2]);
  if (static_cast<std::size_t>(frame.table()->rowCount()) != n)
    state.SkipWithError("not every variable is listed");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_FillKeystroke)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Writes a new value into every variable of the store, as a simulator step
// that changes all of them: integers and reals count up, texts change.
void change_all(orv::OrvLibSh& store, std::int64_t step) {
  const orv::OrvItemTable& table = store.table();
  const std::string text = "Prom\xECnn\xE1 " + std::to_string(step);
  for (std::size_t pos = 0; pos < table.size(); ++pos) {
    const orv::OrvView& view = table.view_at(pos);
    switch (view.type) {
      case '$':
        orv::OrvItemTable::write(view, "", text);
        break;
      case 'D':
        orv::OrvItemTable::write(view, "", static_cast<double>(step) + 0.5);
        break;
      default:
        orv::OrvItemTable::write(view, "", static_cast<std::int64_t>(step + pos));
    }
  }
}

// Every listed variable changed since the last tick: what the refresh costs
// when the plant changes everything at every step. At ten ticks a second,
// 10 ms a tick is 10% of a core.
void BM_RefreshAllChanged(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Bench& bench = Bench::of(n);
  varscope::MyFrame& frame = bench.frame();
  frame.fill_table();
  std::int64_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    change_all(bench.store(), ++step);
    state.ResumeTiming();
    frame.refresh();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_RefreshAllChanged)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A keystroke that lists every variable, until the window has painted the
// result (column sizing included): how long the window is blocked. The
// resident memory is read before and after, to show that typing into the
// filter again and again does not make it grow.
void BM_KeystrokePainted(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  varscope::MyFrame& frame = Bench::of(n).frame();
  const QString filters[] = {QStringLiteral("syn"), QStringLiteral("SYN_")};
  int i = 0;
  frame.lineedit()->setText(filters[i++ % 2]);
  frame.repaint();
  const double rss_before = rss_mb();
  for (auto _ : state) {
    frame.lineedit()->setText(filters[i++ % 2]);
    frame.repaint();
  }
  if (static_cast<std::size_t>(frame.table()->rowCount()) != n)
    state.SkipWithError("not every variable is listed");
  state.counters["rss_growth_MB"] = rss_mb() - rss_before;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_KeystrokePainted)->Arg(100'000)->Iterations(20)->Unit(benchmark::kMillisecond);

#ifndef _WIN32
// ---- the trend dock ---------------------------------------------------------

// This thread's processor time, in ms.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// This process's processor time, in ms: the window's work in every thread.
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The window over a churning table of kTrendVariables variables, every one
// listed; the trend dock is made when a benchmark asks for curves.
constexpr std::size_t kTrendVariables = 10'000;
// The window of the README's picture, whatever the size of the offscreen screen.
constexpr QSize kWindow(1260, 760);

class TrendBench {
 public:
  TrendBench()
      : plant_(kTrendVariables, 10, "/varscope_trend_bench_" + std::to_string(::getpid())) {
    ::setenv("ORV_SHM_NAME", plant_.segment().c_str(), 1);
    state_ = varscope::start_state(stand_in_library().string());
    frame_ = std::make_unique<varscope::MyFrame>(*state_);
    frame_->resize(kWindow);
    frame_->fill_table();
  }
  ~TrendBench() {
    frame_.reset();
    state_.reset();
  }
  varscope::MyFrame& frame() { return *frame_; }

  // Plots `curves` numeric variables over `span` seconds with full histories
  // (samples at 10 Hz back to 10 min ago), or hides the dock when none.
  bool plot(std::size_t curves, int span) {
    if (varscope::TrendDock* dock = frame_->trend_dock()) {
      dock->clear();
      dock->hide();
    }
    if (curves == 0) return true;
    std::vector<std::string> names;
    // SYN_ variables hold text when their number is 7 modulo 8.
    for (std::size_t i = 0; names.size() < curves; ++i)
      if (i % 8 != 7)
        names.push_back("SYN_" + std::string(6 - std::to_string(i).size(), '0') +
                        std::to_string(i));
    frame_->plot_names(names);
    varscope::TrendDock* dock = frame_->trend_dock();
    if (!dock || dock->curve_count() != curves) return false;
    frame_->resize(kWindow);  // the dock's first showing widens it up to the screen's width
    dock->set_span(span);
    for (std::int64_t k = 0; k < 6000; ++k) dock->sample(-600'000 + k * 100);
    QCoreApplication::processEvents();
    return true;
  }

  static TrendBench& get() {
    std::unique_ptr<TrendBench>& b = current();
    if (!b) {
      Bench::close();
      b = std::make_unique<TrendBench>();
    }
    return *b;
  }
  static void close() { current().reset(); }

 private:
  static std::unique_ptr<TrendBench>& current() {
    static std::unique_ptr<TrendBench> bench;
    return bench;
  }

  ChurningPlant plant_;
  std::unique_ptr<varscope::ViewerState> state_;
  std::unique_ptr<varscope::MyFrame> frame_;
};

void close_trend_bench() { TrendBench::close(); }

// What a tick cost without the dock, for the runs with it (ms of processor time).
double& tick_without_dock_ms() {
  static double ms = -1;
  return ms;
}

// One refresh tick and the painting it leads to, as the event loop does them:
// the table's new cells and the plot. Args: curves, span in seconds. The run
// without curves (the dock closed) is the baseline; the others report their
// extra cost per tick and what that is as a share of a core at 10 ticks a
// second (the target: under 5%).
void BM_RefreshTickTrends(benchmark::State& state) {
  const auto curves = static_cast<std::size_t>(state.range(0));
  const auto span = static_cast<int>(state.range(1));
  TrendBench& bench = TrendBench::get();
  if (!bench.plot(curves, span)) {
    state.SkipWithError("the variables were not plotted");
    return;
  }
  varscope::MyFrame& frame = bench.frame();
  const double start = cpu_ms();
  for (auto _ : state) {
    frame.refresh();
    QCoreApplication::processEvents();
  }
  const double per_tick = (cpu_ms() - start) / static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_tick"] = per_tick;
  if (curves == 0) {
    tick_without_dock_ms() = per_tick;
  } else if (tick_without_dock_ms() >= 0) {
    const double extra = per_tick - tick_without_dock_ms();
    state.counters["extra_ms_per_tick"] = extra;
    // Ten ticks a second: extra ms a tick x 10 / 1000 ms, in percent.
    state.counters["extra_core_pct_at_10Hz"] = extra * 10.0 / 1000.0 * 100.0;
  }
}
BENCHMARK(BM_RefreshTickTrends)
    ->Args({0, 60})
    ->Args({10, 60})
    ->Args({10, 600})
    ->Unit(benchmark::kMillisecond);

// The window left to its own 10 Hz refresh for 5 s over the churning table:
// the share of a core the whole process takes, with the dock closed and with
// it open on its curves.
void BM_WindowCoreShareTrends(benchmark::State& state) {
  const auto curves = static_cast<std::size_t>(state.range(0));
  TrendBench& bench = TrendBench::get();
  if (!bench.plot(curves, 60)) {
    state.SkipWithError("the variables were not plotted");
    return;
  }
  for (auto _ : state) {
    QElapsedTimer wall;
    wall.start();
    const double start = process_cpu_ms();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    state.counters["core_pct"] =
        (process_cpu_ms() - start) / static_cast<double>(wall.elapsed()) * 100.0;
  }
}
BENCHMARK(BM_WindowCoreShareTrends)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

#else

// The trend benchmarks need plantsim churning a table in a process of its
// own; on Windows only the table's hot paths above are measured.
void close_trend_bench() {}

#endif

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Bench::close();
  close_trend_bench();
  return 0;
}
