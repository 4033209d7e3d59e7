// The viewer's hot paths over a synthetic item table (plantsim --once
// --variables N, SYN_000000 ...): a refresh tick over N listed variables that
// have not changed and one over N that all changed, a fill of N rows as a
// filter keystroke makes it, and the keystroke until the window has painted.
// The window runs on the offscreen platform.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "myframe.hpp"
#include "startup.hpp"

namespace {

namespace fs = std::filesystem;

// The resident memory of this process now, in MB.
double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// The build's sim folder, beside bench/ where this program lives.
fs::path sim_dir() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "sim";
}

// A window over a table of n synthetic variables.
class Bench {
 public:
  explicit Bench(std::size_t n) : n_(n) {
    segment_ = "/varscope_bench_" + std::to_string(::getpid()) + "_" + std::to_string(n);
    const std::string command = "'" + (sim_dir() / "plantsim").string() + "' --once --shm " +
                                segment_ + " --variables " + std::to_string(n) + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("plantsim failed: " + command);
    ::setenv("ORV_SHM_NAME", segment_.c_str(), 1);
    state_ = varscope::start_state((sim_dir() / "libsh.so").string());
    frame_ = std::make_unique<varscope::MyFrame>(*state_);
  }
  ~Bench() {
    frame_.reset();
    state_.reset();
    ::shm_unlink(segment_.c_str());
  }
  varscope::MyFrame& frame() { return *frame_; }
  orv::OrvLibSh& store() { return *state_->mem; }

  // One at a time: the stand-in serves one table per process, so the
  // previous store is closed before the next one opens.
  static Bench& of(std::size_t n) {
    std::unique_ptr<Bench>& b = current();
    if (!b || b->n_ != n) {
      b.reset();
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
  std::string segment_;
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

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Bench::close();
  return 0;
}
