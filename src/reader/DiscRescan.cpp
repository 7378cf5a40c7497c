#include "reader/DiscRescan.h"

#include "catalogue/ShelvariumDatafile.h"
#include "reader/DiscImport.h"
#include "reader/MountTable.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace shelvarium {

namespace {

// A folder's or file's name in a recorded or new tree, with its element.
struct Entry {
    std::string_view name;
    pugi::xml_node node;
};

// The items of directory's container in document order.
void Collect(pugi::xml_node directory, const char* container, const char* tag, const char* attr,
             std::vector<Entry>& out) {
    out.clear();
    if (!directory)
        return;
    for (pugi::xml_node c = directory.child(container).first_child(); c; c = c.next_sibling())
        if (IsItem(c, tag))
            out.push_back({c.attribute(attr).value(), c});
}

bool ByName(const Entry& a, const Entry& b) {
    return a.name < b.name;
}

// Calls removed, added and both for the entries of a and b matched by name; equal names pair up
// in document order (two raw names stored alike). A folder that did not change lists its
// entries in the same order both times, so the common head and tail are matched as they stand
// and only what lies between is sorted.
template <typename Removed, typename Added, typename Both>
void Merge(std::vector<Entry>& a, std::vector<Entry>& b, Removed removed, Added added, Both both) {
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head].name == b[head].name) {
        both(a[head], b[head]);
        ++head;
    }
    std::size_t endA = a.size(), endB = b.size();
    while (endA > head && endB > head && a[endA - 1].name == b[endB - 1].name) {
        --endA;
        --endB;
        both(a[endA], b[endB]);
    }
    const auto from = static_cast<std::ptrdiff_t>(head);
    std::stable_sort(a.begin() + from, a.begin() + static_cast<std::ptrdiff_t>(endA), ByName);
    std::stable_sort(b.begin() + from, b.begin() + static_cast<std::ptrdiff_t>(endB), ByName);
    std::size_t i = head, j = head;
    while (i < endA || j < endB) {
        if (j == endB || (i < endA && a[i].name < b[j].name))
            removed(a[i++]);
        else if (i == endA || b[j].name < a[i].name)
            added(b[j++]);
        else
            both(a[i++], b[j++]);
    }
}

std::string Attribute(const IXMLDiscType& disc, const char* name) {
    return disc.DomNode().attribute(name).value();
}

void SetOrRemove(const IXMLDiscType& disc, const char* name, const std::string& value) {
    pugi::xml_node node = disc.DomNode();
    if (value.empty()) {
        node.remove_attribute(name);
        return;
    }
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        a = node.append_attribute(name);
    a.set_value(CatalogueText(value).c_str());
}

// Attributes of from that to lacks (those another program added), copied onto to.
void CarryUnknownAttributes(pugi::xml_node from, pugi::xml_node to) {
    for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute()) {
        if (std::strcmp(a.name(), "Name") == 0 || std::strcmp(a.name(), "ID") == 0)
            continue;
        if (!to.attribute(a.name()))
            to.append_copy(a);
    }
}

std::string Plain(unsigned long n) {
    return std::to_string(n);
}

} // namespace

TDiscSource DescribeSource(const std::string& path, bool isVolume) {
    TDiscSource source;
    char buf[PATH_MAX];
    const std::string absolute =
        ::realpath(path.c_str(), buf) ? std::string(buf) : AbsolutePath(path);
    source.Path = CatalogueText(absolute);
    source.IsVolume = isVolume;
    if (isVolume) {
        const TVolumeIdentity identity = IdentifyVolume(absolute, ReadMountInfoText());
        source.Label = CatalogueText(identity.Label);
        source.UUID = CatalogueText(identity.UUID);
    }
    return source;
}

void RecordSource(const IXMLDiscType& disc, const TDiscSource& source) {
    SetOrRemove(disc, kSourcePathAttribute, source.Path);
    SetOrRemove(disc, kSourceLabelAttribute, source.Label);
    SetOrRemove(disc, kSourceUUIDAttribute, source.UUID);
}

TDiscSource RecordedSource(const IXMLDiscType& disc) {
    TDiscSource source;
    source.Path = Attribute(disc, kSourcePathAttribute);
    source.Label = Attribute(disc, kSourceLabelAttribute);
    source.UUID = Attribute(disc, kSourceUUIDAttribute);
    source.IsVolume = !source.Label.empty() || !source.UUID.empty();
    return source;
}

bool HoldsFilenames(const IXMLDiscType& disc) {
    if (ReadCounter(disc.DomNode().attribute("FileCount").value()) > 0)
        return true;
    std::vector<pugi::xml_node> pending{disc.DomNode().child("Root")};
    while (!pending.empty()) {
        const pugi::xml_node dir = pending.back();
        pending.pop_back();
        for (pugi::xml_node c = dir.child("Filenames").first_child(); c; c = c.next_sibling())
            if (IsItem(c, "Filename"))
                return true;
        for (pugi::xml_node c = dir.child("Directories").first_child(); c; c = c.next_sibling())
            if (IsItem(c, "Directory"))
                pending.push_back(c);
    }
    return false;
}

bool IsVirtualDisc(const IXMLDiscType& disc) {
    if (!disc)
        return false;
    if (disc.DomNode().attribute(kSourcePathAttribute))
        return false;
    const pugi::xml_node root = disc.DomNode().child("Root");
    for (const char* container : {"Directories", "Filenames"})
        for (pugi::xml_node c = root.child(container).first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                return false;
    return true;
}

std::string VisibleLineText(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out.push_back(ch);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ChangeLine(const TRescanChange& change) {
    return (change.Added ? "+ " : "- ") + VisibleLineText(change.Path);
}

bool TRescanReport::LooksLikeAnotherDisc() const {
    return LabelDiffers || FoundPaths * 2 < RecordedPaths;
}

std::string TRescanReport::Summary() const {
    return "Folders: " + Plain(FoldersAdded) + " added, " + Plain(FoldersRemoved) +
           " removed. Files: " + Plain(FilesAdded) + " added, " + Plain(FilesRemoved) + " removed.";
}

std::string TRescanReport::Warning() const {
    std::string text;
    if (LabelDiffers)
        text = "The volume is labelled \"" + VisibleLineText(FoundLabel) +
               "\", but the disc was read from \"" + VisibleLineText(RecordedLabel) + "\".";
    if (FoundPaths * 2 < RecordedPaths) {
        if (!text.empty())
            text += ' ';
        text += "Only " + Plain(FoundPaths) + " of the " + Plain(RecordedPaths) +
                " recorded folders and files were found.";
    }
    if (!text.empty())
        text = "This looks like another disc. " + text;
    return text;
}

TDiscRescan::TDiscRescan(IXMLDiscType disc, IXMLDiscType fresh, TDiscSource source)
    : disc_(std::move(disc)), fresh_(std::move(fresh)), source_(std::move(source)) {
    const TDiscSource recorded = RecordedSource(disc_);
    report_.RecordedLabel = recorded.Label;
    report_.FoundLabel = source_.Label;
    report_.LabelDiffers =
        source_.IsVolume && !recorded.Label.empty() && recorded.Label != source_.Label;

    // Both trees walked side by side, each folder's entries matched by name; a side that has
    // no such folder is an empty element, so everything of the other side below it counts.
    struct Frame {
        pugi::xml_node recorded;
        pugi::xml_node fresh;
        std::string path; // "/" or "/a/b/"
    };
    std::vector<Frame> pending;
    pending.push_back(
        {disc_.DomNode().child("Root"), fresh_.DomNode().child("Root"), std::string("/")});
    std::vector<Entry> a, b;
    std::vector<TRescanChange>& changes = report_.Changes;
    while (!pending.empty()) {
        Frame frame = std::move(pending.back());
        pending.pop_back();
        if (frame.recorded && frame.fresh)
            matched_.emplace_back(frame.fresh, frame.recorded);

        Collect(frame.recorded, "Filenames", "Filename", "Text", a);
        Collect(frame.fresh, "Filenames", "Filename", "Text", b);
        report_.RecordedPaths += a.size();
        Merge(
            a, b,
            [&](const Entry& e) {
                ++report_.FilesRemoved;
                changes.push_back({false, false, frame.path + std::string(e.name)});
            },
            [&](const Entry& e) {
                ++report_.FilesAdded;
                changes.push_back({true, false, frame.path + std::string(e.name)});
            },
            [&](const Entry&, const Entry&) { ++report_.FoundPaths; });

        Collect(frame.recorded, "Directories", "Directory", "Name", a);
        Collect(frame.fresh, "Directories", "Directory", "Name", b);
        report_.RecordedPaths += a.size();
        Merge(
            a, b,
            [&](const Entry& e) {
                ++report_.FoldersRemoved;
                std::string path = frame.path + std::string(e.name) + "/";
                changes.push_back({false, true, path});
                pending.push_back({e.node, pugi::xml_node(), std::move(path)});
            },
            [&](const Entry& e) {
                ++report_.FoldersAdded;
                std::string path = frame.path + std::string(e.name) + "/";
                changes.push_back({true, true, path});
                pending.push_back({pugi::xml_node(), e.node, std::move(path)});
            },
            [&](const Entry& x, const Entry& y) {
                ++report_.FoundPaths;
                pending.push_back({x.node, y.node, frame.path + std::string(x.name) + "/"});
            });
    }
    std::sort(changes.begin(), changes.end(), [](const TRescanChange& x, const TRescanChange& y) {
        if (x.Path != y.Path)
            return x.Path < y.Path;
        return !x.Added && y.Added;
    });
}

void TDiscRescan::Apply(const IXMLShelvariumDataType& document, std::string_view readDate) {
    if (applied_)
        return;
    applied_ = true;
    std::unordered_map<pugi::xml_node_struct*, pugi::xml_node> recordedOf;
    recordedOf.reserve(matched_.size());
    for (const auto& [fresh, recorded] : matched_)
        recordedOf.emplace(fresh.internal_object(), recorded);

    // IDs in the reading's order, which is the document order of the new tree: as a new read
    // would hand them out, but folders found again keep theirs.
    std::vector<pugi::xml_node> pending{fresh_.DomNode().child("Root")};
    while (!pending.empty()) {
        pugi::xml_node dir = pending.back();
        pending.pop_back();
        const auto it = recordedOf.find(dir.internal_object());
        pugi::xml_attribute id = dir.attribute("ID");
        if (!id)
            id = dir.append_attribute("ID");
        if (it != recordedOf.end()) {
            id.set_value(it->second.attribute("ID").value());
            CarryUnknownAttributes(it->second, dir);
        } else {
            id.set_value(std::to_string(NextDirectoryID(document)).c_str());
        }
        const std::size_t first = pending.size();
        for (pugi::xml_node c = dir.child("Directories").first_child(); c; c = c.next_sibling())
            if (IsItem(c, "Directory"))
                pending.push_back(c);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }

    disc_.ReplaceRoot(fresh_.Root());
    disc_.SetDirCount(fresh_.DirCount());
    disc_.SetFileCount(fresh_.FileCount());
    disc_.SetReadDate(readDate);
    RecordSource(disc_, source_);
}

} // namespace shelvarium
