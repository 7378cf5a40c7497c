#include "catalogue/CatalogueMerge.h"
#include "catalogue/CatalogueNames.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <xxhash.h>

namespace shelvarium {

namespace {

const char* const kLastDirectoryID = names::kLastDirectoryID;

bool IsDirectoryElement(pugi::xml_node node) {
    return node.type() == pugi::node_element && (std::strcmp(node.name(), names::kDirectory) == 0 ||
                                                 std::strcmp(node.name(), names::kRoot) == 0);
}

// The containers that reading a catalogue appends empty; such an element with no text in its
// attributes and nothing but more of them inside counts as absent.
bool IsBlankContainer(pugi::xml_node node, int depth = 0) {
    const char* name = node.name();
    if (std::strcmp(name, names::kDirectories) != 0 && std::strcmp(name, names::kFilenames) != 0 &&
        std::strcmp(name, names::kRoot) != 0)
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

// The digest of one disc by the rules of a change. The walk climbs by parent links instead of
// recursing: a tree may be tens of thousands of levels deep.
Digest DigestDisc(pugi::xml_node disc, DigestWriter& out) {
    out.Begin();
    const auto open = [&](pugi::xml_node element) {
        out.PutMark('<');
        out.PutText(element.name());
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (!*a.value())
                continue;
            out.PutText(a.name());
            out.PutText(a.value());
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

// The digest of a disc's text as the catalogue is saved: equal texts are the same disc for
// certain, at a fraction of the cost of the walk above (the serializer reads the tree directly).
class TextDigest : public pugi::xml_writer {
public:
    TextDigest() : state_(XXH3_createState()) {
        if (!state_)
            throw std::bad_alloc();
    }
    ~TextDigest() override { XXH3_freeState(state_); }
    TextDigest(const TextDigest&) = delete;
    TextDigest& operator=(const TextDigest&) = delete;

    Digest Of(pugi::xml_node node) {
        XXH3_128bits_reset(state_);
        node.print(*this, "", pugi::format_raw, pugi::encoding_utf8);
        const XXH128_hash_t h = XXH3_128bits_digest(state_);
        return {h.low64, h.high64};
    }
    void write(const void* data, size_t size) override { XXH3_128bits_update(state_, data, size); }

private:
    XXH3_state_t* state_;
};

// Calls visit with every Root and Directory element of disc. Only Root, Directories and
// Directory elements are entered, so that the file names, most of a catalogue, are not visited.
template <typename Visit> void ForEachDirectory(pugi::xml_node disc, Visit&& visit) {
    const auto entered = [](pugi::xml_node n) {
        return n.type() == pugi::node_element &&
               (IsDirectoryElement(n) || std::strcmp(n.name(), names::kDirectories) == 0);
    };
    pugi::xml_node node = disc.first_child();
    while (node) {
        if (entered(node)) {
            if (IsDirectoryElement(node))
                visit(node);
            if (pugi::xml_node c = node.first_child()) {
                node = c;
                continue;
            }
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

// The smallest and largest ID (not 0) of disc's Root and Directory elements; {0, 0} for none.
struct IDRange {
    unsigned long smallest = 0;
    unsigned long largest = 0;
};

IDRange IDsOf(pugi::xml_node disc) {
    IDRange range;
    ForEachDirectory(disc, [&](pugi::xml_node d) {
        if (const unsigned long id = ReadCounter(d.attribute(names::kID).value())) {
            range.smallest = range.smallest ? std::min(range.smallest, id) : id;
            range.largest = std::max(range.largest, id);
        }
    });
    return range;
}

unsigned long LargestID(pugi::xml_node disc) {
    return IDsOf(disc).largest;
}

struct DiscEntry {
    pugi::xml_node node; // none for a version known by its outline until it is parsed
    std::string key;     // the Root's ID
    Digest text;         // of its saved text
    mutable std::optional<Digest> canonical;
    std::optional<IDRange> ids; // where the disc was walked
};

// What the merge needs to know of one version, from one pass over it or from its outline.
struct Version {
    pugi::xml_node root;
    pugi::xml_node discs;
    std::vector<DiscEntry> entries; // in the catalogue's order
    std::unordered_map<std::string, std::vector<std::size_t>> byKey;
    std::vector<std::pair<std::string, std::string>> attributes;
    unsigned long maxID = 0;
    unsigned long lastDirectoryID = 0;
    // For a version known by its outline: gives its document when a disc must be walked.
    std::function<CatalogueView()> document;
    mutable CatalogueView parsed;

    const std::vector<std::size_t>* Find(const std::string& key) const {
        auto it = byKey.find(key);
        return it == byKey.end() ? nullptr : &it->second;
    }
    std::string_view Attribute(const std::string& name) const {
        for (const auto& [n, v] : attributes)
            if (n == name)
                return v;
        return {};
    }
    // The digest by the rules of a change, made when first asked for.
    const Digest& Canonical(std::size_t index) const {
        const DiscEntry& e = entries[index];
        if (!e.canonical) {
            pugi::xml_node node = e.node ? e.node : ParsedDisc(index);
            DigestWriter writer;
            e.canonical = DigestDisc(node, writer);
        }
        return *e.canonical;
    }

private:
    pugi::xml_node ParsedDisc(std::size_t index) const {
        if (!parsed) {
            parsed = document ? document() : CatalogueView();
            if (!parsed)
                throw CatalogueError("The catalogue as it was loaded cannot be read again.");
        }
        std::size_t i = 0;
        pugi::xml_node d = FirstItem(parsed.DomNode().child(names::kDiscs), names::kDisc);
        for (; d && i < index; d = NextItem(d, names::kDisc))
            ++i;
        if (!d || std::string_view(d.child(names::kRoot).attribute(names::kID).value()) !=
                      entries[index].key)
            throw CatalogueError("The catalogue as it was loaded does not match its outline.");
        return d;
    }
};

void Index(Version& v) {
    for (std::size_t i = 0; i < v.entries.size(); ++i)
        v.byKey[v.entries[i].key].push_back(i);
    for (const auto& [name, value] : v.attributes)
        if (name == kLastDirectoryID)
            v.lastDirectoryID = ReadCounter(value);
}

Version Summarize(const CatalogueView& document) {
    Version v;
    if (!document)
        return v;
    v.root = document.DomNode();
    v.discs = v.root.child(names::kDiscs);
    for (pugi::xml_attribute a = v.root.first_attribute(); a; a = a.next_attribute())
        v.attributes.emplace_back(a.name(), a.value());
    TextDigest digest;
    for (pugi::xml_node disc = FirstItem(v.discs, names::kDisc); disc;
         disc = NextItem(disc, names::kDisc)) {
        DiscEntry entry;
        entry.node = disc;
        entry.key = disc.child(names::kRoot).attribute(names::kID).value();
        entry.text = digest.Of(disc);
        entry.ids = IDsOf(disc);
        v.maxID = std::max(v.maxID, entry.ids->largest);
        v.entries.push_back(std::move(entry));
    }
    Index(v);
    return v;
}

Version FromOutline(const CatalogueOutline& outline, std::function<CatalogueView()> document) {
    Version v;
    v.attributes = outline.attributes;
    v.maxID = outline.largestID;
    for (const CatalogueOutline::Disc& d : outline.discs) {
        DiscEntry entry;
        entry.key = d.rootID;
        entry.text = {d.low, d.high};
        v.entries.push_back(std::move(entry));
    }
    v.document = std::move(document);
    Index(v);
    return v;
}

// A parsed version whose discs' digests were found in its text: its document walked only as far
// as its discs.
Version FromDocumentAndOutline(const CatalogueView& document, const CatalogueOutline& outline) {
    Version v;
    v.root = document.DomNode();
    v.discs = v.root.child(names::kDiscs);
    for (pugi::xml_attribute a = v.root.first_attribute(); a; a = a.next_attribute())
        v.attributes.emplace_back(a.name(), a.value());
    v.maxID = outline.largestID;
    std::size_t i = 0;
    for (pugi::xml_node disc = FirstItem(v.discs, names::kDisc); disc;
         disc = NextItem(disc, names::kDisc)) {
        if (i == outline.discs.size())
            throw std::logic_error("the outline does not match its catalogue");
        DiscEntry entry;
        entry.node = disc;
        entry.key = outline.discs[i].rootID;
        entry.text = {outline.discs[i].low, outline.discs[i].high};
        v.entries.push_back(std::move(entry));
        ++i;
    }
    if (i != outline.discs.size())
        throw std::logic_error("the outline does not match its catalogue");
    Index(v);
    return v;
}

// Whether two discs are the same by the rules of a change.
bool SameDisc(const Version& a, std::size_t ai, const Version& b, std::size_t bi) {
    return a.entries[ai].text == b.entries[bi].text || a.Canonical(ai) == b.Canonical(bi);
}

ConflictDisc Describe(const Version& v, std::size_t index) {
    const pugi::xml_node disc = v.entries[index].node;
    ConflictDisc d;
    d.position = index;
    d.title = disc.attribute(names::kTitle).value();
    d.mediaType = disc.attribute("MediaType").value();
    d.readDate = disc.attribute("ReadDate").value();
    d.dirCount = disc.attribute(names::kDirCount).value();
    d.fileCount = disc.attribute(names::kFileCount).value();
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
        if (!SameDisc(a, ai[i], b, bi[i]))
            return false;
    return true;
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
    ForEachDirectory(disc, [&](pugi::xml_node directory) {
        pugi::xml_attribute id = directory.attribute(names::kID);
        const unsigned long own = ReadCounter(id.value());
        if (renumberAll || own == 0 || !used.insert(own).second) {
            if (!id)
                id = directory.append_attribute(names::kID);
            while (used.count(next)) // an ID a hand edit put beyond the counters
                ++next;
            id.set_value(std::to_string(next).c_str());
            used.insert(next);
            ++next;
            ++given;
        }
    });
    return given;
}

// Adds the IDs of disc's Root and Directory elements to used; when wanted is given, only those
// that it holds or that are from on.
void CollectIDs(pugi::xml_node disc, std::unordered_set<unsigned long>& used,
                const std::unordered_set<unsigned long>* wanted = nullptr, unsigned long from = 0) {
    ForEachDirectory(disc, [&](pugi::xml_node d) {
        if (const unsigned long id = ReadCounter(d.attribute(names::kID).value()))
            if (!wanted || wanted->count(id) || id >= from)
                used.insert(id);
    });
}

} // namespace

namespace {

std::optional<MergeResult> Merge(const Version& b, const Version& m, const Version& t,
                                 CatalogueView theirs, const ConflictResolver& resolve) {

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
        for (const Version* v : {&b, &m, &t})
            for (const auto& [name, value] : v->attributes)
                if (name != kLastDirectoryID &&
                    std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
        PendingConflict properties;
        for (const std::string& name : names) {
            const std::string_view bv = b.Attribute(name);
            const std::string_view mv = m.Attribute(name);
            const std::string_view tv = t.Attribute(name);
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
        // Equal saved texts settle it at once; only where they differ is a disc walked by the
        // rules of a change, which for base means parsing it.
        const auto textChanged = [&](const Version& v, const std::vector<std::size_t>& vi) {
            return !(v.entries[vi[0]].text == b.entries[bi[0]].text);
        };
        const auto changed = [&](const Version& v, const std::vector<std::size_t>& vi) {
            return textChanged(v, vi) && !SameDisc(v, vi[0], b, bi[0]);
        };
        if (!inBase) {
            // Added: on one side, or on both with one ID (two counters that started alike).
            if (inMine && (!inTheirs || !SameDiscs(m, mi, t, ti)))
                plan.mine[mi[0]] = Plan::Mine::AppendRenumbered;
            continue;
        }
        if (inMine && inTheirs) {
            if (SameDiscs(m, mi, t, ti) || !textChanged(m, mi))
                continue;
            if (!textChanged(t, ti) || (!changed(t, ti) && changed(m, mi))) {
                plan.theirs[ti[0]] = Plan::Theirs::Replace;
                plan.replacement[ti[0]] = mi[0];
            } else if (changed(m, mi)) {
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
        discs = root.append_child(names::kDiscs);
    struct Placed {
        pugi::xml_node node;
        bool renumberAll;
    };
    std::vector<Placed> fromMine;
    std::vector<std::size_t> fromTheirs; // indices into t.entries
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const pugi::xml_node node = t.entries[i].node;
        for (std::size_t j : plan.before[i])
            fromMine.push_back({discs.insert_copy_before(m.entries[j].node, node), false});
        switch (plan.theirs[i]) {
        case Plan::Theirs::Keep:
            fromTheirs.push_back(i);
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
    // Of theirs' IDs only those that mine's kept discs hold can clash, and those from next on,
    // which there are only where the largest ID found in theirs' text fell short; so only those
    // are noted, not a set of every directory of the catalogue. A disc of theirs whose text is
    // that of mine's disc of its ID holds the IDs that mine's walk found there: it is walked only
    // when their range takes in a kept ID, so that the catalogue is not walked whole for the few
    // discs that changed.
    std::unordered_set<unsigned long> used, kept;
    for (const Placed& p : fromMine)
        if (!p.renumberAll)
            CollectIDs(p.node, kept);
    const std::set<unsigned long> keptInOrder(kept.begin(), kept.end());
    const auto mayHoldKept = [&](const DiscEntry& e) {
        const std::optional<IDRange>* ids = &e.ids;
        if (!e.ids)
            if (const auto* twins = m.Find(e.key);
                twins && twins->size() == 1 && m.entries[twins->front()].text == e.text)
                ids = &m.entries[twins->front()].ids;
        if (!*ids)
            return true;
        const auto k = keptInOrder.lower_bound((*ids)->smallest);
        return k != keptInOrder.end() && *k <= (*ids)->largest;
    };
    if (!kept.empty())
        for (std::size_t i : fromTheirs)
            if (mayHoldKept(t.entries[i]))
                CollectIDs(t.entries[i].node, used, &kept, next);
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

} // namespace

CatalogueOutline OutlineCatalogue(const NodeView& view) {
    CatalogueOutline outline;
    const pugi::xml_node root = view.DomNode().root().child("ShelvariumData");
    if (!root)
        return outline;
    outline.made = true;
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
        outline.attributes.emplace_back(a.name(), a.value());
    TextDigest digest;
    for (pugi::xml_node disc = FirstItem(root.child(names::kDiscs), names::kDisc); disc;
         disc = NextItem(disc, names::kDisc)) {
        const Digest d = digest.Of(disc);
        outline.discs.push_back(
            {disc.child(names::kRoot).attribute(names::kID).value(), d.low, d.high});
        outline.largestID = std::max(outline.largestID, LargestID(disc));
    }
    return outline;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* Find(const char* from, const char* end, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
}

// The value of the ID attribute in the start tag from name (after its '<') to end (its '>'):
// 0 without one, nullopt where it holds an entity, whose value only the parser knows.
std::optional<unsigned long> TagID(const char* name, const char* end) {
    const char* p = name;
    while (p < end && !IsBlank(*p) && *p != '/')
        ++p;
    for (;;) {
        while (p < end && IsBlank(*p))
            ++p;
        const char* attribute = p;
        while (p < end && *p != '=' && !IsBlank(*p) && *p != '/')
            ++p;
        const std::string_view attributeName(attribute, static_cast<std::size_t>(p - attribute));
        while (p < end && (IsBlank(*p) || *p == '='))
            ++p;
        if (p >= end || (*p != '"' && *p != '\''))
            return 0;
        const char* value = p + 1;
        const char* close = Find(value, end, *p);
        if (!close)
            return 0;
        if (attributeName == names::kID) {
            const std::string_view text(value, static_cast<std::size_t>(close - value));
            if (text.find('&') != std::string_view::npos)
                return std::nullopt;
            return ReadCounter(text);
        }
        p = close + 1;
    }
}

// The end of the start tag whose name begins at name: its '>', outside quoted values.
const char* TagEnd(const char* name, const char* end) {
    for (char quote = 0; name < end; ++name) {
        if (quote) {
            if (*name == quote)
                quote = 0;
        } else if (*name == '"' || *name == '\'') {
            quote = *name;
        } else if (*name == '>') {
            return name;
        }
    }
    return nullptr;
}

bool NameIs(const char* name, const char* end, std::string_view wanted) {
    const std::size_t n = wanted.size();
    if (static_cast<std::size_t>(end - name) <= n || std::memcmp(name, wanted.data(), n) != 0)
        return false;
    return IsBlank(name[n]) || name[n] == '/' || name[n] == '>';
}

} // namespace

std::optional<std::vector<DiscText>> ScanDiscTexts(std::string_view text,
                                                   unsigned long* largestID) {
    unsigned long largestAnywhere = 0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        p += 3;
    if (end - p >= 6 && std::memcmp(p, "<?xml", 5) == 0 && (IsBlank(p[5]) || p[5] == '?')) {
        const std::string_view rest(p, static_cast<std::size_t>(end - p));
        const std::size_t close = rest.find("?>");
        if (close == std::string_view::npos)
            return std::nullopt;
        p += close + 2;
    }
    std::vector<DiscText> discs;
    int depth = 0;
    bool inDiscs = false;
    bool discsSeen = false;
    while ((p = Find(p, end, '<'))) {
        if (end - p < 2 || p[1] == '!' || p[1] == '?')
            return std::nullopt;
        if (p[1] == '/') {
            const char* close = Find(p, end, '>');
            if (!close || --depth < 0)
                return std::nullopt;
            if (depth == 1)
                inDiscs = false;
            p = close + 1;
            continue;
        }
        const char* name = p + 1;
        const char* q = name;
        while (q < end && !IsBlank(*q) && *q != '/' && *q != '>')
            ++q;
        const char* t = TagEnd(q, end);
        if (!t)
            return std::nullopt;
        const bool empty = t[-1] == '/';
        const std::string_view tag(name, static_cast<std::size_t>(q - name));
        if (depth == 0 && tag != "ShelvariumData")
            return std::nullopt;
        if (depth == 2 && inDiscs && tag == names::kDisc) {
            const char* discEnd = t + 1;
            unsigned long largest = 0;
            if (!empty) {
                for (const char* r = t + 1;; ++r) {
                    r = Find(r, end, '<');
                    if (!r || end - r < 7 || r[1] == '!' || r[1] == '?')
                        return std::nullopt;
                    if (std::memcmp(r, "</Disc>", 7) == 0) {
                        discEnd = r + 7;
                        break;
                    }
                    if (r[1] != 'D' && r[1] != 'R') // most tags are file names: at once
                        continue;
                    if (NameIs(r + 1, end, names::kDisc))
                        return std::nullopt;
                    if (NameIs(r + 1, end, names::kDirectory) || NameIs(r + 1, end, names::kRoot)) {
                        const char* tagEnd = TagEnd(r + 1, end);
                        if (!tagEnd)
                            return std::nullopt;
                        const std::optional<unsigned long> id = TagID(r + 1, tagEnd);
                        if (!id)
                            return std::nullopt;
                        largest = std::max(largest, *id);
                        r = tagEnd;
                    }
                }
            }
            const XXH128_hash_t h = XXH3_128bits(p, static_cast<std::size_t>(discEnd - p));
            discs.push_back({static_cast<std::size_t>(p - begin), h.low64, h.high64, largest});
            largestAnywhere = std::max(largestAnywhere, largest);
            p = discEnd;
            continue;
        }
        if (tag == names::kRoot || tag == names::kDirectory) {
            const std::optional<unsigned long> id = TagID(name, t);
            if (!id)
                return std::nullopt;
            largestAnywhere = std::max(largestAnywhere, *id);
        }
        if (depth == 1 && tag == names::kDiscs && !discsSeen) {
            discsSeen = true;
            inDiscs = !empty;
        }
        if (!empty)
            ++depth;
        p = t + 1;
    }
    if (largestID)
        *largestID = largestAnywhere;
    return discs;
}

CatalogueOutline OutlineFromDiscTexts(const NodeView& view, const std::vector<DiscText>& texts,
                                      bool parsedFromText) {
    CatalogueOutline outline;
    const pugi::xml_node root = view.DomNode().root().child("ShelvariumData");
    if (!root)
        return outline;
    std::size_t i = 0;
    for (pugi::xml_node disc = FirstItem(root.child(names::kDiscs), names::kDisc); disc;
         disc = NextItem(disc, names::kDisc), ++i) {
        if (i == texts.size() ||
            (parsedFromText &&
             disc.offset_debug() != static_cast<std::ptrdiff_t>(texts[i].offset + 1)))
            return CatalogueOutline();
        outline.discs.push_back(
            {disc.child(names::kRoot).attribute(names::kID).value(), texts[i].low, texts[i].high});
        outline.largestID = std::max(outline.largestID, texts[i].largestID);
    }
    if (i != texts.size())
        return CatalogueOutline();
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
        outline.attributes.emplace_back(a.name(), a.value());
    outline.made = true;
    return outline;
}

std::optional<MergeResult> MergeCatalogues(const CatalogueView& base, const CatalogueView& mine,
                                           CatalogueView theirs, const ConflictResolver& resolve) {
    if (!theirs)
        throw std::invalid_argument("MergeCatalogues: theirs is no catalogue");
    // The three passes are independent: two on workers, one here.
    auto baseWalk = std::async(std::launch::async, [&base] { return Summarize(base); });
    auto theirsWalk = std::async(std::launch::async, [&theirs] { return Summarize(theirs); });
    const Version m = Summarize(mine);
    const Version b = baseWalk.get();
    const Version t = theirsWalk.get();
    return Merge(b, m, t, std::move(theirs), resolve);
}

std::optional<MergeResult> MergeCatalogues(const CatalogueOutline& base,
                                           const std::function<CatalogueView()>& baseDocument,
                                           const CatalogueView& mine, CatalogueView theirs,
                                           const ConflictResolver& resolve) {
    if (!theirs)
        throw std::invalid_argument("MergeCatalogues: theirs is no catalogue");
    auto theirsWalk = std::async(std::launch::async, [&theirs] { return Summarize(theirs); });
    const Version m = Summarize(mine);
    const Version b = FromOutline(base, baseDocument);
    const Version t = theirsWalk.get();
    return Merge(b, m, t, std::move(theirs), resolve);
}

std::optional<MergeResult> MergeCatalogues(const CatalogueOutline& base,
                                           const std::function<CatalogueView()>& baseDocument,
                                           const CatalogueView& mine,
                                           const std::function<ReadVersion()>& readTheirs,
                                           const ConflictResolver& resolve) {
    // Mine is walked on a worker while theirs is read here.
    auto mineWalk = std::async(std::launch::async, [&mine] { return Summarize(mine); });
    ReadVersion theirs = readTheirs();
    if (!theirs.document)
        throw std::invalid_argument("MergeCatalogues: theirs is no catalogue");
    const Version t = theirs.outline.made ? FromDocumentAndOutline(theirs.document, theirs.outline)
                                          : Summarize(theirs.document);
    const Version b = FromOutline(base, baseDocument);
    const Version m = mineWalk.get();
    return Merge(b, m, t, std::move(theirs.document), resolve);
}

} // namespace shelvarium
