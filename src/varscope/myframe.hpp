#pragma once
// MyFrame: the viewer's one window, a filter field above the variable table.
//
// The table lists the store's variables that pass the filter, in code-point
// order of their names, with value, symbolic name and type. A 100 ms timer
// refreshes the value cells; a cell is replaced only when the value differs
// from the value cache, and the cell being edited is left alone. An edit that
// the user commits is converted by the kind of the variable's value and
// written straight into the store, and logged (who, what, from, to, how it
// ended); with the state's read_only no cell is editable.
//
// The table guard (table_lock_) is set while the window itself changes cells
// (fill, refresh, write-back): QTableWidget emits cellChanged synchronously
// for each of those, and only the user's edits may reach the write-back.
//
// The refresh is the hot path (every listed variable, ten times a second), so
// each row's store position is resolved when the table is filled, and the
// refresh asks the live table (live_table.hpp) by position: no name lookups
// and no text work for a value that has not changed. The window itself only
// puts cells into the table. The write-back goes by the row's store
// position too, so that it reaches the variable the row shows. Nothing the
// window does throws into the event loop: the fill, the refresh and the
// write-back report a failure and leave the window working.
//
// The status bar is the status line's (status_line.hpp): the window tells it
// what happened, and it keeps the messages, their colour and the liveness.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "live_table.hpp"
#include "state.hpp"
#include "status_line.hpp"

class QAction;
class QLineEdit;
class QPoint;
class QTableWidget;
class QTableWidgetItem;
class QResizeEvent;
class QTimerEvent;

namespace varscope {

class TrendDock;

class MyFrame : public QMainWindow {
  Q_OBJECT

 public:
  /// Builds, fills and shows the window and starts the 100 ms refresh.
  /// The state must outlive the window.
  explicit MyFrame(ViewerState& state, QWidget* parent = nullptr);
  ~MyFrame() override;

  QLineEdit* lineedit() const noexcept { return lineedit_; }
  QTableWidget* table() const noexcept { return table_; }
  /// The status bar's parts (see StatusLine).
  QLabel* listed_label() const noexcept { return status_->listed_label(); }
  QLabel* liveness_label() const noexcept { return status_->liveness_label(); }
  QLabel* message_label() const noexcept { return status_->message_label(); }
  QLabel* read_only_label() const noexcept { return status_->read_only_label(); }
  /// Whether a row's value cell is tinted as just changed.
  bool tinted(int row) const;
  /// How long a changed value's cell stays tinted (1 s) and a message stays
  /// in the status bar (5 s); tests shorten them.
  void set_durations(int tint_ms, int message_ms) {
    tint_ms_ = tint_ms;
    status_->set_message_ms(message_ms);
  }

  /// Rebuilds the rows for a filter text (see filter.hpp).
  void fill_table(const QString& filter = QString());

  /// Puts the row's current value into its value cell: a new cell, unless
  /// the cache is used and already holds an equal value. `table` is the
  /// window's table; for another one the variable is found by the name in
  /// the row's column 0.
  void update_row(QTableWidget* table, int row, bool ignore_cache = false);

  /// One pass of the periodic refresh over every row.
  void refresh();

  /// The cell factory: a new cell that cannot be selected, and is editable
  /// only when asked.
  static QTableWidgetItem* _item(const QString& text, bool editable = false);

  /// File > Save snapshot: appends the listed variables' values, read now,
  /// with the time, as one record of the recorder's JSON-lines form ("t"
  /// first, then name -> value in the listed order), so that a series of
  /// snapshots reads back as a recording. Says in the status bar what it did;
  /// false, with the reason there and on standard output, when it failed.
  bool save_snapshot(const QString& file);

  // ---- the trend dock (trend_dock.hpp) ----
  /// The dock, made by the first "Plot"; nullptr before.
  TrendDock* trend_dock() const noexcept { return trend_dock_; }
  /// "Plot" (the table's context menu, key P): the variables of rows_to_plot()
  /// into the dock. Disabled when one of them holds text.
  QAction* plot_action() const noexcept { return plot_action_; }
  /// View > Trends: shows or hides the dock, making it when needed.
  QAction* trends_action() const noexcept { return trends_action_; }
  /// The rows "Plot" takes: the selected ones, else the current row.
  std::vector<int> rows_to_plot() const;
  /// Puts the variables of these rows into the dock and opens it; a row
  /// holding text is left out, with a message.
  void plot_rows(const std::vector<int>& rows);
  /// The same by variable name (--plot); an unknown name or a text is
  /// reported on standard output and in the status bar.
  void plot_names(const std::vector<std::string>& names);

 public slots:
  void on_text_change(const QString& text);
  void on_cell_change(int row, int column);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::size_t position_of_row(QTableWidget* table, int row) const;
  // The value cell of a row whose store position is known (update_row's work).
  void show_value(QTableWidget* table, int row, std::size_t pos, bool ignore_cache);
  void write_back(int row);
  // Whether the store's table is gone (removed or cut short), said once in
  // the status bar and on standard error; nothing may read it then.
  bool table_gone();
  void ask_and_save_snapshot();
  void report_failure(const char* what, const char* message);
  // The rows in view, first and last (-1, -2 when none).
  std::pair<int, int> rows_in_view() const;
  // Cells of rows that changed while out of view, for the rows now in view.
  void catch_up_in_view();
  // The cells of a row coming into view, its value read now.
  void make_row(int row);
  void make_rows_in_view();
  // A new value cell; tinted as changed from `tint_from_ms` on, unless it is negative.
  void set_value_cell(int row, const orv::ShValue& shown, qint64 tint_from_ms);
  void untint_expired(qint64 now);
  void untint_all();
  void update_status();

  // The trend dock's part of the window: the View menu, the table's context
  // menu and key P; the dock itself is made by the first "Plot".
  void set_up_trends();
  TrendDock* open_trend_dock();
  void plot_positions(const std::vector<std::size_t>& positions);
  void update_plot_action();
  void show_table_menu(const QPoint& pos);
  // The refresh's part for the dock: it samples the plotted variables.
  void refresh_trends();

  ViewerState& state_;
  QLineEdit* lineedit_ = nullptr;
  QTableWidget* table_ = nullptr;
  bool table_lock_ = false;
  int timer_id_ = 0;

  // By store position, made once: the store's names never change.
  LiveTable live_;
  std::vector<QString> name_cells_;      // the name column's texts
  std::vector<QString> symbolic_cells_;  // the symbolic-name column's texts

  std::vector<std::size_t> row_pos_;  // the store position of each table row
  // By row: the value changed while the row was out of view (or the row has
  // never been in view); its cells catch up when it comes into view.
  std::vector<char> stale_;
  std::vector<char> made_;  // by row: its cells exist
  // By row: when the tint of a changed value's cell ends (0: not tinted); and
  // the tinted rows, so that a refresh looks at those alone.
  std::vector<qint64> tint_until_;
  std::vector<int> tinted_rows_;
  QElapsedTimer clock_;  // since the window opened
  int tint_ms_ = 1000;
  std::unique_ptr<StatusLine> status_;
  QString snapshot_file_;  // the file the last snapshot went to, offered again

  TrendDock* trend_dock_ = nullptr;  // owned by the window
  QAction* plot_action_ = nullptr;
  QAction* trends_action_ = nullptr;
};

}  // namespace varscope
