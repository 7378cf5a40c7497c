// A deterministic catalogue for benchmarks: about 1,000,000 file names in about 100,000
// directories over 20 discs.
#pragma once

#include "ShelvariumData.h"

#include <cstddef>

namespace shelvarium::bench {

struct GeneratorSize {
    std::size_t discs = 20;
    std::size_t directoriesPerDisc = 5000;
    std::size_t filesPerDirectory = 10;
};

// Builds the catalogue through the views, with IDs handed out in the order a disc read gives.
IXMLShelvariumDataType GenerateCatalogue(const GeneratorSize& size = {});

} // namespace shelvarium::bench
