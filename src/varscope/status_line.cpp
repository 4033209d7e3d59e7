#include "status_line.hpp"

#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <iostream>
#include <utility>

#include "values.hpp"

namespace varscope {

StatusLine::StatusLine(QStatusBar& bar, const QElapsedTimer& clock, bool read_only)
    : clock_(clock) {
  QWidget* window = bar.window();
  message_label_ = new QLabel(window);
  liveness_label_ = new QLabel(window);
  listed_label_ = new QLabel(window);
  // Some room between the parts, which have no frames of their own.
  for (QLabel* label : {message_label_, liveness_label_, listed_label_})
    label->setContentsMargins(6, 0, 6, 0);
  bar.addWidget(message_label_, 1);
  if (read_only) {
    read_only_label_ = new QLabel(QStringLiteral("read-only: editing is off"), window);
    read_only_label_->setContentsMargins(6, 0, 6, 0);
    bar.addPermanentWidget(read_only_label_);
  }
  replay_label_ = new QLabel(window);
  replay_label_->setContentsMargins(6, 0, 6, 0);
  // Bold and in the accent colour: nobody should take it for the live plant.
  replay_label_->setStyleSheet(QStringLiteral("font-weight: bold; color: #1565c0;"));
  replay_label_->hide();
  bar.addPermanentWidget(replay_label_);
  bar.addPermanentWidget(liveness_label_);
  bar.addPermanentWidget(listed_label_);
}

void StatusLine::say(const std::string& line, bool refused, bool to_stdout) {
  // The user's notes go to standard output, one line each.
  if (to_stdout) std::cout << line << std::endl;
  message_label_->setText(QString::fromStdString(line));
  // Red says "refused" in light and dark themes alike.
  message_label_->setStyleSheet(refused ? QStringLiteral("color: #d32f2f;") : QString());
  message_until_ms_ = clock_.elapsed() + message_ms_;
}

void StatusLine::fail(std::string line, bool lasting) {
  if (line == last_failure_) return;
  std::cerr << "varscope: " << line << std::endl;
  // The one who watches the window sees it too.
  say(line, /*refused=*/true, /*to_stdout=*/false);
  if (lasting) message_until_ms_ = 0;
  last_failure_ = std::move(line);
}

void StatusLine::set_replay(const std::string& title) {
  replay_ = !title.empty();
  replay_label_->setText(replay_ ? QStringLiteral("replay: %1").arg(QString::fromStdString(title))
                                 : QString());
  replay_label_->setVisible(replay_);
  liveness_label_->setVisible(!replay_);
}

void StatusLine::update(int listed, std::size_t total) {
  const qint64 now = clock_.elapsed();
  const QString listed_text =
      QStringLiteral("%1 of %2 variables listed").arg(listed).arg(static_cast<qulonglong>(total));
  if (listed_label_->text() != listed_text) listed_label_->setText(listed_text);
  const bool any_change = last_change_ms_ >= 0;
  const QString alive = QString::fromStdString(liveness_text(
      static_cast<double>(now - (any_change ? last_change_ms_ : 0)) / 1000.0, any_change));
  if (liveness_label_->text() != alive) liveness_label_->setText(alive);
  if (message_until_ms_ != 0 && now >= message_until_ms_) {
    message_until_ms_ = 0;
    message_label_->clear();
  }
}

}  // namespace varscope
