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

// The items of container in document order; true when it also holds other nodes (another
// program's elements, comments, text).
bool CollectItems(pugi::xml_node container, const char* tag, const char* attr,
                  std::vector<Entry>& out) {
    out.clear();
    bool others = false;
    for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
        if (IsItem(c, tag))
            out.push_back({c.attribute(attr).value(), c});
        else
            others = true;
    }
    return others;
}

// The items of directory's container in document order; true when the container also holds
// other nodes.
bool Collect(pugi::xml_node directory, const char* container, const char* tag, const char* attr,
             std::vector<Entry>& out) {
    out.clear();
    return directory && CollectItems(directory.child(container), tag, attr, out);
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

std::string Attribute(const DiscView& disc, const char* name) {
    return disc.DomNode().attribute(name).value();
}

void SetOrRemove(const DiscView& disc, const char* name, const std::string& value) {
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

// The attributes a reading measures afresh each time.
bool IsMeasured(const char* name) {
    return std::strcmp(name, names::kSize) == 0 || std::strcmp(name, names::kModified) == 0;
}

// True when a recorded file name carries more than its Text and what a reading measures:
// another program's attributes or child nodes.
bool CarriesMore(pugi::xml_node file) {
    if (file.first_child())
        return true;
    bool text = false;
    for (pugi::xml_attribute a = file.first_attribute(); a; a = a.next_attribute()) {
        if (std::strcmp(a.name(), names::kText) == 0 && !text)
            text = true;
        else if (!IsMeasured(a.name()))
            return true;
    }
    return !text;
}

// True when both know a file's size, or its time, and they differ.
bool SizeOrTimeDiffers(pugi::xml_node recorded, pugi::xml_node fresh) {
    const auto a = ParseSize(recorded.attribute(names::kSize).value());
    const auto b = ParseSize(fresh.attribute(names::kSize).value());
    if (a && b && *a != *b)
        return true;
    const auto s = ParseModified(recorded.attribute(names::kModified).value());
    const auto t = ParseModified(fresh.attribute(names::kModified).value());
    return s && t && *s != *t;
}

// Puts node into parent after `after`, or first when after is none: moved within one document,
// copied from another. Returns it in its new place.
pugi::xml_node Place(pugi::xml_node parent, pugi::xml_node after, pugi::xml_node node) {
    const bool move = node.root() == parent.root();
    if (after)
        return move ? parent.insert_move_after(node, after) : parent.insert_copy_after(node, after);
    return move ? parent.prepend_move(node) : parent.prepend_copy(node);
}

// Puts node into parent as its last child, moved or copied as Place does.
void PlaceLast(pugi::xml_node parent, pugi::xml_node node) {
    if (node.root() == parent.root())
        parent.append_move(node);
    else
        parent.append_copy(node);
}

// The new reading's element takes the recorded one's attributes, in their order: those the
// reading writes (Name, Text) hold the same text, the ID is the one the folder keeps, and the
// rest are another program's; but what the reading measured (Size, Modified) has the reading's
// value, and is gone where the reading has none, and a changed file's checksum is gone.
// What was learnt from a file's contents (its checksum, or where reading it failed) no longer
// holds once its size or time changed; a rescan does not read contents, so it is dropped then.
bool IsFromContents(const char* name) {
    return std::strcmp(name, names::kChecksum) == 0 || std::strcmp(name, names::kReadError) == 0;
}

void KeepAttributes(pugi::xml_node recorded, pugi::xml_node fresh) {
    const bool changed = SizeOrTimeDiffers(recorded, fresh);
    std::vector<std::pair<std::string, std::string>> measured;
    for (pugi::xml_attribute a = fresh.first_attribute(); a; a = a.next_attribute())
        if (IsMeasured(a.name()))
            measured.emplace_back(a.name(), a.value());
    fresh.remove_attributes();
    auto take = [&measured](const char* name) -> std::string* {
        for (auto& m : measured)
            if (m.first == name)
                return &m.second;
        return nullptr;
    };
    for (pugi::xml_attribute a = recorded.first_attribute(); a; a = a.next_attribute()) {
        if (!IsMeasured(a.name())) {
            if (!(changed && IsFromContents(a.name())))
                fresh.append_copy(a);
        } else if (std::string* value = take(a.name())) {
            fresh.append_attribute(a.name()).set_value(value->c_str());
            value->clear(); // placed
        }
    }
    for (const auto& [name, value] : measured)
        if (!value.empty() && !fresh.attribute(name.c_str()))
            fresh.append_attribute(name.c_str()).set_value(value.c_str());
}

// The nodes of the recorded container that are no items (another program's elements,
// comments), each placed after the new reading's counterpart of the item that came before it,
// and the container's attributes.
void KeepContainerExtras(pugi::xml_node recorded, pugi::xml_node fresh, const char* tag,
                         const char* attr) {
    for (pugi::xml_attribute a = recorded.first_attribute(); a; a = a.next_attribute())
        if (!fresh.attribute(a.name()))
            fresh.append_copy(a);
    std::vector<Entry> a, b;
    if (!CollectItems(recorded, tag, attr, a))
        return;
    CollectItems(fresh, tag, attr, b);
    std::unordered_map<pugi::xml_node_struct*, pugi::xml_node> counterpart;
    Merge(
        a, b, [](const Entry&) {}, [](const Entry&) {},
        [&](const Entry& x, const Entry& y) {
            counterpart.emplace(x.node.internal_object(), y.node);
        });
    pugi::xml_node after;
    for (pugi::xml_node c = recorded.first_child(), next; c; c = next) {
        next = c.next_sibling();
        if (!IsItem(c, tag)) {
            after = Place(fresh, after, c);
            continue;
        }
        const auto it = counterpart.find(c.internal_object());
        if (it != counterpart.end())
            after = it->second;
    }
}

// A folder found again: the new reading's element keeps what the recorded one holds beyond
// the reading, in the recorded order: attributes, another program's child elements and
// comments, and those of its two containers (extras: the recorded containers hold nodes that
// are no items).
void KeepFolder(pugi::xml_node recorded, pugi::xml_node fresh, bool extras) {
    KeepAttributes(recorded, fresh);
    const pugi::xml_node directories = recorded.child(names::kDirectories);
    const pugi::xml_node filenames = recorded.child(names::kFilenames);
    // Each recorded child in turn goes last, or the reading's own container in its place, so
    // that the children end in the recorded order.
    for (pugi::xml_node c = recorded.first_child(), next; c; c = next) {
        next = c.next_sibling();
        if (c != directories && c != filenames) {
            PlaceLast(fresh, c);
            continue;
        }
        pugi::xml_node own = fresh.child(c.name());
        if (own)
            fresh.append_move(own);
        else
            own = fresh.append_child(c.name());
        if (!extras && !c.first_attribute())
            continue;
        if (c == directories)
            KeepContainerExtras(c, own, names::kDirectory, names::kName);
        else
            KeepContainerExtras(c, own, names::kFilename, names::kText);
    }
}

// A file name found again: the recorded element's attributes and child nodes.
void KeepFile(pugi::xml_node recorded, pugi::xml_node fresh) {
    KeepAttributes(recorded, fresh);
    for (pugi::xml_node c = recorded.first_child(), next; c; c = next) {
        next = c.next_sibling();
        PlaceLast(fresh, c);
    }
}

std::string Plain(unsigned long n) {
    return std::to_string(n);
}

} // namespace

DiscSource DescribeSource(const std::string& path, bool isVolume) {
    DiscSource source;
    char buf[PATH_MAX];
    const std::string absolute =
        ::realpath(path.c_str(), buf) ? std::string(buf) : AbsolutePath(path);
    source.Path = CatalogueText(absolute);
    source.IsVolume = isVolume;
    if (isVolume) {
        const VolumeIdentity identity = IdentifyVolume(absolute, ReadMountInfoText());
        source.Label = CatalogueText(identity.Label);
        source.UUID = CatalogueText(identity.UUID);
    }
    return source;
}

std::vector<DiscAttribute> SourceAttributes(const DiscSource& source) {
    std::vector<DiscAttribute> attributes;
    const std::pair<const char*, const std::string*> fields[] = {
        {kSourcePathAttribute, &source.Path},
        {kSourceLabelAttribute, &source.Label},
        {kSourceUUIDAttribute, &source.UUID}};
    for (const auto& [name, value] : fields)
        if (!value->empty())
            attributes.push_back({name, CatalogueText(*value)});
    return attributes;
}

void RecordSource(const DiscView& disc, const DiscSource& source) {
    SetOrRemove(disc, kSourcePathAttribute, source.Path);
    SetOrRemove(disc, kSourceLabelAttribute, source.Label);
    SetOrRemove(disc, kSourceUUIDAttribute, source.UUID);
}

DiscSource RecordedSource(const DiscView& disc) {
    DiscSource source;
    source.Path = Attribute(disc, kSourcePathAttribute);
    source.Label = Attribute(disc, kSourceLabelAttribute);
    source.UUID = Attribute(disc, kSourceUUIDAttribute);
    source.IsVolume = !source.Label.empty() || !source.UUID.empty();
    return source;
}

bool HoldsFilenames(const DiscView& disc) {
    if (ReadCounter(disc.DomNode().attribute(names::kFileCount).value()) > 0)
        return true;
    std::vector<pugi::xml_node> pending{disc.DomNode().child(names::kRoot)};
    while (!pending.empty()) {
        const pugi::xml_node dir = pending.back();
        pending.pop_back();
        for (pugi::xml_node c = dir.child(names::kFilenames).first_child(); c; c = c.next_sibling())
            if (IsItem(c, names::kFilename))
                return true;
        for (pugi::xml_node c = dir.child(names::kDirectories).first_child(); c;
             c = c.next_sibling())
            if (IsItem(c, names::kDirectory))
                pending.push_back(c);
    }
    return false;
}

bool IsVirtualDisc(const DiscView& disc) {
    if (!disc)
        return false;
    if (disc.DomNode().attribute(kSourcePathAttribute))
        return false;
    const pugi::xml_node root = disc.DomNode().child(names::kRoot);
    for (const char* container : {names::kDirectories, names::kFilenames})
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

std::string ChangeLine(const RescanChange& change) {
    return (change.Changed ? "~ " : change.Added ? "+ " : "- ") + VisibleLineText(change.Path);
}

bool RescanReport::LooksLikeAnotherDisc() const {
    return LabelDiffers || FoundPaths * 2 < RecordedPaths;
}

std::string RescanReport::Summary() const {
    return "Folders: " + Plain(FoldersAdded) + " added, " + Plain(FoldersRemoved) +
           " removed. Files: " + Plain(FilesAdded) + " added, " + Plain(FilesRemoved) + " removed" +
           (FilesChanged ? ", " + Plain(FilesChanged) + " changed." : ".");
}

std::string RescanReport::Warning() const {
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

DiscRescan::DiscRescan(DiscView disc, DiscView fresh, DiscSource source)
    : disc_(std::move(disc)), fresh_(std::move(fresh)), source_(std::move(source)) {
    const DiscSource recorded = RecordedSource(disc_);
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
    pending.push_back({disc_.DomNode().child(names::kRoot), fresh_.DomNode().child(names::kRoot),
                       std::string("/")});
    std::vector<Entry> a, b;
    std::vector<RescanChange>& changes = report_.Changes;
    while (!pending.empty()) {
        Frame frame = std::move(pending.back());
        pending.pop_back();
        bool extras = false; // the recorded containers hold nodes that are no items

        extras |= Collect(frame.recorded, names::kFilenames, names::kFilename, names::kText, a);
        Collect(frame.fresh, names::kFilenames, names::kFilename, names::kText, b);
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
            [&](const Entry& x, const Entry& y) {
                ++report_.FoundPaths;
                if (SizeOrTimeDiffers(x.node, y.node)) {
                    ++report_.FilesChanged;
                    changes.push_back({false, false, frame.path + std::string(x.name), true});
                }
                if (CarriesMore(x.node))
                    keptFiles_.emplace_back(y.node, x.node);
            });

        extras |= Collect(frame.recorded, names::kDirectories, names::kDirectory, names::kName, a);
        Collect(frame.fresh, names::kDirectories, names::kDirectory, names::kName, b);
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
        if (frame.recorded && frame.fresh)
            matched_.push_back({frame.fresh, frame.recorded, extras});
    }
    std::sort(changes.begin(), changes.end(), [](const RescanChange& x, const RescanChange& y) {
        if (x.Path != y.Path)
            return x.Path < y.Path;
        return !x.Added && y.Added;
    });
}

void DiscRescan::Apply(const CatalogueView& document, std::string_view readDate) {
    if (applied_)
        return;
    applied_ = true;
    std::unordered_map<pugi::xml_node_struct*, const KeptFolder*> recordedOf;
    recordedOf.reserve(matched_.size());
    for (const KeptFolder& folder : matched_)
        recordedOf.emplace(folder.fresh.internal_object(), &folder);

    // IDs in the reading's order, which is the document order of the new tree: as a new read
    // would hand them out, but folders found again keep theirs.
    std::vector<pugi::xml_node> pending{fresh_.DomNode().child(names::kRoot)};
    while (!pending.empty()) {
        pugi::xml_node dir = pending.back();
        pending.pop_back();
        const auto it = recordedOf.find(dir.internal_object());
        if (it != recordedOf.end()) {
            KeepFolder(it->second->recorded, dir, it->second->extras);
        } else {
            pugi::xml_attribute id = dir.attribute(names::kID);
            if (!id)
                id = dir.append_attribute(names::kID);
            id.set_value(std::to_string(NextDirectoryID(document)).c_str());
        }
        const std::size_t first = pending.size();
        for (pugi::xml_node c = dir.child(names::kDirectories).first_child(); c;
             c = c.next_sibling())
            if (IsItem(c, names::kDirectory))
                pending.push_back(c);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
    for (const auto& [fresh, recorded] : keptFiles_)
        KeepFile(recorded, fresh);

    disc_.ReplaceRoot(fresh_.Root());
    disc_.SetDirCount(fresh_.DirCount());
    disc_.SetFileCount(fresh_.FileCount());
    disc_.SetReadDate(readDate);
    RecordSource(disc_, source_);
    for (const char* total : {names::kTotalSize, names::kCapacity, names::kFree}) {
        const pugi::xml_attribute found = fresh_.DomNode().attribute(total);
        if (found)
            SetOrRemove(disc_, total, found.value());
        else
            disc_.DomNode().remove_attribute(total);
    }
}

} // namespace shelvarium
