// The find window's rows: the hits of one search, as entries of the name index they came from.
// A row's texts are made only when it is drawn, so a million hits cost no more to show than a
// hundred.
#pragma once

#include "search/NameIndex.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

namespace shelvarium {

class FindResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, FolderColumn, DiscColumn, SizeColumn, ModifiedColumn, ColumnCount };

    explicit FindResultsModel(QObject* parent = nullptr);

    // The hits of a search over index, in the order to show.
    void SetHits(std::shared_ptr<const NameIndex> index, std::vector<NameIndex::Entry> hits);
    std::size_t HitCount() const { return hits_.size(); }
    const std::shared_ptr<const NameIndex>& Index() const { return index_; }
    NameIndex::Entry Hit(int row) const { return hits_[std::size_t(row)]; }
    // Everything a hit shows.
    FoundName Resolve(int row) const { return index_->Resolve(Hit(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const NameIndex> index_;
    std::vector<NameIndex::Entry> hits_;
};

// The order of hits when the user sorts by column (the catalogue's order for none, -1): of the
// names by their folded text, of folders by their paths, of discs by their titles, of sizes and
// times by their values (hits without one first), equal keys in the catalogue's order.
void SortHits(const NameIndex& index, std::vector<NameIndex::Entry>& hits, int column,
              bool descending);

} // namespace shelvarium
