#pragma once
// The table's item delegate. It keeps the program's editing flag: set when an
// editor is created, cleared when its text is committed, and cleared as well
// when an editor goes away without a commit (Escape, focus lost with no
// change), so that a cancelled edit does not leave the refresh skipping the
// current value cell.
//
// In replay (the state's `replaying`) it opens no editor at all and tells
// the window, which says why.
//
// It also gives the value cells their tooltip, the variable's raw value
// (raw_value.hpp), read from the store when the tooltip is asked for: the
// refresh, which runs over every listed row ten times a second, never pays
// for a text that is seldom looked at.
#include <QItemDelegate>
#include <cstddef>
#include <functional>
#include <utility>

#include "state.hpp"

namespace varscope {

class Delegate : public QItemDelegate {
  Q_OBJECT

 public:
  /// The store position of a table row's variable; may throw for a row without one.
  using PositionOfRow = std::function<std::size_t(int row)>;

  explicit Delegate(ViewerState& state, QObject* parent = nullptr);

  /// Gives the cells of `column` the raw value of their row's variable as
  /// tooltip. Until this is called the delegate shows the model's tooltips.
  void show_raw_values(int column, PositionOfRow position_of_row);
  /// Called when an editor was asked for in replay and refused.
  void on_edit_refused(std::function<void()> refused) { on_refused_ = std::move(refused); }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
  /// The raw-value tooltip of a value cell; other help events as the base class has them.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  ViewerState& state_;
  int raw_column_ = -1;  // none
  PositionOfRow position_of_row_;
  std::function<void()> on_refused_;
};

}  // namespace varscope
