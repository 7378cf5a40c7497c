#include "catalogue/CatalogueMerge.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <xxhash.h>

namespace shelvarium {

namespace {

const char* const kLastDirectoryID = "LastDirectoryID";

bool IsDirectoryElement(pugi::xml_node node) {
    return node.type() == pugi::node_element &&
           (std::strcmp(node.name(), "Directory") == 0 || std::strcmp(node.name(), "Root") == 0);
}

// The containers that reading a catalogue appends empty; such an element with no text in its
// attributes and nothing but more of them inside counts as absent.
bool IsBlankContainer(pugi::xml_node node, int depth = 0) {
    const char* name = node.name();
    if (std::strcmp(name, "Directories") != 0 && std::strcmp(name, "Filenames") != 0 &&
        std::strcmp(name, "Root") != 0)
        return false;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (*a.value())
            return false;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() != pugi::node_element || depth > 8 || !IsBlankContainer(c, depth + 1))
            return false;
    return true;
}

struct Digest {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const Digest&) const = default;
};

// Feeds a disc's subtree to XXH3 in large pieces: the per-call cost of the hash would otherwise
// be paid for every one of a million short names.
class DigestWriter {
public:
    DigestWriter() : state_(XXH3_createState()) {
        if (!state_)
            throw std::bad_alloc();
    }
    ~DigestWriter() { XXH3_freeState(state_); }
    DigestWriter(const DigestWriter&) = delete;
    DigestWriter& operator=(const DigestWriter&) = delete;

    void Begin() {
        XXH3_128bits_reset(state_);
        used_ = 0;
    }
    void Put(const char* data, std::size_t size) {
        if (used_ + size > sizeof buffer_) {
            Flush();
            if (size > sizeof buffer_) {
                XXH3_128bits_update(state_, data, size);
                return;
            }
        }
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
    }
    // The text with its terminating NUL, which separates it from the next.
    void PutText(const char* text) { Put(text, std::strlen(text) + 1); }
    void PutMark(char mark) { Put(&mark, 1); }
    Digest End() {
        Flush();
        const XXH128_hash_t h = XXH3_128bits_digest(state_);
        return {h.low64, h.high64};
    }

private:
    void Flush() {
        if (used_)
            XXH3_128bits_update(state_, buffer_, used_);
        used_ = 0;
    }

    XXH3_state_t* state_;
    std::size_t used_ = 0;
    char buffer_[1 << 16];
};

// The digest of one disc, and the largest directory ID in it. The walk climbs by parent links
// instead of recursing: a tree may be tens of thousands of levels deep.
Digest DigestDisc(pugi::xml_node disc, DigestWriter& out, unsigned long& maxID) {
    out.Begin();
    const auto open = [&](pugi::xml_node element) {
        out.PutMark('<');
        out.PutText(element.name());
        const bool directory = IsDirectoryElement(element);
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (!*a.value())
                continue;
            out.PutText(a.name());
            out.PutText(a.value());
            if (directory && std::strcmp(a.name(), "ID") == 0)
                maxID = std::max(maxID, ReadCounter(a.value()));
        }
        out.PutMark('>');
    };
    open(disc);
    pugi::xml_node node = disc.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (!IsBlankContainer(node)) {
                open(node);
                if (node.first_child()) {
                    node = node.first_child();
                    continue;
                }
                out.PutMark('/');
            }
        } else {
            out.PutMark(static_cast<char>('0' + static_cast<int>(node.type())));
            out.PutText(node.name());
            out.PutText(node.value());
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == disc)
                break;
            out.PutMark('/');
        }
        if (node == disc)
            break;
        node = node.next_sibling();
    }
    out.PutMark('/');
    return out.End();
}

struct DiscEntry {
    pugi::xml_node node;
    std::string key; // the Root's ID
    Digest digest;
};

// What the merge needs to know of one version, from one walk over it.
struct Version {
    pugi::xml_node root;
    pugi::xml_node discs;
    std::vector<DiscEntry> entries; // in the catalogue's order
    std::unordered_map<std::string, std::vector<std::size_t>> byKey;
    unsigned long maxID = 0;
    unsigned long lastDirectoryID = 0;

    const std::vector<std::size_t>* Find(const std::string& key) const {
        auto it = byKey.find(key);
        return it == byKey.end() ? nullptr : &it->second;
    }
};

Version Summarize(const IXMLShelvariumDataType& document) {
    Version v;
    if (!document)
        return v;
    v.root = document.DomNode();
    v.discs = v.root.child("Discs");
    v.lastDirectoryID = ReadCounter(v.root.attribute(kLastDirectoryID).value());
    DigestWriter writer;
    for (pugi::xml_node disc = FirstItem(v.discs, "Disc"); disc; disc = NextItem(disc, "Disc")) {
        DiscEntry entry;
        entry.node = disc;
        entry.key = disc.child("Root").attribute("ID").value();
        entry.digest = DigestDisc(disc, writer, v.maxID);
        v.byKey[entry.key].push_back(v.entries.size());
        v.entries.push_back(std::move(entry));
    }
    return v;
}

ConflictDisc Describe(const Version& v, std::size_t index) {
    const pugi::xml_node disc = v.entries[index].node;
    ConflictDisc d;
    d.position = index;
    d.title = disc.attribute("Title").value();
    d.mediaType = disc.attribute("MediaType").value();
    d.readDate = disc.attribute("ReadDate").value();
    d.dirCount = disc.attribute("DirCount").value();
    d.fileCount = disc.attribute("FileCount").value();
    return d;
}

// What becomes of each disc, decided before the result is built.
struct Plan {
    enum class Theirs { Keep, Replace, Drop };
    enum class Mine { None, Append, AppendRenumbered };

    std::vector<Theirs> theirs;
    std::vector<std::size_t> replacement;         // per theirs disc: mine's disc for Replace
    std::vector<std::vector<std::size_t>> before; // per theirs disc: mine's discs put before it
    std::vector<Mine> mine;
    std::map<std::string, std::string> properties; // root attributes to set
};

struct PendingConflict {
    std::string key; // empty for the index properties
    // The index properties: name -> (mine, theirs).
    std::vector<PropertyConflict> properties;
};

std::vector<std::size_t> Indices(const Version& v, const std::string& key) {
    const auto* found = v.Find(key);
    return found ? *found : std::vector<std::size_t>{};
}

bool SameDiscs(const Version& a, const std::vector<std::size_t>& ai, const Version& b,
               const std::vector<std::size_t>& bi) {
    if (ai.size() != bi.size())
        return false;
    for (std::size_t i = 0; i < ai.size(); ++i)
        if (!(a.entries[ai[i]].digest == b.entries[bi[i]].digest))
            return false;
    return true;
}

std::string_view AttributeText(pugi::xml_node root, const std::string& name) {
    return root ? std::string_view(root.attribute(name.c_str()).value()) : std::string_view();
}

void SetAttribute(pugi::xml_node node, const char* name, std::string_view value) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        a = node.append_attribute(name);
    a.set_value(std::string(value).c_str());
}

// Gives every Root and Directory element of disc an ID: a new one from next on, or, when
// renumberAll is false, its own unless used holds it already. Returns how many were given anew.
std::size_t SettleIDs(pugi::xml_node disc, bool renumberAll,
                      std::unordered_set<unsigned long>& used, unsigned long& next) {
    std::size_t given = 0;
    pugi::xml_node node = disc.first_child();
    while (node) {
        if (IsDirectoryElement(node)) {
            pugi::xml_attribute id = node.attribute("ID");
            const unsigned long own = ReadCounter(id.value());
            if (renumberAll || own == 0 || !used.insert(own).second) {
                if (!id)
                    id = node.append_attribute("ID");
                id.set_value(std::to_string(next).c_str());
                used.insert(next);
                ++next;
                ++given;
            }
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == disc)
                node = pugi::xml_node();
        }
        if (node)
            node = node.next_sibling();
    }
    return given;
}

void CollectIDs(pugi::xml_node disc, std::unordered_set<unsigned long>& used) {
    for (pugi::xml_node node = disc.first_child(); node;) {
        if (IsDirectoryElement(node))
            if (const unsigned long id = ReadCounter(node.attribute("ID").value()))
                used.insert(id);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == disc)
                node = pugi::xml_node();
        }
        if (node)
            node = node.next_sibling();
    }
}

} // namespace

std::optional<MergeResult> MergeCatalogues(const IXMLShelvariumDataType& base,
                                           const IXMLShelvariumDataType& mine,
                                           IXMLShelvariumDataType theirs,
                                           const ConflictResolver& resolve) {
    if (!theirs)
        throw std::invalid_argument("MergeCatalogues: theirs is no catalogue");
    // The three walks are independent: two on workers, one here.
    auto baseWalk = std::async(std::launch::async, [&base] { return Summarize(base); });
    auto theirsWalk = std::async(std::launch::async, [&theirs] { return Summarize(theirs); });
    const Version m = Summarize(mine);
    const Version b = baseWalk.get();
    const Version t = theirsWalk.get();

    Plan plan;
    plan.theirs.assign(t.entries.size(), Plan::Theirs::Keep);
    plan.replacement.assign(t.entries.size(), 0);
    plan.before.resize(t.entries.size());
    plan.mine.assign(m.entries.size(), Plan::Mine::None);

    std::vector<PendingConflict> pending;
    std::vector<MergeConflict> conflicts;

    // The catalogue's own attributes, each merged on its own.
    {
        std::vector<std::string> names;
        for (const pugi::xml_node root : {b.root, m.root, t.root})
            if (root)
                for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
                    if (std::strcmp(a.name(), kLastDirectoryID) != 0 &&
                        std::find(names.begin(), names.end(), a.name()) == names.end())
                        names.emplace_back(a.name());
        PendingConflict properties;
        for (const std::string& name : names) {
            const std::string_view bv = AttributeText(b.root, name);
            const std::string_view mv = AttributeText(m.root, name);
            const std::string_view tv = AttributeText(t.root, name);
            if (mv == tv || mv == bv)
                continue; // theirs' text stays
            if (tv == bv)
                plan.properties[name] = std::string(mv);
            else
                properties.properties.push_back({name, std::string(mv), std::string(tv)});
        }
        if (!properties.properties.empty()) {
            MergeConflict c;
            c.kind = ConflictKind::IndexProperties;
            c.properties = properties.properties;
            conflicts.push_back(std::move(c));
            pending.push_back(std::move(properties));
        }
    }

    // Every key once: theirs' order first, then what only mine holds.
    std::vector<std::string> keys;
    {
        std::unordered_set<std::string> seen;
        for (const Version* v : {&t, &m})
            for (const DiscEntry& e : v->entries)
                if (seen.insert(e.key).second)
                    keys.push_back(e.key);
    }
    for (const std::string& key : keys) {
        const std::vector<std::size_t> bi = Indices(b, key), mi = Indices(m, key),
                                       ti = Indices(t, key);
        const auto conflict = [&](ConflictKind kind) {
            MergeConflict c;
            c.kind = kind;
            c.rootID = key;
            for (std::size_t i : mi)
                c.mine.push_back(Describe(m, i));
            for (std::size_t i : ti)
                c.theirs.push_back(Describe(t, i));
            conflicts.push_back(std::move(c));
            pending.push_back({key, {}});
        };
        if (bi.size() > 1 || mi.size() > 1 || ti.size() > 1) {
            if (!SameDiscs(m, mi, t, ti))
                conflict(ConflictKind::NoUniqueID);
            continue;
        }
        const bool inBase = !bi.empty(), inMine = !mi.empty(), inTheirs = !ti.empty();
        const auto changed = [&](const Version& v, const std::vector<std::size_t>& vi) {
            return !(v.entries[vi[0]].digest == b.entries[bi[0]].digest);
        };
        if (!inBase) {
            // Added: on one side, or on both with one ID (two counters that started alike).
            if (inMine && (!inTheirs || !SameDiscs(m, mi, t, ti)))
                plan.mine[mi[0]] = Plan::Mine::AppendRenumbered;
            continue;
        }
        if (inMine && inTheirs) {
            if (SameDiscs(m, mi, t, ti) || !changed(m, mi))
                continue;
            if (!changed(t, ti)) {
                plan.theirs[ti[0]] = Plan::Theirs::Replace;
                plan.replacement[ti[0]] = mi[0];
            } else {
                conflict(ConflictKind::ChangedOnBoth);
            }
        } else if (inMine) {
            if (changed(m, mi))
                conflict(ConflictKind::ChangedMineRemovedTheirs);
        } else if (inTheirs) {
            if (changed(t, ti))
                conflict(ConflictKind::RemovedMineChangedTheirs);
            else
                plan.theirs[ti[0]] = Plan::Theirs::Drop;
        }
    }

    if (!conflicts.empty() && (!resolve || !resolve(conflicts)))
        return std::nullopt;

    for (std::size_t i = 0; i < conflicts.size(); ++i) {
        const MergeConflict& c = conflicts[i];
        const MergeChoice choice = c.choice;
        if (c.kind == ConflictKind::IndexProperties) {
            if (choice == MergeChoice::KeepMine)
                for (const PropertyConflict& p : c.properties)
                    plan.properties[p.name] = p.mine;
            continue;
        }
        const std::vector<std::size_t> mi = Indices(m, pending[i].key),
                                       ti = Indices(t, pending[i].key);
        if (choice == MergeChoice::KeepTheirs)
            continue;
        if (choice == MergeChoice::KeepBoth) {
            // A removal has no copy to add: both then means the version that was changed.
            if (c.kind == ConflictKind::ChangedMineRemovedTheirs)
                plan.mine[mi[0]] = Plan::Mine::Append;
            if (c.kind == ConflictKind::ChangedOnBoth || c.kind == ConflictKind::NoUniqueID)
                for (std::size_t j : mi)
                    plan.mine[j] = Plan::Mine::AppendRenumbered;
            continue;
        }
        // Keep mine.
        switch (c.kind) {
        case ConflictKind::ChangedOnBoth:
            plan.theirs[ti[0]] = Plan::Theirs::Replace;
            plan.replacement[ti[0]] = mi[0];
            break;
        case ConflictKind::ChangedMineRemovedTheirs:
            plan.mine[mi[0]] = Plan::Mine::Append;
            break;
        case ConflictKind::RemovedMineChangedTheirs:
            plan.theirs[ti[0]] = Plan::Theirs::Drop;
            break;
        case ConflictKind::NoUniqueID:
            for (std::size_t j : ti)
                plan.theirs[j] = Plan::Theirs::Drop;
            if (ti.empty())
                for (std::size_t j : mi)
                    plan.mine[j] = Plan::Mine::Append;
            else
                plan.before[ti[0]] = mi;
            break;
        case ConflictKind::IndexProperties:
            break;
        }
    }

    // Build the result in theirs' document.
    MergeResult result;
    MergeReport& report = result.report;
    pugi::xml_node root = t.root;
    pugi::xml_node discs = t.discs;
    if (!discs)
        discs = root.append_child("Discs");
    struct Placed {
        pugi::xml_node node;
        bool renumberAll;
    };
    std::vector<Placed> fromMine;
    std::vector<pugi::xml_node> fromTheirs;
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const pugi::xml_node node = t.entries[i].node;
        for (std::size_t j : plan.before[i])
            fromMine.push_back({discs.insert_copy_before(m.entries[j].node, node), false});
        switch (plan.theirs[i]) {
        case Plan::Theirs::Keep:
            fromTheirs.push_back(node);
            break;
        case Plan::Theirs::Replace:
            fromMine.push_back(
                {discs.insert_copy_before(m.entries[plan.replacement[i]].node, node), false});
            discs.remove_child(node);
            break;
        case Plan::Theirs::Drop:
            discs.remove_child(node);
            ++report.removed;
            break;
        }
    }
    for (std::size_t j = 0; j < m.entries.size(); ++j)
        if (plan.mine[j] != Plan::Mine::None) {
            fromMine.push_back({discs.append_copy(m.entries[j].node),
                                plan.mine[j] == Plan::Mine::AppendRenumbered});
            report.addedMine += plan.mine[j] == Plan::Mine::AppendRenumbered;
        }
    for (const auto& [name, value] : plan.properties)
        SetAttribute(root, name.c_str(), value);

    // IDs: what theirs' discs hold stays; mine's discs take new ones where needed, in the
    // order of the result.
    unsigned long next = std::max({b.maxID, m.maxID, t.maxID, b.lastDirectoryID, m.lastDirectoryID,
                                   t.lastDirectoryID}) +
                         1;
    std::unordered_set<unsigned long> used;
    const bool anyKept = std::any_of(fromMine.begin(), fromMine.end(),
                                     [](const Placed& p) { return !p.renumberAll; });
    if (anyKept)
        for (pugi::xml_node node : fromTheirs)
            CollectIDs(node, used);
    for (const Placed& p : fromMine)
        report.renumbered += SettleIDs(p.node, p.renumberAll, used, next);
    const unsigned long last = std::max({next - 1, m.lastDirectoryID, t.lastDirectoryID});
    if (last > 0 || root.attribute(kLastDirectoryID))
        SetAttribute(root, kLastDirectoryID, last > 0 ? std::to_string(last) : std::string());

    report.fromMine = fromMine.size();
    report.discs = fromMine.size() + fromTheirs.size();
    result.document = std::move(theirs);
    result.conflicts = std::move(conflicts);
    return result;
}

} // namespace shelvarium
