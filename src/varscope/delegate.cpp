#include "delegate.hpp"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>
#include <exception>
#include <string>
#include <utility>

#include "raw_value.hpp"

namespace varscope {

Delegate::Delegate(ViewerState& state, QObject* parent) : QItemDelegate(parent), state_(state) {}

void Delegate::show_raw_values(int column, PositionOfRow position_of_row) {
  raw_column_ = column;
  position_of_row_ = std::move(position_of_row);
}

QWidget* Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // A recorded value is no variable of the plant: there is nothing to write to.
  if (state_.replaying) {
    if (on_refused_) on_refused_();
    return nullptr;
  }
  state_.editor_active = true;
  return QItemDelegate::createEditor(parent, option, index);
}

void Delegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                            const QModelIndex& index) const {
  // Cleared before the cell is written: that write emits cellChanged, and
  // the write-back must see the editor as closed.
  state_.editor_active = false;
  QItemDelegate::setModelData(editor, model, index);
}

void Delegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  // Every closed editor passes here, committed or not.
  state_.editor_active = false;
  QItemDelegate::destroyEditor(editor, index);
}

bool Delegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                         const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid() ||
      index.column() != raw_column_ || !position_of_row_ || !state_.mem || state_.replaying)
    return QItemDelegate::helpEvent(event, view, option, index);
  // A table cut short would fault on the read; the window says why already.
  if (state_.mem->table_state() == orv::OrvTableState::Truncated) {
    QToolTip::hideText();
    event->ignore();
    return false;
  }
  try {
    const std::string raw = raw_value_text(*state_.mem, position_of_row_(index.row()));
    // Preformatted, so that the binary lines and the byte columns line up.
    const QString text =
        QStringLiteral("<pre>%1</pre>").arg(QString::fromStdString(raw).toHtmlEscaped());
    QToolTip::showText(event->globalPos(), text, view, view->visualRect(index));
    event->accept();
    return true;
  } catch (const std::exception&) {
    // A row without a variable (or a store that fails) has no tooltip; the
    // event loop must not see the exception.
    QToolTip::hideText();
    event->ignore();
    return false;
  }
}

}  // namespace varscope
