// The walk over the names of one disc that the name index and the search without an index
// share: the order of the search walk, read from the DOM without creating anything.
#pragma once

#include "catalogue/CatalogueNames.h"
#include "catalogue/ShelvariumData.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace shelvarium::namewalk {

// The schema's names as the search walk reads them: the catalogue's own.
inline constexpr const char* kDiscs = names::kDiscs;
inline constexpr const char* kDisc = names::kDisc;
inline constexpr const char* kRoot = names::kRoot;
inline constexpr const char* kDirectories = names::kDirectories;
inline constexpr const char* kDirectory = names::kDirectory;
inline constexpr const char* kFilenames = names::kFilenames;
inline constexpr const char* kFilename = names::kFilename;
inline constexpr const char* kTitle = names::kTitle;
inline constexpr const char* kName = names::kName;
inline constexpr const char* kID = names::kID;
inline constexpr const char* kText = names::kText;
inline constexpr const char* kSize = names::kSize;
inline constexpr const char* kModified = names::kModified;

inline constexpr std::uint32_t kNoFolder = 0xFFFFFFFFu;

// Equal C strings, compared inline: a walk compares a tag or an attribute's name for every name
// it reads, and a library call for each was a fifth of its time.
inline bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The collections' rule (IsItem, FirstItem, NextItem) with the inline comparison.
inline bool IsItemNode(pugi::xml_node node, const char* tag) {
    return SameText(node.name(), tag) && node.type() == pugi::node_element;
}
inline pugi::xml_node FirstItemNode(pugi::xml_node container, const char* tag) {
    pugi::xml_node c = container.first_child();
    while (c && !IsItemNode(c, tag))
        c = c.next_sibling();
    return c;
}
inline pugi::xml_node NextItemNode(pugi::xml_node item, const char* tag) {
    pugi::xml_node c = item.next_sibling();
    while (c && !IsItemNode(c, tag))
        c = c.next_sibling();
    return c;
}

// The value of the attribute called name, or "".
inline const char* AttributeText(pugi::xml_node node, const char* name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (SameText(a.name(), name))
            return a.value();
    return "";
}

// The discs of the catalogue in order.
inline std::vector<pugi::xml_node> DiscNodes(const CatalogueView& catalogue) {
    std::vector<pugi::xml_node> discs;
    for (pugi::xml_node disc = FirstItemNode(catalogue.DomNode().child(kDiscs), kDisc); disc;
         disc = NextItemNode(disc, kDisc))
        discs.push_back(disc);
    return discs;
}

// Walks the names of one disc in the search walk's order: sink.Disc(title, rootID) first, then
// the Root's file names, then each directory in pre-order, its own name before its file names.
// sink.Folder(name, id, modified, parent) returns the number the directory's children get as
// parent (the Root's children get kNoFolder); sink.File(text, size, modified). An explicit
// stack, so that a deeply nested catalogue cannot overflow the call stack.
template <typename Sink> void WalkDiscNames(pugi::xml_node disc, Sink& sink) {
    const pugi::xml_node root = disc.child(kRoot);
    sink.Disc(AttributeText(disc, kTitle), AttributeText(root, kID));
    if (!root)
        return;
    auto files = [&](pugi::xml_node dir) {
        for (pugi::xml_node file = FirstItemNode(dir.child(kFilenames), kFilename); file;
             file = NextItemNode(file, kFilename)) {
            std::string_view text, size, modified;
            // One pass over the attributes instead of a search for each.
            for (pugi::xml_attribute a = file.first_attribute(); a; a = a.next_attribute()) {
                const char* name = a.name();
                if (SameText(name, kText))
                    text = a.value();
                else if (SameText(name, kSize))
                    size = a.value();
                else if (SameText(name, kModified))
                    modified = a.value();
            }
            sink.File(text, size, modified);
        }
    };
    files(root);
    struct Level {
        pugi::xml_node next;
        std::uint32_t parent;
    };
    std::vector<Level> pending;
    if (pugi::xml_node first = FirstItemNode(root.child(kDirectories), kDirectory))
        pending.push_back({first, kNoFolder});
    while (!pending.empty()) {
        Level& top = pending.back();
        if (!top.next) {
            pending.pop_back();
            continue;
        }
        const pugi::xml_node dir = top.next;
        const std::uint32_t parent = top.parent;
        top.next = NextItemNode(dir, kDirectory);
        std::string_view name, id, modified;
        for (pugi::xml_attribute a = dir.first_attribute(); a; a = a.next_attribute()) {
            const char* n = a.name();
            if (SameText(n, kName))
                name = a.value();
            else if (SameText(n, kID))
                id = a.value();
            else if (SameText(n, kModified))
                modified = a.value();
        }
        const std::uint32_t folder = sink.Folder(name, id, modified, parent);
        files(dir);
        if (pugi::xml_node first = FirstItemNode(dir.child(kDirectories), kDirectory))
            pending.push_back({first, folder}); // top is not used after this
    }
}

} // namespace shelvarium::namewalk
