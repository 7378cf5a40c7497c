#include "app/FileListView.h"

#include "app/FileListModel.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>

namespace shelvarium {

FileListView::FileListView(QWidget* parent) : QTreeView(parent), rows_(new FileListModel(this)) {
    // One line per file, no tree lines, every row the same height so that a folder of many
    // thousand files costs only the rows drawn.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    // A long name keeps its extension in sight.
    setTextElideMode(Qt::ElideMiddle);
    setModel(rows_);
    // Document order until the user clicks a column header.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    // Widths from the widest texts the columns can hold rather than measured rows, which would
    // cost time on a large folder and make the columns jump from folder to folder.
    const int margin = 4 * fontMetrics().averageCharWidth();
    setColumnWidth(FileListModel::SizeColumn,
                   fontMetrics().horizontalAdvance(ReadableSize(999'900'000)) + margin);
    const QString widestTime =
        QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
    setColumnWidth(FileListModel::ModifiedColumn,
                   fontMetrics().horizontalAdvance(widestTime) + margin);
    ShowDetails(false);
}

void FileListView::ShowDetails(bool shown) {
    setHeaderHidden(!shown);
    setColumnHidden(FileListModel::SizeColumn, !shown);
    setColumnHidden(FileListModel::ModifiedColumn, !shown);
    FitNameColumn();
}

void FileListView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    FitNameColumn();
}

void FileListView::FitNameColumn() {
    int rest = viewport()->width();
    for (int column : {int(FileListModel::SizeColumn), int(FileListModel::ModifiedColumn)})
        if (!isColumnHidden(column))
            rest -= columnWidth(column);
    setColumnWidth(FileListModel::NameColumn,
                   std::max(rest, 16 * fontMetrics().averageCharWidth()));
}

} // namespace shelvarium
