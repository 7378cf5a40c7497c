// Cursors for walks over many elements of a catalogue that must stay as fast as the DOM itself:
// the tree's rows, the search. A cursor is one node handle with typed moves; it builds no item
// lists and writes nothing, so a worker may walk with it while another thread reads the
// document. It is valid while its element is in the document and keeps nothing alive: hold a
// view (or the model's document) for that, and turn a cursor into a view where one is handed
// out.
#pragma once

#include "catalogue/CatalogueNames.h"
#include "catalogue/ShelvariumData.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace shelvarium {

class ElementCursor {
public:
    ElementCursor() = default;
    // The element of view, none while it is absent from the document.
    explicit ElementCursor(const NodeView& view) : node_(view.DomNode()) {}

    explicit operator bool() const { return bool(node_); }
    bool operator==(const ElementCursor& other) const { return node_ == other.node_; }

    // The element's tag; empty for none.
    std::string_view Tag() const { return node_.name(); }
    bool Is(const char* tag) const { return node_ && std::strcmp(node_.name(), tag) == 0; }
    // The attribute's text; empty when it or the element is absent.
    std::string_view Attribute(const char* name) const { return node_.attribute(name).value(); }
    bool HasAttribute(const char* name) const { return bool(node_.attribute(name)); }
    ElementCursor Parent() const { return ElementCursor(node_.parent()); }

    // ---- Moves, with the items as the views count them ----
    // Of the catalogue: its first disc. Of a disc: the next.
    ElementCursor FirstDisc() const { return Items(names::kDiscs, names::kDisc); }
    ElementCursor NextDisc() const { return Next(names::kDisc); }
    // Of a disc: its Root.
    ElementCursor Root() const { return ElementCursor(node_.child(names::kRoot)); }
    // Of a Root or Directory: its first subdirectory; of a Directory: the next one.
    ElementCursor FirstDirectory() const { return Items(names::kDirectories, names::kDirectory); }
    ElementCursor NextDirectory() const { return Next(names::kDirectory); }
    // Of a Root or Directory: its first file name; of a Filename: the next one.
    ElementCursor FirstFilename() const { return Items(names::kFilenames, names::kFilename); }
    ElementCursor NextFilename() const { return Next(names::kFilename); }
    // True for a Directory that is an item of the Directories of the Root or Directory above
    // it (the only directories the views and the tree reach).
    bool IsDirectoryItem() const {
        const pugi::xml_node container = node_.parent();
        const pugi::xml_node above = container.parent();
        return IsItem(node_, names::kDirectory) && above &&
               container == above.child(names::kDirectories) &&
               container.type() == pugi::node_element;
    }

    // The view of this element, of the document that view belongs to; none for none.
    NodeView ViewIn(const NodeView& view) const { return view.ViewOf(node_); }

    // An opaque key of the element, for tables; the cursor again from it.
    const void* Key() const { return node_.internal_object(); }
    static ElementCursor FromKey(const void* key) {
        return ElementCursor(
            pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(key))));
    }

private:
    explicit ElementCursor(pugi::xml_node node) : node_(node) {}
    ElementCursor Items(const char* container, const char* tag) const {
        return ElementCursor(FirstItem(node_.child(container), tag));
    }
    ElementCursor Next(const char* tag) const { return ElementCursor(NextItem(node_, tag)); }

    pugi::xml_node node_;
};

// Copies a disc's Root, with everything below it, onto the (empty) Root of another disc a
// piece at a time, so that a large tree can move into the open catalogue over several turns of
// an event loop instead of one long one. Both discs must stay as they are until it is done.
class StepwiseTreeCopy {
public:
    StepwiseTreeCopy(const DiscView& from, const DiscView& to) {
        to.Root().Create();
        pending_.push_back({from.Root().DomNode(), to.Root().DomNode()});
    }
    // Copies until the whole tree is there (true) or until deadline (false: call again).
    bool Step(std::chrono::steady_clock::time_point deadline) {
        std::size_t copied = 0;
        while (!pending_.empty()) {
            if ((++copied & 1023) == 0 && std::chrono::steady_clock::now() >= deadline)
                return false;
            auto [from, to] = pending_.back();
            pending_.pop_back();
            for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute())
                to.append_attribute(a.name()).set_value(a.value());
            for (pugi::xml_node child = from.first_child(); child; child = child.next_sibling()) {
                pugi::xml_node made = to.append_child(child.type());
                made.set_name(child.name());
                made.set_value(child.value());
                if (child.type() == pugi::node_element)
                    pending_.push_back({child, made});
            }
        }
        return true;
    }

private:
    std::vector<std::pair<pugi::xml_node, pugi::xml_node>> pending_;
};

} // namespace shelvarium
