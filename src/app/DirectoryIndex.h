// The index from directory ID to directory element that the catalogue tree fills from the
// document as far as its clicks need, so that a click finds a directory met before at once
// instead of walking every disc before it again.
#pragma once

#include "catalogue/ShelvariumData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace shelvarium {

class TDirectoryIndex {
public:
    struct Entry {
        std::size_t disc;            // position of the directory's disc in Discs
        IXMLDirectoryType directory; // the Root or Directory element
    };

    // Empties the index and ties it to document, which it keeps alive from now on.
    void Clear(const IXMLShelvariumDataType& document = {});
    // Records directory of disc number disc under id, unless id is recorded already: fed in
    // pre-order, disc by disc, the index answers as the walk does, first match first.
    void Add(std::int32_t id, std::size_t disc, const IXMLDirectoryType& directory) {
        Add(id, disc, directory.DomNode());
    }
    // The same for the element of a directory of the document.
    void Add(std::int32_t id, std::size_t disc, pugi::xml_node directory);
    // The entry recorded for id, or none.
    std::optional<Entry> Find(std::int32_t id) const;
    // The number of IDs recorded.
    std::size_t Count() const { return count_; }

private:
    struct Slot {
        pugi::xml_node_struct* node = nullptr;
        std::size_t disc = 0;
    };
    // IDs are handed out one by one from 1, so nearly all of them land in the vector; only
    // hand-edited ones (negative, or far above the others) go to the map. An ID put in the map
    // is always older than the same ID put in the vector later, so Find asks the map first.
    std::size_t DenseLimit() const { return 2 * count_ + 4096; }

    IXMLShelvariumDataType document_;
    std::vector<Slot> dense_;
    std::unordered_map<std::int32_t, Slot> sparse_;
    std::size_t count_ = 0;
};

} // namespace shelvarium
