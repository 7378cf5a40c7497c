/*
 * Builds the name index one disc at a time on a single-shot, zero-interval timer, so each turn
 * runs until kTurn has passed and then gives the thread back to the event loop. Rebuild resets the
 * progress and starts the timer. BuildSome appends discs, and once all are built it replaces
 * current_ and emits Ready.
 */
#include "find/LiveNameIndex.h"

#include <QTimer>

namespace shelvarium {

LiveNameIndex::LiveNameIndex(QObject* parent) : QObject(parent), step_(new QTimer(this)) {
    step_->setSingleShot(true);
    // Interval 0 fires once control is back in the event loop, so pending events run between
    // turns.
    step_->setInterval(0);
    connect(step_, &QTimer::timeout, this, &LiveNameIndex::BuildSome);
}

LiveNameIndex::~LiveNameIndex() = default;

bool LiveNameIndex::Building() const {
    return step_->isActive();
}

void LiveNameIndex::Rebuild(const CatalogueView& catalogue) {
    catalogue_ = catalogue;
    parts_.clear();
    names_ = nameBytes_ = 0;
    discCount_ = catalogue_ ? catalogue_.Discs().ItemCount() : 0;
    parts_.reserve(discCount_);
    step_->start();
}

void LiveNameIndex::BuildSome() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + kTurn;
    const DiscListView discs = catalogue_ ? catalogue_.Discs() : DiscListView();
    while (parts_.size() < discCount_) {
        try {
            // The second argument is the average name length so far, e.g. 3000 bytes over 200
            // names gives 15.0; it is 0.0 for the first disc.
            parts_.push_back(NameIndex::BuildDisc(
                discs.Disc(parts_.size()), names_ ? double(nameBytes_) / double(names_) : 0.0));
        } catch (...) {
            // Shown by the application's error box; the find window finds nothing until the
            // next change builds anew.
            parts_.clear();
            catalogue_ = {};
            current_.reset();
            emit Ready();
            throw;
        }
        names_ += parts_.back().Count();
        nameBytes_ += parts_.back().search.text.size();
        // Checked only after a whole disc, so a turn can overrun kTurn by one disc; after the last
        // disc it falls through and publishes at once.
        if (Clock::now() >= end && parts_.size() < discCount_) {
            step_->start();
            return;
        }
    }
    current_ = std::make_shared<const NameIndex>(NameIndex::FromDiscs(std::move(parts_)));
    // Resets the moved-from vector to a known empty state.
    parts_ = {};
    catalogue_ = {};
    emit Ready();
}

} // namespace shelvarium
