// libFuzzer target: a disc image's bytes through the image reader (its ISO 9660 or UDF walk)
// and then through the tree it built. A damaged image must end in CatalogueError, never in a
// crash, a hang or a read past the buffer.
#include "catalogue/ShelvariumData.h"
#include "reader/DiscImage.h"

#include <cstdint>
#include <string_view>

using namespace shelvarium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto image = DiscImage::ReadBuffer(
            "fuzz.iso", std::string_view(reinterpret_cast<const char*>(data), size));
        // Every child index must name a node, and the tree must be a tree: each node but the
        // root is some folder's child exactly once.
        const auto& nodes = image->Nodes();
        std::size_t children = 0;
        for (const auto& node : nodes) {
            for (std::uint32_t child : node.Children)
                if (child == 0 || child >= nodes.size())
                    __builtin_trap();
            children += node.Children.size();
            if (!node.Directory && !node.Children.empty())
                __builtin_trap();
        }
        if (children + 1 != nodes.size())
            __builtin_trap();
    } catch (const CatalogueError&) {
    }
    return 0;
}
