#include "trend_dock.hpp"

#include <qwt_graphic.h>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_item.h>
#include <qwt_scale_map.h>
#include <qwt_series_data.h>
#include <qwt_text.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

namespace varscope {

namespace {

// Points as Qwt reads them, with the places where the line breaks.
class GappedSeries : public QwtSeriesData<QPointF> {
 public:
  virtual bool gap_before(std::size_t i) const = 0;
};

// The samples of one history that the plot shows, as Qwt reads them: no copy,
// the time shifted so that the picture's "now" is 0.
class TrendSeries : public GappedSeries {
 public:
  explicit TrendSeries(const TrendHistory& history) : history_(history) {}

  // Samples [from, to) as seen at `now`; `bounds` covers them.
  void set_view(double now, std::uint64_t from, std::uint64_t to, const QRectF& bounds) {
    now_ = now;
    from_ = from;
    to_ = to;
    d_boundingRect = bounds;
  }
  // The first sample of the view still kept: while the plot stands still the
  // history goes on and may overwrite the oldest samples of the view.
  std::uint64_t from() const noexcept { return std::min(std::max(from_, history_.first()), to_); }
  bool gap_before(std::size_t i) const override { return history_.gap_before(from() + i); }

  size_t size() const override { return static_cast<size_t>(to_ - from()); }
  QPointF sample(size_t i) const override {
    const std::uint64_t n = from() + i;
    return {history_.time(n) - now_, history_.value(n)};
  }
  QRectF boundingRect() const override { return d_boundingRect; }

 private:
  const TrendHistory& history_;
  double now_ = 0;
  std::uint64_t from_ = 0;
  std::uint64_t to_ = 0;
};

// A recorded curve as Qwt reads it, the time shifted so that the moment is 0.
class RecordedSeries : public GappedSeries {
 public:
  void set(RecordedCurve curve, double moment, const QRectF& bounds) {
    curve_ = std::move(curve);
    moment_ = moment;
    d_boundingRect = bounds;
  }
  const RecordedCurve& curve() const noexcept { return curve_; }
  bool gap_before(std::size_t i) const override { return curve_.gap_before[i] != 0; }
  size_t size() const override { return curve_.size(); }
  QPointF sample(size_t i) const override { return {curve_.t[i] - moment_, curve_.v[i]}; }
  QRectF boundingRect() const override { return d_boundingRect; }

 private:
  RecordedCurve curve_;
  double moment_ = 0;
};

// The replay's cursor: a vertical line at the moment (x = 0).
class MomentCursor : public QwtPlotItem {
 public:
  MomentCursor() { setZ(30); }
  int rtti() const override { return QwtPlotItem::Rtti_PlotUserItem + 2; }
  void draw(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& /*y_map*/,
            const QRectF& canvas) const override {
    const double x = x_map.transform(0.0);
    painter->save();
    // Dark and dashed: no curve's colour.
    painter->setPen(QPen(QColor(0x30, 0x30, 0x30), 2, Qt::DashLine));
    painter->drawLine(QPointF(x, canvas.top()), QPointF(x, canvas.bottom()));
    painter->restore();
  }
};

// A curve over a GappedSeries whose line breaks where the history has a gap.
// (Qwt's own curve item cannot be used: its series store header is not valid
// C++20.)
class TrendCurve : public QwtPlotItem {
 public:
  TrendCurve(const QString& title, const GappedSeries& series, const QColor& colour)
      : QwtPlotItem(QwtText(title)), series_(series), pen_(colour, 2) {
    setItemAttribute(QwtPlotItem::Legend, true);
    setLegendIconSize(QSize(20, 10));
    setZ(20);
  }

  int rtti() const override { return QwtPlotItem::Rtti_PlotUserItem + 1; }

  void draw(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
            const QRectF& /*canvas*/) const override {
    const auto size = static_cast<int>(series_.size());
    if (size < 2) return;
    std::vector<QPolygonF> lines;
    std::size_t points = 0;
    int start = 0;
    for (int i = 1; i <= size; ++i) {
      if (i < size && !series_.gap_before(static_cast<std::size_t>(i))) continue;
      if (i - 1 > start) {
        lines.push_back(columns(x_map, y_map, start, i));
        points += static_cast<std::size_t>(lines.back().size());
      }
      start = i;
    }
    painter->save();
    // A line that goes up and down in most pixel columns (a recorded analog
    // over minutes) is drawn one pixel wide: the raster engine draws such a
    // pen directly, while a wider one is stroked into an outline and filled,
    // which for thousands of crossing edges blocks the event loop for long.
    const double width = std::abs(x_map.p2() - x_map.p1());
    QPen pen = pen_;
    if (static_cast<double>(points) > width) {
      pen.setWidth(1);
      pen.setCosmetic(true);
    }
    painter->setPen(pen);
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const QPolygonF& line : lines) painter->drawPolyline(line);
    painter->restore();
  }

  QwtGraphic legendIcon(int /*index*/, const QSizeF& size) const override {
    QwtGraphic icon;
    icon.setDefaultSize(size);
    icon.setRenderHint(QwtGraphic::RenderPensUnscaled, true);
    QPainter painter(&icon);
    painter.setPen(pen_);
    painter.drawLine(QPointF(0, size.height() / 2), QPointF(size.width(), size.height() / 2));
    return icon;
  }

 private:
  // Points [from, to) in pixels, as few as draw the same line: of the points
  // that fall into one pixel column only the first, the lowest, the highest
  // and the last. A 10 min span has ten samples a pixel, and a recorded step
  // curve goes up and down within a column, which a stroke of thousands of
  // points would cost the event loop a good part of a second for.
  QPolygonF columns(const QwtScaleMap& x_map, const QwtScaleMap& y_map, int from, int to) const {
    QPolygonF out;
    out.reserve(std::min(to - from, 4 * 2048));
    bool open = false;
    double column = 0;
    QPointF first, low, high, last;
    int low_at = 0, high_at = 0;
    const auto flush = [&] {
      out << first;
      // The extremes in the order they came, so the line runs as the points do.
      if (low_at <= high_at)
        out << low << high;
      else
        out << high << low;
      out << last;
    };
    for (int i = from; i < to; ++i) {
      const QPointF s = series_.sample(static_cast<std::size_t>(i));
      const QPointF p(std::round(x_map.transform(s.x())), std::round(y_map.transform(s.y())));
      if (open && p.x() == column) {
        // Pixel y grows downwards: the lowest value has the largest y.
        if (p.y() > low.y()) low = p, low_at = i;
        if (p.y() < high.y()) high = p, high_at = i;
        last = p;
        continue;
      }
      if (open) flush();
      open = true;
      column = p.x();
      first = low = high = last = p;
      low_at = high_at = i;
    }
    if (open) flush();
    return out;
  }

  const GappedSeries& series_;
  QPen pen_;
};

// Ten colours told apart easily on a light canvas.
constexpr std::array<QRgb, 10> kColours = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd,
                                           0x8c564b, 0xe377c2, 0x17becf, 0x7f7f7f, 0xbcbd22};

constexpr std::array<int, 6> kSpans = {10, 30, 60, 120, 300, 600};

// The value axis for values within [lo, hi]: a little room above and below,
// ends on round numbers (so that the axis does not twitch at every sample),
// and no negative part for values that are never negative (nor the other way).
std::pair<double, double> value_axis(double lo, double hi) {
  if (lo > hi) return {0.0, 1.0};  // nothing to show
  const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(lo) * 0.05, 0.5);
  double a = lo - pad;
  double b = hi + pad;
  if (lo >= 0 && a < 0) a = 0;
  if (hi <= 0 && b > 0) b = 0;
  // A round step of about a twentieth of the range: 1, 2 or 5 times a power of ten.
  const double raw = (b - a) / 20.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double step = raw <= power       ? power
                      : raw <= 2 * power ? 2 * power
                      : raw <= 5 * power ? 5 * power
                                         : 10 * power;
  if (!std::isfinite(step) || step <= 0) return {a, b};  // values near the ends of the doubles
  return {std::floor(a / step) * step, std::ceil(b / step) * step};
}

QString span_text(int seconds) {
  return seconds < 60 ? QStringLiteral("%1 s").arg(seconds)
                      : QStringLiteral("%1 min").arg(seconds / 60);
}

}  // namespace

struct TrendDock::Trace {
  std::size_t pos;  // in replay: the member
  QString name;
  TrendHistory history;
  std::unique_ptr<TrendSeries> series;
  std::unique_ptr<RecordedSeries> recorded;  // replay
  TrendCurve* curve;                         // attached to the plot, deleted when taken off
  QColor colour;
  bool gap = false;  // the last read gave no number: the next sample starts a new line
};

std::span<const int> TrendDock::spans() noexcept { return kSpans; }

TrendDock::TrendDock(orv::OrvLibSh* store, const LiveTable* live, QWidget* parent)
    : QDockWidget(QStringLiteral("Trends"), parent), store_(store), live_(live) {
  setObjectName(QStringLiteral("trend_dock"));
  auto* body = new QWidget(this);

  span_box_ = new QComboBox(body);
  for (const int s : kSpans) span_box_->addItem(span_text(s), s);
  span_box_->setCurrentIndex(
      static_cast<int>(std::find(kSpans.begin(), kSpans.end(), default_span) - kSpans.begin()));
  span_box_->setToolTip(QStringLiteral("How far back the plot reaches"));
  lock_box_ = new QCheckBox(QStringLiteral("Lock y-scale"), body);
  lock_box_->setToolTip(QStringLiteral("Keep the value axis as it is now"));
  pause_button_ = new QPushButton(QStringLiteral("Pause"), body);
  pause_button_->setCheckable(true);
  pause_button_->setToolTip(
      QStringLiteral("Freeze the plot; the variables are still recorded meanwhile"));
  clear_button_ = new QPushButton(QStringLiteral("Clear"), body);
  clear_button_->setToolTip(QStringLiteral("Remove every curve"));

  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel(QStringLiteral("Span"), body));
  controls->addWidget(span_box_);
  controls->addWidget(lock_box_);
  controls->addStretch(1);
  controls->addWidget(pause_button_);
  controls->addWidget(clear_button_);

  plot_ = new QwtPlot(body);
  plot_->setAutoReplot(false);
  plot_->setCanvasBackground(QBrush(Qt::white));
  // In the dock's own font: Qwt's bold axis title would outweigh the plot.
  QwtText time_title(QStringLiteral("seconds before now"));
  time_title.setFont(font());
  plot_->setAxisTitle(QwtPlot::xBottom, time_title);
  plot_->setAxisScale(QwtPlot::xBottom, -span_s_, 0);
  plot_->setAxisScale(QwtPlot::yLeft, 0, 1);
  auto* grid = new QwtPlotGrid;
  grid->setMajorPen(QColor(0xdd, 0xdd, 0xdd), 0, Qt::DotLine);
  grid->attach(plot_);
  auto* legend = new QwtLegend(plot_);
  legend->setContextMenuPolicy(Qt::CustomContextMenu);
  legend->setToolTip(QStringLiteral("Right-click a variable to remove its curve"));
  plot_->insertLegend(legend, QwtPlot::BottomLegend);
  connect(legend, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { show_legend_menu(pos); });
  cursor_ = new MomentCursor;
  cursor_->setVisible(false);
  cursor_->attach(plot_);
  plot_->canvas()->installEventFilter(this);

  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(controls);
  layout->addWidget(plot_, 1);
  body->setLayout(layout);
  setWidget(body);

  connect(span_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { set_span(span_box_->itemData(index).toInt()); });
  connect(lock_box_, &QCheckBox::toggled, this, [this] {
    if (replay_)
      redraw_recorded();
    else
      redraw(shown_now_s_);
  });
  connect(pause_button_, &QPushButton::toggled, this, [this](bool on) { set_paused(on); });
  connect(clear_button_, &QPushButton::clicked, this, &TrendDock::clear);
}

TrendDock::~TrendDock() {
  // The curves go before the histories they read.
  for (const auto& t : traces_) {
    t->curve->detach();
    delete t->curve;
  }
}

TrendDock::Added TrendDock::add(std::size_t pos) {
  if (replay_ || !live_) return Added::NotANumber;
  if (live_->kind(pos) == ValueKind::Text) return Added::NotANumber;
  for (const auto& t : traces_)
    if (t->pos == pos) return Added::AlreadyPlotted;
  if (traces_.size() >= max_curves) return Added::Full;
  auto trace = std::make_unique<Trace>();
  trace->pos = pos;
  trace->name = QString::fromStdString(live_->name(pos));
  QString title = trace->name;
  if (const std::string* symbolic = live_->symbolic(pos); symbolic && !symbolic->empty())
    title += QStringLiteral("  (%1)").arg(QString::fromStdString(*symbolic));
  trace->series = std::make_unique<TrendSeries>(trace->history);
  attach(std::move(trace), title);
  redraw(shown_now_s_);
  return Added::Yes;
}

TrendDock::Added TrendDock::add_member(std::size_t member) {
  if (!replay_) return Added::NotANumber;
  for (const auto& t : traces_)
    if (t->pos == member) return Added::AlreadyPlotted;
  if (traces_.size() >= max_curves) return Added::Full;
  auto trace = std::make_unique<Trace>();
  trace->pos = member;
  trace->name = QString::fromStdString(replay_->name(member));
  QString title = trace->name;
  if (const std::string* symbolic = replay_->symbolic(member); symbolic && !symbolic->empty())
    title += QStringLiteral("  (%1)").arg(QString::fromStdString(*symbolic));
  trace->recorded = std::make_unique<RecordedSeries>();
  attach(std::move(trace), title);
  redraw_recorded();
  return Added::Yes;
}

void TrendDock::attach(std::unique_ptr<Trace> trace, const QString& title) {
  trace->colour = unused_colour();
  const GappedSeries& series =
      trace->recorded ? static_cast<const GappedSeries&>(*trace->recorded) : *trace->series;
  trace->curve = new TrendCurve(title, series, trace->colour);
  trace->curve->attach(plot_);
  traces_.push_back(std::move(trace));
}

void TrendDock::set_replay(const ReplayTable* table) {
  for (const auto& t : traces_) {
    t->curve->detach();
    delete t->curve;
  }
  traces_.clear();
  replay_ = table;
  cursor_->setVisible(replay_ != nullptr);
  pause_button_->setVisible(replay_ == nullptr);
  QwtText time_title(replay_ ? QStringLiteral("seconds from the moment shown")
                             : QStringLiteral("seconds before now"));
  time_title.setFont(font());
  plot_->setAxisTitle(QwtPlot::xBottom, time_title);
  plot_->canvas()->setCursor(replay_ ? Qt::CrossCursor : Qt::ArrowCursor);
  plot_->canvas()->setToolTip(replay_ ? QStringLiteral("Click to show that moment") : QString());
  if (replay_)
    redraw_recorded();
  else
    redraw(last_sample_s_);
}

void TrendDock::set_moment(double t) {
  moment_ = t;
  if (replay_) redraw_recorded();
}

void TrendDock::redraw_recorded() {
  const double half = span_s_ / 2.0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const auto& t : traces_) {
    if (!t->recorded) continue;
    RecordedCurve curve =
        recorded_curve(replay_->recording(), t->name.toStdString(), moment_ - half, moment_ + half);
    lo = std::min(lo, curve.lo <= curve.hi ? curve.lo : lo);
    hi = std::max(hi, curve.lo <= curve.hi ? curve.hi : hi);
    const QRectF bounds =
        curve.lo <= curve.hi ? QRectF(-half, curve.lo, span_s_, curve.hi - curve.lo) : QRectF();
    t->recorded->set(std::move(curve), moment_, bounds);
  }
  plot_->setAxisScale(QwtPlot::xBottom, -half, half);
  if (!lock_box_->isChecked()) {
    const auto [y_lo, y_hi] = value_axis(lo, hi);
    plot_->setAxisScale(QwtPlot::yLeft, y_lo, y_hi);
  }
  plot_->replot();
  ++redraws_;
}

const RecordedCurve& TrendDock::recorded(std::size_t index) const {
  const Trace& t = *traces_.at(index);
  if (!t.recorded) throw std::out_of_range("the curve is no recorded one");
  return t.recorded->curve();
}

double TrendDock::moment_at(int canvas_x) const {
  return moment_ + plot_->invTransform(QwtPlot::xBottom, canvas_x);
}

QWidget* TrendDock::canvas() const noexcept { return plot_->canvas(); }

bool TrendDock::eventFilter(QObject* watched, QEvent* event) {
  if (replay_ && watched == plot_->canvas() && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton) {
      emit moment_clicked(moment_at(press->pos().x()));
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}

void TrendDock::remove_at(std::size_t index) {
  if (index >= traces_.size()) return;
  traces_[index]->curve->detach();
  delete traces_[index]->curve;
  traces_.erase(traces_.begin() + static_cast<std::ptrdiff_t>(index));
  if (replay_)
    redraw_recorded();
  else
    redraw(shown_now_s_);
}

void TrendDock::clear() {
  for (const auto& t : traces_) {
    t->curve->detach();
    delete t->curve;
  }
  traces_.clear();
  if (replay_)
    redraw_recorded();
  else
    redraw(shown_now_s_);
}

void TrendDock::sample(qint64 now_ms) {
  // Closed, the dock costs nothing; the next sample after reopening starts
  // new lines, as nothing was seen in between.
  if (!isVisible() || !store_) {
    missed_ = true;
    return;
  }
  // In replay the plant is not looked at; the histories then have a gap.
  if (replay_) {
    missed_ = true;
    return;
  }
  const double now = static_cast<double>(now_ms) / 1000.0;
  for (const auto& t : traces_) {
    store_->read_at(t->pos, scratch_);
    double value = std::numeric_limits<double>::quiet_NaN();
    if (const auto* i = std::get_if<std::int64_t>(&scratch_))
      value = static_cast<double>(*i);
    else if (const auto* d = std::get_if<double>(&scratch_))
      value = *d;
    if (!std::isfinite(value)) {
      t->gap = true;
      continue;
    }
    t->history.push(now, value, missed_ || t->gap);
    t->gap = false;
  }
  missed_ = false;
  last_sample_s_ = now;
  if (!paused_) redraw(now);
}

void TrendDock::redraw(double now) {
  shown_now_s_ = now;
  const double start = now - span_s_;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const auto& t : traces_) {
    if (!t->series) continue;
    const TrendWindow w = plot_window(t->history, now, span_s_);
    lo = std::min(lo, w.lo);
    hi = std::max(hi, w.hi);
    const QRectF bounds = w.lo <= w.hi ? QRectF(start - now, w.lo, span_s_, w.hi - w.lo) : QRectF();
    t->series->set_view(now, w.from, w.to, bounds);
  }
  plot_->setAxisScale(QwtPlot::xBottom, -span_s_, 0);
  if (!lock_box_->isChecked()) {
    const auto [y_lo, y_hi] = value_axis(lo, hi);
    plot_->setAxisScale(QwtPlot::yLeft, y_lo, y_hi);
  }
  plot_->replot();
  ++redraws_;
}

std::vector<std::size_t> TrendDock::positions() const {
  std::vector<std::size_t> out;
  out.reserve(traces_.size());
  for (const auto& t : traces_) out.push_back(t->pos);
  return out;
}

const TrendHistory& TrendDock::history(std::size_t index) const {
  return traces_.at(index)->history;
}

std::size_t TrendDock::shown_samples(std::size_t index) const {
  return traces_.at(index)->series->size();
}

QString TrendDock::curve_title(std::size_t index) const {
  return traces_.at(index)->curve->title().text();
}

QColor TrendDock::curve_colour(std::size_t index) const { return traces_.at(index)->colour; }

void TrendDock::set_span(int seconds) {
  const auto* at = std::find(kSpans.begin(), kSpans.end(), seconds);
  if (at == kSpans.end()) return;
  span_s_ = seconds;
  const int index = static_cast<int>(at - kSpans.begin());
  if (span_box_->currentIndex() != index) span_box_->setCurrentIndex(index);
  if (replay_)
    redraw_recorded();
  else
    redraw(shown_now_s_);
}

void TrendDock::set_paused(bool paused) {
  if (pause_button_->isChecked() != paused) pause_button_->setChecked(paused);
  if (paused_ == paused) return;
  paused_ = paused;
  pause_button_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  // Resumed, the picture catches up with what was recorded meanwhile.
  if (!paused) redraw(last_sample_s_);
}

bool TrendDock::y_locked() const noexcept { return lock_box_->isChecked(); }

void TrendDock::set_y_locked(bool locked) { lock_box_->setChecked(locked); }

std::pair<double, double> TrendDock::x_range() const {
  const QwtInterval i = plot_->axisInterval(QwtPlot::xBottom);
  return {i.minValue(), i.maxValue()};
}

std::pair<double, double> TrendDock::y_range() const {
  const QwtInterval i = plot_->axisInterval(QwtPlot::yLeft);
  return {i.minValue(), i.maxValue()};
}

QWidget* TrendDock::plot_widget() const noexcept { return plot_; }

QColor TrendDock::unused_colour() const {
  for (const QRgb rgb : kColours) {
    const QColor colour(rgb);
    if (std::none_of(traces_.begin(), traces_.end(),
                     [&](const auto& t) { return t->colour == colour; }))
      return colour;
  }
  return QColor(kColours[traces_.size() % kColours.size()]);
}

void TrendDock::show_legend_menu(const QPoint& pos) {
  auto* legend = qobject_cast<QwtLegend*>(plot_->legend());
  if (!legend) return;
  // The label under the mouse, or the widget that holds it.
  std::size_t index = traces_.size();
  for (QWidget* w = legend->childAt(pos); w && w != legend; w = w->parentWidget()) {
    const QwtPlotItem* item = plot_->infoToItem(legend->itemInfo(w));
    if (!item) continue;
    for (std::size_t i = 0; i < traces_.size(); ++i)
      if (traces_[i]->curve == item) index = i;
    break;
  }
  QMenu menu(this);
  if (index < traces_.size()) {
    const QString& name = traces_[index]->name;
    connect(menu.addAction(QStringLiteral("Remove %1").arg(name)), &QAction::triggered, this,
            [this, index] { remove_at(index); });
  }
  QAction* clear_all = menu.addAction(QStringLiteral("Remove all"));
  clear_all->setEnabled(!traces_.empty());
  connect(clear_all, &QAction::triggered, this, &TrendDock::clear);
  menu.exec(legend->mapToGlobal(pos));
}

}  // namespace varscope
