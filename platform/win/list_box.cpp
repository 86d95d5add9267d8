// List boxes as the window system draws them by default: rows of the font's height, the box
// shortened to a whole number of rows (no half-cut last row), and an entry too wide for the box,
// cut short with "…", shown whole in a tool tip.
#include <QHelpEvent>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

#include "platform/win/internal.h"

namespace win::detail {

namespace {

class RowDelegate : public QStyledItemDelegate {
  public:
    explicit RowDelegate(QListWidget* list) : QStyledItemDelegate(list), list_(list) {}

    // An item is as wide as its text; drawn within the visible width, a longer one ends in "…".
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        o.rect.setRight(std::min(o.rect.right(), list_->viewport()->width() - 1));
        o.textElideMode = Qt::ElideRight;
        QStyledItemDelegate::paint(painter, o, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(list_row_height(option.font));
        return s;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.rect.setRight(std::min(opt.rect.right(), view->viewport()->width() - 1));
        const QWidget* widget = opt.widget ? opt.widget : view;
        QRect text = widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        if (opt.fontMetrics.horizontalAdvance(opt.text) > text.width())
            QToolTip::showText(event->globalPos(), plain_tip(opt.text), view->viewport(), opt.rect);
        else
            QToolTip::hideText();
        return true;
    }

  private:
    QListWidget* list_;
};

}  // namespace

int list_row_height(const QFont& font) { return cell_height(font) + 2; }

void set_up_list_box(QListWidget* list) { list->setItemDelegate(new RowDelegate(list)); }

void fit_whole_rows(QListWidget* list) {
    const int frame = 2 * list->frameWidth();
    const int row = list_row_height(list->font());
    const int rows = std::max(1, (list->height() - frame) / row);
    const int fitted = frame + rows * row;
    if (fitted != list->height()) list->resize(list->width(), fitted);
}

}  // namespace win::detail
