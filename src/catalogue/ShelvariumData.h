// Typed views over the catalogue's XML document.
//
// Every view is a cheap value handle: a shared pointer to the document plus one element. Any
// view keeps the whole document alive; two views of the same element compare equal. Reading
// creates nothing: an absent attribute or element reads as empty, and a view of an absent element
// (a disc's Root, a Directories or Filenames container, Discs) creates it only when something is
// written through it. So a read never changes what is saved. The collections' item lists are
// still built on first use in the document's shared state: two threads must not read through
// collections at once.
#pragma once

#include "catalogue/CatalogueNames.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace shelvarium {

// A size as the catalogue stores it, decimal digits; the largest size a file can have is
// 2^63 - 1 bytes (a signed file offset).
inline constexpr std::uint64_t kLargestSize = 0x7FFF'FFFF'FFFF'FFFFu;
// The size stored in text: digits only, no sign, at most kLargestSize; none for anything else.
std::optional<std::uint64_t> ParseSize(std::string_view text);

// A modification time: seconds since 1970-01-01 00:00 UTC, stored as "2024-05-01T12:34:56Z".
// Only years 0000 to 9999 can be written that way: other times have no text (none).
std::optional<std::string> FormatModified(std::int64_t secondsSinceEpoch);
// The time stored in text, exactly in the form FormatModified writes (a real date of the
// proleptic Gregorian calendar); none for any other text.
std::optional<std::int64_t> ParseModified(std::string_view text);

// An error whose what() is the text the user sees.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The assertion failure of a consistency check: "%s (%s, line %d)".
class AssertionFailure : public std::logic_error {
public:
    AssertionFailure(const std::string& text, const std::string& unit, int line);
};

namespace detail {
struct DocumentState;
struct Access;
} // namespace detail

class DirectoryView;
class DiscView;
class FilenameView;

// Generic view of one element; the base of every typed view. An empty view is "none".
class NodeView {
public:
    NodeView() = default;

    // True for a view of an element, present or still absent; false for none.
    explicit operator bool() const { return node_ || anchor_; }
    bool operator==(const NodeView& other) const;

    // Tag of the element; empty for none.
    std::string_view NodeName() const;
    // The parent element, or none for the root element and for a removed element.
    NodeView Parent() const;
    // The directory view when this is a Root or Directory element, otherwise none.
    DirectoryView AsDirectory() const;
    // The file-name view when this is a Filename element, otherwise none.
    FilenameView AsFilename() const;
    // The disc view when this is a Disc element, otherwise none. Builds no item list, so a
    // worker may call it while another thread reads the document.
    DiscView AsDisc() const;
    // The view of another element of this view's document found by its DOM node, for walks
    // over the DOM that make a view only where they hand one out; none for a null node.
    NodeView ViewOf(pugi::xml_node node) const;

    // Appends the element empty (with any absent element above it) when it is absent, for
    // writers whose saved form holds it even with nothing in it; any write through the view
    // makes it anyway.
    void Create() const { Make(); }

    // The underlying DOM node, for code that needs to bypass the views (benchmarks, tests); a
    // null node while the element is absent.
    pugi::xml_node DomNode() const { return node_ || !anchor_ ? node_ : Find(); }

protected:
    NodeView(std::shared_ptr<detail::DocumentState> doc, pugi::xml_node node)
        : doc_(std::move(doc)), node_(node) {}

    // The attribute's text; empty when it or the element is absent. Adds nothing.
    std::string_view Get(const char* name) const;
    // Replaces the value in place, or appends the attribute (and the element when absent).
    void Set(const char* name, std::string_view value) const;
    // Makes view the view of this element's first child with this tag, present or absent.
    void Child(NodeView& view, const char* tag) const;
    // The element when it is in the document now, else a null node; adds nothing.
    pugi::xml_node Find() const;
    // The element, appended (with any absent element above it) when it is absent.
    pugi::xml_node Make() const;

    std::shared_ptr<detail::DocumentState> doc_;
    mutable pugi::xml_node node_;
    // While the element is absent: the nearest present element above it and the tags down
    // from there (a Root and its container at most). Cleared once the element is made.
    mutable pugi::xml_node anchor_;
    mutable const char* pending_[2] = {nullptr, nullptr};

    friend class CollectionBase;
    friend class CatalogueView;
    friend struct detail::Access;
};

// Shared part of the three collections: the container element and its cached item list.
class CollectionBase : public NodeView {
public:
    CollectionBase() = default;

    // Number of item elements (0 while the container is absent); constant time once the list
    // is built.
    std::size_t ItemCount() const;

protected:
    CollectionBase(std::shared_ptr<detail::DocumentState> doc, const char* itemTag);

    pugi::xml_node ItemNode(std::size_t index) const;
    pugi::xml_node AppendNode() const;
    // Detaches the item (found by equality) with its subtree; returns its former index, or -1.
    long RemoveNode(const NodeView& item) const;

    // The item list, once built; lists live in the document and never move.
    const std::vector<pugi::xml_node_struct*>& Items() const;
    std::vector<pugi::xml_node_struct*>& MutableItems() const;

    const char* itemTag_ = nullptr;
    mutable std::vector<pugi::xml_node_struct*>* items_ = nullptr;
};

class FilenameView : public NodeView {
public:
    FilenameView() = default;
    std::string_view Text() const { return Get(names::kText); }
    void SetText(std::string_view v) const { Set(names::kText, v); }
    // The file's size and modification time as recorded; none when absent or no number/date
    // (a hand-edited value is kept as it is, only not understood). ModifiedText is the raw text.
    std::optional<std::uint64_t> Size() const { return ParseSize(Get(names::kSize)); }
    std::optional<std::int64_t> Modified() const { return ParseModified(ModifiedText()); }
    std::string_view ModifiedText() const { return Get(names::kModified); }
    void SetSize(std::uint64_t bytes) const;
    // Leaves a time that has no text (see FormatModified) out.
    void SetModified(std::int64_t secondsSinceEpoch) const;
    // The recorded checksum of the contents (see names::kChecksum); none when absent or not
    // exactly 32 hex digits (a hand-edited value is kept as it is, only not used).
    std::optional<std::string_view> Checksum() const;
    void SetChecksum(std::string_view hex) const { Set(names::kChecksum, hex); }
    // Where reading the file failed; none when it did not (or the value is no number).
    std::optional<std::uint64_t> ReadError() const { return ParseSize(Get(names::kReadError)); }
    void SetReadError(std::uint64_t offset) const;

private:
    using NodeView::NodeView;
    friend class NodeView;
    friend class FilenameListView;
};

class FilenameListView : public CollectionBase {
public:
    FilenameListView() = default;
    FilenameView Filename(std::size_t index) const;
    FilenameView Append() const;
    long Remove(const FilenameView& item) const { return RemoveNode(item); }

private:
    explicit FilenameListView(std::shared_ptr<detail::DocumentState> doc)
        : CollectionBase(std::move(doc), names::kFilename) {}
    friend class DirectoryView;
};

class DirectoryListView;

// A Root or Directory element.
class DirectoryView : public NodeView {
public:
    DirectoryView() = default;
    std::string_view Name() const { return Get(names::kName); }
    std::string_view ID() const { return Get(names::kID); }
    DirectoryListView Directories() const;
    FilenameListView Filenames() const;
    void SetName(std::string_view v) const { Set(names::kName, v); }
    void SetID(std::string_view v) const { Set(names::kID, v); }
    // The folder's modification time, as for a file name.
    std::optional<std::int64_t> Modified() const { return ParseModified(ModifiedText()); }
    std::string_view ModifiedText() const { return Get(names::kModified); }
    void SetModified(std::int64_t secondsSinceEpoch) const;

private:
    using NodeView::NodeView;
    friend class NodeView;
    friend class DirectoryListView;
    friend class DiscView;
};

class DirectoryListView : public CollectionBase {
public:
    DirectoryListView() = default;
    DirectoryView Directory(std::size_t index) const;
    DirectoryView Append() const;
    long Remove(const DirectoryView& item) const { return RemoveNode(item); }

private:
    explicit DirectoryListView(std::shared_ptr<detail::DocumentState> doc)
        : CollectionBase(std::move(doc), names::kDirectory) {}
    friend class DirectoryView;
};

class DiscView : public NodeView {
public:
    DiscView() = default;
    std::string_view Title() const { return Get(names::kTitle); }
    std::string_view Vendor() const { return Get(names::kVendor); }
    std::string_view MediaType() const { return Get(names::kMediaType); }
    std::string_view CreationDate() const { return Get(names::kCreationDate); }
    std::string_view ReadDate() const { return Get(names::kReadDate); }
    std::string_view DirCount() const { return Get(names::kDirCount); }
    std::string_view FileCount() const { return Get(names::kFileCount); }
    std::string_view Memo() const { return Get(names::kMemo); }
    DirectoryView Root() const;
    // Puts replacement (a Root or Directory) in place of this disc's Root, tagged Root: moved
    // when it belongs to this document (O(1)), else a deep copy. The old Root leaves the
    // document; its views stay valid. Returns the new Root.
    DirectoryView ReplaceRoot(const DirectoryView& replacement) const;
    void SetTitle(std::string_view v) const { Set(names::kTitle, v); }
    void SetVendor(std::string_view v) const { Set(names::kVendor, v); }
    void SetMediaType(std::string_view v) const { Set(names::kMediaType, v); }
    void SetCreationDate(std::string_view v) const { Set(names::kCreationDate, v); }
    void SetReadDate(std::string_view v) const { Set(names::kReadDate, v); }
    void SetDirCount(std::string_view v) const { Set(names::kDirCount, v); }
    void SetFileCount(std::string_view v) const { Set(names::kFileCount, v); }
    void SetMemo(std::string_view v) const { Set(names::kMemo, v); }
    // The totals of a read: the bytes of its files, and for a whole volume its capacity and
    // free bytes at the time; none when absent or not a number.
    std::optional<std::uint64_t> TotalSize() const { return ParseSize(Get(names::kTotalSize)); }
    std::optional<std::uint64_t> Capacity() const { return ParseSize(Get(names::kCapacity)); }
    std::optional<std::uint64_t> Free() const { return ParseSize(Get(names::kFree)); }
    void SetTotalSize(std::uint64_t bytes) const;
    void SetCapacity(std::uint64_t bytes) const;
    void SetFree(std::uint64_t bytes) const;

private:
    using NodeView::NodeView;
    friend class DiscListView;
    friend class NodeView;
    friend class CatalogueView;
};

class DiscListView : public CollectionBase {
public:
    DiscListView() = default;
    DiscView Disc(std::size_t index) const;
    DiscView Append() const;
    long Remove(const DiscView& item) const { return RemoveNode(item); }

private:
    explicit DiscListView(std::shared_ptr<detail::DocumentState> doc)
        : CollectionBase(std::move(doc), names::kDisc) {}
    friend class CatalogueView;
};

// The root element ShelvariumData.
class CatalogueView : public NodeView {
public:
    CatalogueView() = default;
    std::string_view Title() const { return Get(names::kTitle); }
    std::string_view Memo() const { return Get(names::kMemo); }
    std::string_view LastDirectoryID() const { return Get(names::kLastDirectoryID); }
    DiscListView Discs() const;
    // A new Disc element outside Discs that is never saved: a place to read a disc into that
    // may be discarded, and whose tree ReplaceRoot can then move into a disc at no cost.
    DiscView NewDetachedDisc() const;
    void SetTitle(std::string_view v) const { Set(names::kTitle, v); }
    void SetMemo(std::string_view v) const { Set(names::kMemo, v); }
    void SetLastDirectoryID(std::string_view v) const { Set(names::kLastDirectoryID, v); }
    // Hands out the next directory ID: one above LastDirectoryID (read as ReadCounter reads
    // it), or above the largest ID of a Root or Directory of the discs when a hand-edited
    // LastDirectoryID lies below that, so that no ID is used twice; LastDirectoryID becomes
    // the ID returned. The largest ID is looked for once, at the first call, and again after a
    // ReplaceRoot; IDs written since by other means than this are not seen.
    unsigned long AllocateDirectoryID() const;
    // Spares AllocateDirectoryID its look through the directories: atLeast is never below the
    // largest ID of a Root or Directory in the catalogue (found in its text as it was read).
    void NoteLargestDirectoryID(unsigned long atLeast) const;

private:
    using NodeView::NodeView;
    friend struct detail::Access;
};

// A new document: the declaration version "1.0" and an empty ShelvariumData element.
CatalogueView CreateCatalogue();

// Parses the XML file at path. Throws CatalogueError with the parser's message ("<reason>\n
// Line: N\n<up to 40 characters of that line>"), "Interface not supported" when the root element
// is not ShelvariumData, or an error naming the path when the file cannot be read.
CatalogueView LoadCatalogue(const std::string& path);

// As LoadCatalogue, from XML text in memory.
CatalogueView LoadCatalogueFromBuffer(std::string_view xml);

// As LoadCatalogue, from text in a block of size bytes that pugixml's allocation function gave:
// the parse takes the block over (it is freed whatever happens) and works in it in place. source
// gives the text again for a parse error's message.
CatalogueView LoadCatalogueInPlace(void* buffer, std::size_t size,
                                   const std::function<std::string()>& source);

// Writes the whole document that owns view to path, replacing the file's contents, in the
// encoding its declaration names (UTF-8 when it names none). Never follows a symbolic link at
// path. Throws CatalogueError naming the path and the system's reason on failure.
void SaveCatalogue(const NodeView& view, const std::string& path);

// As SaveCatalogue, into any writer (used for measuring and by the file variant).
void SaveCatalogue(const NodeView& view, pugi::xml_writer& writer);

// Whether the document of view is saved as UTF-8 (its declaration names no other encoding).
bool SavedAsUtf8(const NodeView& view);

// Counter attributes: empty or non-numeric text counts as 0.
unsigned long ReadCounter(std::string_view text);

// The collections' rule, for walks over the DOM that build no item lists: the items of a
// container are its child elements with the item's tag (views read the first container of a
// name, node.child("Directories")).
bool IsItem(pugi::xml_node node, const char* tag);
// The first item of container, or a null node; the item after item, or a null node.
pugi::xml_node FirstItem(pugi::xml_node container, const char* tag);
pugi::xml_node NextItem(pugi::xml_node item, const char* tag);

} // namespace shelvarium

namespace shelvarium {

// The stored form of a memo: C-style escapes for control characters, quotes and backslashes.
std::string EscapeText(std::string_view text);

// The memo as the user sees it. Throws CatalogueError("Numeric constant too large.") on an
// octal escape above 255.
std::string UnescapeText(std::string_view stored);

} // namespace shelvarium
