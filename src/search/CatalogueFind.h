// The find query run once over a catalogue without building a name index: for a tool that
// searches one time, reading each name where it lies costs less than copying every name first.
// The walk and the match rule are the index's own (NameWalk, FindQuery).
#pragma once

#include "search/FindQuery.h"
#include "search/NameIndex.h"

#include <cstddef>
#include <functional>

namespace shelvarium {

// Calls onHit for every name of the catalogue that query matches (its disc option included), in
// the catalogue's order, as NameIndex::Resolve would describe it (folderID included). The discs
// are read by up to threads threads (0: one per processor); onHit runs on the caller's thread.
// Reads the DOM only, creating nothing. Returns the number of hits.
std::size_t FindInCatalogue(const CatalogueView& catalogue, const FindQuery& query,
                            const std::function<void(const FoundName&)>& onHit,
                            unsigned threads = 0);

} // namespace shelvarium
