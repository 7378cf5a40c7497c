/*
 * Implements the catalogue's element views over a pugixml DOM held in a DocumentState that every
 * view shares, together with loading, saving and the conversions of sizes, times and memo text. A
 * view holds either an element, or, for an element not yet in the document, the nearest present
 * ancestor plus up to two pending tags. Reads through such an absent view find nothing, and the
 * first write creates the missing elements through Make. Collection views keep per-container item
 * lists in the state. Removed and detached elements are moved into a graveyard element that saving
 * skips, so views of them stay usable. Loading picks the parse encoding from the byte order mark
 * or the declaration and records the encoding a save writes back in.
 */
#include "catalogue/ShelvariumData.h"

#include "catalogue/DocumentMemory.h"
#include "catalogue/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace shelvarium {

AssertionFailure::AssertionFailure(const std::string& text, const std::string& unit, int line)
    : std::logic_error(text + " (" + unit + ", line " + std::to_string(line) + ")") {}

namespace detail {

// The encoding a loaded document is written back in.
enum class OutputEncoding { Utf8, Utf16LE, Utf16BE, Latin1, Ascii };

// Shared through shared_ptr by every view of one document, so the DOM lives as long as any view of
// it does.
struct DocumentState {
    pugi::xml_document doc;
    // Removed elements are moved here instead of being freed, so that views of them stay
    // valid. It is never written out.
    pugi::xml_node graveyard;
    // Item lists per container element, built on first use and kept current.
    std::unordered_map<pugi::xml_node_struct*, std::vector<pugi::xml_node_struct*>> items;
    // Set at load and read by SaveCatalogue; a created catalogue keeps UTF-8.
    OutputEncoding encoding = OutputEncoding::Utf8;
    // The largest directory ID of the discs or handed out since, once it has been looked for.
    std::optional<unsigned long> highestDirectoryID;
};

// The path by which this file's free functions build a CatalogueView and reach the DocumentState
// behind a view.
struct Access {
    static CatalogueView Root(std::shared_ptr<DocumentState> state, pugi::xml_node n) {
        return CatalogueView(std::move(state), n);
    }
    static DocumentState& State(const NodeView& view) { return *view.doc_; }
};

} // namespace detail

using detail::Access;
using detail::DocumentState;
using detail::OutputEncoding;

namespace {

// Every document of the process, from the first, lives in the huge-page regions.
[[maybe_unused]] const bool kDocumentMemory = (UseDocumentMemory(), true);

const char* const kRootTag = names::kCatalogue;
const char* const kGraveyardTag = "shelvarium-removed";

// A Root element counts as a directory as well as a Directory element.
bool IsDirectoryTag(const pugi::char_t* name) {
    return std::strcmp(name, names::kDirectory) == 0 || std::strcmp(name, names::kRoot) == 0;
}

// The first call for a container counts its matching children and then fills the vector, so it
// allocates once. Later calls return the cached list, which AppendNode and RemoveNode keep
// current. The returned reference stays valid as the map grows, because unordered_map never moves
// its elements, which is why views may cache a pointer to it.
std::vector<pugi::xml_node_struct*>& ItemList(DocumentState& state, pugi::xml_node container,
                                              const char* itemTag) {
    auto [it, inserted] = state.items.try_emplace(container.internal_object());
    if (inserted) {
        std::size_t count = 0;
        for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling())
            count += IsItem(c, itemTag);
        it->second.reserve(count);
        for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling())
            if (IsItem(c, itemTag))
                it->second.push_back(c.internal_object());
    }
    return it->second;
}

// The one shared empty list handed out for containers that have no list of their own.
const std::vector<pugi::xml_node_struct*> kNoItems;

// Moves node out of the document into the graveyard, where views of it stay valid.
void Bury(DocumentState& state, pugi::xml_node node) {
    // The graveyard is made on first need as a top-level node of the document; SaveCatalogue skips
    // it by identity.
    if (!state.graveyard)
        state.graveyard = state.doc.append_child(kGraveyardTag);
    state.graveyard.append_move(node);
}

} // namespace

// ---- NodeView ----

std::string_view NodeView::NodeName() const {
    // A present element gives its name, an absent one its deepest pending tag, and a view of
    // nothing gives empty.
    if (const pugi::xml_node node = DomNode())
        return node.name();
    if (!anchor_)
        return {};
    return pending_[1] ? pending_[1] : pending_[0];
}

bool NodeView::operator==(const NodeView& other) const {
    // If either side is present, the DOM nodes decide, so a present view never equals an absent
    // one.
    const pugi::xml_node a = DomNode(), b = other.DomNode();
    if (a || b)
        return a == b;
    // Two views of the same absent element, or none twice.
    auto same = [](const char* x, const char* y) {
        return x == y || (x && y && std::strcmp(x, y) == 0);
    };
    return anchor_ == other.anchor_ && same(pending_[0], other.pending_[0]) &&
           same(pending_[1], other.pending_[1]);
}

// Walks the pending tags below the anchor, so an element that another view has created since is
// found. If an intermediate element is missing, the null node carries through and the result is
// null.
pugi::xml_node NodeView::Find() const {
    if (node_)
        return node_;
    pugi::xml_node n = anchor_;
    for (const char* tag : pending_)
        if (tag && n)
            n = n.child(tag);
    return n;
}

// Creates each pending element that is still missing and reuses one that exists by then. The view
// then becomes a plain present view, so later calls take the first branch.
pugi::xml_node NodeView::Make() const {
    if (node_ || !anchor_)
        return node_;
    pugi::xml_node n = anchor_;
    for (const char* tag : pending_) {
        if (!tag)
            break;
        pugi::xml_node c = n.child(tag);
        n = c ? c : n.append_child(tag);
    }
    node_ = n;
    anchor_ = {};
    pending_[0] = pending_[1] = nullptr;
    return n;
}

// A present child is viewed directly. A missing child of a present element becomes the anchor plus
// one tag, and a missing child of an absent element becomes the anchor plus two tags. For example,
// Directories of the absent Root of a disc is the disc with Root and Directories pending. A third
// level is refused.
void NodeView::Child(NodeView& view, const char* tag) const {
    view.doc_ = doc_;
    const pugi::xml_node n = DomNode();
    if (n) {
        if (pugi::xml_node c = n.child(tag)) {
            view.node_ = c;
            return;
        }
        view.anchor_ = n;
        view.pending_[0] = tag;
        return;
    }
    if (!anchor_)
        return; // below none is none
    if (pending_[1])
        throw std::logic_error("IXMLNode::Child: too deep below an absent element");
    view.anchor_ = anchor_;
    view.pending_[0] = pending_[0];
    view.pending_[1] = tag;
}

// With two pending tags the parent is the absent element named by the first; with one, it is the
// anchor. A present element's parent is withheld when it is the document node or the graveyard, so
// a buried element reports no parent.
NodeView NodeView::Parent() const {
    const pugi::xml_node node = DomNode();
    if (!node) {
        // An absent element's parent is the element above it, present or absent.
        if (!anchor_)
            return {};
        NodeView p(doc_, pending_[1] ? pugi::xml_node() : anchor_);
        if (pending_[1]) {
            p.anchor_ = anchor_;
            p.pending_[0] = pending_[0];
        }
        return p;
    }
    pugi::xml_node p = node.parent();
    if (!p || p.type() != pugi::node_element || p == doc_->graveyard)
        return {};
    return NodeView(doc_, p);
}

// An absent view qualifies by its deepest pending tag, and the copy keeps its anchor and pending
// tags so that writing through it still creates the element.
DirectoryView NodeView::AsDirectory() const {
    const pugi::xml_node node = DomNode();
    if (node && IsDirectoryTag(node.name()))
        return DirectoryView(doc_, node);
    if (!node && anchor_) {
        // An absent Root stays a view that its writers make.
        const char* tag = pending_[1] ? pending_[1] : pending_[0];
        if (IsDirectoryTag(tag)) {
            DirectoryView d;
            static_cast<NodeView&>(d) = *this;
            return d;
        }
    }
    return {};
}

FilenameView NodeView::AsFilename() const {
    const pugi::xml_node node = DomNode();
    // Only a present element qualifies; an absent view gives none.
    if (node && std::strcmp(node.name(), names::kFilename) == 0)
        return FilenameView(doc_, node);
    return {};
}

DiscView NodeView::AsDisc() const {
    const pugi::xml_node node = DomNode();
    if (node && std::strcmp(node.name(), names::kDisc) == 0)
        return DiscView(doc_, node);
    return {};
}

NodeView NodeView::ViewOf(pugi::xml_node node) const {
    // Text, comment and other non-element nodes give no view.
    if (!node || node.type() != pugi::node_element)
        return {};
    return NodeView(doc_, node);
}

std::string_view NodeView::Get(const char* name) const {
    // pugixml gives an empty value for a missing attribute and for a null node, so absent elements
    // read as empty text.
    return DomNode().attribute(name).value();
}

void NodeView::Set(const char* name, std::string_view value) const {
    // Writing creates the element first if the view is absent.
    pugi::xml_node node = Make();
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        a = node.append_attribute(name);
    // Text ends at a NUL, as every C-string reader of the document would see it.
    value = value.substr(0, value.find('\0'));
    a.set_value(value.data(), value.size());
}

// ---- collections ----

CollectionBase::CollectionBase(std::shared_ptr<DocumentState> doc, const char* itemTag)
    : NodeView(std::move(doc), pugi::xml_node()), itemTag_(itemTag) {}

// The list pointer is cached only once a list exists; while kNoItems is returned, nothing is
// cached, so a later append is still seen.
const std::vector<pugi::xml_node_struct*>& CollectionBase::Items() const {
    if (items_)
        return *items_;
    const pugi::xml_node node = DomNode();
    // An absent container, and the empty one of most leaf directories, get no list of their
    // own, which keeps the memory of a large catalogue close to that of its bare DOM.
    if (!node)
        return kNoItems;
    // A childless container uses a list only if one was already made, for instance by appends
    // whose items were all removed since.
    if (!node.first_child()) {
        auto it = doc_->items.find(node.internal_object());
        if (it == doc_->items.end())
            return kNoItems;
        return *(items_ = &it->second);
    }
    return *(items_ = &ItemList(*doc_, node, itemTag_));
}

std::vector<pugi::xml_node_struct*>& CollectionBase::MutableItems() const {
    // Make creates an absent container, since a list is needed only for a write.
    if (!items_)
        items_ = &ItemList(*doc_, Make(), itemTag_);
    return *items_;
}

std::size_t CollectionBase::ItemCount() const {
    return Items().size();
}

pugi::xml_node CollectionBase::ItemNode(std::size_t index) const {
    // at throws std::out_of_range for an index past the end.
    return pugi::xml_node(Items().at(index));
}

pugi::xml_node CollectionBase::AppendNode() const {
    // The list is fetched before the child is appended; building it afterwards would count the new
    // child, and push_back would then add it a second time.
    auto& list = MutableItems();
    pugi::xml_node n = Make().append_child(itemTag_);
    list.push_back(n.internal_object());
    return n;
}

long CollectionBase::RemoveNode(const NodeView& item) const {
    if (!DomNode())
        return -1; // an absent container holds nothing, and stays absent
    auto& list = MutableItems();
    const pugi::xml_node node = item.DomNode();
    // A linear search; an item of another container, or one already removed, is not found, and -1
    // is returned.
    auto it = std::find(list.begin(), list.end(), node.internal_object());
    if (it == list.end())
        return -1;
    long index = static_cast<long>(it - list.begin());
    list.erase(it);
    // The element is moved, not freed, so views of it stay valid; it just no longer appears in the
    // list or the saved text.
    Bury(*doc_, node);
    return index;
}

FilenameView FilenameListView::Filename(std::size_t index) const {
    return FilenameView(doc_, ItemNode(index));
}
FilenameView FilenameListView::Append() const {
    return FilenameView(doc_, AppendNode());
}

DirectoryView DirectoryListView::Directory(std::size_t index) const {
    return DirectoryView(doc_, ItemNode(index));
}
DirectoryView DirectoryListView::Append() const {
    return DirectoryView(doc_, AppendNode());
}

DiscView DiscListView::Disc(std::size_t index) const {
    return DiscView(doc_, ItemNode(index));
}
DiscView DiscListView::Append() const {
    return DiscView(doc_, AppendNode());
}

// ---- elements ----

DirectoryListView DirectoryView::Directories() const {
    DirectoryListView view(doc_);
    Child(view, names::kDirectories);
    return view;
}

FilenameListView DirectoryView::Filenames() const {
    FilenameListView view(doc_);
    Child(view, names::kFilenames);
    return view;
}

DirectoryView DiscView::Root() const {
    DirectoryView view;
    Child(view, names::kRoot);
    return view;
}

namespace {

// The largest ID on the directories in pending and below them. Only the directories are visited,
// never the file names, so that this costs little even in a catalogue of millions of names.
unsigned long HighestID(std::vector<pugi::xml_node> pending) {
    unsigned long highest = 0;
    while (!pending.empty()) {
        const pugi::xml_node dir = pending.back();
        pending.pop_back();
        highest = std::max(highest, ReadCounter(dir.attribute(names::kID).value()));
        for (pugi::xml_node c = dir.child(names::kDirectories); c;
             c = c.next_sibling(names::kDirectories))
            for (pugi::xml_node d = c.child(names::kDirectory); d;
                 d = d.next_sibling(names::kDirectory))
                pending.push_back(d);
    }
    return highest;
}

unsigned long HighestIDBelow(pugi::xml_node root) {
    return HighestID({root});
}

} // namespace

// The new Root goes right after the old one, which is then buried, so Root keeps its place among
// the disc's children. A replacement from this document is moved, so its views follow it; one from
// another document is copied. The rename turns a replaced Directory into Root.
DirectoryView DiscView::ReplaceRoot(const DirectoryView& replacement) const {
    pugi::xml_node disc = Make();
    pugi::xml_node old = disc.child(names::kRoot);
    const pugi::xml_node from = replacement.DomNode();
    pugi::xml_node copy;
    if (!from) // an absent Root puts an empty one in place
        copy = old ? disc.insert_child_after(names::kRoot, old) : disc.append_child(names::kRoot);
    else if (from.root() == disc.root())
        copy = old ? disc.insert_move_after(from, old) : disc.append_move(from);
    else
        copy = old ? disc.insert_copy_after(from, old) : disc.append_copy(from);
    copy.set_name(names::kRoot);
    if (old)
        Bury(*doc_, old);
    // The new tree may carry IDs that were never handed out here; those of the old one stay
    // counted, which only keeps them from being given again.
    if (doc_->highestDirectoryID)
        doc_->highestDirectoryID = std::max(*doc_->highestDirectoryID, HighestIDBelow(copy));
    return DirectoryView(doc_, copy);
}

bool IsItem(pugi::xml_node node, const char* tag) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), tag) == 0;
}

// Non-elements and other tags between items are skipped.
pugi::xml_node FirstItem(pugi::xml_node container, const char* tag) {
    pugi::xml_node c = container.first_child();
    while (c && !IsItem(c, tag))
        c = c.next_sibling();
    return c;
}

pugi::xml_node NextItem(pugi::xml_node item, const char* tag) {
    pugi::xml_node c = item.next_sibling();
    while (c && !IsItem(c, tag))
        c = c.next_sibling();
    return c;
}

DiscListView CatalogueView::Discs() const {
    DiscListView view(doc_);
    Child(view, names::kDiscs);
    return view;
}

DiscView CatalogueView::NewDetachedDisc() const {
    // The new disc lives in the graveyard, so it is not part of the saved text while it stays
    // there.
    if (!doc_->graveyard)
        doc_->graveyard = doc_->doc.append_child(kGraveyardTag);
    return DiscView(doc_, doc_->graveyard.append_child(names::kDisc));
}

namespace {

// The largest ID on a Root or Directory of the discs below catalogue.
unsigned long HighestDirectoryID(pugi::xml_node catalogue) {
    // Collects the Root of every Disc of every Discs element as the starting points of the scan.
    std::vector<pugi::xml_node> roots;
    for (pugi::xml_node discs = catalogue.child(names::kDiscs); discs;
         discs = discs.next_sibling(names::kDiscs))
        for (pugi::xml_node disc = discs.child(names::kDisc); disc;
             disc = disc.next_sibling(names::kDisc))
            for (pugi::xml_node root = disc.child(names::kRoot); root;
                 root = root.next_sibling(names::kRoot))
                roots.push_back(root);
    return HighestID(std::move(roots));
}

} // namespace

void CatalogueView::NoteLargestDirectoryID(unsigned long atLeast) const {
    std::optional<unsigned long>& highest = doc_->highestDirectoryID;
    // Raises the known value and never lowers it. Once it is set, AllocateDirectoryID no longer
    // scans the discs.
    highest = std::max(highest.value_or(0), atLeast);
}

// The new ID is one more than the larger of the stored last-ID attribute and the highest ID seen.
// For example, a stored "7" and a highest of 12 give 13, which is written back as "13" and becomes
// the new highest.
unsigned long CatalogueView::AllocateDirectoryID() const {
    std::optional<unsigned long>& highest = doc_->highestDirectoryID;
    if (!highest)
        highest = HighestDirectoryID(node_);
    const unsigned long id = std::max(ReadCounter(LastDirectoryID()), *highest) + 1;
    // 24 bytes hold the up to 20 decimal digits of a 64-bit value.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, id).ptr;
    SetLastDirectoryID(std::string_view(buf, std::size_t(end - buf)));
    highest = id;
    return id;
}

// ---- create, load, save ----

CatalogueView CreateCatalogue() {
    auto state = std::make_shared<DocumentState>();
    // The declaration names no encoding, so the default of UTF-8 is consistent with it.
    pugi::xml_node decl = state->doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    pugi::xml_node root = state->doc.append_child(kRootTag);
    return Access::Root(state, root);
}

namespace {

std::string Lower(std::string_view s) {
    // Only ASCII letters are folded, which is all the encoding names compared against need.
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The encoding named in the XML declaration of an 8-bit text, or empty.
std::string DeclaredEncoding(std::string_view text) {
    // A UTF-8 byte order mark before the declaration is skipped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // As the parser sees it: "<?xml" followed by a blank or "?>", not a processing
    // instruction whose target merely begins with "xml".
    if (text.substr(0, 5) != "<?xml" || text.size() < 6 ||
        std::string_view(" \t\r\n?").find(text[5]) == std::string_view::npos)
        return {};
    // Without "?>", end is npos and the whole text is searched.
    std::size_t end = text.find("?>");
    std::string_view decl = text.substr(0, end);
    std::size_t pos = decl.find("encoding");
    if (pos == std::string_view::npos)
        return {};
    // Either quote character opens the value, and only the same character closes it. For example,
    // encoding='latin1' gives latin1.
    pos = decl.find_first_of("\"'", pos);
    if (pos == std::string_view::npos)
        return {};
    std::size_t close = decl.find(decl[pos], pos + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(decl.substr(pos + 1, close - pos - 1));
}

// The 8-bit encodings a document may declare; any other fails rather than being misread.
OutputEncoding EightBitEncoding(const std::string& declared) {
    std::string name = Lower(declared);
    // Names are compared case-insensitively; no name means UTF-8.
    if (name.empty() || name == "utf-8" || name == "utf8")
        return OutputEncoding::Utf8;
    if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1" || name == "l1")
        return OutputEncoding::Latin1;
    if (name == "us-ascii" || name == "ascii")
        return OutputEncoding::Ascii;
    throw CatalogueError("Unsupported encoding: " + declared);
}

// Decides how a document in these bytes is parsed and written back; throws for an encoding
// that cannot be honoured, rather than reading its text as something else.
pugi::xml_encoding ChooseEncoding(std::string_view head, OutputEncoding& output) {
    auto starts = [&](std::string_view p) { return head.substr(0, p.size()) == p; };
    // The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark, so it is excluded here and
    // rejected further down.
    if (starts("\xFF\xFE") && !starts(std::string_view("\xFF\xFE\0\0", 4))) {
        output = OutputEncoding::Utf16LE;
        return pugi::encoding_utf16_le;
    }
    if (starts("\xFE\xFF")) {
        output = OutputEncoding::Utf16BE;
        return pugi::encoding_utf16_be;
    }
    // UTF-16 without a byte order mark is recognised by its "<?" in two-byte units.
    if (starts(std::string_view("<\0?\0", 4))) {
        output = OutputEncoding::Utf16LE;
        return pugi::encoding_utf16_le;
    }
    if (starts(std::string_view("\0<\0?", 4))) {
        output = OutputEncoding::Utf16BE;
        return pugi::encoding_utf16_be;
    }
    if (starts(std::string_view("\xFF\xFE\0\0", 4)) || starts(std::string_view("\0\0\xFE\xFF", 4)))
        throw CatalogueError("Unsupported encoding: UTF-32");
    output = EightBitEncoding(DeclaredEncoding(head));
    // ASCII text is parsed as UTF-8, of which it is a subset.
    return output == OutputEncoding::Latin1 ? pugi::encoding_latin1 : pugi::encoding_utf8;
}

// A loaded document is written back in the encoding its declaration names, UTF-8 when it names
// none. A declaration that was not at the very start of an 8-bit text (so not seen when the
// text was parsed) must name the encoding it was read in.
void SettleEncoding(DocumentState& state) {
    pugi::xml_node declaration;
    // The first declaration among the top-level nodes, wherever it stands.
    for (pugi::xml_node n = state.doc.first_child(); n && !declaration; n = n.next_sibling())
        if (n.type() == pugi::node_declaration)
            declaration = n;
    const std::string named = declaration ? declaration.attribute("encoding").value() : "";
    if (state.encoding == OutputEncoding::Utf16LE || state.encoding == OutputEncoding::Utf16BE) {
        // UTF-16 recognised by its first bytes stays UTF-16 only where the declaration says so.
        const std::string name = Lower(named);
        // A UTF-16 text whose declaration names an 8-bit encoding, or none, is written back in
        // that encoding, with none meaning UTF-8; any other name throws.
        if (name != "utf-16" && name != "utf-16le" && name != "utf-16be" && name != "utf16")
            state.encoding = EightBitEncoding(named);
        return;
    }
    // This catches a declaration that did not stand at the start. For example, a comment followed
    // by a declaration naming latin1 was parsed as UTF-8, so the mismatch throws.
    if (declaration && EightBitEncoding(named) != state.encoding)
        throw CatalogueError("Unsupported encoding: " + named);
}

// "<reason>\nLine: N\n<first 40 characters of that line>".
std::string ParseErrorText(const pugi::xml_parse_result& result, std::string_view text) {
    std::size_t offset =
        std::min<std::size_t>(static_cast<std::size_t>(result.offset), text.size());
    std::size_t line =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    std::size_t begin = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    begin = (begin == std::string_view::npos || offset == 0) ? 0 : begin + 1;
    if (offset == 0)
        begin = 0;
    std::size_t end = text.find('\n', begin);
    std::string_view source = text.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (!source.empty() && source.back() == '\r')
        source.remove_suffix(1);
    // At most 40 characters, never cutting a UTF-8 sequence.
    std::size_t bytes = 0;
    // Each step takes one lead byte plus its continuation bytes, so 40 characters may span more
    // than 40 bytes.
    for (int chars = 0; bytes < source.size() && chars < 40; ++chars) {
        ++bytes;
        while (bytes < source.size() && (static_cast<unsigned char>(source[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    return std::string(result.description()) + "\nLine: " + std::to_string(line) + "\n" +
           std::string(source.substr(0, bytes));
}

// Declarations, comments, processing instructions and doctypes are kept in the DOM, so a save
// writes them back.
const unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                             pugi::parse_pi | pugi::parse_doctype;

// The catalogue of a parsed document: its encoding for the save settled and its root element
// checked, as every load ends.
CatalogueView CatalogueRoot(std::shared_ptr<DocumentState> state) {
    SettleEncoding(*state);
    pugi::xml_node root = state->doc.document_element();
    // A document whose root element is not the catalogue tag is refused with this message.
    if (!root || std::strcmp(root.name(), kRootTag) != 0)
        throw CatalogueError("Interface not supported");
    return Access::Root(state, root);
}

} // namespace

CatalogueView LoadCatalogueFromBuffer(std::string_view xml) {
    auto state = std::make_shared<DocumentState>();
    // The whole text: a declaration may be long, and its encoding comes last.
    pugi::xml_encoding enc = ChooseEncoding(xml, state->encoding);
    // load_buffer parses a copy, so xml need not outlive the call.
    pugi::xml_parse_result r = state->doc.load_buffer(xml.data(), xml.size(), kParseFlags, enc);
    if (!r)
        throw CatalogueError(ParseErrorText(r, xml));
    return CatalogueRoot(state);
}

// buffer must come from pugixml's allocator, because the document takes it over. If ChooseEncoding
// throws before the hand-over, it is freed here. source is called only on a parse error, to quote
// the unchanged text.
CatalogueView LoadCatalogueInPlace(void* buffer, std::size_t size,
                                   const std::function<std::string()>& source) {
    auto state = std::make_shared<DocumentState>();
    std::string_view head(static_cast<const char*>(buffer), size);
    pugi::xml_encoding enc;
    try {
        enc = ChooseEncoding(head, state->encoding);
    } catch (...) {
        pugi::get_memory_deallocation_function()(buffer);
        throw;
    }
    pugi::xml_parse_result r = state->doc.load_buffer_inplace_own(buffer, size, kParseFlags, enc);
    if (!r) {
        // The buffer was changed by the parse; the message quotes the text as it was.
        const std::string text = source();
        throw CatalogueError(ParseErrorText(r, text));
    }
    return CatalogueRoot(state);
}

CatalogueView LoadCatalogue(const std::string& path) {
    // Read into a buffer that pugixml takes over, so the text is parsed in place, not copied.
    std::size_t size = 0;
    // The file is read a second time only if parsing fails.
    void* buffer = fileio::ReadWholeFile(path, pugi::get_memory_allocation_function(),
                                         pugi::get_memory_deallocation_function(), size);
    return LoadCatalogueInPlace(buffer, size, [&path] { return fileio::ReadWholeFile(path); });
}

namespace {

// Passes UTF-8 through, or turns it into Latin-1 or ASCII with character references for what
// those cannot hold, so that nothing is lost in a document that declares such an encoding.
class TranscodingWriter : public pugi::xml_writer {
public:
    TranscodingWriter(pugi::xml_writer& out, unsigned limit) : out_(out), limit_(limit) {}

    void write(const void* data, size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            Byte(p[i]);
        // Flushing after each call keeps buf_ no larger than one call's output.
        Flush();
    }

    // Writes out what is still held: an incomplete sequence at the very end, as Latin-1 bytes.
    void Finish() {
        for (unsigned char b : pending_)
            Raw(b);
        pending_.clear();
        Flush();
    }

private:
    void Byte(unsigned char b) {
        if (pending_.empty()) {
            if (b < 0x80)
                return Emit(b);
            // F0–F7 lead four bytes, E0–EF three and C2–DF two. Any other byte, such as C0, C1, F8
            // and above, or a stray continuation, is taken raw.
            need_ = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
            if (need_ == 0)
                return Raw(b);
            pending_.push_back(b);
            return;
        }
        // A sequence cut short by a non-continuation byte is written raw, and that byte then
        // starts afresh.
        if ((b & 0xC0) != 0x80) {
            for (unsigned char q : pending_)
                Raw(q);
            pending_.clear();
            return Byte(b);
        }
        pending_.push_back(b);
        if (pending_.size() < need_)
            return;
        // The mask keeps the lead byte's payload bits: 1F for two bytes, 0F for three, 07 for
        // four. For C3 A9, 03 shifted by 6 plus 29 gives E9.
        unsigned cp = pending_[0] & (0xFF >> (need_ + 1));
        for (std::size_t k = 1; k < pending_.size(); ++k)
            cp = (cp << 6) | (pending_[k] & 0x3F);
        pending_.clear();
        Emit(cp);
    }
    // A byte that is no UTF-8 is taken as the Latin-1 character of that code.
    void Raw(unsigned char b) { Emit(b); }
    void Emit(unsigned cp) {
        if (cp <= limit_) {
            buf_.push_back(static_cast<char>(cp));
        } else {
            buf_ += "&#" + std::to_string(cp) + ";";
        }
    }
    void Flush() {
        if (!buf_.empty())
            out_.write(buf_.data(), buf_.size());
        buf_.clear();
    }

    pugi::xml_writer& out_;
    unsigned limit_;
    std::vector<unsigned char> pending_;
    std::size_t need_ = 0;
    std::string buf_;
};

} // namespace

void SaveCatalogue(const NodeView& view, pugi::xml_writer& writer) {
    DocumentState& state = Access::State(view);
    // format_raw adds no indentation or line breaks, so text nodes come back unchanged.
    const unsigned flags = pugi::format_raw;
    pugi::xml_encoding enc = pugi::encoding_utf8;
    switch (state.encoding) {
    case OutputEncoding::Utf16LE:
        enc = pugi::encoding_utf16_le;
        // The byte order mark is written by hand because nodes are printed one by one, without a
        // BOM flag.
        writer.write("\xFF\xFE", 2);
        break;
    case OutputEncoding::Utf16BE:
        enc = pugi::encoding_utf16_be;
        writer.write("\xFE\xFF", 2);
        break;
    default:
        break;
    }
    const bool transcode =
        state.encoding == OutputEncoding::Latin1 || state.encoding == OutputEncoding::Ascii;
    TranscodingWriter transcoder(writer, state.encoding == OutputEncoding::Latin1 ? 0xFF : 0x7F);
    pugi::xml_writer& target = transcode ? static_cast<pugi::xml_writer&>(transcoder) : writer;
    // Top-level nodes are printed one at a time so that the graveyard can be left out.
    for (pugi::xml_node n = state.doc.first_child(); n; n = n.next_sibling()) {
        if (n == state.graveyard)
            continue;
        n.print(target, PUGIXML_TEXT(""), flags, enc);
    }
    if (transcode)
        transcoder.Finish();
}

bool SavedAsUtf8(const NodeView& view) {
    return Access::State(view).encoding == OutputEncoding::Utf8;
}

void SaveCatalogue(const NodeView& view, const std::string& path) {
    fileio::OutputFile file(path, fileio::OutputFile::Mode::NewPrivate);
    fileio::FileWriter writer(file);
    SaveCatalogue(view, writer);
    writer.Finish();
    file.Close();
}

// The whole text must be decimal digits. Empty text, a sign, trailing characters or overflow give
// 0.
unsigned long ReadCounter(std::string_view text) {
    unsigned long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return 0;
    return value;
}

// ---- sizes and times ----

namespace {

// The view points into the caller's buffer and is valid only while that buffer lives.
std::string_view DecimalText(std::uint64_t n, char (&buf)[24]) {
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    return std::string_view(buf, std::size_t(end - buf));
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, by the same March-based eras.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kFirstWritable = -62'167'219'200;
constexpr std::int64_t kLastWritable = 253'402'300'799;

} // namespace

std::optional<std::uint64_t> ParseSize(std::string_view text) {
    std::uint64_t value = 0;
    // Empty text and a leading sign or blank are rejected. Values above kLargestSize fail as well.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value > kLargestSize)
        return std::nullopt;
    return value;
}

std::optional<std::string> FormatModified(std::int64_t t) {
    if (t < kFirstWritable || t > kLastWritable)
        return std::nullopt;
    // Rounds toward negative infinity, so t = -1 gives day -1 and second 86399, that is
    // 1969-12-31T23:59:59Z.
    const std::int64_t days = (t >= 0 ? t : t - 86399) / 86400;
    const auto secs = static_cast<unsigned>(t - days * 86400);
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    std::string text = "0000-00-00T00:00:00Z";
    // Writes n digits right to left, so smaller values keep their leading zeros.
    auto put = [&text](std::size_t at, std::size_t n, unsigned v) {
        for (std::size_t i = n; i-- > 0; v /= 10)
            text[at + i] = static_cast<char>('0' + v % 10);
    };
    // The range check keeps y between 0 and 9999, so the cast and the four digits hold it.
    put(0, 4, static_cast<unsigned>(y));
    put(5, 2, m);
    put(8, 2, d);
    put(11, 2, secs / 3600);
    put(14, 2, secs / 60 % 60);
    put(17, 2, secs % 60);
    return text;
}

std::optional<std::int64_t> ParseModified(std::string_view s) {
    // "YYYY-MM-DDThh:mm:ssZ"
    static constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
    if (s.size() != kForm.size())
        return std::nullopt;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        // Every '0' in the form needs a digit and every other character must match exactly.
        if (kForm[i] == '0' ? !digit : s[i] != kForm[i])
            return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t n) {
        unsigned v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = v * 10 + static_cast<unsigned>(s[at + i] - '0');
        return v;
    };
    const unsigned y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
                   sec = num(17, 2);
    // February allows 29 here, and the leap-year test below rejects it where needed; year 0000
    // counts as leap.
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap)
        return std::nullopt;
    // For example, "1970-01-02T00:00:01Z" gives 86401.
    return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
}

void FilenameView::SetSize(std::uint64_t bytes) const {
    char buf[24];
    Set(names::kSize, DecimalText(bytes, buf));
}

std::optional<std::string_view> FilenameView::Checksum() const {
    const std::string_view text = Get(names::kChecksum);
    // Only exactly 32 hex digits, in either case, are returned; anything else reads as no
    // checksum.
    if (text.size() != 32)
        return std::nullopt;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    return text;
}

void FilenameView::SetReadError(std::uint64_t offset) const {
    char buf[24];
    Set(names::kReadError, DecimalText(offset, buf));
}

void FilenameView::SetModified(std::int64_t t) const {
    // A time outside the years 0000 to 9999 leaves the attribute as it was.
    if (const std::optional<std::string> text = FormatModified(t))
        Set(names::kModified, *text);
}

void DirectoryView::SetModified(std::int64_t t) const {
    if (const std::optional<std::string> text = FormatModified(t))
        Set(names::kModified, *text);
}

void DiscView::SetTotalSize(std::uint64_t bytes) const {
    char buf[24];
    Set(names::kTotalSize, DecimalText(bytes, buf));
}

void DiscView::SetCapacity(std::uint64_t bytes) const {
    char buf[24];
    Set(names::kCapacity, DecimalText(bytes, buf));
}

void DiscView::SetFree(std::uint64_t bytes) const {
    char buf[24];
    Set(names::kFree, DecimalText(bytes, buf));
}

// ---- memo text ----

std::string EscapeText(std::string_view text) {
    // Control codes without a letter escape become \x with exactly two uppercase digits, which
    // UnescapeText reads back without swallowing a following hex character. DEL and bytes from 128
    // pass unchanged, so UTF-8 survives.
    static const char kHex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case 7:
            r += "\\a";
            break;
        case 8:
            r += "\\b";
            break;
        case 9:
            r += "\\t";
            break;
        case 10:
            r += "\\n";
            break;
        case 11:
            r += "\\v";
            break;
        case 12:
            r += "\\f";
            break;
        case 13:
            r += "\\r";
            break;
        case '"':
            r += "\\\"";
            break;
        case '\\':
            r += "\\\\";
            break;
        default:
            if (c < 32) {
                r += "\\x";
                r += kHex[c >> 4];
                r += kHex[c & 15];
            } else {
                r += ch;
            }
        }
    }
    return r;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The character of a code from 0 to 255: stored as UTF-8, like every catalogue text.
void AppendCode(std::string& r, unsigned code) {
    // A code from 0x80 to 0xFF becomes two UTF-8 bytes; for example, E9 gives C3 A9.
    if (code < 0x80) {
        r += static_cast<char>(code);
    } else {
        r += static_cast<char>(0xC0 | (code >> 6));
        r += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string UnescapeText(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // A backslash at the very end is kept as is.
        if (c != '\\' || i + 1 == s.size()) {
            r += c;
            ++i;
            continue;
        }
        char e = s[i + 1];
        i += 2;
        switch (e) {
        case 'a':
            r += '\a';
            break;
        case 'b':
            r += '\b';
            break;
        case 'f':
            r += '\f';
            break;
        case 'n':
            r += '\n';
            break;
        case 'r':
            r += '\r';
            break;
        case 't':
            r += '\t';
            break;
        case 'v':
            r += '\v';
            break;
        case '\\':
        case '"':
        case '\'':
        case '?':
            r += e;
            break;
        case 'x': {
            // \x not followed by a hex digit stays literal. Otherwise one or two digits are taken.
            if (i == s.size() || HexValue(s[i]) < 0) {
                r += "\\x";
                break;
            }
            unsigned code = static_cast<unsigned>(HexValue(s[i++]));
            if (i < s.size() && HexValue(s[i]) >= 0)
                code = code * 16 + static_cast<unsigned>(HexValue(s[i++]));
            AppendCode(r, code);
            break;
        }
        default:
            // Up to three octal digits. A value above 255, such as \777 (511), throws.
            if (e >= '0' && e <= '7') {
                unsigned code = static_cast<unsigned>(e - '0');
                for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                    code = code * 8 + static_cast<unsigned>(s[i++] - '0');
                if (code > 255)
                    throw CatalogueError("Numeric constant too large.");
                AppendCode(r, code);
            } else {
                // An unknown escape is kept with its backslash.
                r += '\\';
                r += e;
            }
        }
    }
    return r;
}

} // namespace shelvarium
