// Texts the reader tests compare: a read tree in a form independent of the listing order, and
// the message of an assertion failure.
#pragma once

#include "catalogue/ShelvariumData.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace shelvarium::test {

// A directory element and everything below it, whatever order the file system listed the
// entries in: "name#id[files]{subdirectories}" (without "#id" unless withIds), sorted.
inline std::string Canonical(pugi::xml_node dir, bool withIds = false) {
    std::vector<std::string> files, dirs;
    for (pugi::xml_node f : dir.child("Filenames").children("Filename"))
        files.push_back(f.attribute("Text").value());
    for (pugi::xml_node d : dir.child("Directories").children("Directory"))
        dirs.push_back(Canonical(d, withIds));
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    std::string s = dir.attribute("Name").value();
    if (withIds)
        s += std::string("#") + dir.attribute("ID").value();
    s += "[";
    for (const auto& f : files)
        s += f + ";";
    s += "]{";
    for (const auto& d : dirs)
        s += d + ";";
    return s + "}";
}

// The message of the AssertionFailure that f throws.
inline std::string AssertionText(const std::function<void()>& f) {
    try {
        f();
    } catch (const AssertionFailure& e) {
        return e.what();
    }
    return "(no assertion failure)";
}

} // namespace shelvarium::test
