#include "myframe.hpp"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <iostream>
#include <variant>

#include "delegate.hpp"
#include "orvlib/core/errors.hpp"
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

// The user's notes go to standard output, one line each.
void note(const std::string& line) { std::cout << line << std::endl; }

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

  setWindowTitle(QStringLiteral("varscope v%1").arg(QLatin1String(VERSION)));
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

  table_->setItemDelegate(new Delegate(state_, table_));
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

  // The first fill runs before the signals are connected.
  table_lock_ = false;
  fill_table();
  connect(lineedit_, &QLineEdit::textChanged, this, &MyFrame::on_text_change);
  connect(table_, &QTableWidget::cellChanged, this, &MyFrame::on_cell_change);

  timer_id_ = startTimer(100);
  resize(700, 600);
  show();
}

MyFrame::~MyFrame() = default;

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
      live_.matching(filter.toStdString(), row_pos_);
      UpdatesPaused paused(table_);
      table_->setRowCount(static_cast<int>(row_pos_.size()));
      for (int row = 0; row < static_cast<int>(row_pos_.size()); ++row) {
        const std::size_t pos = row_pos_[static_cast<std::size_t>(row)];
        table_->setItem(row, 0, _item(name_cells_[pos]));
        table_->setItem(row, 3, _item(type_cell_text(live_.kind(pos))));
        table_->setItem(row, 2, _item(symbolic_cells_[pos]));
        update_row(table_, row, true);
      }
    } catch (const std::exception& e) {
      report_failure("filling the table", e.what());
    }
  }
  table_->resizeColumnsToContents();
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
    table->setItem(row, 1, _item(value_cell_text(*shown), true));
}

void MyFrame::refresh() {
  if (table_lock_) return;
  TableLock lock(table_lock_);
  try {
    const int current_row = table_->currentRow();
    const int current_column = table_->currentColumn();
    const int rows = table_->rowCount();
    const bool own_rows = row_pos_.size() == static_cast<std::size_t>(rows);
    for (int row = 0; row < rows; ++row) {
      // Asking for the value a few rows ahead hides most of the memory latency.
      constexpr int ahead = 8;
      if (own_rows && row + ahead < rows)
        live_.prefetch(row_pos_[static_cast<std::size_t>(row + ahead)]);
      if (state_.editor_active && row == current_row && current_column == 1) continue;
      // update_row with the cache, the row's position already known.
      if (own_rows)
        show_value(table_, row, row_pos_[static_cast<std::size_t>(row)], false);
      else
        update_row(table_, row);
    }
  } catch (const std::exception& e) {
    report_failure("refreshing the table", e.what());
  }
}

void MyFrame::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_id_) {
    QMainWindow::timerEvent(event);
    return;
  }
  refresh();
}

void MyFrame::on_text_change(const QString& text) { fill_table(text); }

void MyFrame::on_cell_change(int row, int /*column*/) {
  if (table_lock_) return;
  TableLock lock(table_lock_);
  try {
    write_back(row);
  } catch (const std::exception& e) {
    report_failure("writing back an edit", e.what());
  }
}

void MyFrame::write_back(int row) {
  const QTableWidgetItem* name_cell = table_->item(row, 0);
  const QTableWidgetItem* value_cell = table_->item(row, 1);
  if (!name_cell || !value_cell) orv::raise<orv::OrvKeyError>("row {} has no variable", row);
  const std::string name = name_cell->text().toStdString();
  const std::string text = value_cell->text().toStdString();

  const orv::ShValue current = state_.mem->read(name);
  try {
    std::string message;
    if (const auto value = convert_edit(text, kind_of(current), message))
      state_.mem->write(name, *value);
    else
      note(message);
  } catch (const orv::OrvError& e) {
    // The store refuses the value (a text over 64 bytes once encoded) or the
    // code page has no byte for a character: the variable keeps its value.
    note("writing of " + text + " to " + name + " failed: " + e.what());
  }
  // Shows what the variable now holds, which is the old value after a failure.
  update_row(table_, row, true);
}

void MyFrame::report_failure(const char* what, const char* message) {
  // The refresh runs ten times a second; a lasting fault is reported once.
  std::string line = std::string(what) + " failed: " + message;
  if (line == last_failure_) return;
  std::cerr << "varscope: " << line << std::endl;
  last_failure_ = std::move(line);
}

}  // namespace varscope
