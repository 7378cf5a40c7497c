// The rows of the file list: the files of one directory with their sizes and times where the
// catalogue recorded them, in document order until a column header asks for another order.
#pragma once

#include "app/CatalogueTree.h"
#include "dialogs/SizeText.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace shelvarium {

class DirectoryView;

// One file as the list shows it.
struct FileListEntry {
    QString name;
    std::optional<std::uint64_t> size;
    // Seconds since 1970-01-01 UTC.
    std::optional<std::int64_t> modified;
};

// The files of directory, in document order.
std::vector<FileListEntry> FileListEntries(const DirectoryView& directory);

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, ColumnCount };

    explicit FileListModel(QObject* parent = nullptr);

    // Shows entries in the order given (document order); an empty list empties the list.
    void SetEntries(std::vector<FileListEntry> entries);
    void Clear() { SetEntries({}); }

    // Whether any file has a size or a time; a list without shows names only.
    bool HasDetails() const { return hasDetails_; }
    std::size_t FileCount() const { return entries_.size(); }
    // The sum of the recorded sizes, and how many files have none.
    std::uint64_t TotalSize() const { return totalSize_; }
    std::size_t FilesWithoutSize() const { return withoutSize_; }
    // "12 files, 1.4 MB" for the line under the list; no size part when no file has one.
    QString Summary() const;

    // The entry shown in row.
    const FileListEntry& Entry(int row) const { return entries_[order_[std::size_t(row)]]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // A column below 0 returns to document order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    void Arrange();

    std::vector<FileListEntry> entries_;
    std::vector<std::size_t> order_; // row -> entry
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool hasDetails_ = false;
    std::uint64_t totalSize_ = 0;
    std::size_t withoutSize_ = 0;
    TreeCollation names_;
};

} // namespace shelvarium
