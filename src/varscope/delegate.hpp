#pragma once
// The table's item delegate. It keeps the program's editing flag: set when an
// editor is created, cleared when its text is committed, and cleared as well
// when an editor goes away without a commit (Escape, focus lost with no
// change), so that a cancelled edit does not leave the refresh skipping the
// current value cell.
#include <QItemDelegate>

#include "state.hpp"

namespace varscope {

class Delegate : public QItemDelegate {
  Q_OBJECT

 public:
  explicit Delegate(ViewerState& state, QObject* parent = nullptr);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

 private:
  ViewerState& state_;
};

}  // namespace varscope
