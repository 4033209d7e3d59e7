// The viewer under the heaviest load it can meet: plantsim, in its own
// process, changes every one of N variables at every step (--churn), while a
// scripted user types into the filter (each keystroke that lists everything
// rebuilds N rows), edits values and commits them with Enter. The window runs
// its own 100 ms refresh on the offscreen platform throughout.
//
// Measured: how long the event loop was ever kept from its work (a 5 ms probe
// timer records the gaps between its firings; the longest gap bounds every
// block), how many keystrokes and edits went through and how many value cells
// the refresh put into the table, and the
// resident memory after the first round of typing and at the end (growth
// would show a leak per keystroke, refresh or edit).
//
// Replay under the same probe: the standard recorder corpus (a day and more
// of 31-member records, 1 GB of JSON lines; written once by bench_replay into
// ORV_BENCH_CORPUS, default /var/tmp/orv-bench-corpus) opened in the window
// while the user types into the filter, then a scripted user moving through
// it (the slider, steps by record and by change, typed moments, play at
// 1000x) with three analog values plotted over 10 minutes around the moment;
// last, a second opening cancelled by closing the window. Measured: the
// longest block of the event loop throughout, how long the opening took, and
// how long closing the window waited for the cancelled opening.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "myframe.hpp"
#include "replay_clock.hpp"
#include "startup.hpp"
#include "time_bar.hpp"
#include "trend_dock.hpp"

namespace {

using orv::bench::ChurningPlant;
using orv::bench::rss_mb;
using orv::bench::sim_dir;

// What the scripted user does, one action every 100 ms (a fast typist): type
// "syn_0" and a digit one key at a time (the first five keys list every
// variable, the sixth a tenth of them), edit a value in view, take the text
// back key by key (every key lists everything again), edit once more.
class ScriptedUser {
 public:
  explicit ScriptedUser(varscope::MyFrame& frame) : frame_(frame) {}

  void act() {
    // The edit of the last action was committed once its editor has closed.
    if (editing_ >= 0) {
      QTableWidget* table = frame_.table();
      if (editing_ >= table->rowCount() ||
          table->indexWidget(table->model()->index(editing_, 1)) == nullptr)
        ++committed_;
      editing_ = -1;
    }
    const std::string word = "syn_0" + std::to_string(round_ % 10);
    const std::size_t n = word.size();
    const std::size_t k = step_++;
    if (k < n) {
      QTest::keyClick(frame_.lineedit(), word[k]);
      ++keystrokes_;
    } else if (k == n || k == 2 * n + 1) {
      edit();
    } else if (k <= 2 * n) {
      QTest::keyClick(frame_.lineedit(), Qt::Key_Backspace);
      ++keystrokes_;
    }
    if (step_ > 2 * n + 1) {
      step_ = 0;
      ++round_;
    }
  }

  int keystrokes() const { return keystrokes_; }
  int edits() const { return edits_; }
  int committed() const { return committed_; }
  int rounds() const { return round_; }

 private:
  // Opens the editor on a value cell in view, types a value that fits the
  // variable and presses Enter; the commit and the write-back follow on the
  // next pass of the event loop, as they do for a user.
  void edit() {
    QTableWidget* table = frame_.table();
    const int top = std::max(0, table->rowAt(0));
    const int row = std::min(table->rowCount() - 1, top + edits_ % 10);
    if (row < 0) return;
    table->setCurrentCell(row, 1);
    QTableWidgetItem* cell = table->item(row, 1);
    if (!cell) return;
    table->editItem(cell);
    auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->model()->index(row, 1)));
    if (!editor) return;
    const QTableWidgetItem* type = table->item(row, 3);
    const QString kind = type ? type->text() : QString();
    editor->selectAll();
    QTest::keyClicks(editor, kind == QLatin1String("int")     ? QStringLiteral("42")
                             : kind == QLatin1String("float") ? QStringLiteral("2.5")
                                                              : QStringLiteral("stress"));
    QTest::keyClick(editor, Qt::Key_Return);
    ++edits_;
    editing_ = row;
  }

  varscope::MyFrame& frame_;
  std::size_t step_ = 0;
  int round_ = 0;
  int keystrokes_ = 0;
  int edits_ = 0;
  int committed_ = 0;
  int editing_ = -1;  // the row of an edit not yet seen committed
};

void BM_ViewerUnderStress(benchmark::State& state) {
  const auto variables = static_cast<std::size_t>(state.range(0));
  const auto seconds = static_cast<int>(state.range(1));
  constexpr int kPlantRate = 20;  // steps a second, each changing every variable
  constexpr int kProbeMs = 5;

  ChurningPlant plant(variables, kPlantRate, "/varscope_stress_" + std::to_string(::getpid()));
  ::setenv("ORV_SHM_NAME", plant.segment().c_str(), 1);
  auto viewer = varscope::start_state((sim_dir() / "libsh.so").string());
  auto frame = std::make_unique<varscope::MyFrame>(*viewer);
  frame->activateWindow();

  // Value cells put into the table: the refresh keeping up with the plant.
  long long cells = 0;
  QObject::connect(frame->table(), &QTableWidget::cellChanged, [&](int, int column) {
    if (column == 1) ++cells;
  });
  std::vector<double> gaps;
  gaps.reserve(static_cast<std::size_t>(seconds) * (1000 / kProbeMs) + 16);
  double rss_early = 0;
  double rss_peak = 0;

  for (auto _ : state) {
    ScriptedUser user(*frame);
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      gaps.push_back(static_cast<double>(now - last) / 1e6);
      last = now;
    });
    QTimer actions;
    QObject::connect(&actions, &QTimer::timeout, [&] {
      user.act();
      if (user.rounds() == 1 && rss_early == 0) rss_early = rss_mb();
      rss_peak = std::max(rss_peak, rss_mb());
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    probe.start(kProbeMs);
    actions.start(100);
    loop.exec();

    state.counters["keystrokes"] = user.keystrokes();
    state.counters["edits"] = user.edits();
    state.counters["edits_committed"] = user.committed();
    if (user.rounds() < 1) state.SkipWithError("the script did not finish one round");
    if (user.committed() + 1 < user.edits()) state.SkipWithError("edits were not committed");
  }

  std::sort(gaps.begin(), gaps.end());
  auto quantile = [&](double q) {
    return gaps.empty()
               ? 0.0
               : gaps[std::min(gaps.size() - 1,
                               static_cast<std::size_t>(q * static_cast<double>(gaps.size())))];
  };
  state.counters["longest_block_ms"] = gaps.empty() ? 0.0 : gaps.back();
  state.counters["p99_gap_ms"] = quantile(0.99);
  state.counters["median_gap_ms"] = quantile(0.5);
  state.counters["blocks_over_150ms"] =
      static_cast<double>(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), 150.0));
  state.counters["rss_after_round1_MB"] = rss_early;
  state.counters["rss_growth_MB"] = rss_mb() - rss_early;
  state.counters["rss_peak_MB"] = rss_peak;
  state.counters["value_cells_per_s"] = static_cast<double>(cells) / seconds;
  frame.reset();
  viewer.reset();
}
BENCHMARK(BM_ViewerUnderStress)
    ->Args({100'000, 30})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The gaps between the firings of a 5 ms probe timer while it runs.
class Probe {
 public:
  Probe() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      gaps_.push_back(static_cast<double>(now - last_) / 1e6);
      last_ = now;
    });
    clock_.start();
    last_ = clock_.nsecsElapsed();
    timer_.start(5);
  }
  // Runs the event loop until `done` holds (looked at every 10 ms) or the
  // time is up; whether it held.
  static bool run_until(const std::function<bool()>& done, int limit_ms) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (done()) loop.quit();
    });
    check.start(10);
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
  }
  void report(benchmark::State& state) {
    std::sort(gaps_.begin(), gaps_.end());
    state.counters["longest_block_ms"] = gaps_.empty() ? 0.0 : gaps_.back();
    state.counters["p99_gap_ms"] =
        gaps_.empty() ? 0.0 : gaps_[std::min(gaps_.size() - 1, gaps_.size() * 99 / 100)];
    state.counters["blocks_over_150ms"] =
        static_cast<double>(gaps_.end() - std::upper_bound(gaps_.begin(), gaps_.end(), 150.0));
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::vector<double> gaps_;
};

void BM_ReplayStaysResponsive(benchmark::State& state) {
  namespace fs = std::filesystem;
  const char* env = std::getenv("ORV_BENCH_CORPUS");
  const fs::path corpus =
      (env ? fs::path(env) : fs::path("/var/tmp/orv-bench-corpus")) / "signals.jsons";
  if (!fs::exists(corpus)) {
    state.SkipWithError("no recorder corpus: run build/bench/bench_replay once to write it");
    for (auto _ : state) {
    }
    return;
  }
  // No control system: the window serves the replay alone.
  varscope::ViewerState viewer;
  double open_s = 0, cancel_ms = 0, moves = 0, rss_replaying = 0;
  for (auto _ : state) {
    auto frame = std::make_unique<varscope::MyFrame>(viewer);
    frame->activateWindow();
    Probe probe;

    // The opening, with the user typing into the filter meanwhile.
    QElapsedTimer opening;
    opening.start();
    frame->open_recording({corpus});
    int key = 0;
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
      if (key++ % 8 < 4)
        QTest::keyClick(frame->lineedit(), "ai_0"[key % 4]);
      else
        QTest::keyClick(frame->lineedit(), Qt::Key_Backspace);
    });
    typing.start(100);
    if (!Probe::run_until([&] { return !frame->loading(); }, 600000) || !frame->replaying()) {
      state.SkipWithError("the corpus did not open");
      break;
    }
    typing.stop();
    open_s = static_cast<double>(opening.elapsed()) / 1000.0;
    rss_replaying = rss_mb();
    frame->lineedit()->clear();

    // Moving through it, three analog values plotted over 10 minutes.
    varscope::TimeBar* bar = frame->time_bar();
    frame->plot_names({"IORSH_AI_00", "IORSH_AI_01", "Cement1_Weight"});
    frame->trend_dock()->set_span(600);
    frame->table()->setCurrentCell(0, 0);  // the change steps follow the first row
    std::mt19937 rng(7);
    int step = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      const double start = bar->clock()->start(), end = bar->clock()->end();
      switch (step++ % 6) {
        case 0:  // a drag: several slider moves before the loop turns
          for (int k = 0; k < 5; ++k)
            bar->slider()->setValue(static_cast<int>(rng() % varscope::TimeBar::slider_steps));
          break;
        case 1:
          bar->step_record(true);
          break;
        case 2:
          bar->step_change(true);
          break;
        case 3:
          bar->go_to_text(QString::fromStdString(varscope::moment_text(
              start + (end - start) * static_cast<double>(rng() % 1000) / 1000.0)));
          break;
        case 4:
          bar->step_change(false);
          break;
        case 5:
          bar->set_speed(1000);
          bar->set_playing(!bar->playing());
          break;
      }
      ++moves;
    });
    user.start(100);
    Probe::run_until([] { return false; }, 20000);
    user.stop();
    bar->set_playing(false);

    // A second opening, cancelled by closing the window.
    frame->open_recording({corpus});
    Probe::run_until([] { return false; }, 1500);
    QElapsedTimer closing;
    closing.start();
    frame.reset();
    cancel_ms = static_cast<double>(closing.nsecsElapsed()) / 1e6;
    probe.report(state);
  }
  state.counters["open_s"] = open_s;
  state.counters["moves"] = moves;
  state.counters["close_while_opening_ms"] = cancel_ms;
  state.counters["rss_replaying_MB"] = rss_replaying;
}
BENCHMARK(BM_ReplayStaysResponsive)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
