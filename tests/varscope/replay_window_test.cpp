// Replay in the window: a recording opened (off the GUI thread) is shown in
// the same table with its symbolic names, filter and order; the time bar
// moves the moment (slider, typed moment, play, steps by record and by
// change); editing is refused; the trend dock plots the recorded history
// with a cursor; Back to live; wrong files and files that fail part-way.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "myframe.hpp"
#include "orvlib/comm/timezone.hpp"
#include "orvlib/utils/streams.hpp"
#include "replay_clock.hpp"
#include "stand_in.hpp"
#include "support/temp_tree.hpp"
#include "time_bar.hpp"
#include "trend_dock.hpp"

namespace varscope {
namespace {

namespace fs = std::filesystem;
using orv::test::TempTree;

// 2026-12-17 03:12:00 in the plant's time and on: a scale, a valve, a text.
//   +0  AI=1.5 VALVE=0 LABEL=idle
//   +1  AI=2.5
//   +2  VALVE=1
//   +5  AI=3.0 LABEL=dosing
//   +10 VALVE=0
double t0() { return orv::parse_plant_time("2026-12-17 03:12:00"); }

// Builds the fixture's recording as JSON lines, one record per line, each holding only the members
// that change at that moment. The moments are whole seconds after t0(), at +0, +1, +2, +5 and +10,
// so the exact comparisons with t0() + s in the tests below need t0() to be whole.
std::string recording_text() {
  const std::string t = std::to_string(static_cast<long long>(t0()));
  // Each record's moment is t0() cut to whole seconds plus s, so the record at(5) lies exactly 5 s
  // after the first.
  const auto at = [&](int s) { return std::to_string(static_cast<long long>(t0()) + s); };
  return "{\"t\": " + t + ", \"IORSH_AI_01\": 1.5, \"VALVE\": 0, \"LABEL\": \"idle\"}\n" +
         "{\"t\": " + at(1) + ", \"IORSH_AI_01\": 2.5}\n" + "{\"t\": " + at(2) +
         ", \"VALVE\": 1}\n" + "{\"t\": " + at(5) +
         ", \"IORSH_AI_01\": 3.0, \"LABEL\": \"dosing\"}\n" + "{\"t\": " + at(10) +
         ", \"VALVE\": 0}\n";
}

// Each test gets a fresh temporary tree holding rec.jsons, plus a window over either a running
// plant or a bare ViewerState. The frame holds a reference to one of these two states, so the
// frame must always be dropped before the state it was built on.
class ReplayWindowTest : public ::testing::Test {
 protected:
  // The file is written through its relative name and kept as an absolute path. Its file name,
  // rec.jsons, is what the window's title, status label and recording title are checked against.
  void SetUp() override {
    TempTree::write("rec.jsons", recording_text());
    file_ = fs::absolute("rec.jsons");
  }
  // Drops the frame first, because it was built on the state that plant_ or own_state_ owns. Only
  // then are the owners of that state dropped.
  void TearDown() override {
    frame_.reset();
    plant_.reset();
    own_state_.reset();
  }

  // A window over a running (stand-in) plant.
  void open_live() {
    // Closed first: the library counts opens per process.
    frame_.reset();
    plant_.reset();
    // The three live members defined here are the rows that the tests later expect back after
    // leaving replay: LIVE_A, LIVE_B and VALVE, with VALVE read as the integer 1.
    plant_ = std::make_unique<test::StandIn>("LIVE_A B 1\nLIVE_B D 2.5\nVALVE B 1\n");
    // Set before the frame is built. This gives IORSH_AI_01 its symbolic name "Cement scale",
    // which shows in the table's third column and is matched by the filter.
    plant_->state().ior_to_base = {{"IORSH_AI_01", "Cement scale"}};
    frame_ = std::make_unique<MyFrame>(plant_->state());
  }
  // A window on a machine without a control system.
  void open_without_plant() {
    // plant_ stays null here, so state() falls through to this object.
    own_state_ = std::make_unique<ViewerState>();
    own_state_->ior_to_base = {{"IORSH_AI_01", "Cement scale"}};
    frame_ = std::make_unique<MyFrame>(*own_state_);
  }
  // Prefers the plant's state whenever a plant exists. open_without_plant therefore relies on
  // plant_ being empty.
  ViewerState& state() { return plant_ ? plant_->state() : *own_state_; }

  // Opens a recording and waits (the event loop running) until it is shown
  // or has failed.
  void replay(const std::vector<fs::path>& paths, const std::string& at = {}) {
    // open_recording returns at once with loading() true. The loading only ends once the event
    // loop delivers the loader's result, which is why the wait below runs the loop for up to 10 s.
    // A failed ASSERT inside this helper returns only from the helper, not from the test.
    frame_->open_recording(paths, at);
    ASSERT_TRUE(frame_->loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame_->loading(); }, 10000));
  }

  QTableWidget* table() const { return frame_->table(); }
  TimeBar* bar() const { return frame_->time_bar(); }
  // A missing item gives "<no cell>" rather than a null dereference, so a wrong row fails the
  // comparison readably.
  std::string cell(int row, int column) const {
    const QTableWidgetItem* item = table()->item(row, column);
    return item ? item->text().toStdString() : "<no cell>";
  }
  // Finds a row by the text in the name column. For a missing name it records a failure and
  // returns -1. Then cell(-1, ...) finds no item and gives "<no cell>".
  int row_of(const std::string& name) const {
    for (int row = 0; row < table()->rowCount(); ++row)
      if (cell(row, 0) == name) return row;
    ADD_FAILURE() << name << " is not listed";
    return -1;
  }
  std::string value_of(const std::string& name) const { return cell(row_of(name), 1); }
  std::string message() const { return frame_->message_label()->text().toStdString(); }
  double moment() const { return bar()->moment(); }

  TempTree tree_;
  fs::path file_;
  std::unique_ptr<test::StandIn> plant_;
  std::unique_ptr<ViewerState> own_state_;
  std::unique_ptr<MyFrame> frame_;
};

TEST_F(ReplayWindowTest, ShowsTheRecordingInTheSameTableSaidToBeAReplay) {
  open_live();
  ASSERT_FALSE(bar()->isVisible());
  replay({file_});
  ASSERT_TRUE(frame_->replaying());
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_EQ(frame_->windowTitle().toStdString(),
            "varscope v5.0 \u2013 replay of rec.jsons (recorded values, not the live plant)");
  // The status label has no accessor of its own, so every visible QLabel is searched for the
  // replay text.
  ASSERT_NE(frame_->findChild<QLabel*>(), nullptr);
  bool said = false;
  for (const QLabel* label : frame_->findChildren<QLabel*>())
    said = said || (label->isVisible() && label->text() == QStringLiteral("replay: rec.jsons"));
  EXPECT_TRUE(said) << "the status bar says replay and the file";
  // The liveness indicator belongs to the live plant and is hidden while a recording is shown.
  EXPECT_FALSE(frame_->liveness_label()->isVisible());

  // The members in code-point order, with the installation's symbolic names.
  ASSERT_EQ(table()->rowCount(), 3);
  // The columns are name, value, symbolic name and type. Only IORSH_AI_01 has a symbolic name. The
  // order follows code points: "I" < "L" < "V".
  const char* rows[][4] = {{"IORSH_AI_01", "1.5", "Cement scale", "float"},
                           {"LABEL", "idle", "", "str"},
                           {"VALVE", "0", "", "int"}};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(cell(row, column), rows[row][column]) << row << "," << column;
  EXPECT_EQ(frame_->listed_label()->text().toStdString(), "3 of 3 variables listed");
  // The moment starts at the first record, t0().
  EXPECT_EQ(bar()->moment_edit()->text().toStdString(), "2026-12-17 03:12:00");

  // The filter as live: by the symbolic name too.
  frame_->lineedit()->setText(QStringLiteral("cement|valve"));
  // "cement" matches IORSH_AI_01 through its symbolic name, ignoring case, and "valve" matches
  // VALVE by its own name. LABEL matches neither.
  ASSERT_EQ(table()->rowCount(), 2);
  EXPECT_EQ(cell(0, 0), "IORSH_AI_01");
  EXPECT_EQ(cell(1, 0), "VALVE");
}

TEST_F(ReplayWindowTest, TheSliderShowsThatMomentsValuesWithTheChangedCellsTinted) {
  open_live();
  replay({file_});
  // Three seconds in: AI 2.5 (from +1), VALVE 1 (from +2), LABEL unchanged.
  bar()->slider()->setValue(TimeBar::slider_steps * 3 / 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return moment() != t0(); }, 2000));
  EXPECT_DOUBLE_EQ(moment(), t0() + 3);
  EXPECT_EQ(bar()->moment_edit()->text().toStdString(), "2026-12-17 03:12:03");
  EXPECT_EQ(value_of("IORSH_AI_01"), "2.5");
  EXPECT_EQ(value_of("VALVE"), "1");
  EXPECT_EQ(value_of("LABEL"), "idle");
  // From t0() to +3 the step passes +1 (AI 1.5→2.5) and +2 (VALVE 0→1), so both are tinted. LABEL
  // keeps "idle".
  EXPECT_TRUE(frame_->tinted(row_of("IORSH_AI_01")));
  EXPECT_TRUE(frame_->tinted(row_of("VALVE")));
  EXPECT_FALSE(frame_->tinted(row_of("LABEL")));
  // Paused, the tint stays until the next step, however long that takes.
  frame_->set_durations(1, 1);
  QTest::qWait(20);
  frame_->refresh();
  EXPECT_TRUE(frame_->tinted(row_of("VALVE")));
  // The step from +3 to +6 passes only the record at +5. So AI and LABEL change, while VALVE,
  // unchanged since +2, loses its tint.
  bar()->slider()->setValue(TimeBar::slider_steps * 6 / 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return moment() == t0() + 6; }, 2000));
  EXPECT_EQ(value_of("IORSH_AI_01"), "3.0");
  EXPECT_EQ(value_of("LABEL"), "dosing");
  EXPECT_FALSE(frame_->tinted(row_of("VALVE")));
  EXPECT_TRUE(frame_->tinted(row_of("LABEL")));
}

TEST_F(ReplayWindowTest, PlayAdvancesTheMomentAtItsSpeedAndStopsAtTheEnd) {
  open_live();
  replay({file_});
  bar()->set_speed(2);
  EXPECT_EQ(bar()->speed_box()->currentText().toStdString(), "2\u00d7");
  QTest::mouseClick(bar()->play_button(), Qt::LeftButton);
  ASSERT_TRUE(bar()->playing());
  // At 2× speed, 1.5 s of play covers 3 recorded seconds. It is GE because the bar's own play
  // clock may already have ticked as well.
  bar()->advance(1.5);  // three recorded seconds
  EXPECT_GE(moment(), t0() + 3);
  EXPECT_EQ(value_of("VALVE"), "1");
  // The play clock runs by itself in the event loop.
  const double before = moment();
  ASSERT_TRUE(QTest::qWaitFor([&] { return moment() > before; }, 3000));
  bar()->set_speed(1000);
  // At 1000× the clock reaches the end at +10 and pauses itself, which also unchecks the play
  // button.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar()->playing(); }, 3000));
  EXPECT_EQ(moment(), t0() + 10) << "stopped at the end";
  EXPECT_EQ(value_of("VALVE"), "0");
  EXPECT_FALSE(bar()->play_button()->isChecked());
}

TEST_F(ReplayWindowTest, StepsByRecordAndByChangeOfTheSelectedRow) {
  open_live();
  replay({file_});
  // Record steps go +0 → +1 → +2 and back to +1, one record at a time whichever member it holds.
  QTest::mouseClick(bar()->next_record_button(), Qt::LeftButton);
  EXPECT_EQ(moment(), t0() + 1);
  QTest::mouseClick(bar()->next_record_button(), Qt::LeftButton);
  EXPECT_EQ(moment(), t0() + 2);
  QTest::mouseClick(bar()->previous_record_button(), Qt::LeftButton);
  EXPECT_EQ(moment(), t0() + 1);

  // No row selected: the change steps say so.
  QTest::mouseClick(bar()->next_change_button(), Qt::LeftButton);
  EXPECT_EQ(moment(), t0() + 1);
  EXPECT_NE(message().find("select a row"), std::string::npos) << message();

  // With VALVE selected at +1, the next change is at +2 (0→1), then at +10 (1→0). Going back, the
  // changes are at +2 and then at t0(), where VALVE has its first value.
  table()->setCurrentCell(row_of("VALVE"), 0);
  struct Step {
    QToolButton* button;
    double expected;
  };
  const Step steps[] = {{bar()->next_change_button(), t0() + 2},
                        {bar()->next_change_button(), t0() + 10},
                        {bar()->previous_change_button(), t0() + 2},
                        {bar()->previous_change_button(), t0()}};
  for (const Step& s : steps) {
    QTest::mouseClick(s.button, Qt::LeftButton);
    EXPECT_EQ(moment(), s.expected);
  }
  EXPECT_EQ(value_of("VALVE"), "0");
  // No change lies before t0(), so the moment stays put and the message names the member and the
  // moment as text.
  QTest::mouseClick(bar()->previous_change_button(), Qt::LeftButton);
  EXPECT_EQ(moment(), t0());
  EXPECT_NE(message().find("VALVE does not change before 2026-12-17 03:12:00"), std::string::npos)
      << message();
}

TEST_F(ReplayWindowTest, AWrongMomentTypedIsRefusedAndTheMomentStays) {
  open_live();
  replay({file_});
  QLineEdit* edit = bar()->moment_edit();
  // Selecting all first makes the typed text replace the moment shown. Return commits it.
  const auto type = [&](const char* text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromUtf8(text));
    QTest::keyClick(edit, Qt::Key_Return);
  };
  type("2026-12-17 03:12:05");
  EXPECT_EQ(moment(), t0() + 5);
  EXPECT_EQ(value_of("LABEL"), "dosing");
  struct Case {
    const char* typed;
    const char* said;
  };
  // These cases are a calendar day that does not exist, a word that is not a time, and a valid
  // moment past the recording's end. The last message gives the recording's first and last moments
  // as text.
  const Case cases[] = {
      {"2026-02-30 03:12:00", "'2026-02-30 03:12:00' is no moment"},
      {"soon", "'soon' is no moment"},
      {"2026-12-17 04:00:00",
       "2026-12-17 04:00:00 lies outside the recording, which runs from 2026-12-17 03:12:00 to "
       "2026-12-17 03:12:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.typed);
    // Each refused entry leaves the moment at +5, shows that moment's text again and keeps the
    // table as it was.
    EXPECT_EQ(moment(), t0() + 5);
    EXPECT_EQ(edit->text().toStdString(), "2026-12-17 03:12:05") << "the old moment shown again";
    EXPECT_NE(message().find(c.said), std::string::npos) << message();
    EXPECT_EQ(value_of("LABEL"), "dosing");
  }
  // Seconds since 1970 are a moment too.
  type(std::to_string(static_cast<long long>(t0()) + 2).c_str());
  EXPECT_EQ(moment(), t0() + 2);
}

TEST_F(ReplayWindowTest, EditingIsRefusedInReplay) {
  open_live();
  replay({file_});
  const int row = row_of("VALVE");
  table()->setCurrentCell(row, 1);
  table()->editItem(table()->item(row, 1));
  QApplication::processEvents();
  // No editor widget opened for the cell and no edit was flagged in the viewer state.
  EXPECT_EQ(table()->indexWidget(table()->model()->index(row, 1)), nullptr) << "no editor opened";
  EXPECT_FALSE(state().editor_active);
  EXPECT_NE(message().find("editing is off"), std::string::npos) << message();
  // The table shows the recorded 0, while the plant's memory still holds its live 1.
  EXPECT_EQ(value_of("VALVE"), "0");
  EXPECT_EQ(std::get<std::int64_t>(plant_->mem().read("VALVE")), 1) << "the plant is untouched";
  // A cell changed all the same writes nothing either.
  table()->item(row, 1)->setText(QStringLiteral("7"));
  EXPECT_EQ(std::get<std::int64_t>(plant_->mem().read("VALVE")), 1);
  // A snapshot is of the live plant only.
  EXPECT_FALSE(frame_->save_snapshot(QString::fromStdString((tree_.root() / "s.jsons").string())));
  EXPECT_FALSE(fs::exists(tree_.root() / "s.jsons"));
}

TEST_F(ReplayWindowTest, BackToLiveShowsThePlantAgain) {
  open_live();
  EXPECT_FALSE(frame_->back_to_live_action()->isEnabled()) << "live already";
  replay({file_});
  ASSERT_TRUE(frame_->back_to_live_action()->isEnabled());
  frame_->back_to_live_action()->trigger();
  EXPECT_FALSE(frame_->replaying());
  EXPECT_FALSE(state().replaying);
  EXPECT_FALSE(bar()->isVisible());
  // Leaving replay restores the plain title, the live rows and VALVE's live value 1 in place of
  // the recorded 0.
  EXPECT_EQ(frame_->windowTitle().toStdString(), "varscope v5.0");
  ASSERT_EQ(table()->rowCount(), 3);
  EXPECT_EQ(cell(0, 0), "LIVE_A");
  EXPECT_EQ(value_of("VALVE"), "1");
  EXPECT_TRUE(frame_->liveness_label()->isVisible());
  // Editing works again.
  const int row = row_of("LIVE_A");
  table()->setCurrentCell(row, 1);
  table()->editItem(table()->item(row, 1));
  // An editor widget now exists for the live cell.
  EXPECT_NE(table()->indexWidget(table()->model()->index(row, 1)), nullptr);
}

TEST_F(ReplayWindowTest, WithoutAControlSystemReplayAloneAndNoWayBack) {
  open_without_plant();
  EXPECT_EQ(table()->rowCount(), 0);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "varscope v5.0 (no control system)");
  // The second argument opens the recording at +2 instead of at its first moment, so VALVE shows
  // 1.
  replay({file_}, "2026-12-17 03:12:02");
  ASSERT_TRUE(frame_->replaying());
  EXPECT_EQ(moment(), t0() + 2);
  EXPECT_EQ(value_of("VALVE"), "1");
  EXPECT_FALSE(frame_->back_to_live_action()->isEnabled());
  EXPECT_NE(frame_->back_to_live_action()->text().toStdString().find("no control system"),
            std::string::npos);
  // Called directly, bypassing the disabled action, it keeps the replay and reports that no live
  // table exists.
  frame_->back_to_live();
  EXPECT_TRUE(frame_->replaying());
  EXPECT_NE(message().find("no live table"), std::string::npos) << message();
}

TEST_F(ReplayWindowTest, AWrongFileIsSaidAndTheWindowStaysAsItWas) {
  open_live();
  testing::internal::CaptureStdout();
  // The path does not exist. The failure is reported both in the status message and on stdout, and
  // the live rows stay.
  replay({tree_.root() / "bin" / "nosuch.jsons"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(frame_->replaying());
  EXPECT_NE(message().find("nosuch.jsons"), std::string::npos) << message();
  EXPECT_NE(out.find("nosuch.jsons"), std::string::npos) << out;
  EXPECT_EQ(table()->rowCount(), 3);
  EXPECT_EQ(cell(0, 0), "LIVE_A");
  // And over a recording already shown, that one stays.
  replay({file_});
  // A failed opening over a shown recording leaves that recording in place.
  replay({"nosuch.jsons"});
  EXPECT_TRUE(frame_->replaying());
  EXPECT_EQ(frame_->recording()->title(), "rec.jsons");
}

TEST_F(ReplayWindowTest, AFileThatFailsPartWayShowsTheRecordsBeforeAndSaysWhere) {
  open_without_plant();
  // The file holds the first record line (cut after its newline, found before the next "{"), then
  // a malformed line, then the full recording. Only the record before the failure loads.
  TempTree::write("broken.jsons", recording_text().substr(0, recording_text().find("\n{") + 1) +
                                      "{\"t\": 1, broken\n" + recording_text());
  testing::internal::CaptureStderr();
  replay({"broken.jsons"});
  // The captured stderr is discarded; capturing it only keeps the failure output out of the test
  // log.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(frame_->replaying());
  EXPECT_EQ(frame_->recording()->size(), 1u);
  EXPECT_NE(message().find("broken.jsons"), std::string::npos) << message();
  EXPECT_NE(message().find("the records before the failure are shown"), std::string::npos)
      << message();
  EXPECT_EQ(value_of("IORSH_AI_01"), "1.5");
}

// Viewer snapshots (File > Save snapshot) are a recording like the recorder's.
TEST_F(ReplayWindowTest, SnapshotsOfTheViewerOpenAsARecording) {
  open_live();
  const fs::path snaps = tree_.root() / "snaps.jsons";
  // Both snapshots go to the same path and the replay finds two records, so the second save adds a
  // record to the file. Between the two saves LIVE_B is written as 7.25.
  ASSERT_TRUE(frame_->save_snapshot(QString::fromStdString(snaps.string())));
  plant_->mem().write("LIVE_B", orv::ShValue(7.25));
  ASSERT_TRUE(frame_->save_snapshot(QString::fromStdString(snaps.string())));
  replay({snaps});
  ASSERT_TRUE(frame_->replaying());
  EXPECT_EQ(frame_->recording()->size(), 2u);
  EXPECT_EQ(frame_->recording()->members(),
            (std::vector<std::string>{"LIVE_A", "LIVE_B", "VALVE"}));
  EXPECT_EQ(value_of("LIVE_B"), "2.5");
  // Stepping from the first snapshot to the second changes only LIVE_B, so only its row is tinted.
  QTest::mouseClick(bar()->next_record_button(), Qt::LeftButton);
  EXPECT_EQ(value_of("LIVE_B"), "7.25");
  EXPECT_TRUE(frame_->tinted(row_of("LIVE_B")));
  EXPECT_FALSE(frame_->tinted(row_of("LIVE_A")));
}

TEST_F(ReplayWindowTest, TheTrendDockPlotsRecordedHistoryWithACursorAtTheMoment) {
  open_live();
  replay({file_}, "2026-12-17 03:12:04");
  table()->setCurrentCell(row_of("IORSH_AI_01"), 0);
  // Plots the selected row, IORSH_AI_01. Because the frame is replaying, the dock draws the
  // recorded curve instead of live values.
  frame_->plot_rows(frame_->rows_to_plot());
  TrendDock* dock = frame_->trend_dock();
  ASSERT_NE(dock, nullptr);
  ASSERT_TRUE(dock->replaying());
  ASSERT_EQ(dock->curve_count(), 1u);
  EXPECT_EQ(dock->moment(), t0() + 4);
  // 60 s around 03:12:04: from 1.5 at the start, steps at +1 and +5.
  const RecordedCurve& curve = dock->recorded(0);
  // The window is 60 s centred on +4, from -26 to +34. The curve starts at t0(), where the member
  // gets its first value, and steps at +1 and +5. Its corners are +0:1.5, +1:1.5, +1:2.5, +5:2.5,
  // +5:3.0, +34:3.0, which is six.
  ASSERT_GE(curve.size(), 5u);
  EXPECT_EQ(curve.t.front(), t0());
  EXPECT_EQ(curve.v.front(), 1.5);
  EXPECT_EQ(curve.v.back(), 3.0);
  EXPECT_EQ(curve.t.back(), t0() + 4 + 30);
  // The x axis is given relative to the moment, ±30 s.
  EXPECT_EQ(dock->x_range(), (std::pair<double, double>{-30, 30}));

  // The slider moves the cursor.
  bar()->go_to(t0() + 8);
  EXPECT_EQ(dock->moment(), t0() + 8);
  // A click into the plot moves the moment there.
  dock->show();
  QWidget* canvas = dock->canvas();
  const int x = canvas->width() / 3;
  // Converts a pixel column to a time. The plot's window reaches past the recording, so the moment
  // set by the click is clamped to the recording's span, t0() to t0() + 10.
  const double clicked = dock->moment_at(x);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(x, canvas->height() / 2));
  const double expected = std::clamp(clicked, t0(), t0() + 10);
  EXPECT_DOUBLE_EQ(moment(), expected);
  EXPECT_DOUBLE_EQ(dock->moment(), expected);
}

// Closing the window, or opening another recording, while one loads cancels
// that one without waiting for it to finish.
TEST_F(ReplayWindowTest, OpeningAnotherOrClosingCancelsTheOneLoading) {
  std::string big;
  for (int i = 0; i < 400000; ++i)
    big += "{\"t\": " + std::to_string(i) + ", \"A\": " + std::to_string(i % 11) + "}\n";
  TempTree::write("big.jsons", big);
  open_live();
  // Opening rec.jsons while big.jsons still loads cancels the big one, so the first finished load
  // is rec.jsons.
  frame_->open_recording({"big.jsons"});
  frame_->open_recording({file_});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frame_->loading(); }, 10000));
  EXPECT_EQ(frame_->recording()->title(), "rec.jsons");
  for (int round = 0; round < 3; ++round) {
    frame_->open_recording({"big.jsons"});
    QTest::qWait(20);
    // Dropping the frame while big.jsons loads must cancel the loader and join its thread.
    // open_live then builds a fresh window for the next round.
    frame_.reset();  // waits for the loading thread, which stops at once
    open_live();
  }
}

}  // namespace
}  // namespace varscope
