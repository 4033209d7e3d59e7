#include "myframe.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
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
#include <limits>
#include <variant>

#include "delegate.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/libsh/snapshot.hpp"
#include "orvlib/utils/logging.hpp"
#include "orvlib/utils/streams.hpp"
#include "replay_clock.hpp"
#include "status_line.hpp"
#include "time_bar.hpp"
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

// A tint that stays until the next step of the replay.
constexpr qint64 kUntilNextStep = std::numeric_limits<qint64>::max();

}  // namespace

// The recording shown and its table, which reads it.
struct MyFrame::Replay {
  Replay(orv::Recording r, const SymbolicNames& symbolic)
      : recording(std::move(r)), table(recording, symbolic) {}
  orv::Recording recording;
  ReplayTable table;
};

MyFrame::MyFrame(ViewerState& state, QWidget* parent)
    : QMainWindow(parent),
      state_(state),
      live_(state.mem ? std::make_unique<LiveTable>(*state.mem, state.ior_to_base, state.mem_cache)
                      : nullptr) {
  const std::size_t variables = live_ ? live_->size() : 0;
  name_cells_.resize(variables);
  symbolic_cells_.resize(variables);
  for (std::size_t pos = 0; pos < variables; ++pos) {
    name_cells_[pos] = QString::fromStdString(live_->name(pos));
    if (const std::string* symbolic = live_->symbolic(pos))
      symbolic_cells_[pos] = QString::fromStdString(*symbolic);
  }

  state_.replaying = false;
  update_title();
  auto* central = new QWidget(this);
  lineedit_ = new QLineEdit(this);
  table_ = new QTableWidget(this);
  time_bar_ = new TimeBar(this);
  time_bar_->hide();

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
  delegate->on_edit_refused([this] { refuse_edit(); });
  table_->setItemDelegate(delegate);
  table_->setContentsMargins(0, 0, 0, 0);

  auto* layout = new QVBoxLayout;
  layout->addWidget(lineedit_);
  layout->addWidget(table_);
  layout->addWidget(time_bar_);
  central->setLayout(layout);
  setCentralWidget(central);

  table_->setColumnCount(4);
  table_->setHorizontalHeaderLabels({QStringLiteral("name"), QStringLiteral("value"),
                                     QStringLiteral("symbolic name"), QStringLiteral("type")});
  table_->setColumnWidth(0, 5);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  open_action_ = file->addAction(QStringLiteral("&Open recording\u2026"));
  open_action_->setShortcut(QKeySequence::Open);
  connect(open_action_, &QAction::triggered, this, [this] { ask_and_open_recording(false); });
  open_folder_action_ = file->addAction(QStringLiteral("Open recording &folder\u2026"));
  connect(open_folder_action_, &QAction::triggered, this, [this] { ask_and_open_recording(true); });
  live_action_ = file->addAction(QStringLiteral("Back to &live"));
  connect(live_action_, &QAction::triggered, this, [this] { back_to_live(); });
  file->addSeparator();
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
  set_up_replay();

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
  // An opening under way is cancelled and its thread waited for; the time
  // bar and the dock let go of the recording before it goes.
  loader_.reset();
  time_bar_->set_recording(nullptr, 0);
  if (trend_dock_) trend_dock_->set_replay(nullptr);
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
      if (replay_) {
        replay_->table.matching(filter.toStdString(), row_pos_);
        row_of_member_.assign(replay_->table.size(), -1);
        for (std::size_t r = 0; r < row_pos_.size(); ++r)
          row_of_member_[row_pos_[r]] = static_cast<int>(r);
      } else if (live_) {
        live_->matching(filter.toStdString(), row_pos_);
      } else {
        row_pos_.clear();
      }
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
  if (replay_) {
    make_replay_row(row);
    return;
  }
  const auto r = static_cast<std::size_t>(row);
  const std::size_t pos = row_pos_[r];
  if (!made_[r]) {
    table_->setItem(row, 0, _item(name_cells_[pos]));
    table_->setItem(row, 3, _item(type_cell_text(live_->kind(pos))));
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
  const std::size_t pos = live_ ? live_->position(name) : LiveTable::npos;
  if (pos == LiveTable::npos) orv::raise<orv::OrvKeyError>("no such variable '{}'", name);
  return pos;
}

void MyFrame::update_row(QTableWidget* table, int row, bool ignore_cache) {
  show_value(table, row, position_of_row(table, row), ignore_cache);
}

void MyFrame::show_value(QTableWidget* table, int row, std::size_t pos, bool ignore_cache) {
  if (!live_ || replay_) return;  // a recording's rows are made by make_replay_row
  if (const orv::ShValue* shown = live_->look(pos, ignore_cache))
    table->setItem(row, 1, _item(value_cell_text(*shown), !state_.read_only));
}

bool MyFrame::table_gone() {
  if (!state_.mem) return false;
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
  // A recording stands still between the time bar's steps; only the tints
  // of a replay that plays run out.
  if (replay_ || !live_) {
    untint_expired(clock_.elapsed());
    update_status();
    return;
  }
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
          live_->prefetch(row_pos_[static_cast<std::size_t>(row + ahead)]);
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
        if (const orv::ShValue* shown = live_->look(row_pos_[r])) {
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
  if (!replay_ && table_gone()) return;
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

void MyFrame::update_status() {
  status_->update(table_->rowCount(), replay_ ? replay_->table.size() : live_ ? live_->size() : 0);
}

void MyFrame::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_id_) {
    QMainWindow::timerEvent(event);
    return;
  }
  poll_loader();
  refresh();
}

void MyFrame::on_text_change(const QString& text) { fill_table(text); }

void MyFrame::on_cell_change(int row, int /*column*/) {
  // Nothing of a recording is written anywhere (the delegate opens no editor
  // in replay; this holds should a cell change all the same).
  if (table_lock_ || state_.read_only || replay_ || !live_) return;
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
  const std::string& name = live_->name(pos);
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
          narrowing_note(*value, state_.mem->read_at(pos), live_->type(pos));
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
  if (replay_ || !state_.mem) {
    status_->say(replay_ ? "a snapshot is of the live plant: the replay shows a recording "
                           "(File > Back to live)"
                         : "no control system here: there is no plant to take a snapshot of",
                 true, true);
    return false;
  }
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
    trend_dock_ = new TrendDock(state_.mem.get(), live_.get(), this);
    connect(trend_dock_, &QDockWidget::visibilityChanged, trends_action_, &QAction::setChecked);
    // A click into the recorded history shows that moment.
    connect(trend_dock_, &TrendDock::moment_clicked, this,
            [this](double t) { time_bar_->go_to(t); });
    if (replay_) {
      trend_dock_->set_replay(&replay_->table);
      trend_dock_->set_moment(time_bar_->moment());
    }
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
    if (replay_) {
      const orv::Value* v = replay_->table.value(pos);
      if (v && v->is_text())
        status_->say(
            replay_->table.name(pos) + " holds text: only integers and reals can be plotted", true,
            false);
      else
        positions.push_back(pos);
    } else if (live_->kind(pos) == ValueKind::Text) {
      status_->say(live_->name(pos) + " holds text: only integers and reals can be plotted", true,
                   false);
    } else {
      positions.push_back(pos);
    }
  }
  plot_positions(positions);
}

void MyFrame::plot_names(const std::vector<std::string>& names) {
  if (!replay_ && !live_) {
    // Without a control system the names wait for the recording.
    pending_plot_ = names;
    return;
  }
  std::vector<std::size_t> positions;
  for (const std::string& name : names) {
    if (replay_) {
      const std::size_t member = replay_->table.member(name);
      if (member == ReplayTable::npos)
        status_->say("no member " + name + " in the recording to plot", true, true);
      else
        positions.push_back(member);
      continue;
    }
    const std::size_t pos = live_->position(name);
    if (pos == LiveTable::npos)
      status_->say("no variable " + name + " to plot", true, true);
    else if (live_->kind(pos) == ValueKind::Text)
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
    if ((replay_ ? dock->add_member(pos) : dock->add(pos)) == TrendDock::Added::Full) ++refused;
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
    if (r >= row_pos_.size()) {
      numbers = false;
    } else if (replay_) {
      const orv::Value* v = replay_->table.value(row_pos_[r]);
      numbers = numbers && !(v && v->is_text());
    } else {
      numbers = numbers && live_ && live_->kind(row_pos_[r]) != ValueKind::Text;
    }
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
  if (!trend_dock_ || replay_) return;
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

// ---- replay ----

void MyFrame::set_up_replay() {
  time_bar_->set_selected_member([this] { return selected_member(); });
  connect(time_bar_, &TimeBar::moment_changed, this, [this](double t) { show_moment(t); });
  connect(time_bar_, &TimeBar::message, this, [this](const QString& text, bool refused) {
    status_->say(text.toStdString(), refused, false);
  });
  update_live_action();
  if (!state_.mem)
    status_->say("no control system here: open a recording (File > Open recording\u2026)", false,
                 false);
}

const orv::Recording* MyFrame::recording() const noexcept {
  return replay_ ? &replay_->recording : nullptr;
}

const ReplayTable* MyFrame::replay_table() const noexcept {
  return replay_ ? &replay_->table : nullptr;
}

void MyFrame::update_title() {
  QString title = QStringLiteral("varscope v%1").arg(QLatin1String(VERSION));
  if (replay_)
    title += QStringLiteral(" \u2013 replay of %1 (recorded values, not the live plant)")
                 .arg(QString::fromStdString(replay_->recording.title()));
  else if (state_.read_only)
    title += QStringLiteral(" (read-only)");
  else if (!state_.mem)
    title += QStringLiteral(" (no control system)");
  setWindowTitle(title);
}

void MyFrame::update_live_action() {
  live_action_->setEnabled(replay_ && state_.mem);
  live_action_->setText(state_.mem ? QStringLiteral("Back to &live")
                                   : QStringLiteral("Back to &live (no control system here)"));
  live_action_->setToolTip(state_.mem
                               ? QStringLiteral("Show the plant's live table again")
                               : QStringLiteral("No control system runs on this machine: there "
                                                "is no live table to go back to"));
}

void MyFrame::ask_and_open_recording(bool folder) {
  std::vector<std::filesystem::path> paths;
  if (folder) {
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Open the recorder's folder"), last_recording_dir_);
    if (dir.isEmpty()) return;
    last_recording_dir_ = dir;
    paths.emplace_back(dir.toStdU16String());
  } else {
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Open recording"), last_recording_dir_,
        QStringLiteral("Recordings (*.jsons *.jsons.xz *.msgpack *.msgpack.xz);;All files (*)"));
    if (files.isEmpty()) return;
    last_recording_dir_ = QFileInfo(files.front()).absolutePath();
    // From UTF-16: a narrow path means the ANSI code page on Windows.
    for (const QString& f : files) paths.emplace_back(f.toStdU16String());
  }
  open_recording(paths);
}

void MyFrame::open_recording(const std::vector<std::filesystem::path>& paths,
                             const std::string& at) {
  // The one that still loads is cancelled; its thread is waited for, which
  // the library's cancel flag makes short.
  loader_.reset();
  loading_at_ = at;
  try {
    loader_ = std::make_unique<RecordingLoader>(paths);
  } catch (const std::exception& e) {
    status_->say(std::string("opening the recording failed: ") + e.what(), true, true);
    return;
  }
  status_->say("opening the recording: building its index\u2026", false, false);
}

void MyFrame::poll_loader() {
  if (!loader_) return;
  if (!loader_->done()) {
    const int percent = static_cast<int>(loader_->progress() * 100.0);
    status_->say("opening the recording: building its index, " + std::to_string(percent) + " %",
                 false, false);
    return;
  }
  const std::unique_ptr<RecordingLoader> loader = std::move(loader_);
  try {
    orv::Recording recording = loader->take();
    if (recording.empty()) {
      status_->say("opening " + recording.title() +
                       " failed: it holds no records (the window shows what it showed)",
                   true, true);
      return;
    }
    enter_replay(std::move(recording), loading_at_);
  } catch (const orv::OrvCancelled&) {
    // Asked for: nothing to say.
  } catch (const std::exception& e) {
    status_->say(std::string("opening the recording failed: ") + e.what(), true, true);
  }
}

void MyFrame::enter_replay(orv::Recording recording, const std::string& at) {
  time_bar_->set_playing(false);
  // What was plotted stays plotted where the recording has it.
  std::vector<std::string> plot = plotted_names();
  plot.insert(plot.end(), pending_plot_.begin(), pending_plot_.end());
  pending_plot_.clear();

  const auto span = span_seconds(recording);
  double moment = span->first;
  std::string note;
  if (!at.empty()) {
    try {
      const double t = parse_moment(at);
      if (t < span->first || t > span->second)
        note = "--at " + at + " lies outside the recording (" + moment_text(span->first) + " to " +
               moment_text(span->second) + "): shown from its start";
      else
        moment = t;
    } catch (const std::exception& e) {
      note = std::string(e.what()) + ": shown from the recording's start";
    }
  }

  // The new one is in place everywhere before the old one goes: the time
  // bar and the dock read the recording they are given.
  std::unique_ptr<Replay> old = std::move(replay_);
  replay_ = std::make_unique<Replay>(std::move(recording), state_.ior_to_base);
  state_.replaying = true;
  state_.editor_active = false;
  time_bar_->set_recording(&replay_->recording, moment);
  if (trend_dock_) {
    trend_dock_->set_replay(&replay_->table);
    trend_dock_->set_moment(time_bar_->moment());
  }
  old.reset();
  replay_->table.show(time_bar_->moment());
  time_bar_->show();
  update_title();
  status_->set_replay(replay_->recording.title());
  update_live_action();
  fill_table(lineedit_->text());
  if (!plot.empty()) plot_names(plot);
  update_plot_action();

  const auto& failures = replay_->recording.failures();
  if (!failures.empty()) {
    std::string line = failures.front();
    if (failures.size() > 1) line += " (and " + std::to_string(failures.size() - 1) + " more)";
    status_->fail(line + "; the records before the failure are shown", /*lasting=*/true);
  } else if (!note.empty()) {
    status_->say(note, true, true);
  } else {
    status_->say("replay of " + replay_->recording.title() + ": " +
                     std::to_string(replay_->recording.size()) + " records from " +
                     moment_text(span->first) + " to " + moment_text(span->second),
                 false, false);
  }
}

void MyFrame::show_moment(double t) {
  if (!replay_) return;
  try {
    replay_->table.show(t);
  } catch (const std::exception& e) {
    report_failure("showing the moment", e.what());
    return;
  }
  {
    TableLock lock(table_lock_);
    // A step while paused tints what it changed until the next one; a
    // replay that plays tints as the live table does, for a while.
    if (!time_bar_->playing()) clear_tints();
    UpdatesPaused paused(table_);
    const auto [first, last] = rows_in_view();
    for (std::size_t r = 0; r < stale_.size(); ++r) stale_[r] = 1;
    for (int row = first; row <= last; ++row) make_replay_row(row);
  }
  if (trend_dock_) trend_dock_->set_moment(t);
  update_plot_action();
}

void MyFrame::make_replay_row(int row) {
  const auto r = static_cast<std::size_t>(row);
  const std::size_t member = row_pos_[r];
  const ReplayTable& table = replay_->table;
  if (!made_[r]) {
    table_->setItem(row, 0, _item(QString::fromStdString(table.name(member))));
    const std::string* symbolic = table.symbolic(member);
    table_->setItem(row, 2, _item(symbolic ? QString::fromStdString(*symbolic) : QString()));
    made_[r] = 1;
  }
  const orv::Value* value = table.value(member);
  table_->setItem(row, 3,
                  _item(value ? QString::fromStdString(recorded_type_text(*value)) : QString()));
  // Editable as far as the table knows: the delegate refuses the editor and
  // says why, rather than nothing happening at a double click.
  QTableWidgetItem* cell =
      _item(value ? QString::fromStdString(recorded_value_text(*value)) : QString(), true);
  if (!value) cell->setToolTip(QStringLiteral("no value recorded yet at this moment"));
  const qint64 until = tinted(row) ? tint_until_[r] : 0;
  if (table.changed(member) || until != 0) {
    const qint64 end = table.changed(member)
                           ? (time_bar_->playing() ? clock_.elapsed() + tint_ms_ : kUntilNextStep)
                           : until;
    QColor tint = palette().color(QPalette::Highlight);
    tint.setAlpha(110);
    cell->setBackground(tint);
    if (tint_until_.size() <= r) tint_until_.resize(r + 1, 0);
    if (tint_until_[r] == 0) tinted_rows_.push_back(row);
    tint_until_[r] = end;
  }
  table_->setItem(row, 1, cell);
  stale_[r] = 0;
}

void MyFrame::clear_tints() {
  for (const int row : tinted_rows_) {
    tint_until_[static_cast<std::size_t>(row)] = 0;
    if (QTableWidgetItem* cell = table_->item(row, 1)) cell->setBackground(QBrush());
  }
  tinted_rows_.clear();
}

void MyFrame::back_to_live() {
  if (!replay_) return;
  if (!state_.mem) {
    status_->say("no control system runs here: there is no live table to go back to", true, false);
    return;
  }
  time_bar_->set_playing(false);
  const std::vector<std::string> plot = plotted_names();
  time_bar_->set_recording(nullptr, 0);
  time_bar_->hide();
  if (trend_dock_) trend_dock_->set_replay(nullptr);
  replay_.reset();
  state_.replaying = false;
  update_title();
  status_->set_replay({});
  update_live_action();
  fill_table(lineedit_->text());
  // What was plotted of the recording goes on live, where the plant has it.
  std::vector<std::size_t> positions;
  for (const std::string& name : plot)
    if (const std::size_t pos = live_->position(name);
        pos != LiveTable::npos && live_->kind(pos) != ValueKind::Text)
      positions.push_back(pos);
  plot_positions(positions);
  update_plot_action();
  status_->say("back to the live plant", false, false);
}

void MyFrame::refuse_edit() {
  status_->say(
      "replay: these are recorded values, editing is off (File > Back to live to edit the plant)",
      true, false);
}

std::vector<std::string> MyFrame::plotted_names() const {
  std::vector<std::string> names;
  if (!trend_dock_) return names;
  for (const std::size_t pos : trend_dock_->positions()) {
    if (replay_)
      names.push_back(replay_->table.name(pos));
    else if (live_)
      names.push_back(live_->name(pos));
  }
  return names;
}

std::optional<std::string> MyFrame::selected_member() const {
  if (!replay_) return std::nullopt;
  const std::vector<int> rows = rows_to_plot();
  if (rows.empty()) return std::nullopt;
  const auto r = static_cast<std::size_t>(rows.front());
  if (r >= row_pos_.size()) return std::nullopt;
  return replay_->table.name(row_pos_[r]);
}

void MyFrame::closeEvent(QCloseEvent* event) {
  // An opening still under way stops now, not when the program ends.
  loader_.reset();
  time_bar_->set_playing(false);
  QMainWindow::closeEvent(event);
}

}  // namespace varscope
