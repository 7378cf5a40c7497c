// The directory of a subtree found by its ID text, by walking it: for tests that name a
// directory by its ID, and the baseline of the tree benchmark (what a click would cost if it
// looked its directory up by ID). Qt-free.
#pragma once

#include "catalogue/ShelvariumData.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace shelvarium {

// The directory of the subtree rooted at directory (itself included) whose ID text equals
// idText, first in pre-order; none when there is none. Walks with its own stack, so any depth
// of nesting is safe.
inline DirectoryView FindDirectory(const DirectoryView& directory, std::string_view idText) {
    std::vector<DirectoryView> pending{directory};
    while (!pending.empty()) {
        DirectoryView current = std::move(pending.back());
        pending.pop_back();
        if (current.ID() == idText)
            return current;
        // Pushed last to first, so that the first child is looked at next: pre-order.
        const DirectoryListView children = current.Directories();
        for (std::size_t i = children.ItemCount(); i-- > 0;)
            pending.push_back(children.Directory(i));
    }
    return {};
}

} // namespace shelvarium
