// The trend dock: its histories, how "Plot" fills it from the table, the
// refresh feeding it, the span, the y-scale, pause, remove and clear, and
// that a closed dock takes no samples.
#include "trend_dock.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "myframe.hpp"
#include "stand_in.hpp"

namespace varscope {
namespace {

using test::StandIn;

// ---- the dock in the window -------------------------------------------------

constexpr const char* kPlant = R"(# name type value
AI_LEVEL W 120
AI_TEMP D 2.5
COUNTER L 7
LABEL $ hello
MODE B 1
)";

// A window over its own item table. The timer is not run: the tests call the
// refresh, or hand the dock its times, themselves.
class TrendDockTest : public ::testing::Test {
 protected:
  // Each test gets its own table from kPlant. The symbolic names are set before the window is
  // built over the state; they are why the first two curves are titled "AI_LEVEL  (Water level)"
  // and "AI_TEMP  (Water temp)", while COUNTER's title is its bare name.
  void SetUp() override {
    plant_ = std::make_unique<StandIn>(kPlant);
    plant_->state().ior_to_base = {{"AI_LEVEL", "Water level"}, {"AI_TEMP", "Water temp"}};
    frame_ = std::make_unique<MyFrame>(plant_->state());
  }
  void TearDown() override {
    // The window is destroyed before the plant whose state it was built over, and the plant's
    // store goes last.
    frame_.reset();
    plant_.reset();
  }

  QTableWidget* table() const { return frame_->table(); }
  orv::OrvLibSh& mem() { return plant_->mem(); }
  TrendDock* dock() const { return frame_->trend_dock(); }

  // Finds a row by the name in column 0, scanning every row. A missing name is a non-fatal failure
  // and returns -1, so the test goes on but is already marked failed.
  int row_of(const std::string& name) const {
    for (int row = 0; row < table()->rowCount(); ++row)
      if (table()->item(row, 0)->text().toStdString() == name) return row;
    ADD_FAILURE() << name << " is not listed";
    return -1;
  }
  // The item's index in the store, which is what the dock's positions() hold. Tests compare
  // against it, not against table rows.
  std::size_t pos_of(const std::string& name) { return mem().index_of(name); }
  // Goes through the window's own plot_rows, the same path the Plot action takes, rather than
  // calling the dock directly.
  void plot(std::initializer_list<const char*> names) {
    std::vector<int> rows;
    for (const char* name : names) rows.push_back(row_of(name));
    frame_->plot_rows(rows);
  }
  // The newest sample of curve i.
  double last_value(std::size_t i) const {
    // History indices run from first() up to end(), exclusive, so the newest sample is at end() -
    // 1. An empty history gives NaN, which no EXPECT_EQ can match.
    const TrendHistory& h = dock()->history(i);
    return h.size() > 0 ? h.value(h.end() - 1) : std::numeric_limits<double>::quiet_NaN();
  }

  // Right-clicks `widget` at `pos` and, while its context menu is up, hands
  // the menu to `act`; false when no menu came up.
  static bool with_context_menu(QWidget* widget, QPoint pos,
                                const std::function<void(QMenu&)>& act) {
    // The zero timer is queued before the event is sent. If the widget opens a menu and waits in
    // it, the timer fires inside that wait and finds the popup. If no menu comes up, it fires at
    // processEvents below, finds no popup and leaves `shown` false.
    bool shown = false;
    QTimer::singleShot(0, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        shown = true;
        act(*menu);
        menu->close();
      }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    QCoreApplication::processEvents();  // the timer goes off here when no menu came up
    return shown;
  }
  static QAction* action_named(QMenu& menu, const QString& text) {
    // Compares the full text, mnemonic ampersand included, so callers pass "&Plot", not "Plot".
    for (QAction* a : menu.actions())
      if (a->text() == text) return a;
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
  }
  // The legend entry of a curve, found by its text.
  QWidget* legend_entry(const QString& title) const {
    // Every child of the plot widget is searched; one without a "plainText" property yields an
    // empty string and does not match.
    for (QWidget* w : dock()->plot_widget()->findChildren<QWidget*>())
      if (w->property("plainText").toString() == title) return w;
    ADD_FAILURE() << "no legend entry " << title.toStdString();
    return nullptr;
  }

  std::unique_ptr<StandIn> plant_;
  std::unique_ptr<MyFrame> frame_;
};

TEST_F(TrendDockTest, PlotTwoRowsMakesTwoCurvesThatSampleAtEachRefresh) {
  // The dock does not exist until something is plotted.
  EXPECT_EQ(dock(), nullptr) << "the dock is made by the first Plot";
  plot({"AI_LEVEL", "AI_TEMP"});
  ASSERT_NE(dock(), nullptr);
  EXPECT_TRUE(dock()->isVisible());
  EXPECT_TRUE(frame_->trends_action()->isChecked());
  ASSERT_EQ(dock()->curve_count(), 2u);
  EXPECT_EQ(dock()->positions(), (std::vector<std::size_t>{pos_of("AI_LEVEL"), pos_of("AI_TEMP")}));
  EXPECT_EQ(dock()->curve_title(0), "AI_LEVEL  (Water level)");
  EXPECT_EQ(dock()->curve_title(1), "AI_TEMP  (Water temp)");
  EXPECT_NE(dock()->curve_colour(0), dock()->curve_colour(1));
  EXPECT_EQ(dock()->history(0).size(), 0u);

  struct Step {
    std::int64_t level;
    double temp;
  };
  // Covers a negative real, a large integer, a large real and zero. Each level is compared as a
  // double.
  const Step steps[] = {{120, 2.5}, {130, -4.25}, {65535, 1e6}, {0, 0.0}};
  std::size_t n = 0;
  for (const Step& s : steps) {
    mem().write("AI_LEVEL", s.level);
    mem().write("AI_TEMP", s.temp);
    const std::uint64_t redraws = dock()->redraws();
    // One refresh takes exactly one sample per curve and redraws once. After the nth step both
    // histories hold n samples.
    frame_->refresh();
    ++n;
    SCOPED_TRACE(n);
    EXPECT_EQ(dock()->history(0).size(), n);
    EXPECT_EQ(dock()->history(1).size(), n);
    EXPECT_EQ(last_value(0), static_cast<double>(s.level));
    EXPECT_EQ(last_value(1), s.temp);
    EXPECT_EQ(dock()->redraws(), redraws + 1) << "one redraw per refresh";
  }
  // The samples carry the window's clock, in order.
  const TrendHistory& h = dock()->history(0);
  // Neighbouring samples are compared from first() + 1 on, so equal times pass but a step back in
  // time fails.
  for (std::uint64_t i = h.first() + 1; i < h.end(); ++i) EXPECT_LE(h.time(i - 1), h.time(i));
}

TEST_F(TrendDockTest, ATextCannotBePlotted) {
  QAction* action = frame_->plot_action();
  struct Case {
    const char* name;
    bool enabled;
  };
  // LABEL is a "$" item (text); the Plot action is enabled only for the number types W, B and D.
  for (const Case c :
       {Case{"LABEL", false}, Case{"AI_LEVEL", true}, Case{"MODE", true}, Case{"AI_TEMP", true}}) {
    SCOPED_TRACE(c.name);
    table()->setCurrentCell(row_of(c.name), 0);
    EXPECT_EQ(frame_->rows_to_plot(), std::vector<int>{row_of(c.name)});
    EXPECT_EQ(action->isEnabled(), c.enabled);
  }

  // Through the window's own path, with the text among numbers: the text is
  // left out and said so.
  plot({"LABEL", "COUNTER"});
  ASSERT_NE(dock(), nullptr);
  EXPECT_EQ(dock()->positions(), std::vector<std::size_t>{pos_of("COUNTER")});
  EXPECT_NE(frame_->message_label()->text().indexOf("LABEL holds text"), -1)
      << frame_->message_label()->text().toStdString();
  EXPECT_EQ(dock()->add(pos_of("LABEL")), TrendDock::Added::NotANumber);
  EXPECT_EQ(dock()->curve_count(), 1u);
}

TEST_F(TrendDockTest, TheTablesContextMenuPlotsTheRowClicked) {
  struct Case {
    const char* name;
    bool enabled;
  };
  for (const Case c : {Case{"LABEL", false}, Case{"COUNTER", true}, Case{"AI_TEMP", true}}) {
    SCOPED_TRACE(c.name);
    // Clicks the centre of the row's column 2 cell, so the menu acts on the row under the mouse.
    const QPoint at = table()->visualItemRect(table()->item(row_of(c.name), 2)).center();
    // Starts at the opposite of the expected answer, so a menu that never came up fails the check
    // below too.
    bool enabled = !c.enabled;
    EXPECT_TRUE(with_context_menu(table()->viewport(), at, [&](QMenu& menu) {
      QAction* plot = action_named(menu, "&Plot");
      ASSERT_NE(plot, nullptr);
      enabled = plot->isEnabled();
      // Plot is triggered only when enabled. Afterwards the dock holds COUNTER then AI_TEMP, in
      // click order, and LABEL is left out.
      if (enabled) plot->trigger();
    }));
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(table()->currentRow(), row_of(c.name)) << "the row clicked is the one plotted";
  }
  ASSERT_NE(dock(), nullptr);
  EXPECT_EQ(dock()->positions(), (std::vector<std::size_t>{pos_of("COUNTER"), pos_of("AI_TEMP")}));
}

TEST_F(TrendDockTest, TheLegendsContextMenuRemovesACurve) {
  plot({"AI_LEVEL", "AI_TEMP", "COUNTER"});
  ASSERT_EQ(dock()->curve_count(), 3u);
  QWidget* entry = legend_entry("AI_TEMP  (Water temp)");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(with_context_menu(entry, entry->rect().center(), [&](QMenu& menu) {
    // The entry's menu names the curve it belongs to, so removing it leaves the other two in their
    // order.
    if (QAction* remove = action_named(menu, "Remove AI_TEMP")) remove->trigger();
  }));
  EXPECT_EQ(dock()->positions(), (std::vector<std::size_t>{pos_of("AI_LEVEL"), pos_of("COUNTER")}));

  entry = legend_entry("COUNTER");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(with_context_menu(entry, entry->rect().center(), [&](QMenu& menu) {
    // "Remove all" is offered on any entry's menu; triggering it here from COUNTER's entry empties
    // the dock.
    if (QAction* all = action_named(menu, "Remove all")) all->trigger();
  }));
  EXPECT_EQ(dock()->curve_count(), 0u);
}

TEST_F(TrendDockTest, KeyPPlotsTheCurrentRowOnlyFromTheTable) {
  // The window is made active so that the key clicks reach the focused widget.
  frame_->activateWindow();
  QApplication::setActiveWindow(frame_.get());
  // A P typed into the filter field is a letter of the filter.
  frame_->lineedit()->setFocus();
  QTest::keyClick(frame_->lineedit(), Qt::Key_P);
  EXPECT_EQ(frame_->lineedit()->text(), "p");
  EXPECT_EQ(dock(), nullptr);
  frame_->lineedit()->clear();

  table()->setFocus();
  // Key P on a text row makes no dock. On MODE (type B) it makes the dock with that one curve.
  table()->setCurrentCell(row_of("LABEL"), 0);
  QTest::keyClick(table(), Qt::Key_P);
  EXPECT_EQ(dock(), nullptr) << "a text row";
  table()->setCurrentCell(row_of("MODE"), 0);
  QTest::keyClick(table(), Qt::Key_P);
  ASSERT_NE(dock(), nullptr);
  EXPECT_EQ(dock()->positions(), std::vector<std::size_t>{pos_of("MODE")});
}

TEST_F(TrendDockTest, TheSameVariableTwiceIsOneCurve) {
  plot({"AI_LEVEL"});
  // Plotting an item that is already plotted, whether again, twice in one call or by name, keeps a
  // single curve. add() reports AlreadyPlotted and changes nothing.
  plot({"AI_LEVEL"});
  plot({"AI_LEVEL", "AI_LEVEL"});
  frame_->plot_names({"AI_LEVEL"});
  ASSERT_NE(dock(), nullptr);
  EXPECT_EQ(dock()->curve_count(), 1u);
  EXPECT_EQ(dock()->add(pos_of("AI_LEVEL")), TrendDock::Added::AlreadyPlotted);
  EXPECT_EQ(dock()->curve_count(), 1u);
}

TEST_F(TrendDockTest, PlotByNameReportsUnknownNamesAndTexts) {
  testing::internal::CaptureStdout();
  // Names are looked up in the store. Unknown names and text items are reported on standard output
  // and skipped; the rest are plotted in the given order.
  frame_->plot_names({"NO_SUCH", "AI_TEMP", "LABEL", "COUNTER"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no variable NO_SUCH to plot"), std::string::npos) << out;
  EXPECT_NE(out.find("LABEL holds text"), std::string::npos) << out;
  ASSERT_NE(dock(), nullptr);
  EXPECT_EQ(dock()->positions(), (std::vector<std::size_t>{pos_of("AI_TEMP"), pos_of("COUNTER")}));

  // Nothing plottable: no dock is made for it.
  frame_.reset();
  frame_ = std::make_unique<MyFrame>(plant_->state());
  testing::internal::CaptureStdout();
  frame_->plot_names({"NO_SUCH"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(dock(), nullptr);
}

TEST_F(TrendDockTest, AClosedDockTakesNoSamplesAndReopensWithAGap) {
  plot({"AI_LEVEL"});
  frame_->refresh();
  frame_->refresh();
  ASSERT_EQ(dock()->history(0).size(), 2u);
  // Once the dock is closed, refreshes neither sample nor redraw, so the history stays at 2 and
  // the redraw count is unchanged.
  dock()->close();
  EXPECT_FALSE(frame_->trends_action()->isChecked());
  const std::uint64_t redraws = dock()->redraws();
  for (int i = 0; i < 5; ++i) frame_->refresh();
  EXPECT_EQ(dock()->history(0).size(), 2u);
  EXPECT_EQ(dock()->redraws(), redraws);

  // View > Trends opens it again, with its curve and history.
  frame_->trends_action()->trigger();
  ASSERT_TRUE(dock()->isVisible());
  ASSERT_EQ(dock()->curve_count(), 1u);
  frame_->refresh();
  frame_->refresh();
  const TrendHistory& h = dock()->history(0);
  // Samples 0 and 1 came before closing and 2 and 3 after reopening, so only index 2 starts a new
  // line segment.
  ASSERT_EQ(h.size(), 4u);
  EXPECT_FALSE(h.gap_before(1));
  EXPECT_TRUE(h.gap_before(2)) << "the line breaks where the dock was closed";
  EXPECT_FALSE(h.gap_before(3));
  frame_->trends_action()->trigger();
  EXPECT_FALSE(dock()->isVisible());
}

TEST_F(TrendDockTest, TheViewMenuMakesTheDockWhenNeeded) {
  QMenu* view = nullptr;
  for (QAction* a : frame_->menuBar()->actions())
    if (a->text() == "&View") view = a->menu();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->actions().contains(frame_->trends_action()));
  // Triggering the action with nothing plotted still makes the dock, visible and empty.
  frame_->trends_action()->trigger();
  ASSERT_NE(dock(), nullptr);
  EXPECT_TRUE(dock()->isVisible());
  EXPECT_EQ(dock()->curve_count(), 0u);
}

// Samples every 100 ms for 700 s, fed with the dock's own times.
class TrendSpanTest : public TrendDockTest {
 protected:
  // Feeds samples every 100 ms from `from_ms` to `to_ms`, both ends included. The item is written
  // first, then the dock samples it at that time. For example, 0 to 5'000 gives 51 samples.
  void feed(std::int64_t from_ms, std::int64_t to_ms, std::int64_t (*level)(std::int64_t)) {
    for (std::int64_t t = from_ms; t <= to_ms; t += 100) {
      mem().write("AI_LEVEL", level(t));
      dock()->sample(t);
    }
  }
};

TEST_F(TrendSpanTest, TheSpanChoiceChangesWhatIsShown) {
  plot({"AI_LEVEL"});
  // The level in seconds: 0 to 700'000 ms gives 7001 samples ending at level 700, and the history
  // holds only `capacity` of them.
  feed(0, 700'000, [](std::int64_t t) { return t / 1000; });
  ASSERT_EQ(dock()->history(0).size(), TrendHistory::capacity);
  EXPECT_EQ(dock()->span(), 60) << "a minute at first";
  for (std::size_t i = 0; i < TrendDock::spans().size(); ++i) {
    // With span 60, for example, 601 samples lie in [-60, 0] and one more before it, giving 602.
    // The y-range must then satisfy 600 < lo <= 640 and hi >= 700.
    const int span = TrendDock::spans()[i];
    SCOPED_TRACE(span);
    dock()->span_box()->setCurrentIndex(static_cast<int>(i));
    EXPECT_EQ(dock()->span(), span);
    EXPECT_EQ(dock()->x_range(), std::make_pair(-static_cast<double>(span), 0.0));
    // Ten samples a second over the span, its both ends included, and the one
    // before it; 10 min is the whole history.
    const std::size_t expected = span == 600 ? TrendHistory::capacity : span * 10u + 2u;
    EXPECT_EQ(dock()->shown_samples(0), expected);
    // The value axis covers what the span shows (the level is the second).
    const auto [lo, hi] = dock()->y_range();
    EXPECT_LE(lo, 700.0 - span);
    EXPECT_GE(hi, 700.0);
    EXPECT_GT(lo, 700.0 - span - span * 0.5 - 10) << "room for the span, not for the history";
  }
  // The loop ends on the last offered span, 600. An unoffered value such as 45 leaves the span as
  // it was.
  dock()->set_span(45);  // not offered: ignored
  EXPECT_EQ(dock()->span(), 600);
}

TEST_F(TrendSpanTest, TheLockKeepsTheValueAxis) {
  plot({"AI_LEVEL"});
  // A flat 100 for 10 s: the unlocked range puts a margin on both sides of the constant.
  feed(0, 10'000, [](std::int64_t) -> std::int64_t { return 100; });
  const auto flat = dock()->y_range();
  EXPECT_LT(flat.first, 100.0);
  EXPECT_GT(flat.second, 100.0);

  dock()->lock_box()->setChecked(true);
  EXPECT_TRUE(dock()->y_locked());
  // A rising level from 10'100 up to 20'000, which would stretch an unlocked axis.
  feed(10'100, 20'000, [](std::int64_t t) { return t; });
  EXPECT_EQ(dock()->y_range(), flat) << "locked, the axis stays as it was";

  dock()->set_y_locked(false);
  // All values seen are non-negative (100 and 10'100 up to 20'000), so the low end is exactly 0.
  // The high end takes in 20'000 with at most 10% to spare.
  const auto [lo, hi] = dock()->y_range();
  EXPECT_EQ(lo, 0.0) << "values that are never negative get no negative part";
  EXPECT_GE(hi, 20'000.0) << "unlocked, the axis takes in the values again";
  EXPECT_LE(hi, 22'000.0);
}

TEST_F(TrendSpanTest, PauseFreezesThePictureWhileTheHistoryGoesOn) {
  plot({"AI_LEVEL"});
  // 0 to 5'000 ms gives 51 samples, all within the default 60 s span.
  feed(0, 5'000, [](std::int64_t t) { return t; });
  EXPECT_EQ(dock()->shown_samples(0), 51u);
  const auto y = dock()->y_range();

  dock()->pause_button()->click();
  EXPECT_TRUE(dock()->paused());
  EXPECT_EQ(dock()->pause_button()->text(), "Resume");
  const std::uint64_t redraws = dock()->redraws();
  // 250 more samples (5'100 to 30'000 ms) reach the history, but while paused the picture, its
  // sample count and its y-range are left unchanged.
  feed(5'100, 30'000, [](std::int64_t t) { return 2 * t; });
  EXPECT_EQ(dock()->history(0).size(), 301u) << "recorded while paused";
  EXPECT_EQ(dock()->redraws(), redraws);
  EXPECT_EQ(dock()->shown_samples(0), 51u);
  EXPECT_EQ(dock()->y_range(), y);

  // Resuming unchecks the button and redraws once. All 301 samples lie within 60 s of the newest,
  // so all are shown, and the top reaches 2 × 30'000.
  dock()->set_paused(false);
  EXPECT_FALSE(dock()->pause_button()->isChecked());
  EXPECT_EQ(dock()->redraws(), redraws + 1);
  EXPECT_EQ(dock()->shown_samples(0), 301u);
  EXPECT_GE(dock()->y_range().second, 60'000.0);
}

TEST_F(TrendSpanTest, ANonNumberLeavesAGap) {
  plot({"AI_TEMP"});
  const double values[] = {1.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 2.0, 3.0};
  std::int64_t t = 0;
  // NaN and infinity are not stored: five writes leave 1.0, 2.0 and 3.0. The sample after the
  // skipped ones, 2.0 at index 1, is marked as starting after a gap.
  for (const double v : values) {
    mem().write("AI_TEMP", v);
    dock()->sample(t += 100);
  }
  const TrendHistory& h = dock()->history(0);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h.value(1), 2.0);
  EXPECT_TRUE(h.gap_before(1));
  EXPECT_FALSE(h.gap_before(2));
}

TEST_F(TrendDockTest, RemoveAndClear) {
  plot({"AI_LEVEL", "AI_TEMP", "COUNTER"});
  frame_->refresh();
  const QColor level = dock()->curve_colour(0), temp = dock()->curve_colour(1),
               counter = dock()->curve_colour(2);
  // Removing the middle curve keeps the colours and histories of the others, which shift down one
  // index.
  dock()->remove_at(1);
  EXPECT_EQ(dock()->positions(), (std::vector<std::size_t>{pos_of("AI_LEVEL"), pos_of("COUNTER")}));
  EXPECT_EQ(dock()->curve_colour(0), level);
  EXPECT_EQ(dock()->curve_colour(1), counter);
  EXPECT_EQ(dock()->history(1).size(), 1u) << "the others keep their histories";
  // An index past the last curve changes nothing.
  dock()->remove_at(7);  // none such
  EXPECT_EQ(dock()->curve_count(), 2u);

  // Plotted again, it starts afresh, in the colour that is free.
  plot({"AI_TEMP"});
  ASSERT_EQ(dock()->curve_count(), 3u);
  EXPECT_EQ(dock()->history(2).size(), 0u);
  EXPECT_EQ(dock()->curve_colour(2), temp);

  // Clear removes every curve but leaves the dock open and usable for the next Plot.
  dock()->clear_button()->click();
  EXPECT_EQ(dock()->curve_count(), 0u);
  frame_->refresh();  // a refresh over no curves
  EXPECT_TRUE(dock()->isVisible());
  plot({"MODE"});
  EXPECT_EQ(dock()->curve_count(), 1u);
}

TEST_F(TrendDockTest, AtMostSoManyCurvesTheFirstTenInDistinctColours) {
  // The window goes before the plant it was built over, then both are rebuilt over a larger table.
  frame_.reset();
  plant_.reset();
  std::string image;
  // Items V100, V101 and so on, each a W item of value 1, five more than the dock takes.
  for (std::size_t i = 0; i < TrendDock::max_curves + 5; ++i)
    image.append("V").append(std::to_string(100 + i)).append(" W 1\n");
  plant_ = std::make_unique<StandIn>(image);
  frame_ = std::make_unique<MyFrame>(plant_->state());
  std::vector<int> rows;
  for (int row = 0; row < table()->rowCount(); ++row) rows.push_back(row);
  // Only max_curves rows get curves; the remaining five are counted in the window's message as "5
  // not plotted".
  frame_->plot_rows(rows);
  ASSERT_NE(dock(), nullptr);
  EXPECT_EQ(dock()->curve_count(), TrendDock::max_curves);
  EXPECT_NE(frame_->message_label()->text().indexOf("5 not plotted"), -1)
      << frame_->message_label()->text().toStdString();
  std::set<QRgb> colours;
  // Colours are compared by RGB value, so ten distinct values mean the first ten curves differ in
  // colour.
  for (std::size_t i = 0; i < 10; ++i) colours.insert(dock()->curve_colour(i).rgb());
  EXPECT_EQ(colours.size(), 10u);
}

}  // namespace
}  // namespace varscope
