// The whole document, or one element of it, as the XML text the program saves, to prove that
// nothing in it changed.
#pragma once

#include "catalogue/ShelvariumData.h"

#include <cstddef>
#include <string>

namespace apptest {

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

inline std::string Xml(const shelvarium::NodeView& view) {
    StringWriter w;
    shelvarium::SaveCatalogue(view, w);
    return w.text;
}

// The discs' titles in document order, separated by commas.
inline std::string Titles(const shelvarium::CatalogueView& doc) {
    std::string titles;
    for (pugi::xml_node d = shelvarium::FirstItem(doc.DomNode().child("Discs"), "Disc"); d;
         d = shelvarium::NextItem(d, "Disc"))
        titles += (titles.empty() ? "" : ",") + std::string(d.attribute("Title").value());
    return titles;
}

} // namespace apptest
