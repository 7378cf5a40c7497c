// The name index of the open catalogue, kept for the find window: built a disc at a time on the
// window's thread between its events, so that the window never waits for a whole build and no
// worker reads a document that the window goes on changing. Searches then run on any thread
// over the index, which owns what it holds.
#pragma once

#include "catalogue/ShelvariumData.h"
#include "search/NameIndex.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

class QTimer;

namespace shelvarium {

class LiveNameIndex : public QObject {
    Q_OBJECT
public:
    explicit LiveNameIndex(QObject* parent = nullptr);
    ~LiveNameIndex() override;

    // The catalogue changed, or another one is open: builds anew from the start. The last index
    // stays current until the new one is whole. A none catalogue empties the index.
    void Rebuild(const CatalogueView& catalogue);
    // The index of the catalogue as it was at the last completed build; none before the first.
    std::shared_ptr<const NameIndex> Current() const { return current_; }
    bool Building() const;

    // How long one turn of building may hold the window's thread (a disc is never split).
    static constexpr std::chrono::milliseconds kTurn{8};

signals:
    // A new index is current.
    void Ready();

private:
    void BuildSome();

    CatalogueView catalogue_;
    std::vector<NameIndex::Disc> parts_;
    std::size_t discCount_ = 0;
    std::size_t names_ = 0, nameBytes_ = 0;
    std::shared_ptr<const NameIndex> current_;
    QTimer* step_;
};

} // namespace shelvarium
