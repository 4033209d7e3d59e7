// The variable table window over a stand-in item table: construction, the
// filter, the order of the rows, the refresh, the editing flag and the
// write-back of edits.
#include <fmt/format.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "delegate.hpp"
#include "myframe.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/libsh/snapshot.hpp"
#include "orvlib/utils/logging.hpp"
#include "orvlib/utils/streams.hpp"
#include "stand_in.hpp"
#include "support/item_buffer.hpp"
#include "support/line_ends.hpp"
#include "values.hpp"

namespace varscope {
namespace {

using test::StandIn;
namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A window over its own item table. The timer is not run: the tests call the
// refresh themselves, so that every cell change they count is theirs.
class WindowTest : public ::testing::Test {
 protected:
  void open(std::string_view image, SymbolicNames symbolic = {}) {
    frame_.reset();
    // Closed first: the library counts opens per process, and a store still
    // open would hand the new one the old table.
    plant_.reset();
    plant_ = std::make_unique<StandIn>(image);
    plant_->state().ior_to_base = std::move(symbolic);
    frame_ = std::make_unique<MyFrame>(plant_->state());
  }
  void TearDown() override {
    frame_.reset();
    plant_.reset();
  }

  QTableWidget* table() const { return frame_->table(); }
  orv::OrvLibSh& mem() { return plant_->mem(); }
  ViewerState& state() { return plant_->state(); }

  std::vector<std::string> names_shown() const {
    std::vector<std::string> names;
    for (int row = 0; row < table()->rowCount(); ++row)
      names.push_back(table()->item(row, 0)->text().toStdString());
    return names;
  }
  int row_of(const std::string& name) const {
    for (int row = 0; row < table()->rowCount(); ++row)
      if (table()->item(row, 0)->text().toStdString() == name) return row;
    ADD_FAILURE() << name << " is not listed";
    return -1;
  }
  std::string cell(int row, int column) const {
    const QTableWidgetItem* item = table()->item(row, column);
    return item ? item->text().toStdString() : "<no cell>";
  }
  std::string value_of(const std::string& name) const { return cell(row_of(name), 1); }

  // Opens the editor on a value cell, as a double click does.
  QLineEdit* open_editor(int row) {
    table()->setCurrentCell(row, 1);
    table()->editItem(table()->item(row, 1));
    auto* editor = qobject_cast<QLineEdit*>(table()->indexWidget(table()->model()->index(row, 1)));
    EXPECT_NE(editor, nullptr);
    return editor;
  }
  bool editor_open(int row) const {
    return table()->indexWidget(table()->model()->index(row, 1)) != nullptr;
  }
  // Types the text over the editor's contents and presses Return; the
  // delegate commits on the next pass of the event loop.
  void commit(QLineEdit* editor, int row, const QString& text) {
    editor->selectAll();
    bool latin1 = true;
    for (const QChar c : text) latin1 = latin1 && c.unicode() < 0x80;
    if (latin1)
      QTest::keyClicks(editor, text);
    else
      editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor_open(row); }, 2000));
  }
  // An edit as the user makes it; returns what it printed on standard output.
  std::string edit(const std::string& name, const QString& text) {
    const int row = row_of(name);
    QLineEdit* editor = open_editor(row);
    if (!editor) return "<no editor>";
    testing::internal::CaptureStdout();
    commit(editor, row, text);
    return testing::internal::GetCapturedStdout();
  }

  // A window over a store of the test's own, over the records of items_.
  void open_over(std::unique_ptr<orv::OrvLibSh> store) {
    frame_.reset();
    plant_.reset();
    own_state_ = std::make_unique<ViewerState>();
    own_state_->mem = std::move(store);
    frame_ = std::make_unique<MyFrame>(*own_state_);
  }

  orv::test::ItemBuffer items_;  // for open_over: the records outlive the store
  std::unique_ptr<StandIn> plant_;
  std::unique_ptr<ViewerState> own_state_;
  std::unique_ptr<MyFrame> frame_;
};

constexpr const char* kFilterPlant = R"(# name type value
IORSH_AI_05 W 120
IORSH_DI_001 B 1
IORSH_DO_002 B 0
PUMP_DIRECT B 1
aux_level D 2.5
Mixer_pos M -3
)";

SymbolicNames filter_symbolic_names() {
  return {{"IORSH_AI_05", "Cement scale"},
          {"IORSH_DI_001", "Mixer door di"},
          {"IORSH_DO_002", "Valve DI,x"},
          {"Mixer_pos", "Dosing AI feed"},
          {"NOT_IN_TABLE", "ai di"}};
}

TEST_F(WindowTest, ConstructionBuildsTheWindow) {
  open(kFilterPlant, filter_symbolic_names());
  EXPECT_EQ(frame_->windowTitle(), "varscope v5.0");
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_EQ(frame_->size(), QSize(700, 600));
  EXPECT_EQ(frame_->centralWidget()->layout()->indexOf(frame_->lineedit()), 0);
  EXPECT_EQ(frame_->centralWidget()->layout()->indexOf(table()), 1);
  EXPECT_TRUE(frame_->lineedit()->text().isEmpty());

  ASSERT_EQ(table()->columnCount(), 4);
  const char* labels[] = {"name", "value", "symbolic name", "type"};
  for (int column = 0; column < 4; ++column)
    EXPECT_EQ(table()->horizontalHeaderItem(column)->text().toStdString(), labels[column]);
  EXPECT_FALSE(table()->verticalHeader()->isVisible());
  EXPECT_EQ(table()->horizontalHeader()->minimumSectionSize(), 5);
  EXPECT_EQ(table()->verticalHeader()->minimumSectionSize(), 1);
  EXPECT_NE(qobject_cast<Delegate*>(table()->itemDelegate()), nullptr);
  EXPECT_FALSE(state().editor_active);

  struct Row {
    const char* name;
    const char* value;
    const char* symbolic;
    const char* type;
  };
  const Row rows[] = {
      {"IORSH_AI_05", "120", "Cement scale", "int"},
      {"IORSH_DI_001", "1", "Mixer door di", "int"},
      {"IORSH_DO_002", "0", "Valve DI,x", "int"},
      {"Mixer_pos", "-3", "Dosing AI feed", "int"},
      {"PUMP_DIRECT", "1", "", "int"},
      {"aux_level", "2.5", "", "float"},
  };
  ASSERT_EQ(table()->rowCount(), 6);
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    const Row& r = rows[row];
    EXPECT_EQ(cell(row, 0), r.name);
    EXPECT_EQ(cell(row, 1), r.value);
    EXPECT_EQ(cell(row, 2), r.symbolic);
    EXPECT_EQ(cell(row, 3), r.type);
    for (int column = 0; column < 4; ++column) {
      const Qt::ItemFlags flags = table()->item(row, column)->flags();
      EXPECT_FALSE(flags & Qt::ItemIsSelectable);
      EXPECT_EQ(bool(flags & Qt::ItemIsEditable), column == 1) << column;
    }
  }
  // Every shown value is cached; a filter change keeps the cache.
  EXPECT_EQ(state().mem_cache.shown(), 6u);
  frame_->lineedit()->setText("aux");
  EXPECT_EQ(table()->rowCount(), 1);
  EXPECT_EQ(state().mem_cache.shown(), 6u);
}

TEST_F(WindowTest, FilterNarrowsTheRows) {
  open(kFilterPlant, filter_symbolic_names());
  const std::vector<std::string> all = {"IORSH_AI_05", "IORSH_DI_001", "IORSH_DO_002",
                                        "Mixer_pos",   "PUMP_DIRECT",  "aux_level"};
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"AI|di", {"IORSH_AI_05", "IORSH_DI_001", "IORSH_DO_002", "Mixer_pos", "PUMP_DIRECT"}},
      {"ai,di", {"IORSH_AI_05", "IORSH_DI_001", "IORSH_DO_002", "Mixer_pos", "PUMP_DIRECT"}},
      {"ai|di,x", {"IORSH_AI_05", "IORSH_DO_002", "Mixer_pos"}},
      {"|", all},
      {",,", all},
      {"", all},
      {"  AUX  ", {"aux_level"}},
      // The blank after the comma stays: " di" is not in "pump_direct".
      {"ai, di", {"IORSH_AI_05", "IORSH_DI_001", "IORSH_DO_002", "Mixer_pos"}},
      {"cement", {"IORSH_AI_05"}},  // by symbolic name
      {"level", {"aux_level"}},     // no symbolic name: by name only
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    frame_->lineedit()->setText(QString::fromUtf8(c.filter));
    EXPECT_EQ(names_shown(), c.names);
  }
  // Typed key by key, each keystroke refills.
  frame_->lineedit()->clear();
  QTest::keyClicks(frame_->lineedit(), "door");
  EXPECT_EQ(names_shown(), std::vector<std::string>{"IORSH_DI_001"});
  EXPECT_EQ(cell(0, 1), "1");
  EXPECT_EQ(cell(0, 2), "Mixer door di");
}

TEST_F(WindowTest, RowsAreInCodePointOrder) {
  open(
      "zeta B\nalpha B\n\xc3\xa1"
      "bc B\nBeta B\n~tilde B\n9lives B\n_under B\n\xc3\x81"
      "bc B\nZeta B\n");
  const std::vector<std::string> expected = {"9lives",
                                             "Beta",
                                             "Zeta",
                                             "_under",
                                             "alpha",
                                             "zeta",
                                             "~tilde",
                                             "\xc3\x81"
                                             "bc",
                                             "\xc3\xa1"
                                             "bc"};
  EXPECT_EQ(names_shown(), expected);
  frame_->lineedit()->setText("\xc3\x81");  // Á matches both cases of it
  EXPECT_EQ(names_shown(), (std::vector<std::string>{"\xc3\x81"
                                                     "bc",
                                                     "\xc3\xa1"
                                                     "bc"}));
}

constexpr const char* kRefreshPlant = R"(COUNT_A L 1
COUNT_B L 2
LEVEL D 0.0
TEXT $ abc
TEXT_B $ keep
)";

TEST_F(WindowTest, RefreshReplacesOnlyChangedCells) {
  open(kRefreshPlant);
  std::vector<QTableWidgetItem*> before;
  for (int row = 0; row < table()->rowCount(); ++row) before.push_back(table()->item(row, 1));

  QSignalSpy spy(table(), &QTableWidget::cellChanged);
  frame_->refresh();
  EXPECT_EQ(spy.count(), 0);

  mem().write("COUNT_B", std::int64_t{5});
  mem().write("TEXT", std::string("ab\xe8"));  // abč
  mem().write("TEXT_B", std::string("keep"));  // rewritten unchanged
  frame_->refresh();
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(0).at(0).toInt(), row_of("COUNT_B"));
  EXPECT_EQ(spy.at(0).at(1).toInt(), 1);
  EXPECT_EQ(spy.at(1).at(0).toInt(), row_of("TEXT"));
  EXPECT_EQ(value_of("COUNT_B"), "5");
  EXPECT_EQ(value_of("TEXT"), "ab\xc4\x8d");
  for (const char* name : {"COUNT_A", "LEVEL", "TEXT_B"}) {
    const int row = row_of(name);
    EXPECT_EQ(table()->item(row, 1), before[static_cast<std::size_t>(row)]) << name;
  }
  EXPECT_NE(table()->item(row_of("COUNT_B"), 1),
            before[static_cast<std::size_t>(row_of("COUNT_B"))]);

  spy.clear();
  frame_->refresh();
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(WindowTest, NaNIsNewEveryTimeAndNegativeZeroEqualsZero) {
  open(kRefreshPlant);
  const int level = row_of("LEVEL");
  QSignalSpy spy(table(), &QTableWidget::cellChanged);

  mem().write("LEVEL", -0.0);
  frame_->refresh();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(value_of("LEVEL"), "0.0");
  frame_->fill_table();  // a fill ignores the cache
  EXPECT_EQ(value_of("LEVEL"), "-0.0");

  mem().write("LEVEL", kNaN);
  spy.clear();
  for (int tick = 1; tick <= 3; ++tick) {
    QTableWidgetItem* old = table()->item(level, 1);
    frame_->refresh();
    EXPECT_EQ(spy.count(), tick);
    EXPECT_NE(table()->item(level, 1), old);
    EXPECT_EQ(value_of("LEVEL"), "nan");
  }
}

TEST_F(WindowTest, TimerRefreshesTheTable) {
  open(kRefreshPlant);
  mem().write("COUNT_A", std::int64_t{-77});
  EXPECT_TRUE(QTest::qWaitFor([&] { return value_of("COUNT_A") == "-77"; }, 2000));
}

TEST_F(WindowTest, TextsWithUndefinedBytesAreShownAndNeverWrittenBack) {
  open(kRefreshPlant);
  const std::string fffd = "\xef\xbf\xbd";
  testing::internal::CaptureStdout();
  mem().write("TEXT", std::string("\x81ok"));
  frame_->fill_table();
  EXPECT_EQ(value_of("TEXT"), fffd + "ok");

  // Another undefined byte decodes to the same text: the cell stays.
  QSignalSpy spy(table(), &QTableWidget::cellChanged);
  mem().write("TEXT", std::string("\x83ok"));
  frame_->refresh();
  EXPECT_EQ(spy.count(), 0);
  mem().write("TEXT", std::string("\x98\x90"));
  frame_->refresh();
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(value_of("TEXT"), fffd + fffd);
  // The window's own cell changes pass the guard unwritten: writing U+FFFD
  // back would have failed with a message, and changed the bytes.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mem().read("TEXT"), orv::ShValue(std::string("\x98\x90")));
}

TEST_F(WindowTest, EditsAreConvertedAndWritten) {
  open(R"(SMALL B 7
WIDE M 5
WORD W 9
COUNTER L 1
LEVEL D 2.5
LABEL $ Kamenivo
)");
  const std::string long_text(65, 'x');
  struct Case {
    const char* name;
    QString typed;
    orv::ShValue stored;
    std::string shown;
    std::string printed;
  };
  const Case cases[] = {
      {"SMALL", "300", std::int64_t{44}, "44", ""},
      // Beyond 64 bits: refused, never wrapped into the variable.
      {"SMALL", "18446744073709551616", std::int64_t{44}, "44",
       "conversion of 18446744073709551616 to int failed: beyond 64 bits "
       "(-9223372036854775808 to 9223372036854775807)\n"},
      {"SMALL", "-1", std::int64_t{255}, "255", ""},
      {"SMALL", "1.5", std::int64_t{255}, "255", "conversion of 1.5 to int failed\n"},
      {"WIDE", "40000", std::int64_t{-25536}, "-25536", ""},
      {"WORD", " 12 ", std::int64_t{12}, "12", ""},
      {"WORD", "1_000", std::int64_t{12}, "12", "conversion of 1_000 to int failed\n"},
#ifdef _WIN32
      // A C long holds 32 bits on Windows: its least value, and a 64-bit one
      // reduced to its low 32 bits.
      {"COUNTER", "-2147483648", std::int64_t{-2147483648LL}, "-2147483648", ""},
      {"COUNTER", "-9223372036854775808", std::int64_t{0}, "0", ""},
#else
      {"COUNTER", "-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
       "-9223372036854775808", ""},
      {"COUNTER", "99999999999999999999", std::numeric_limits<std::int64_t>::min(),
       "-9223372036854775808",
       "conversion of 99999999999999999999 to int failed: beyond 64 bits "
       "(-9223372036854775808 to 9223372036854775807)\n"},
#endif
      {"LEVEL", "1e-05", 1e-05, "1e-05", ""},
      {"LEVEL", "7", 7.0, "7.0", ""},
      {"LEVEL", "-INF", -std::numeric_limits<double>::infinity(), "-inf", ""},
      {"LEVEL", "abc", -std::numeric_limits<double>::infinity(), "-inf",
       "conversion of abc to float failed\n"},
      {"LABEL", QString::fromUtf8("P\xc3\xadsek 0/4"), std::string("P\xedsek 0/4"),
       "P\xc3\xadsek 0/4", ""},
      {"LABEL", QString::fromStdString(std::string(64, 'y')), std::string(64, 'y'),
       std::string(64, 'y'), ""},
      {"LABEL", QString::fromStdString(long_text), std::string(64, 'y'), std::string(64, 'y'),
       "writing of " + long_text +
           " to LABEL failed: text for LABEL is 65 bytes long, at most 64 fit\n"},
  };
  // The commit writes the cell after the flag is cleared, so the write-back
  // runs with the editor counted as closed.
  std::vector<bool> flag_at_change;
  QObject::connect(table(), &QTableWidget::cellChanged,
                   [&] { flag_at_change.push_back(state().editor_active); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" <- ") + c.typed.toStdString());
    flag_at_change.clear();
    const std::string printed = edit(c.name, c.typed);
    ASSERT_FALSE(flag_at_change.empty());
    EXPECT_EQ(flag_at_change.front(), false);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(mem().read(c.name), c.stored);
    EXPECT_EQ(value_of(c.name), c.shown);
    EXPECT_FALSE(state().editor_active);
  }
}

// A store that counts the reads and writes by name, and notes where each
// write lands.
class CountingStore : public orv::OrvLibSh {
 public:
  using OrvLibSh::OrvLibSh;
  int by_name = 0;
  std::vector<std::size_t> written;  // the positions written, in order
  orv::ShValue read(std::string_view name) override {
    ++by_name;
    return OrvLibSh::read(name);
  }
  void write(std::string_view name, const orv::ShValue& value) override {
    ++by_name;
    OrvLibSh::write(name, value);
  }
  void write_at(std::size_t position, const orv::ShValue& value) override {
    written.push_back(position);
    OrvLibSh::write_at(position, value);
  }
};

// An edit reaches the variable of its row by the row's store position, as
// the refresh reads it, without one look-up by name. The toolkit drops a
// name's leading U+FEFF, so the rows of "\uFEFFLEVEL" and "LEVEL" both read
// "LEVEL": a write by the name shown would land in the other variable.
TEST_F(WindowTest, AnEditIsWrittenToItsRowsVariableByPosition) {
  const std::string bom_level = "\xef\xbb\xbfLEVEL";
  items_.add(bom_level, 'W', std::int64_t{1});
  items_.add("LEVEL", 'W', std::int64_t{2});
  items_.add("MODE", 'B', std::int64_t{3});
  auto owned = std::make_unique<CountingStore>(items_.table());
  CountingStore& store = *owned;
  open_over(std::move(owned));
  const std::size_t bom_pos = store.index_of(bom_level), level_pos = store.index_of("LEVEL");
  struct Case {
    const char* filter;
    int row;  // in code-point order: LEVEL, MODE, then \uFEFFLEVEL
    std::size_t pos;
    std::int64_t bom_level, level;  // what the two hold after the edit
  };
  const Case cases[] = {
      {"", 2, bom_pos, 7, 2},
      {"", 0, level_pos, 7, 8},
      {"level", 1, bom_pos, 9, 8},  // the filter moved it to another row
  };
  std::int64_t typed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter '" << c.filter << "', row " << c.row);
    frame_->lineedit()->setText(QString::fromUtf8(c.filter));
    ASSERT_EQ(cell(c.row, 0), "LEVEL");
    store.by_name = 0;
    store.written.clear();
    QLineEdit* editor = open_editor(c.row);
    ASSERT_NE(editor, nullptr);
    commit(editor, c.row, QString::number(typed++));
    EXPECT_EQ(store.written, std::vector<std::size_t>{c.pos});
    EXPECT_EQ(store.by_name, 0);
    EXPECT_EQ(store.read_at(bom_pos), orv::ShValue(c.bom_level));
    EXPECT_EQ(store.read_at(level_pos), orv::ShValue(c.level));
    EXPECT_EQ(cell(c.row, 1), std::to_string(c.pos == bom_pos ? c.bom_level : c.level));
  }
}

TEST_F(WindowTest, TextOutsideTheCodePageIsRefusedAndTheWindowGoesOn) {
  open("LABEL $ Kamenivo\nSMALL B 1\n");
  const std::string printed = edit("LABEL", QString::fromUtf8("\xe6\x97\xa5"));  // 日
  EXPECT_EQ(printed.rfind("writing of \xe6\x97\xa5 to LABEL failed: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("U+65E5"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_EQ(mem().read("LABEL"), orv::ShValue(std::string("Kamenivo")));
  EXPECT_EQ(value_of("LABEL"), "Kamenivo");
  // The window still works: another edit goes through and the refresh runs.
  EXPECT_EQ(edit("SMALL", "9"), "");
  EXPECT_EQ(mem().read("SMALL"), orv::ShValue(std::int64_t{9}));
  mem().write("LABEL", std::string("Cement"));
  frame_->refresh();
  EXPECT_EQ(value_of("LABEL"), "Cement");
}

TEST_F(WindowTest, UnchangedCommitEmitsNothing) {
  open("SMALL B 7\nLEVEL D 0.5\n");
  const int row = row_of("LEVEL");
  QLineEdit* editor = open_editor(row);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(state().editor_active);
  QSignalSpy spy(table(), &QTableWidget::cellChanged);
  testing::internal::CaptureStdout();
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !editor_open(row); }, 2000));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(spy.count(), 0);
  EXPECT_FALSE(state().editor_active);
}

TEST_F(WindowTest, EditedCellIsSkippedUntilTheEditorCloses) {
  open(kRefreshPlant);
  const int edited = row_of("COUNT_A");
  const int other = row_of("COUNT_B");
  QLineEdit* editor = open_editor(edited);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(state().editor_active);
  QTableWidgetItem* edited_cell = table()->item(edited, 1);

  mem().write("COUNT_A", std::int64_t{100});
  mem().write("COUNT_B", std::int64_t{200});
  frame_->refresh();
  EXPECT_EQ(table()->item(edited, 1), edited_cell);
  EXPECT_EQ(cell(edited, 1), "1");
  EXPECT_TRUE(editor_open(edited));
  EXPECT_EQ(cell(other, 1), "200");

  // Escape cancels: the flag is cleared and the cell refreshes again.
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_FALSE(editor_open(edited));
  EXPECT_FALSE(state().editor_active);
  EXPECT_EQ(mem().read("COUNT_A"), orv::ShValue(std::int64_t{100}));
  frame_->refresh();
  EXPECT_EQ(cell(edited, 1), "100");
}

TEST_F(WindowTest, RefillClosesAnOpenEditorAndClearsTheFlag) {
  open(kRefreshPlant);
  QLineEdit* editor = open_editor(row_of("COUNT_B"));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(state().editor_active);
  frame_->fill_table("count");
  EXPECT_FALSE(state().editor_active);
  EXPECT_EQ(names_shown(), (std::vector<std::string>{"COUNT_A", "COUNT_B"}));
  mem().write("COUNT_A", std::int64_t{3});
  frame_->refresh();
  EXPECT_EQ(value_of("COUNT_A"), "3");
}

// Enter and Tab commit; focus moving elsewhere commits too (Qt's way);
// Escape cancels.
TEST_F(WindowTest, EditorClosesByEnterTabFocusOrEscape) {
  open("A W 1\nB W 2\n");
  struct Case {
    std::string how;
    const char* typed;
    std::int64_t stored;
  };
  const Case cases[] = {
      {"Return", "11", 11}, {"Tab", "12", 12}, {"focus elsewhere", "13", 13}, {"Escape", "99", 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const int row = row_of("A");
    QLineEdit* editor = open_editor(row);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(
        editor, QString::number(c.stored == 13 && std::string(c.how) == "Escape" ? 99 : c.stored));
    const std::string how = c.how;
    if (how == "Return") QTest::keyClick(editor, Qt::Key_Return);
    if (how == "Tab") QTest::keyClick(editor, Qt::Key_Tab);
    if (how == "Escape") QTest::keyClick(editor, Qt::Key_Escape);
    if (how == "focus elsewhere") frame_->lineedit()->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor_open(row); }, 2000));
    EXPECT_EQ(mem().read("A"), orv::ShValue(c.stored));
    EXPECT_FALSE(state().editor_active);
  }
}

// ---- the status bar, liveness, highlighting, the rows in view ----------------

TEST_F(WindowTest, StatusBarCountsTheListedVariables) {
  open(kFilterPlant, filter_symbolic_names());
  EXPECT_EQ(frame_->listed_label()->text().toStdString(), "6 of 6 variables listed");
  frame_->lineedit()->setText("di");
  EXPECT_EQ(frame_->listed_label()->text().toStdString(), "3 of 6 variables listed");
  frame_->lineedit()->setText("nothing at all");
  EXPECT_EQ(frame_->listed_label()->text().toStdString(), "0 of 6 variables listed");
}

// Every line the window prints also shows in the status bar for a while,
// refusals in their colour; a narrowed write says what the variable holds.
TEST_F(WindowTest, StatusBarShowsRefusalsAndNarrowedWrites) {
  open("WIDE M 5\nWORD W 9\nSMALL B 1\nLEVEL D 2.5\nLABEL $ x\n");
  frame_->set_durations(1000, 150);
  QLabel* message = frame_->message_label();

  struct Case {
    const char* name;
    QString typed;
    std::string printed;
    std::string shown;
    bool refused;
  };
  const std::string long_text(65, 'x');
  const Case cases[] = {
      {"WIDE", "70000", "", "70000 stored as 4464: the variable holds 16 bits", false},
      {"WORD", "-1", "", "-1 stored as 65535: the variable holds 16 bits", false},
      {"SMALL", "256", "", "256 stored as 0: the variable holds 8 bits", false},
      {"SMALL", "1.5", "conversion of 1.5 to int failed\n", "conversion of 1.5 to int failed",
       true},
      {"SMALL", "18446744073709551616",
       "conversion of 18446744073709551616 to int failed: beyond 64 bits "
       "(-9223372036854775808 to 9223372036854775807)\n",
       "conversion of 18446744073709551616 to int failed: beyond 64 bits "
       "(-9223372036854775808 to 9223372036854775807)",
       true},
      {"LABEL", QString::fromStdString(long_text),
       "writing of " + long_text +
           " to LABEL failed: text for LABEL is 65 bytes long, at most 64 fit\n",
       "writing of " + long_text +
           " to LABEL failed: text for LABEL is 65 bytes long, at most 64 fit",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" <- ") + c.typed.toStdString());
    EXPECT_EQ(edit(c.name, c.typed), c.printed);
    EXPECT_EQ(message->text().toStdString(), c.shown);
    EXPECT_EQ(message->styleSheet().contains("color"), c.refused);
  }
  // A write that keeps its value says nothing new; the message then expires.
  message->clear();
  EXPECT_EQ(edit("LEVEL", "7"), "");
  EXPECT_EQ(message->text().toStdString(), "");
  EXPECT_EQ(edit("SMALL", "x"), "conversion of x to int failed\n");
  EXPECT_FALSE(message->text().isEmpty());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        frame_->refresh();
        return message->text().isEmpty();
      },
      2000));
}

// A store whose reads fail on demand, as when the control system goes away.
class FailingStore : public orv::OrvLibSh {
 public:
  using OrvLibSh::OrvLibSh;
  bool failing = false;
  void read_at(std::size_t position, orv::ShValue& out) override {
    if (failing) orv::raise<orv::OrvValueError>("the table is gone");
    OrvLibSh::read_at(position, out);
  }
};

// A refresh that fails says so once on standard error and in the status bar,
// in the colour of a refusal, and the window goes on.
TEST(WindowFailure, FailingRefreshShowsInTheStatusBar) {
  orv::test::ItemBuffer buffer;
  buffer.add("A", 'B', std::int64_t{1});
  ViewerState state;
  auto store = std::make_unique<FailingStore>(buffer.table());
  FailingStore& failing = *store;
  state.mem = std::move(store);
  MyFrame frame(state);
  frame.refresh();
  EXPECT_TRUE(frame.message_label()->text().isEmpty());

  failing.failing = true;
  testing::internal::CaptureStderr();
  frame.refresh();
  frame.refresh();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "varscope: refreshing the table failed: the table is gone\n");
  EXPECT_EQ(frame.message_label()->text().toStdString(),
            "refreshing the table failed: the table is gone");
  EXPECT_TRUE(frame.message_label()->styleSheet().contains("color"));

  failing.failing = false;
  failing.write("A", std::int64_t{2});
  frame.refresh();
  EXPECT_EQ(frame.table()->item(0, 1)->text(), QStringLiteral("2"));
}

TEST_F(WindowTest, LivenessSaysWhetherListedValuesChange) {
  open("A B 1\nB D 2.5\n");
  QLabel* alive = frame_->liveness_label();
  frame_->refresh();
  EXPECT_EQ(alive->text().toStdString(), "no value has changed for 0 s");
  mem().write("B", 3.5);
  frame_->refresh();
  EXPECT_EQ(alive->text().toStdString(), "values changing");
  // A variable that is not listed does not count: B changes 1.2 s after the
  // last listed change, and 2.2 s after it the plant counts as still.
  frame_->lineedit()->setText("A");
  mem().write("A", std::int64_t{2});
  QElapsedTimer since;
  since.start();
  frame_->refresh();
  EXPECT_EQ(alive->text().toStdString(), "values changing");
  QTest::qWait(1200);
  mem().write("B", 4.5);
  frame_->refresh();
  QTest::qWait(static_cast<int>(std::max<qint64>(0, 2200 - since.elapsed())));
  // Counted from A's change; B's would say 1 s. A busy machine may take a
  // moment past the wait, so the seconds are those on the clock around it.
  const qint64 from = since.elapsed() / 1000;
  frame_->refresh();
  const qint64 to = since.elapsed() / 1000;
  const std::string shown = alive->text().toStdString();
  EXPECT_TRUE(shown == fmt::format("no value has changed for {} s", from) ||
              shown == fmt::format("no value has changed for {} s", to))
      << shown << " (" << from << " to " << to << " s after the listed change)";
}

TEST_F(WindowTest, ChangedValueIsTintedForAWhile) {
  open("A B 1\nB D 2.5\n");
  frame_->set_durations(150, 5000);
  const int a = row_of("A"), b = row_of("B");
  EXPECT_FALSE(frame_->tinted(a));
  mem().write("A", std::int64_t{2});
  frame_->refresh();
  EXPECT_TRUE(frame_->tinted(a));
  EXPECT_FALSE(frame_->tinted(b));
  QColor tint = frame_->palette().color(QPalette::Highlight);
  EXPECT_EQ(table()->item(a, 1)->background().color().rgb(), tint.rgb());
  EXPECT_EQ(value_of("A"), "2");
  // The tint ends at the first refresh after its time, the value stays.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        frame_->refresh();
        return !frame_->tinted(a);
      },
      2000));
  EXPECT_EQ(table()->item(a, 1)->background().style(), Qt::NoBrush);
  EXPECT_EQ(value_of("A"), "2");
  // A fill shows values untinted.
  mem().write("B", 9.5);
  frame_->fill_table();
  EXPECT_FALSE(frame_->tinted(row_of("B")));
}

// Only the rows in view get cells; a row scrolled into view shows the value
// its variable holds then, and one changed while out of view catches up.
TEST_F(WindowTest, RowsGetTheirCellsWhenTheyComeIntoView) {
  std::string image;
  for (int i = 0; i < 2000; ++i)
    image += "V" + std::to_string(10000 + i) + " W " + std::to_string(i) + "\n";
  open(image);
  const int last = table()->rowCount() - 1;
  ASSERT_EQ(last, 1999);
  EXPECT_EQ(cell(0, 0), "V10000");
  EXPECT_EQ(cell(last, 0), "<no cell>");
  mem().write("V11999", std::int64_t{7});
  mem().write("V10000", std::int64_t{8});
  frame_->refresh();
  EXPECT_EQ(cell(0, 1), "8");
  table()->scrollToBottom();
  EXPECT_EQ(cell(last, 0), "V11999");
  EXPECT_EQ(cell(last, 1), "7");
  EXPECT_EQ(cell(last, 3), "int");

  // Changed while out of view: shown as soon as the row is back in view.
  mem().write("V10000", std::int64_t{9});
  frame_->refresh();
  EXPECT_EQ(cell(0, 1), "8");  // nobody sees it now
  table()->scrollToTop();
  EXPECT_EQ(cell(0, 1), "9");
}

TEST_F(WindowTest, FileMenuAndCtrlQQuit) {
  open("A B 1\n");
  QMenu* file = frame_->menuBar()->findChildren<QMenu*>().value(0);
  ASSERT_NE(file, nullptr);
  std::vector<std::string> texts;
  for (const QAction* action : file->actions())
    if (!action->isSeparator()) texts.push_back(action->text().toStdString());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"&Open recording\u2026", "Open recording &folder\u2026",
                                      "Back to &live", "Save &snapshot\u2026", "&Quit"}));
  EXPECT_EQ(file->actions().back()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  ASSERT_TRUE(frame_->isVisible());
  // Shortcuts reach the active window only.
  frame_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  QTest::keyClick(frame_.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(frame_->isVisible());
}

// Ctrl+F takes the keyboard back to the filter from the table, with the
// filter's text selected, so that typing replaces it.
TEST_F(WindowTest, CtrlFGoesToTheFilterWithItsTextSelected) {
  open("A B 1\nB B 2\n");
  frame_->lineedit()->setText(QStringLiteral("a"));
  frame_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  frame_->table()->setFocus();
  ASSERT_FALSE(frame_->lineedit()->hasFocus());
  QTest::keyClick(frame_->table(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(frame_->lineedit()->hasFocus());
  EXPECT_EQ(frame_->lineedit()->selectedText(), QStringLiteral("a"));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("b"));
  EXPECT_EQ(frame_->lineedit()->text(), QStringLiteral("b"));
}

// Snapshots append the listed variables, read now, as recorder records: two
// saves read back as two records with "t" first and the values the store held
// then, in the listed order; a filter narrows them; a compressed file and a
// folder that is not there are refused with the reason in the status bar.
TEST_F(WindowTest, SnapshotsAppendTheListedVariablesAsRecords) {
  open(
      "LEVEL D 2.5\nDOOR_OPEN B 1\nLABEL $ \xc4\x8d"
      "erstv\xc3\xa9\nDOOR_CLOSED B 0\n");
  const fs::path dir = fs::temp_directory_path() / ("varscope-snap-" + orv::test::unique_suffix());
  fs::create_directories(dir);
  const fs::path file = dir / "snaps.jsons";
  const double before = orv::unix_time_now();
  ASSERT_TRUE(frame_->save_snapshot(QString::fromStdString(file.string())));
  EXPECT_NE(frame_->message_label()->text().toStdString().find("4 variables saved"),
            std::string::npos);
  mem().write("LEVEL", orv::ShValue(7.25));
  frame_->lineedit()->setText(QStringLiteral("door"));
  ASSERT_TRUE(frame_->save_snapshot(QString::fromStdString(file.string())));

  std::vector<orv::Record> records;
  for (orv::Value& item : orv::read_jsons(file)) records.push_back(item.as_record());
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : records[0]) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "DOOR_CLOSED", "DOOR_OPEN", "LABEL", "LEVEL"}));
  EXPECT_GE(records[0].at("t").as_real(), before);
  EXPECT_EQ(records[0].at("LEVEL").as_real(), 2.5);
  EXPECT_EQ(records[0].at("DOOR_OPEN").as_int(), 1);
  EXPECT_EQ(records[0].at("LABEL").as_text(),
            "\xc4\x8d"
            "erstv\xc3\xa9");
  keys.clear();
  for (const auto& [key, value] : records[1]) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "DOOR_CLOSED", "DOOR_OPEN"}));
  EXPECT_GE(records[1].at("t").as_real(), records[0].at("t").as_real());
  // Two whole lines, ended as the platform ends lines (CR LF on Windows).
  const std::string bytes = [&] {
    std::ifstream in(file, std::ios::binary);  // closed at once: Windows removes no open file
    return std::string{std::istreambuf_iterator<char>(in), {}};
  }();
  std::string plain = bytes;
  std::erase(plain, '\r');
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 2);
  EXPECT_TRUE(plain.ends_with('\n'));
  EXPECT_EQ(bytes, orv::test::native_lines(plain));

  for (const fs::path& bad : {dir / "snaps.jsons.xz", dir / "missing" / "snaps.jsons"}) {
    SCOPED_TRACE(bad.string());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(frame_->save_snapshot(QString::fromStdString(bad.string())));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("saving the snapshot failed"), std::string::npos) << out;
    EXPECT_NE(frame_->message_label()->text().toStdString().find("saving the snapshot failed"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(bad));
  }
  fs::remove_all(dir);
}

// ---- who changed the plant, and a window that changes nothing

// The log of the edits, in a file of the test's own; the program's log is
// put back as it was.
class AuditLog {
 public:
  AuditLog()
      : file_(fs::temp_directory_path() /
              ("varscope_audit_" + orv::test::unique_suffix() + ".log")) {
    orv::detail::reset_logging_for_tests();
    orv::logging_setup(orv::LogLevel::Info, file_, false);
  }
  ~AuditLog() {
    orv::detail::reset_logging_for_tests();
    std::error_code ec;
    fs::remove(file_, ec);
  }
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  std::vector<std::string> lines() const {
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  fs::path file_;
};

// Every write into the plant's table leaves one line: the time, the user,
// the variable, the old value, the value typed, and how it ended.
TEST_F(WindowTest, EveryWriteLeavesOneLineInTheLog) {
  AuditLog log;
  open("WIDE M 5\nSMALL B 7\nLEVEL D 2.5\nLABEL $ Kamenivo\n");
  const std::string user = current_user();
  struct Case {
    const char* name;
    QString typed;
    std::string line;  // after the time
  };
  const Case cases[] = {
      {"SMALL", "9",
       "write to the plant: user " + user + ", variable SMALL, old 7, new \"9\", written"},
      {"WIDE", "70000",
       "write to the plant: user " + user +
           ", variable WIDE, old 5, new \"70000\", narrowed (70000 stored as 4464: the variable "
           "holds 16 bits)"},
      {"SMALL", "1.5",
       "write to the plant: user " + user +
           ", variable SMALL, old 9, new \"1.5\", refused (conversion of 1.5 to int failed)"},
      {"LEVEL", "99999999999999999999",
       "write to the plant: user " + user +
           ", variable LEVEL, old 2.5, new "
           "\"99999999999999999999\", written"},
      {"LABEL", QString::fromUtf8("P\xc3\xadsek \"0/4\""),
       "write to the plant: user " + user +
           ", variable LABEL, old \"Kamenivo\", new \"P\xc3\xadsek \\\"0/4\\\"\", written"},
  };
  for (const Case& c : cases) edit(c.name, c.typed);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // "2026-12-17 13:05:09.041250: INFO: ..."
    ASSERT_GT(lines[i].size(), 34u);
    EXPECT_EQ(lines[i][4], '-');
    EXPECT_EQ(lines[i][19], '.');
    EXPECT_EQ(lines[i].substr(26), ": INFO: " + cases[i].line);
  }
}

TEST_F(WindowTest, ReadOnlyShowsTheTableAndWritesNothing) {
  AuditLog log;
  plant_ = std::make_unique<StandIn>("SMALL B 7\nLEVEL D 2.5\n");
  state().read_only = true;
  frame_ = std::make_unique<MyFrame>(state());
  EXPECT_EQ(frame_->windowTitle().toStdString(), "varscope v5.0 (read-only)");
  ASSERT_NE(frame_->read_only_label(), nullptr);
  EXPECT_EQ(frame_->read_only_label()->text().toStdString(), "read-only: editing is off");

  for (int row = 0; row < table()->rowCount(); ++row)
    EXPECT_FALSE(table()->item(row, 1)->flags() & Qt::ItemIsEditable) << row;
  mem().write("SMALL", std::int64_t{8});
  frame_->refresh();
  EXPECT_FALSE(table()->item(row_of("SMALL"), 1)->flags() & Qt::ItemIsEditable)
      << "a refreshed cell stays read-only";
  EXPECT_EQ(value_of("SMALL"), "8");

  // A cell changed by other means than the editor reaches nothing either.
  table()->item(row_of("SMALL"), 1)->setText(QStringLiteral("3"));
  EXPECT_EQ(mem().read("SMALL"), orv::ShValue(std::int64_t{8}));
  EXPECT_TRUE(log.lines().empty());

  // Without it: the title and the status bar as ever, and the cells editable.
  open("SMALL B 7\n");
  EXPECT_EQ(frame_->windowTitle().toStdString(), "varscope v5.0");
  EXPECT_EQ(frame_->read_only_label(), nullptr);
  EXPECT_TRUE(table()->item(0, 1)->flags() & Qt::ItemIsEditable);
}

#ifndef _WIN32

// The control system's table goes away under the window: removed when the
// control system ends, or cut short. The window says so and stops reading
// (a table cut short would fault); an edit is refused and logged.
TEST_F(WindowTest, ARemovedOrTruncatedTableIsSaidAndNoLongerRead) {
  struct Case {
    const char* fate;
    std::string message;
  };
  const Case cases[] = {
      {"removed", "the control system's table is gone (removed; the control system has ended)"},
      {"truncated", "the table was truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fate);
    AuditLog log;
    open("SMALL B 7\nLEVEL D 2.5\n");
    frame_->set_durations(1000, 50);
    frame_->refresh();
    if (std::string(c.fate) == "removed") {
      ASSERT_EQ(::shm_unlink(plant_->segment().c_str()), 0);
    } else {
      const int fd = ::shm_open(plant_->segment().c_str(), O_RDWR, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, 0), 0);
      ::close(fd);
    }
    testing::internal::CaptureStderr();
    frame_->refresh();
    frame_->refresh();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("varscope: " + c.message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "said once: " << err;
    const std::string shown = frame_->message_label()->text().toStdString();
    EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
    QTest::qWait(100);
    frame_->refresh();
    EXPECT_EQ(frame_->message_label()->text().toStdString(), shown) << "it stays";
    EXPECT_EQ(value_of("SMALL"), "7");

    testing::internal::CaptureStdout();
    table()->item(row_of("SMALL"), 1)->setText(QStringLiteral("3"));
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("variable SMALL, old unknown, new \"3\", refused (" + c.message),
              std::string::npos)
        << lines[0];
    ::shm_unlink(plant_->segment().c_str());
  }
}

#endif

}  // namespace
}  // namespace varscope
