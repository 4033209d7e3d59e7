#include "myframe.hpp"

#include <QAction>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <variant>

#include "delegate.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/libsh/snapshot.hpp"
#include "orvlib/utils/logging.hpp"
#include "orvlib/utils/streams.hpp"
#include "status_line.hpp"
#include "trend_dock.hpp"
#include "values.hpp"
#include "version.hpp"

namespace varscope {

namespace {

// Sets the table guard for one scope, also when the scope is left by an exception.
class TableLock {
 public:
  explicit TableLock(bool& lock) : lock_(lock) { lock_ = true; }
  ~TableLock() { lock_ = false; }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  bool& lock_;
};

// Holds back repaints while many cells are set; one repaint follows.
class UpdatesPaused {
 public:
  explicit UpdatesPaused(QWidget* widget) : widget_(widget) { widget_->setUpdatesEnabled(false); }
  ~UpdatesPaused() { widget_->setUpdatesEnabled(true); }
  UpdatesPaused(const UpdatesPaused&) = delete;
  UpdatesPaused& operator=(const UpdatesPaused&) = delete;

 private:
  QWidget* widget_;
};

const QString& type_cell_text(ValueKind kind) {
  static const QString texts[] = {QString::fromLatin1(type_text(ValueKind::Int)),
                                  QString::fromLatin1(type_text(ValueKind::Real)),
                                  QString::fromLatin1(type_text(ValueKind::Text))};
  return texts[static_cast<int>(kind)];
}

// The cell text of a shown value.
QString value_cell_text(const orv::ShValue& shown) {
  if (const auto* i = std::get_if<std::int64_t>(&shown)) return QString::number(*i);
  return QString::fromStdString(value_text(shown));
}

}  // namespace

MyFrame::MyFrame(ViewerState& state, QWidget* parent)
    : QMainWindow(parent), state_(state), live_(*state.mem, state.ior_to_base, state.mem_cache) {
  name_cells_.resize(live_.size());
  symbolic_cells_.resize(live_.size());
  for (std::size_t pos = 0; pos < live_.size(); ++pos) {
    name_cells_[pos] = QString::fromStdString(live_.name(pos));
    if (const std::string* symbolic = live_.symbolic(pos))
      symbolic_cells_[pos] = QString::fromStdString(*symbolic);
  }

  setWindowTitle(state_.read_only
                     ? QStringLiteral("varscope v%1 (read-only)").arg(QLatin1String(VERSION))
                     : QStringLiteral("varscope v%1").arg(QLatin1String(VERSION)));
  auto* central = new QWidget(this);
  lineedit_ = new QLineEdit(this);
  table_ = new QTableWidget(this);

  // A default row height of 1 is held at the header's initial minimum, which
  // gives rows as low as the font allows; the minimum of 1 then lets the
  // user shrink them further.
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setMinimumSectionSize(5);
  table_->verticalHeader()->setDefaultSectionSize(1);
  table_->verticalHeader()->setMinimumSectionSize(1);

  auto* delegate = new Delegate(state_, table_);
  // The value cells' tooltips show the raw value, read when the tooltip is asked for.
  delegate->show_raw_values(1, [this](int row) { return position_of_row(table_, row); });
  table_->setItemDelegate(delegate);
  table_->setContentsMargins(0, 0, 0, 0);

  auto* layout = new QVBoxLayout;
  layout->addWidget(lineedit_);
  layout->addWidget(table_);
  central->setLayout(layout);
  setCentralWidget(central);

  table_->setColumnCount(4);
  table_->setHorizontalHeaderLabels({QStringLiteral("name"), QStringLiteral("value"),
                                     QStringLiteral("symbolic name"), QStringLiteral("type")});
  table_->setColumnWidth(0, 5);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* snapshot = file->addAction(QStringLiteral("Save &snapshot\u2026"));
  snapshot->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  connect(snapshot, &QAction::triggered, this, [this] { ask_and_save_snapshot(); });
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("&Quit"));
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  quit->setShortcutContext(Qt::ApplicationShortcut);
  connect(quit, &QAction::triggered, this, &QWidget::close);
  // Ctrl+F: back to the filter from anywhere in the window, its text selected
  // so that typing replaces it.
  auto* find = new QAction(this);
  find->setShortcut(QKeySequence::Find);
  connect(find, &QAction::triggered, this, [this] {
    lineedit_->setFocus(Qt::ShortcutFocusReason);
    lineedit_->selectAll();
  });
  addAction(find);
  set_up_trends();

  status_ = std::make_unique<StatusLine>(*statusBar(), clock_, state_.read_only);
  clock_.start();

  // Shown before the first fill, so that the fill knows which rows are in
  // view; nothing is painted before the event loop runs.
  resize(700, 600);
  show();
  // The first fill runs before the signals are connected.
  table_lock_ = false;
  fill_table();
  connect(lineedit_, &QLineEdit::textChanged, this, &MyFrame::on_text_change);
  connect(table_, &QTableWidget::cellChanged, this, &MyFrame::on_cell_change);
  // Rows scrolled into view show what changed while they were out of it.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { catch_up_in_view(); });

  timer_id_ = startTimer(100);
}

MyFrame::~MyFrame() {
  // The base class's destructor hides and deletes the children, whose signals
  // (the dock's visibility, the table's current cell) would otherwise reach
  // this window after its members are gone.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

QTableWidgetItem* MyFrame::_item(const QString& text, bool editable) {
  auto* item = new QTableWidgetItem(text);
  Qt::ItemFlags flags = item->flags() & ~Qt::ItemIsSelectable;
  if (!editable) flags &= ~Qt::ItemIsEditable;
  item->setFlags(flags);
#ifdef _WIN32
  QFont font = item->font();
  font.setPointSize(7);
  item->setFont(font);
#endif
  return item;
}

void MyFrame::fill_table(const QString& filter) {
  {
    TableLock lock(table_lock_);
    try {
      table_->setRowCount(0);
      untint_all();
      live_.matching(filter.toStdString(), row_pos_);
      // A row's cells are made when it first comes into view: making 400,000
      // cells for a filter that lists 100,000 variables would block the window
      // for the better part of a second, and nobody sees most of them.
      stale_.assign(row_pos_.size(), 1);
      made_.assign(row_pos_.size(), 0);
      UpdatesPaused paused(table_);
      table_->setRowCount(static_cast<int>(row_pos_.size()));
      make_rows_in_view();
    } catch (const std::exception& e) {
      report_failure("filling the table", e.what());
    }
  }
  table_->resizeColumnsToContents();
  update_status();
}

void MyFrame::make_row(int row) {
  const auto r = static_cast<std::size_t>(row);
  const std::size_t pos = row_pos_[r];
  if (!made_[r]) {
    table_->setItem(row, 0, _item(name_cells_[pos]));
    table_->setItem(row, 3, _item(type_cell_text(live_.kind(pos))));
    table_->setItem(row, 2, _item(symbolic_cells_[pos]));
    made_[r] = 1;
  }
  // What the variable holds now, as a fill shows it.
  show_value(table_, row, pos, true);
  stale_[r] = 0;
}

void MyFrame::make_rows_in_view() {
  const auto [first, last] = rows_in_view();
  for (int row = first; row <= last; ++row)
    if (stale_[static_cast<std::size_t>(row)]) make_row(row);
}

std::size_t MyFrame::position_of_row(QTableWidget* table, int row) const {
  if (table == table_ && row >= 0 && static_cast<std::size_t>(row) < row_pos_.size())
    return row_pos_[static_cast<std::size_t>(row)];
  const QTableWidgetItem* name_cell = table->item(row, 0);
  if (!name_cell) orv::raise<orv::OrvKeyError>("row {} has no variable name", row);
  const std::string name = name_cell->text().toStdString();
  const std::size_t pos = live_.position(name);
  if (pos == LiveTable::npos) orv::raise<orv::OrvKeyError>("no such variable '{}'", name);
  return pos;
}

void MyFrame::update_row(QTableWidget* table, int row, bool ignore_cache) {
  show_value(table, row, position_of_row(table, row), ignore_cache);
}

void MyFrame::show_value(QTableWidget* table, int row, std::size_t pos, bool ignore_cache) {
  if (const orv::ShValue* shown = live_.look(pos, ignore_cache))
    table->setItem(row, 1, _item(value_cell_text(*shown), !state_.read_only));
}

bool MyFrame::table_gone() {
  std::string why;
  switch (state_.mem->table_state()) {
    case orv::OrvTableState::Removed:
      why =
          "the control system's table is gone (removed; the control system has ended): the "
          "values shown are its last";
      break;
    case orv::OrvTableState::Truncated:
      why =
          "the table was truncated (cut shorter than the control system made it): it is no "
          "longer read";
      break;
    default:
      return false;
  }
  status_->fail(std::move(why), /*lasting=*/true);
  return true;
}

void MyFrame::refresh() {
  if (table_lock_) return;
  // Before any read: a table cut short would fault, and a removed one would
  // pass its last values off as live ones.
  if (table_gone()) {
    update_status();
    return;
  }
  {
    TableLock lock(table_lock_);
    try {
      const qint64 now = clock_.elapsed();
      const int current_row = table_->currentRow();
      const int current_column = table_->currentColumn();
      const int rows = table_->rowCount();
      const bool own_rows = row_pos_.size() == static_cast<std::size_t>(rows);
      // Every listed value is compared, which keeps the cache and the word on
      // liveness true; only the rows in view get new cells, the others when
      // they come into view: making cells is what costs.
      const auto [first, last] = rows_in_view();
      bool changed = false;
      for (int row = 0; row < rows; ++row) {
        // Asking for the value a few rows ahead hides most of the memory latency.
        constexpr int ahead = 8;
        if (own_rows && row + ahead < rows)
          live_.prefetch(row_pos_[static_cast<std::size_t>(row + ahead)]);
        if (state_.editor_active && row == current_row && current_column == 1) continue;
        if (!own_rows) {
          update_row(table_, row);
          continue;
        }
        const auto r = static_cast<std::size_t>(row);
        const bool in_view = row >= first && row <= last;
        if (in_view && stale_[r]) {
          make_row(row);
          continue;
        }
        // A value seen for the first time is no change.
        const bool seen = state_.mem_cache.at(row_pos_[r]).present;
        if (const orv::ShValue* shown = live_.look(row_pos_[r])) {
          changed = changed || seen;
          if (in_view)
            set_value_cell(row, *shown, now);
          else
            stale_[r] = 1;
        }
      }
      if (changed) status_->values_changed(now);
      untint_expired(now);
    } catch (const std::exception& e) {
      report_failure("refreshing the table", e.what());
    }
  }
  update_status();
  refresh_trends();
}

std::pair<int, int> MyFrame::rows_in_view() const {
  const int rows = table_->rowCount();
  if (rows == 0) return {0, -1};
  // A window nobody can see has every row "in view", which keeps the
  // table's cells as they would be without this economy.
  if (!table_->isVisible()) return {0, rows - 1};
  const int height = table_->viewport()->height();
  if (height <= 0) return {0, -1};
  int first = table_->rowAt(0);
  int last = table_->rowAt(height - 1);
  if (first < 0) first = 0;
  if (last < 0) last = rows - 1;  // the rows end above the bottom
  return {first, last};
}

void MyFrame::catch_up_in_view() {
  if (table_lock_ || stale_.size() != static_cast<std::size_t>(table_->rowCount())) return;
  if (table_gone()) return;
  TableLock lock(table_lock_);
  try {
    make_rows_in_view();
  } catch (const std::exception& e) {
    report_failure("refreshing the table", e.what());
  }
}

void MyFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  catch_up_in_view();
}

void MyFrame::set_value_cell(int row, const orv::ShValue& shown, qint64 tint_from_ms) {
  QTableWidgetItem* cell = _item(value_cell_text(shown), !state_.read_only);
  if (tint_from_ms >= 0) {
    // The palette's highlight, half transparent: readable over light and
    // dark bases alike, with the text in its usual colour.
    QColor tint = palette().color(QPalette::Highlight);
    tint.setAlpha(110);
    cell->setBackground(tint);
    const auto r = static_cast<std::size_t>(row);
    if (tint_until_.size() <= r) tint_until_.resize(r + 1, 0);
    if (tint_until_[r] == 0) tinted_rows_.push_back(row);
    tint_until_[r] = tint_from_ms + tint_ms_;
  }
  table_->setItem(row, 1, cell);
}

bool MyFrame::tinted(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < tint_until_.size() &&
         tint_until_[static_cast<std::size_t>(row)] != 0;
}

void MyFrame::untint_expired(qint64 now) {
  std::size_t kept = 0;
  for (const int row : tinted_rows_) {
    qint64& until = tint_until_[static_cast<std::size_t>(row)];
    if (until > now) {
      tinted_rows_[kept++] = row;
      continue;
    }
    until = 0;
    if (QTableWidgetItem* cell = table_->item(row, 1)) cell->setBackground(QBrush());
  }
  tinted_rows_.resize(kept);
}

void MyFrame::untint_all() {
  tinted_rows_.clear();
  tint_until_.clear();
}

void MyFrame::update_status() { status_->update(table_->rowCount(), live_.size()); }

void MyFrame::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_id_) {
    QMainWindow::timerEvent(event);
    return;
  }
  refresh();
}

void MyFrame::on_text_change(const QString& text) { fill_table(text); }

void MyFrame::on_cell_change(int row, int /*column*/) {
  if (table_lock_ || state_.read_only) return;
  TableLock lock(table_lock_);
  try {
    write_back(row);
  } catch (const std::exception& e) {
    report_failure("writing back an edit", e.what());
  }
}

void MyFrame::write_back(int row) {
  // By the row's store position, as the refresh reads it: the name cell holds
  // the toolkit's rendering of the name (which drops a leading U+FEFF, say),
  // and that may be another variable's name.
  const std::size_t pos = position_of_row(table_, row);
  const QTableWidgetItem* value_cell = table_->item(row, 1);
  if (!value_cell) orv::raise<orv::OrvKeyError>("row {} has no value cell", row);
  const std::string& name = live_.name(pos);
  const std::string text = value_cell->text().toStdString();
  // Every edit that reaches the plant's table leaves a line in the log: who,
  // which variable, from what, to what, and how it ended.
  const auto audit = [&](const std::optional<orv::ShValue>& old_shown, WriteResult result,
                         const std::string& detail) {
    orv::log_at(orv::LogLevel::Info,
                audit_line(current_user(), name, old_shown, text, result, detail));
  };

  if (table_gone()) {
    audit(std::nullopt, WriteResult::Refused, status_->last_failure());
    return;
  }
  const orv::ShValue current = state_.mem->read_at(pos);
  const orv::ShValue old_shown = shown_value(current);
  try {
    std::string message;
    if (const auto value = convert_edit(text, kind_of(current), message)) {
      state_.mem->write_at(pos, *value);
      // A narrower variable keeps the low-order bits: say what it holds now.
      const std::string narrowed =
          narrowing_note(*value, state_.mem->read_at(pos), live_.type(pos));
      audit(old_shown, narrowed.empty() ? WriteResult::Written : WriteResult::Narrowed, narrowed);
      if (!narrowed.empty()) status_->say(narrowed, false, false);
    } else {
      audit(old_shown, WriteResult::Refused, message);
      status_->say(message, true, true);
    }
  } catch (const orv::OrvError& e) {
    // The store refuses the value (a text over 64 bytes once encoded) or the
    // code page has no byte for a character: the variable keeps its value.
    audit(old_shown, WriteResult::Refused, e.what());
    status_->say("writing of " + text + " to " + name + " failed: " + e.what(), true, true);
  }
  // Shows what the variable now holds, which is the old value after a failure.
  show_value(table_, row, pos, true);
}

bool MyFrame::save_snapshot(const QString& file) {
  const std::string name = file.toStdString();
  if (table_gone()) return false;
  try {
    // A compressed recording cannot take one more line at its end.
    if (file.endsWith(QStringLiteral(".xz"), Qt::CaseInsensitive))
      orv::raise<orv::OrvFileError>("{}: snapshots are appended to a JSON-lines file (.jsons)",
                                    name);
    const orv::Record record = orv::snapshot_record(*state_.mem, row_pos_, orv::unix_time_now());
    // From UTF-16: a narrow path means the ANSI code page on Windows.
    orv::append_to_jsons(std::filesystem::path(file.toStdU16String()), record);
  } catch (const std::exception& e) {
    status_->say(std::string("saving the snapshot failed: ") + e.what(), true, true);
    return false;
  }
  status_->say(std::to_string(row_pos_.size()) + " variables saved as a snapshot to " + name, false,
               false);
  return true;
}

void MyFrame::ask_and_save_snapshot() {
  const QString chosen = QFileDialog::getSaveFileName(
      this, QStringLiteral("Save snapshot (appended to the file)"),
      snapshot_file_.isEmpty() ? QStringLiteral("snapshots.jsons") : snapshot_file_,
      QStringLiteral("Recordings (*.jsons);;All files (*)"), nullptr,
      QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return;
  snapshot_file_ = chosen;
  save_snapshot(chosen);
}

void MyFrame::set_up_trends() {
  plot_action_ = new QAction(QStringLiteral("&Plot"), this);
  plot_action_->setToolTip(QStringLiteral("Plot the variable in the trend dock"));
  plot_action_->setShortcut(QKeySequence(Qt::Key_P));
  // Only while the table has the focus: a P typed into the filter field or
  // into a cell's editor is a letter.
  plot_action_->setShortcutContext(Qt::WidgetShortcut);
  table_->addAction(plot_action_);
  connect(plot_action_, &QAction::triggered, this, [this] { plot_rows(rows_to_plot()); });

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  trends_action_ = view->addAction(QStringLiteral("&Trends"));
  trends_action_->setCheckable(true);
  connect(trends_action_, &QAction::toggled, this, [this](bool on) {
    if (on)
      open_trend_dock();
    else if (trend_dock_)
      trend_dock_->hide();
  });

  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { show_table_menu(pos); });
  connect(table_, &QTableWidget::currentCellChanged, this, [this] { update_plot_action(); });
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { update_plot_action(); });
  connect(lineedit_, &QLineEdit::textChanged, this, [this] { update_plot_action(); });
  update_plot_action();
}

TrendDock* MyFrame::open_trend_dock() {
  if (!trend_dock_) {
    trend_dock_ = new TrendDock(*state_.mem, live_, this);
    connect(trend_dock_, &QDockWidget::visibilityChanged, trends_action_, &QAction::setChecked);
    addDockWidget(Qt::RightDockWidgetArea, trend_dock_);
    // The table keeps its width: the window grows by the dock's, as far as
    // the screen allows.
    constexpr int dock_width = 560;
    if (!isMaximized() && !isFullScreen()) {
      int wide = width() + dock_width;
      if (const QScreen* s = screen()) wide = std::min(wide, s->availableGeometry().width());
      if (wide > width()) resize(wide, height());
    }
    resizeDocks({trend_dock_}, {dock_width}, Qt::Horizontal);
  }
  trend_dock_->show();
  trend_dock_->raise();
  trends_action_->setChecked(true);
  return trend_dock_;
}

std::vector<int> MyFrame::rows_to_plot() const {
  std::vector<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedIndexes())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty() && table_->currentRow() >= 0) rows.push_back(table_->currentRow());
  return rows;
}

void MyFrame::plot_rows(const std::vector<int>& rows) {
  std::vector<std::size_t> positions;
  for (const int row : rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= row_pos_.size()) continue;
    const std::size_t pos = row_pos_[static_cast<std::size_t>(row)];
    if (live_.kind(pos) == ValueKind::Text)
      status_->say(live_.name(pos) + " holds text: only integers and reals can be plotted", true,
                   false);
    else
      positions.push_back(pos);
  }
  plot_positions(positions);
}

void MyFrame::plot_names(const std::vector<std::string>& names) {
  std::vector<std::size_t> positions;
  for (const std::string& name : names) {
    const std::size_t pos = live_.position(name);
    if (pos == LiveTable::npos)
      status_->say("no variable " + name + " to plot", true, true);
    else if (live_.kind(pos) == ValueKind::Text)
      status_->say(name + " holds text: only integers and reals can be plotted", true, true);
    else
      positions.push_back(pos);
  }
  plot_positions(positions);
}

void MyFrame::plot_positions(const std::vector<std::size_t>& positions) {
  if (positions.empty()) return;
  TrendDock* dock = open_trend_dock();
  std::size_t refused = 0;
  for (const std::size_t pos : positions)
    if (dock->add(pos) == TrendDock::Added::Full) ++refused;
  if (refused > 0)
    status_->say(std::to_string(refused) + " not plotted: the plot holds at most " +
                     std::to_string(TrendDock::max_curves) + " curves",
                 true, false);
}

void MyFrame::update_plot_action() {
  const std::vector<int> rows = rows_to_plot();
  bool numbers = !rows.empty();
  for (const int row : rows) {
    const auto r = static_cast<std::size_t>(row);
    numbers = numbers && r < row_pos_.size() && live_.kind(row_pos_[r]) != ValueKind::Text;
  }
  plot_action_->setEnabled(numbers);
}

void MyFrame::show_table_menu(const QPoint& pos) {
  // A right click outside the chosen rows chooses the row under the mouse.
  const int row = table_->rowAt(pos.y());
  const std::vector<int> rows = rows_to_plot();
  if (row >= 0 && std::find(rows.begin(), rows.end(), row) == rows.end()) {
    table_->clearSelection();
    table_->setCurrentCell(row, std::max(0, table_->currentColumn()));
  }
  update_plot_action();
  QMenu menu(this);
  menu.addAction(plot_action_);
  menu.addAction(trends_action_);
  menu.exec(table_->viewport()->mapToGlobal(pos));
}

void MyFrame::refresh_trends() {
  if (!trend_dock_) return;
  try {
    trend_dock_->sample(clock_.elapsed());
  } catch (const std::exception& e) {
    report_failure("sampling the trends", e.what());
  }
}

void MyFrame::report_failure(const char* what, const char* message) {
  // The refresh runs ten times a second; the status line says a lasting fault once.
  status_->fail(std::string(what) + " failed: " + message);
}

}  // namespace varscope
