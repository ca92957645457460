#include "gui/results_list_view.h"

#include <QHeaderView>

#include "gui/pictures.h"
#include "gui/qt_convert.h"

namespace tandrel::gui {

ResultsListView::ResultsListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(16, 16));
    setAlternatingRowColors(false);
    setSortingEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                emit selectionMoved(current ? indexOfTopLevelItem(current) : -1);
            });
}

void ResultsListView::SetUpColumns(const ListView& model) {
    columns_ = model.columns;
    setColumnCount(static_cast<int>(columns_.size()));
    QStringList headers;
    for (const ColumnHeader& column : columns_) headers << FromAnsi(column.text);
    setHeaderLabels(headers);
    header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
        setColumnWidth(i, Pixels(columns_[i].width));
        // Columns of width 0 hold data that is never shown.
        setColumnHidden(i, columns_[i].width == 0);
    }
    setHeaderHidden(model.hideColumnHeaders);
}

void ResultsListView::FillRow(QTreeWidgetItem* row, const ListItem& item, const ListView& model) {
    const QPalette pal = palette();
    const QBrush rowBrush(ToQColor(item.foreColor, pal));
    row->setText(0, FromAnsi(item.text));
    row->setForeground(0, rowBrush);
    QFont rowFont = font();
    rowFont.setBold(item.bold);
    row->setFont(0, rowFont);
    const std::string iconKey = model.smallIcons ? model.smallIcons(item.smallIcon) : std::string();
    row->setIcon(0, iconKey.empty() ? QIcon() : QIcon(PicturePixmap(iconKey, QSize(16, 16))));
    for (int column = 1; column <= kListSubItems && column < columnCount(); ++column) {
        const ListSubItem& sub = item.SubItem(column);
        row->setText(column, FromAnsi(sub.text));
        // The status has its own colour; the other columns follow the row's colour.
        const bool own = column == 1 || !IsSystemColor(sub.foreColor);
        row->setForeground(column, own ? QBrush(ToQColor(sub.foreColor, pal)) : rowBrush);
        QFont subFont = font();
        subFont.setBold(sub.bold);
        row->setFont(column, subFont);
    }
}

void ResultsListView::Sync(ListView& model) {
    if (columns_ != model.columns) SetUpColumns(model);
    const int count = model.Count();
    if (static_cast<int>(shown_.size()) != count) {
        // The rows changed in number: the list is rebuilt (clear, fill, sort).
        clear();
        shown_.clear();
        QList<QTreeWidgetItem*> rows;
        rows.reserve(count);
        for (const ListItem& item : model.items) {
            auto* row = new QTreeWidgetItem;
            FillRow(row, item, model);
            rows << row;
        }
        addTopLevelItems(rows);
        shown_ = model.items;
    } else {
        for (int i = 0; i < count; ++i) {
            if (shown_[i] == model.items[i]) continue;
            FillRow(topLevelItem(i), model.items[i], model);
            shown_[i] = model.items[i];
        }
    }
    const int selected = currentItem() ? indexOfTopLevelItem(currentItem()) : -1;
    if (selected != model.selectedIndex) {
        QSignalBlocker block(this);
        setCurrentItem(model.selectedIndex >= 0 ? topLevelItem(model.selectedIndex) : nullptr);
    }
    if (model.ScrollRequests() != scrollRequests_) {
        scrollRequests_ = model.ScrollRequests();
        if (QTreeWidgetItem* row = topLevelItem(model.ScrollTarget())) scrollToItem(row);
    }
}

}  // namespace tandrel::gui
