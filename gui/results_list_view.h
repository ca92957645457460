#pragma once
// The results list as a real list view: report view with small icons, five visible columns and
// the hidden sub-items, row and status colours, bold statuses, scrolling a row into view.

#include <QTreeWidget>
#include <cstdint>
#include <vector>

#include "forms/list_view.h"

namespace tandrel::gui {

class ResultsListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit ResultsListView(QWidget* parent = nullptr);

    // Mirrors the model: columns once, then the rows that changed, then a new scroll request.
    void Sync(ListView& model);

signals:
    void selectionMoved(int row);

private:
    void SetUpColumns(const ListView& model);
    void FillRow(QTreeWidgetItem* row, const ListItem& item, const ListView& model);

    std::vector<ColumnHeader> columns_;
    std::vector<ListItem> shown_;
    std::uint64_t scrollRequests_ = 0;
};

}  // namespace tandrel::gui
