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
//
// Replay: File > Open recording… (or --replay) opens recorder files on a
// thread of their own (recording_loader.hpp), the progress in the status bar;
// once open, the same table lists the recording's members (replay_table.hpp)
// with their values at the moment of the time bar under it (time_bar.hpp),
// the cells that changed in the last step tinted, and the trend dock plots
// recorded history around that moment. Nothing can be edited then; the title
// and the status bar say "replay" and the file. File > Back to live returns
// to the plant, when there is one: without a store (no control system here)
// the window serves replay alone.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live_table.hpp"
#include "recording_loader.hpp"
#include "replay_table.hpp"
#include "state.hpp"
#include "status_line.hpp"

class QAction;
class QCloseEvent;
class QLineEdit;
class QPoint;
class QTableWidget;
class QTableWidgetItem;
class QResizeEvent;
class QTimerEvent;

namespace varscope {

class TimeBar;
class TrendDock;

class MyFrame : public QMainWindow {
  Q_OBJECT

 public:
  /// Builds, fills and shows the window and starts the 100 ms refresh.
  /// The state must outlive the window. Without a store in it the table
  /// stays empty until a recording is opened.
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

  // ---- replay ----
  /// Opens the recorder files, or the one folder, on a thread of its own;
  /// once open the window shows the recording at moment `at` (parse_moment;
  /// the start when empty). A recording that cannot be opened leaves the
  /// window as it was, and says why. Another opening still running is
  /// cancelled.
  void open_recording(const std::vector<std::filesystem::path>& paths, const std::string& at = {});
  /// A recording is being opened.
  bool loading() const noexcept { return loader_ != nullptr; }
  bool replaying() const noexcept { return replay_ != nullptr; }
  /// The recording shown and its table; nullptr in live.
  const orv::Recording* recording() const noexcept;
  const ReplayTable* replay_table() const noexcept;
  /// Shows the moment: the values at it, the cells changed since the moment
  /// before tinted, the trend dock's cursor there (the time bar calls it).
  void show_moment(double t);
  /// File > Back to live: the plant's table again; refused, with the reason,
  /// when no control system runs here.
  void back_to_live();
  TimeBar* time_bar() const noexcept { return time_bar_; }
  QAction* open_recording_action() const noexcept { return open_action_; }
  QAction* back_to_live_action() const noexcept { return live_action_; }

 public slots:
  void on_text_change(const QString& text);
  void on_cell_change(int row, int column);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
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

  // Replay.
  struct Replay;
  void set_up_replay();
  void ask_and_open_recording(bool folder);
  void poll_loader();
  void enter_replay(orv::Recording recording, const std::string& at);
  void update_title();
  void update_live_action();
  // The cells of a replay row: type and value at the moment, tinted when
  // the member changed in the last step.
  void make_replay_row(int row);
  void clear_tints();
  void refuse_edit();
  std::vector<std::string> plotted_names() const;
  std::optional<std::string> selected_member() const;

  ViewerState& state_;
  QLineEdit* lineedit_ = nullptr;
  QTableWidget* table_ = nullptr;
  bool table_lock_ = false;
  int timer_id_ = 0;

  // By store position, made once: the store's names never change. Null
  // without a store.
  std::unique_ptr<LiveTable> live_;
  std::vector<QString> name_cells_;      // the name column's texts
  std::vector<QString> symbolic_cells_;  // the symbolic-name column's texts

  std::vector<std::size_t> row_pos_;  // the store position (in replay: member) of each row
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

  std::unique_ptr<Replay> replay_;
  std::unique_ptr<RecordingLoader> loader_;
  std::string loading_at_;                 // the moment asked for with the opening
  std::vector<std::string> pending_plot_;  // --plot without a store: plotted once replaying
  std::vector<int> row_of_member_;         // replay: the row of each member, -1 when not listed
  TimeBar* time_bar_ = nullptr;
  QAction* open_action_ = nullptr;
  QAction* open_folder_action_ = nullptr;
  QAction* live_action_ = nullptr;
  QString last_recording_dir_;
};

}  // namespace varscope
