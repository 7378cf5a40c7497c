/*
 * Maps directory IDs to a DOM node and a disc position, using a vector indexed by ID below a bound
 * that grows with the count and a hash map for the rest. The first recording of an ID wins, and
 * Find turns the node back into a directory view of the held document.
 */
#include "app/DirectoryIndex.h"

namespace shelvarium {

void TDirectoryIndex::Clear(const IXMLShelvariumDataType& document) {
    document_ = document;
    dense_.clear();
    sparse_.clear();
    count_ = 0;
}

void TDirectoryIndex::Add(std::int32_t id, std::size_t disc, pugi::xml_node directory) {
    const Slot slot{directory.internal_object(), disc};
    if (id >= 0 && std::size_t(id) < dense_.size()) {
        Slot& existing = dense_[std::size_t(id)];
        // A null node marks a free slot; an ID already in the map also wins over this later one.
        if (existing.node || (!sparse_.empty() && sparse_.count(id)))
            return;
        existing = slot;
    } else if (id >= 0 && std::size_t(id) < DenseLimit()) {
        if (!sparse_.empty() && sparse_.count(id))
            return;
        dense_.resize(std::size_t(id) + 1);
        dense_[std::size_t(id)] = slot;
    } else if (!sparse_.try_emplace(id, slot).second) {
        return;
    }
    ++count_;
}

std::optional<TDirectoryIndex::Entry> TDirectoryIndex::Find(std::int32_t id) const {
    const Slot* slot = nullptr;
    if (!sparse_.empty()) {
        auto it = sparse_.find(id);
        if (it != sparse_.end())
            slot = &it->second;
    }
    if (!slot && id >= 0 && std::size_t(id) < dense_.size() && dense_[std::size_t(id)].node)
        slot = &dense_[std::size_t(id)];
    if (!slot)
        return std::nullopt;
    return Entry{slot->disc, document_.ViewOf(pugi::xml_node(slot->node)).AsDirectory()};
}

} // namespace shelvarium
