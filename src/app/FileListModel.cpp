/*
 * Turns the filenames of one catalogue directory into rows and serves them to Qt views as a
 * three-column table of name, size and modified time. FileListEntries copies each filename's text,
 * size and time out of the catalogue. SetEntries stores the entries in document order and tallies
 * the figures that HasDetails, TotalSize and Summary read. Rows never move the entries themselves:
 * order_ maps each row to an entry index, Arrange rebuilds that map from sortColumn_ and
 * sortOrder_, and Entry, data and sort all read rows through it.
 */
#include "app/FileListModel.h"

#include "catalogue/ShelvariumData.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace shelvarium {

namespace {

QString FromDocument(std::string_view text) {
    // The length is passed along, so the view does not need to end in a null character.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

std::vector<FileListEntry> FileListEntries(const DirectoryView& directory) {
    const FilenameListView files = directory.Filenames();
    std::vector<FileListEntry> entries;
    entries.reserve(files.ItemCount());
    for (std::size_t i = 0; i < files.ItemCount(); ++i) {
        const FilenameView file = files.Filename(i);
        entries.push_back({FromDocument(file.Text()), file.Size(), file.Modified()});
    }
    return entries;
}

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileListModel::SetEntries(std::vector<FileListEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    hasDetails_ = false;
    totalSize_ = 0;
    withoutSize_ = 0;
    for (const FileListEntry& entry : entries_) {
        hasDetails_ = hasDetails_ || entry.size || entry.modified;
        // A file without a size adds nothing to the total and is counted instead; sizes 10, none
        // and 5 give totalSize_ 15 and withoutSize_ 1.
        if (entry.size)
            totalSize_ += *entry.size;
        else
            ++withoutSize_;
    }
    // Runs inside the reset so that the kept sort column applies to the new entries, and order_
    // has one slot per entry before views read rows again, since Entry indexes through order_.
    Arrange();
    endResetModel();
}

QString FileListModel::Summary() const {
    const QString files = entries_.size() == 1
                              ? tr("1 file")
                              : tr("%1 files").arg(QLocale().toString(qulonglong(entries_.size())));
    // Also true for an empty list, where 0 equals 0, so the summary reads "0 files" with no size
    // part.
    if (withoutSize_ == entries_.size())
        return files;
    return tr("%1, %2").arg(files, ReadableSize(totalSize_));
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // Entry does no bounds check itself, so the row is checked here first.
    if (!index.isValid() || index.row() >= int(entries_.size()))
        return {};
    const FileListEntry& entry = Entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return entry.name;
        case SizeColumn:
            return entry.size ? ReadableSize(*entry.size) : QString();
        case ModifiedColumn:
            return entry.modified ? ShortTime(*entry.modified) : QString();
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == SizeColumn && entry.size)
            return ExactSize(*entry.size);
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NameColumn:
        return tr("Name");
    case SizeColumn:
        return tr("Size");
    case ModifiedColumn:
        return tr("Modified");
    }
    return {};
}

void FileListModel::sort(int column, Qt::SortOrder order) {
    // Asking again for the current column and order changes nothing, so no layout signals are
    // sent; the initial sort(-1, ascending) call returns here.
    if (column == sortColumn_ && order == sortOrder_)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are first turned into entry numbers while order_ still holds the old
    // layout, and later into new rows through rowOf, the inverse of order_. For example, with
    // order_ {2,0,1}, a persistent index at row 0 stands for entry 2; once order_ becomes {0,1,2},
    // rowOf[2] is 2 and the index moves to row 2.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::size_t> entryOf;
    entryOf.reserve(std::size_t(before.size()));
    for (const QModelIndex& index : before)
        entryOf.push_back(order_[std::size_t(index.row())]);
    sortColumn_ = column;
    sortOrder_ = order;
    Arrange();
    std::vector<int> rowOf(entries_.size());
    for (std::size_t row = 0; row < order_.size(); ++row)
        rowOf[order_[row]] = int(row);
    for (qsizetype i = 0; i < before.size(); ++i)
        changePersistentIndex(before[i], index(rowOf[entryOf[std::size_t(i)]], before[i].column()));
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Rows in the chosen order; equal keys, and files without the value (first when ascending),
// keep document order.
void FileListModel::Arrange() {
    order_.resize(entries_.size());
    // Starting from document order each time is what leaves a column below 0 (the default case) in
    // document order, and gives the stable sorts document order to fall back on for ties.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    auto byKey = [this](auto key) {
        auto less = [&](std::size_t a, std::size_t b) {
            // key returns a std::optional, whose < puts an empty value before any value, so files
            // without a size or time come first when ascending.
            return key(entries_[a]) < key(entries_[b]);
        };
        if (sortOrder_ == Qt::AscendingOrder)
            std::stable_sort(order_.begin(), order_.end(), less);
        else
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::size_t a, std::size_t b) { return less(b, a); });
    };
    switch (sortColumn_) {
    case NameColumn: {
        auto less = [this](std::size_t a, std::size_t b) {
            return names_.Less(entries_[a].name, entries_[b].name);
        };
        if (sortOrder_ == Qt::AscendingOrder)
            std::stable_sort(order_.begin(), order_.end(), less);
        else
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::size_t a, std::size_t b) { return less(b, a); });
        break;
    }
    case SizeColumn:
        byKey([](const FileListEntry& e) { return e.size; });
        break;
    case ModifiedColumn:
        byKey([](const FileListEntry& e) { return e.modified; });
        break;
    default:
        break;
    }
}

} // namespace shelvarium
