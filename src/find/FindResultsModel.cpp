/*
 * Serves the hits of one search as a table. It keeps a shared pointer to the name index and a
 * vector of entry numbers, and builds a cell's text from the index only when the view asks for it.
 * SetHits swaps both inside one model reset. SortHits orders an entry vector by a column's key,
 * keeping equal keys in entry order, before it is handed to SetHits.
 */
#include "find/FindResultsModel.h"

#include "dialogs/SizeText.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <string>

namespace shelvarium {

namespace {

QString FromIndex(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

FindResultsModel::FindResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void FindResultsModel::SetHits(std::shared_ptr<const NameIndex> index,
                               std::vector<NameIndex::Entry> hits) {
    // Bracketing the swap with a reset makes views drop rows that refer to the old index and hits.
    beginResetModel();
    index_ = std::move(index);
    hits_ = std::move(hits);
    endResetModel();
}

int FindResultsModel::rowCount(const QModelIndex& parent) const {
    // Rows are clamped to INT_MAX because Qt rows are int; hits beyond that cannot be reached
    // through the view.
    return parent.isValid() ? 0 : int(std::min<std::size_t>(hits_.size(), INT_MAX));
}

int FindResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FindResultsModel::data(const QModelIndex& index, int role) const {
    // With no index, or a row past the hits, every role is empty.
    if (!index.isValid() || std::size_t(index.row()) >= hits_.size() || !index_)
        return {};
    const NameIndex::Entry entry = Hit(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return FromIndex(index_->Name(entry));
        case FolderColumn: {
            const std::string folder = index_->Resolve(entry).folderPath;
            // An empty folder path is shown as "/".
            return folder.empty() ? QStringLiteral("/") : FromIndex(folder);
        }
        case DiscColumn:
            return FromIndex(index_->DiscAt(index_->DiscOf(entry)).title);
        case SizeColumn:
            // Size and time are optional; an entry without one shows an empty cell.
            if (const auto size = index_->Size(entry))
                return ReadableSize(*size);
            return {};
        case ModifiedColumn:
            if (const auto time = index_->Modified(entry))
                return ShortTime(*time);
            return {};
        }
        break;
    case Qt::ToolTipRole:
        // The size tooltip gives the exact byte count and the name tooltip the full path; other
        // cells have no tooltip.
        if (index.column() == SizeColumn)
            if (const auto size = index_->Size(entry))
                return ExactSize(*size);
        if (index.column() == NameColumn)
            return FromIndex(index_->Resolve(entry).Path());
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

QVariant FindResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NameColumn:
        return tr("Name");
    case FolderColumn:
        return tr("Folder");
    case DiscColumn:
        return tr("Disc");
    case SizeColumn:
        return tr("Size");
    case ModifiedColumn:
        return tr("Modified");
    }
    return {};
}

void SortHits(const NameIndex& index, std::vector<NameIndex::Entry>& hits, int column,
              bool descending) {
    // Each key is computed once into a key-and-entry pair; the pairs are sorted and the entries
    // written back, so a costly key such as a resolved path is not recomputed on every comparison.
    auto sortBy = [&](auto keyOf) {
        using Key = decltype(keyOf(NameIndex::Entry{}));
        std::vector<std::pair<Key, NameIndex::Entry>> keyed;
        keyed.reserve(hits.size());
        for (NameIndex::Entry e : hits)
            keyed.emplace_back(keyOf(e), e);
        // Ties keep the catalogue's order (the entry number) either way.
        if (descending)
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                // Keys compare in reverse while entry numbers stay ascending, so entries 3 and 1
                // of size 5 and entry 2 of size 9 sort descending as 2, 1, 3.
                return b.first < a.first || (!(a.first < b.first) && a.second < b.second);
            });
        else
            std::sort(keyed.begin(), keyed.end());
        for (std::size_t i = 0; i < hits.size(); ++i)
            hits[i] = keyed[i].second;
    };
    switch (column) {
    case FindResultsModel::NameColumn:
        sortBy([&](NameIndex::Entry e) {
            const NameIndex::Disc& disc = index.DiscAt(index.DiscOf(e));
            // Names sort by the disc's search text at the entry's position within its disc.
            return disc.SearchText(e - disc.first);
        });
        break;
    case FindResultsModel::FolderColumn:
        sortBy([&](NameIndex::Entry e) { return index.Resolve(e).folderPath; });
        break;
    case FindResultsModel::DiscColumn:
        sortBy([&](NameIndex::Entry e) {
            // A string_view avoids copying every disc title; the views point into index, which
            // outlives this call.
            return std::string_view(index.DiscAt(index.DiscOf(e)).title);
        });
        break;
    case FindResultsModel::SizeColumn:
        sortBy([&](NameIndex::Entry e) { return index.Size(e); });
        break;
    case FindResultsModel::ModifiedColumn:
        sortBy([&](NameIndex::Entry e) { return index.Modified(e); });
        break;
    default:
        // Any other column, including -1, sorts by entry number, which is the catalogue's order.
        std::sort(hits.begin(), hits.end());
        break;
    }
}

} // namespace shelvarium
