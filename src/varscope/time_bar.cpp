/*
 * Builds the replay bar's widgets, wires them to its methods and keeps the moment in a ReplayClock
 * that exists only while a recording with a span is set. Without that clock the bar is disabled
 * and every method returns early or refuses. Each move goes through the clock, then moved() and
 * show_moment() bring the slider and the moment field up to date and emit moment_changed when the
 * moment really changed. Slider drags are coalesced through a zero-delay timer, and playing
 * advances the clock from a 100 ms timer by the wall time actually elapsed.
 */
#include "time_bar.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

namespace varscope {

namespace {

// A flat, text-only tool button that the parent owns; it is raised only under the mouse.
QToolButton* tool_button(QWidget* parent, const QString& text, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setAutoRaise(true);
  return b;
}

QString text_of(double t) { return QString::fromStdString(moment_text(t)); }

}  // namespace

TimeBar::TimeBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("time_bar"));
  slider_ = new QSlider(Qt::Horizontal, this);
  // Slider positions 0 to slider_steps map onto the span through the clock's slider_position and
  // moment_at.
  slider_->setRange(0, slider_steps);
  slider_->setToolTip(QStringLiteral("The moment within the recording"));
  start_label_ = new QLabel(this);
  end_label_ = new QLabel(this);

  moment_edit_ = new QLineEdit(this);
  moment_edit_->setToolTip(
      QStringLiteral("The moment shown, the plant's local date and time: type another and "
                     "press Enter (2026-12-17 03:12:05, or seconds since 1970)"));
  // Wide enough for a full moment with milliseconds, plus 16 px for the frame.
  moment_edit_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("2026-12-17 "
                                                                               "03:12:05.250")) +
                                16);
  play_button_ = tool_button(this, QStringLiteral("Play"),
                             QStringLiteral("Play the recording from the moment"));
  play_button_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  play_button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Checkable, so its toggled signal drives set_playing; set_playing blocks that signal when it
  // sets the state itself.
  play_button_->setCheckable(true);
  speed_box_ = new QComboBox(this);
  // Each speed is kept as item data, which the index-change handler reads back.
  for (const int s : ReplayClock::speeds())
    speed_box_->addItem(QStringLiteral("%1\u00d7").arg(s), s);
  speed_box_->setToolTip(QStringLiteral("Recorded seconds played per second"));
  previous_change_ = tool_button(this, QStringLiteral("\u25c0 Change"),
                                 QStringLiteral("The previous change of the selected row"));
  previous_record_ =
      tool_button(this, QStringLiteral("\u25c0 Record"), QStringLiteral("The previous record"));
  next_record_ =
      tool_button(this, QStringLiteral("Record \u25b6"), QStringLiteral("The next record"));
  next_change_ = tool_button(this, QStringLiteral("Change \u25b6"),
                             QStringLiteral("The next change of the selected row"));

  auto* slider_row = new QHBoxLayout;
  slider_row->addWidget(start_label_);
  slider_row->addWidget(slider_, 1);
  slider_row->addWidget(end_label_);
  auto* controls = new QHBoxLayout;
  controls->addWidget(moment_edit_);
  controls->addWidget(play_button_);
  controls->addWidget(speed_box_);
  controls->addSpacing(8);
  controls->addWidget(previous_change_);
  controls->addWidget(previous_record_);
  controls->addWidget(next_record_);
  controls->addWidget(next_change_);
  controls->addStretch(1);
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(slider_row);
  layout->addLayout(controls);
  setLayout(layout);

  connect(slider_, &QSlider::valueChanged, this, [this] {
    // A drag moves the slider faster than a state can be shown: the moves
    // that come in before the event loop turns are taken as one.
    if (slider_pending_) return;
    slider_pending_ = true;
    // The zero-delay timer fires once pending events are handled; apply_slider then reads only the
    // slider's latest value.
    QTimer::singleShot(0, this, [this] { apply_slider(); });
  });
  connect(moment_edit_, &QLineEdit::returnPressed, this,
          [this] { go_to_text(moment_edit_->text()); });
  connect(play_button_, &QToolButton::toggled, this, [this](bool on) { set_playing(on); });
  connect(speed_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { set_speed(speed_box_->itemData(index).toInt()); });
  connect(previous_record_, &QToolButton::clicked, this, [this] { step_record(false); });
  connect(next_record_, &QToolButton::clicked, this, [this] { step_record(true); });
  connect(previous_change_, &QToolButton::clicked, this, [this] { step_change(false); });
  connect(next_change_, &QToolButton::clicked, this, [this] { step_change(true); });
  play_timer_.setInterval(play_tick_ms);
  connect(&play_timer_, &QTimer::timeout, this, [this] {
    // restart() gives the milliseconds since the last tick, so a late tick at 130 ms advances 0.13
    // s rather than 0.1 s.
    const double wall = static_cast<double>(wall_.restart()) / 1000.0;
    advance(wall);
  });
  // Stays disabled until set_recording supplies a recording with a span.
  setEnabled(false);
}

void TimeBar::set_recording(const orv::Recording* recording, double t) {
  // Stops the play timer before the clock is replaced, so no tick runs against the old one.
  set_playing(false);
  recording_ = recording;
  // No recording, or one with no span, resets the bar to empty and disabled.
  const auto span = recording ? span_seconds(*recording) : std::nullopt;
  if (!span) {
    clock_.reset();
    setEnabled(false);
    start_label_->clear();
    end_label_->clear();
    moment_edit_->clear();
    return;
  }
  // The new clock inherits the speed chosen before; the first recording starts at 1.
  const int speed = clock_ ? clock_->speed() : 1;
  clock_ = std::make_unique<ReplayClock>(span->first, span->second);
  clock_->set_speed(speed);
  clock_->set_moment(t);
  start_label_->setText(text_of(span->first));
  end_label_->setText(text_of(span->second));
  setEnabled(true);
  // Updates the widgets without moment_changed, as set_recording promises.
  moved(false);
}

void TimeBar::go_to(double t) {
  if (!clock_) return;
  const double before = clock_->moment();
  clock_->set_moment(t);
  // Emits only when the held moment changed: going past the end while already there emits nothing.
  moved(clock_->moment() != before);
}

bool TimeBar::go_to_text(const QString& text) {
  if (!clock_) return false;
  // Taken: the field shows the moment again, the new one or the old.
  moment_edit_->setModified(false);
  double t = 0;
  try {
    t = parse_moment(text.toStdString());
  } catch (const std::exception& e) {
    emit message(QString::fromUtf8(e.what()), true);
    show_moment();
    return false;
  }
  // A typed moment outside the span is refused rather than held to the nearest end.
  if (!clock_->contains(t)) {
    emit message(QStringLiteral("%1 lies outside the recording, which runs from %2 to %3")
                     .arg(text.trimmed(), text_of(clock_->start()), text_of(clock_->end())),
                 true);
    show_moment();
    return false;
  }
  go_to(t);
  return true;
}

void TimeBar::step_record(bool forward) {
  if (!clock_ || !recording_) return;
  const double now = clock_->moment();
  const auto t = forward ? next_record(*recording_, now) : previous_record(*recording_, now);
  if (!t) {
    emit message(forward ? QStringLiteral("no record after %1").arg(text_of(now))
                         : QStringLiteral("no record before %1").arg(text_of(now)),
                 false);
    return;
  }
  go_to(*t);
}

void TimeBar::step_change(bool forward) {
  if (!clock_ || !recording_) return;
  // With no callback set, this counts as no selected row, which is refused; finding no change is
  // only a note.
  const std::optional<std::string> name = selected_ ? selected_() : std::nullopt;
  if (!name) {
    emit message(QStringLiteral("select a row to step to its member's changes"), true);
    return;
  }
  const double now = clock_->moment();
  const auto t =
      forward ? next_change(*recording_, *name, now) : previous_change(*recording_, *name, now);
  if (!t) {
    emit message(
        QStringLiteral("%1 does not change %2 %3")
            .arg(QString::fromStdString(*name),
                 forward ? QStringLiteral("after") : QStringLiteral("before"), text_of(now)),
        false);
    return;
  }
  go_to(*t);
}

void TimeBar::set_playing(bool playing) {
  // Without a clock playing is forced off, so the play branch never reaches a null clock.
  if (!clock_) playing = false;
  {
    // Blocked so that setChecked does not re-enter set_playing through toggled.
    const QSignalBlocker quiet(play_button_);
    play_button_->setChecked(playing);
  }
  // A second request to play while the timer runs changes neither the timer nor the wall clock.
  if (playing && !play_timer_.isActive()) {
    const double before = clock_->moment();
    clock_->play();  // from the start again when at the end
    if (clock_->moment() != before) moved(true);
    // Started just before the timer, so the first tick measures from here.
    wall_.start();
    play_timer_.start();
  } else if (!playing) {
    if (clock_) clock_->pause();
    play_timer_.stop();
  }
  play_button_->setIcon(
      style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  play_button_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void TimeBar::set_speed(int speed) {
  // Keeps the box in step when called from code; the index change calls back here, finds the index
  // current and only sets the speed.
  for (int i = 0; i < speed_box_->count(); ++i)
    if (speed_box_->itemData(i).toInt() == speed && speed_box_->currentIndex() != i)
      speed_box_->setCurrentIndex(i);
  if (clock_) clock_->set_speed(speed);
}

void TimeBar::advance(double wall_seconds) {
  if (!clock_) return;
  const bool moved_on = clock_->advance(wall_seconds);
  if (moved_on) moved(true);
  // The clock stops by itself at the end of the span; the button and timer follow here.
  if (!clock_->playing() && play_timer_.isActive()) set_playing(false);  // the end
}

void TimeBar::moved(bool tell) {
  show_moment();
  // Only reached with a clock present: every caller checks it or has just made it.
  if (tell) emit moment_changed(clock_->moment());
}

void TimeBar::show_moment() {
  if (!clock_) return;
  // Blocked so this setValue does not queue a coalesced apply_slider.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(clock_->slider_position(slider_steps));
  // Not while the user types a moment of their own.
  if (!(moment_edit_->hasFocus() && moment_edit_->isModified())) {
    moment_edit_->setText(text_of(clock_->moment()));
    moment_edit_->setModified(false);
  }
}

void TimeBar::apply_slider() {
  slider_pending_ = false;
  if (!clock_) return;
  const double t = clock_->moment_at(slider_->value(), slider_steps);
  const double before = clock_->moment();
  clock_->set_moment(t);
  if (clock_->moment() != before) {
    // The moment field follows; the slider stays where the user holds it.
    moment_edit_->setText(text_of(clock_->moment()));
    moment_edit_->setModified(false);
    emit moment_changed(clock_->moment());
  }
}

}  // namespace varscope
