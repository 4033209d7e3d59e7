#pragma once
// TimeBar: the bar under the table in replay. A slider over the recording's
// span; the moment as the plant's local date and time, which may be typed
// over (a wrong entry is refused and the moment stays); play and pause at a
// speed from 1x to 1000x; steps to the previous and next record, and to the
// previous and next change of the selected row's member.
//
// The bar keeps the moment (replay_clock.hpp holds the logic) and tells the
// window each time it moves (moment_changed); what it has to say to the user
// goes out as message().
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "replay_clock.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace varscope {

class TimeBar : public QWidget {
  Q_OBJECT

 public:
  /// The slider's resolution over the span.
  static constexpr int slider_steps = 1'000'000;
  /// How often the moment moves while playing, in milliseconds.
  static constexpr int play_tick_ms = 100;

  explicit TimeBar(QWidget* parent = nullptr);

  /// Shows the recording (which must outlive its use here) at moment `t`,
  /// held inside its span, paused; nullptr: none. Emits no moment_changed.
  void set_recording(const orv::Recording* recording, double t);
  const orv::Recording* recording() const noexcept { return recording_; }
  /// The member whose changes the change steps go to (the selected row's),
  /// asked for at each step; nullopt when no row is selected.
  void set_selected_member(std::function<std::optional<std::string>()> selected) {
    selected_ = std::move(selected);
  }

  double moment() const noexcept { return clock_ ? clock_->moment() : 0.0; }
  const ReplayClock* clock() const noexcept { return clock_.get(); }
  /// Moves to `t`, held inside the span.
  void go_to(double t);
  /// The moment typed: refused, with a message, when it is no moment or lies
  /// outside the recording; the moment then stays.
  bool go_to_text(const QString& text);
  /// The previous or next record, and the previous or next change of the
  /// selected member; a message when there is none.
  void step_record(bool forward);
  void step_change(bool forward);
  void set_playing(bool playing);
  bool playing() const noexcept { return clock_ && clock_->playing(); }
  void set_speed(int speed);
  /// One tick of the play clock, `wall_seconds` after the last (the play
  /// timer calls it; tests call it themselves).
  void advance(double wall_seconds);

  QSlider* slider() const noexcept { return slider_; }
  QLineEdit* moment_edit() const noexcept { return moment_edit_; }
  QToolButton* play_button() const noexcept { return play_button_; }
  QComboBox* speed_box() const noexcept { return speed_box_; }
  QToolButton* previous_record_button() const noexcept { return previous_record_; }
  QToolButton* next_record_button() const noexcept { return next_record_; }
  QToolButton* previous_change_button() const noexcept { return previous_change_; }
  QToolButton* next_change_button() const noexcept { return next_change_; }

 signals:
  void moment_changed(double t);
  void message(const QString& text, bool refused);

 private:
  // The widgets after a move of the moment; emits moment_changed when `tell`.
  void moved(bool tell);
  void show_moment();
  void apply_slider();

  const orv::Recording* recording_ = nullptr;
  std::unique_ptr<ReplayClock> clock_;
  std::function<std::optional<std::string>()> selected_;
  QSlider* slider_ = nullptr;
  QLineEdit* moment_edit_ = nullptr;
  QLabel* start_label_ = nullptr;
  QLabel* end_label_ = nullptr;
  QToolButton* play_button_ = nullptr;
  QComboBox* speed_box_ = nullptr;
  QToolButton* previous_record_ = nullptr;
  QToolButton* next_record_ = nullptr;
  QToolButton* previous_change_ = nullptr;
  QToolButton* next_change_ = nullptr;
  QTimer play_timer_;
  QElapsedTimer wall_;
  bool slider_pending_ = false;  // a slider move waits to be applied (moves coalesce)
};

}  // namespace varscope
