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
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "myframe.hpp"
#include "startup.hpp"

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
