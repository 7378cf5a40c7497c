// A deterministic catalogue for benchmarks: 20 discs of 5,010 directories (10, then 10 below
// each, then 49 below each of those) with 10 file names in every directory, the root
// included: 100,200 directories and 1,002,200 file names.
#pragma once

#include "catalogue/ShelvariumData.h"

#include <cstddef>

namespace shelvarium::bench {

struct GeneratorSize {
    std::size_t discs = 20;
    std::size_t level1 = 10;
    std::size_t level2 = 10;
    std::size_t level3 = 49;
    std::size_t filesPerDirectory = 10;
    // Names as a camera or a recorder makes them (about 45 characters) instead of 18.
    bool longNames = false;
    // Every file name with a Size (log-uniform, 100 bytes to 100 MB) and a Modified time (its
    // folder's day within 2000 to 2024, plus minutes), every folder with its Modified, every
    // disc with its TotalSize, as a read with sizes records them.
    bool sizesAndTimes = false;
};

// The big-archive shape: 200 discs of 10 folders of 10 albums of tracks, 10 long file names
// in every directory, with as many tracks as bring the whole nearest to names file names
// (2,000,000 give 2,022,000 names and about 150 MB of XML).
GeneratorSize ArchiveOfNames(std::size_t names);

// The name of the last file of the last directory of the last disc; no other text of the
// catalogue contains it.
inline constexpr const char* kLastFileName = "Zephyr-needle.last";

// Builds the catalogue through the views, handing out IDs in the pre-order a disc read gives,
// and sets every disc's fields and counters as a read would.
CatalogueView GenerateCatalogue(const GeneratorSize& size = {});

} // namespace shelvarium::bench
