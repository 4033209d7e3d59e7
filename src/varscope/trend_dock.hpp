#pragma once
// TrendDock: a dock beside the variable table with a live plot of chosen
// variables over the last seconds or minutes.
//
// The window's 10 Hz refresh hands the dock the time (sample()); the dock
// then reads each plotted variable through the store by position, as the
// live table does, and appends it to the variable's history (trend_history.hpp),
// a ring of the last 6000 samples (10 min at 10 Hz). Qwt reads the curves
// straight out of those rings, shifted so that 0 is now; only the samples
// inside the chosen span are handed to it (plot_window), and the plot is
// redrawn at most once per refresh.
//
// A closed dock does nothing at the refresh: no reads, no redraw. Its curves
// and their histories stay, and reopening it shows them again, with a gap in
// each line for the time it was closed, since nothing was seen then. Paused,
// the plot stands still but the histories go on filling, so that resuming
// shows what happened meanwhile (a pause longer than the 10 minutes a history
// holds loses the oldest part of the frozen picture).
//
// Only integers and reals are plotted; a real that is not a number (or is
// infinite) leaves a gap in its line.
//
// In replay (set_replay) the dock plots members of a recording instead: each
// curve is the member's recorded history over the span around the moment
// shown, a step curve read from the recording (recorded_curve.hpp) whenever
// the moment moves, with a cursor at the moment. A click into the plot asks
// for the moment clicked (moment_clicked).
#include <QDockWidget>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "live_table.hpp"
#include "recorded_curve.hpp"
#include "replay_table.hpp"
#include "trend_history.hpp"

class QCheckBox;
class QComboBox;
class QPushButton;
class QwtPlot;
class QwtPlotItem;

namespace varscope {

class TrendDock : public QDockWidget {
  Q_OBJECT

 public:
  /// The spans the plot offers, in seconds: 10 s, 30 s, 1, 2, 5 and 10 min.
  static std::span<const int> spans() noexcept;
  static constexpr int default_span = 60;
  /// More curves than this are no longer told apart, and would cost the
  /// refresh more than it should.
  static constexpr std::size_t max_curves = 20;

  /// The store and the live table must outlive the dock.
  TrendDock(orv::OrvLibSh& store, const LiveTable& live, QWidget* parent = nullptr)
      : TrendDock(&store, &live, parent) {}
  /// Without a store (no control system here) the dock serves replay alone.
  TrendDock(orv::OrvLibSh* store, const LiveTable* live, QWidget* parent = nullptr);
  ~TrendDock() override;

  /// What add() did.
  enum class Added { Yes, AlreadyPlotted, NotANumber, Full };
  /// Plots the variable at this store position, unless it is plotted
  /// already, holds text or the plot is full. Its history starts at the next
  /// sample.
  Added add(std::size_t pos);
  /// Takes the curve off the plot, with its history.
  void remove_at(std::size_t index);
  /// Takes every curve off the plot.
  void clear();

  /// The refresh: reads every plotted variable at `now_ms` (the window's
  /// clock) and redraws once, unless the dock is closed (nothing at all) or
  /// paused (no redraw).
  void sample(qint64 now_ms);

  // ---- replay ----
  /// Plots members of the table's recording from now on (which must outlive
  /// its use here), or the live variables again (nullptr). Every curve is
  /// taken off either way.
  void set_replay(const ReplayTable* table);
  bool replaying() const noexcept { return replay_ != nullptr; }
  /// Plots the member of the replay table, unless it is plotted already or
  /// the plot is full (or there is no replay).
  Added add_member(std::size_t member);
  /// The moment shown: every curve is read from the recording over the span
  /// around it, and the cursor stands at it.
  void set_moment(double t);
  double moment() const noexcept { return moment_; }
  /// The recorded curve `index` as drawn (replay).
  const RecordedCurve& recorded(std::size_t index) const;
  /// The moment at a point of the plot's canvas (its x).
  double moment_at(int canvas_x) const;
  QWidget* canvas() const noexcept;

  /// The plotted variables' store positions (in replay, the members), in
  /// the order they were added.
  std::vector<std::size_t> positions() const;
  std::size_t curve_count() const noexcept { return traces_.size(); }
  const TrendHistory& history(std::size_t index) const;
  /// The samples curve `index` hands the plot now (those in the span, and
  /// the one before it, from which the line enters).
  std::size_t shown_samples(std::size_t index) const;
  /// The legend text and line colour of curve `index`.
  QString curve_title(std::size_t index) const;
  QColor curve_colour(std::size_t index) const;

  /// The span shown, in seconds.
  int span() const noexcept { return span_s_; }
  void set_span(int seconds);
  bool paused() const noexcept { return paused_; }
  void set_paused(bool paused);
  bool y_locked() const noexcept;
  void set_y_locked(bool locked);
  /// The axes' ranges as drawn: time in seconds relative to now, and values.
  std::pair<double, double> x_range() const;
  std::pair<double, double> y_range() const;
  /// How often the plot has been redrawn by the refresh and the controls.
  std::uint64_t redraws() const noexcept { return redraws_; }

  QWidget* plot_widget() const noexcept;
  QComboBox* span_box() const noexcept { return span_box_; }
  QCheckBox* lock_box() const noexcept { return lock_box_; }
  QPushButton* pause_button() const noexcept { return pause_button_; }
  QPushButton* clear_button() const noexcept { return clear_button_; }

 signals:
  /// In replay, the user clicked the plot at moment `t`.
  void moment_clicked(double t);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Trace;
  // Points every curve at the samples of the span ending at `now` (seconds),
  // scales the axes and redraws.
  void redraw(double now);
  // The same in replay, around the moment.
  void redraw_recorded();
  void attach(std::unique_ptr<Trace> trace, const QString& title);
  void show_legend_menu(const QPoint& pos);
  QColor unused_colour() const;

  orv::OrvLibSh* store_;
  const LiveTable* live_;
  const ReplayTable* replay_ = nullptr;
  double moment_ = 0;
  QwtPlotItem* cursor_ = nullptr;  // owned by the plot
  std::vector<std::unique_ptr<Trace>> traces_;
  orv::ShValue scratch_;  // the value read, reused
  QwtPlot* plot_ = nullptr;
  QComboBox* span_box_ = nullptr;
  QCheckBox* lock_box_ = nullptr;
  QPushButton* pause_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  int span_s_ = default_span;
  bool paused_ = false;
  bool missed_ = false;  // refreshes went by while the dock was closed
  double last_sample_s_ = 0;
  double shown_now_s_ = 0;  // the "now" of the picture, which stands still while paused
  std::uint64_t redraws_ = 0;
};

}  // namespace varscope
