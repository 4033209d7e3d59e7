#include "delegate.hpp"

namespace varscope {

Delegate::Delegate(ViewerState& state, QObject* parent) : QItemDelegate(parent), state_(state) {}

QWidget* Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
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

}  // namespace varscope
