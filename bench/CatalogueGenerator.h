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
};

// The name of the last file of the last directory of the last disc; no other text of the
// catalogue contains it.
inline constexpr const char* kLastFileName = "Zephyr-needle.last";

// Builds the catalogue through the views, handing out IDs in the pre-order a disc read gives,
// and sets every disc's fields and counters as a read would.
IXMLShelvariumDataType GenerateCatalogue(const GeneratorSize& size = {});

} // namespace shelvarium::bench
