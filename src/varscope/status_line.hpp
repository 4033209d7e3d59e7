#pragma once
// StatusLine: the window's status bar. From left to right: the window's last
// message (a note, a narrowed write, a refusal in red), gone after a few
// seconds; "read-only: editing is off" with --read-only; in replay, "replay:"
// and the recording, in place of the word on whether the listed values are
// changing; and how many variables are listed.
//
// A fault that lasts (a refresh failing at every tick, the plant's table
// gone) is reported once, on standard error and in the bar, however often
// the window runs into it.
#include <QtGlobal>
#include <cstddef>
#include <string>

class QElapsedTimer;
class QLabel;
class QStatusBar;

namespace varscope {

class StatusLine {
 public:
  /// Puts its parts into the bar, which owns them. `clock` is the window's
  /// (running since it opened) and must outlive the status line.
  StatusLine(QStatusBar& bar, const QElapsedTimer& clock, bool read_only);
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  /// "N of M variables listed", whether values are changing, and the last
  /// message (empty once it has expired).
  QLabel* listed_label() const noexcept { return listed_label_; }
  QLabel* liveness_label() const noexcept { return liveness_label_; }
  QLabel* message_label() const noexcept { return message_label_; }
  /// "read-only: editing is off", with --read-only; nullptr otherwise.
  QLabel* read_only_label() const noexcept { return read_only_label_; }
  /// "replay: signals1.jsons" while a recording is shown (hidden otherwise).
  QLabel* replay_label() const noexcept { return replay_label_; }
  /// A recording is shown (its title), or the live plant again (empty).
  void set_replay(const std::string& title);
  /// How long a message stays (5 s); tests shorten it.
  void set_message_ms(int ms) noexcept { message_ms_ = ms; }

  /// A line for the user: on standard output when `to_stdout`, and in the
  /// bar until it expires, in the refusal colour when `refused`.
  void say(const std::string& line, bool refused, bool to_stdout);
  /// A fault, as a refusal in the bar and on standard error, unless it is
  /// the one reported last. A `lasting` one stays in the bar: nothing will
  /// take its place.
  void fail(std::string line, bool lasting = false);
  /// The fault reported last (empty before any).
  const std::string& last_failure() const noexcept { return last_failure_; }

  /// A listed value changed at `now_ms` on the window's clock.
  void values_changed(qint64 now_ms) noexcept { last_change_ms_ = now_ms; }
  /// Brings the bar up to date: the count, the liveness, an expired message.
  void update(int listed, std::size_t total);

 private:
  const QElapsedTimer& clock_;
  QLabel* listed_label_ = nullptr;
  QLabel* liveness_label_ = nullptr;
  QLabel* message_label_ = nullptr;
  QLabel* read_only_label_ = nullptr;
  QLabel* replay_label_ = nullptr;
  bool replay_ = false;
  int message_ms_ = 5000;
  qint64 message_until_ms_ = 0;  // when the shown message expires (0: it does not)
  qint64 last_change_ms_ = -1;   // when a listed value last changed (-1: none yet)
  std::string last_failure_;
};

}  // namespace varscope
