// The name index of the find window: every directory and file name of a catalogue, taken from
// the document once, so that a search as the user types is a scan over one block of text
// instead of a walk over the DOM. The index owns everything it holds and never refers back to
// the document: built on a worker from a snapshot, it may be searched on any thread while the
// window goes on changing the document (the window builds a new index after a change).
#pragma once

#include "catalogue/ShelvariumData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium {

// One name as a hit shows it.
struct FoundName {
    std::size_t discIndex = 0;            // position of the disc in the catalogue's Discs
    std::string discTitle;                // the disc's Title
    std::string folderPath;               // the folder holding the name inside the disc: "" for the
                                          // disc's root, "/a/b" below it
    std::string name;                     // the name as stored
    bool isFolder = false;                // a directory's name (else a file name)
    std::optional<std::uint64_t> size;    // the Size attribute, when present and valid
    std::optional<std::int64_t> modified; // the Modified attribute, seconds since 1970 (UTC)
    std::string folderID; // ID of the directory holding the name (the disc's Root's ID
                          // for a name in the root): the tree node to show
    // Where the name lies inside its disc, as shelvarium-cli prints it: "/a/b/file" for a file,
    // "/a/b/sub/" for a folder.
    std::string Path() const;
};

class NameIndex {
public:
    // Entry numbers are positions in the catalogue's order: discs in order, and inside a disc
    // the order of the search walk (a directory's name, its file names, then its
    // subdirectories, the disc's Root itself not being an entry).
    using Entry = std::uint32_t;

    NameIndex() = default;

    // Reads every directory and file name of the catalogue. Reads the DOM only, creating
    // nothing, building no item lists. Throws CatalogueError when the names do not fit the
    // index (more than 4 GiB of names or 2^32 entries).
    static NameIndex Build(const CatalogueView& catalogue);

    std::size_t EntryCount() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    std::size_t DiscCount() const { return discs_.size(); }
    // The first entry of the disc, and one past its last entry.
    Entry DiscBegin(std::size_t disc) const { return discs_[disc].firstEntry; }
    Entry DiscEnd(std::size_t disc) const {
        return disc + 1 < discs_.size() ? discs_[disc + 1].firstEntry : Entry(EntryCount());
    }
    std::string_view DiscTitle(std::size_t disc) const { return discs_[disc].title; }

    bool IsFolder(Entry e) const { return Bit(folderBits_, e); }
    // The name as stored.
    std::string_view Name(Entry e) const;
    std::optional<std::uint64_t> Size(Entry e) const;
    std::optional<std::int64_t> Modified(Entry e) const;

    // Everything a hit shows, found from the index alone.
    FoundName Resolve(Entry e) const;

    // Bytes held (capacities, not sizes), for the memory benchmark.
    std::size_t MemoryBytes() const;

    // ---- what the search scans (FindQuery) ----

    // The block of search texts of all entries in entry order, ASCII letters in either case:
    // a name whose full case folding changes nothing but ASCII letters is kept as stored, any
    // other (Straße, a decomposed accent) as its case folding. So a search compares folded
    // text with the block ignoring ASCII case only. Offsets() has EntryCount() + 1 items.
    std::string_view SearchBlock() const { return text_; }
    const std::vector<std::uint32_t>& Offsets() const { return offsets_; }
    std::string_view SearchText(Entry e) const {
        return std::string_view(text_).substr(offsets_[e], offsets_[e + 1] - offsets_[e]);
    }
    // The entries whose case folding with accents removed differs from their search text,
    // sorted, with those texts in one block (AccentFreeOffsets has one item more).
    const std::vector<Entry>& AccentEntries() const { return accent_.entries; }
    std::string_view AccentFreeBlock() const { return accent_.texts.text; }
    const std::vector<std::uint32_t>& AccentFreeOffsets() const { return accent_.texts.offsets; }
    bool HasAccentFreeText(Entry e) const { return Bit(accentBits_, e); }
    // The text an accent-blind search compares: the accent-free text, or the search text.
    std::string_view AccentFreeText(Entry e) const;

    // Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ" (the Modified attribute's form); none for
    // any other text.
    static std::optional<std::int64_t> ParseTime(std::string_view text);
    // The Modified attribute's form of seconds since 1970.
    static std::string FormatTime(std::int64_t seconds);

private:
    // Texts in one block: text i is text[offsets[i], offsets[i + 1]).
    struct TextList {
        std::string text;
        std::vector<std::uint32_t> offsets{0};
        void Add(std::string_view item);
        std::string_view operator[](std::size_t i) const {
            return std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
        }
        std::size_t MemoryBytes() const;
    };
    // Texts of some entries only: the entries (sorted) and their texts.
    struct SideTexts {
        std::vector<Entry> entries;
        TextList texts;
        std::string_view Of(Entry e) const;
        std::size_t MemoryBytes() const;
    };
    struct Disc {
        std::string title;
        std::string rootID;
        Entry firstEntry = 0;
        std::uint32_t firstFolder = 0; // index into folders_ of the disc's first folder
    };
    struct Folder {
        Entry entry;          // the folder's own entry
        std::uint32_t parent; // index into folders_, or kNoFolder for the disc's Root
    };
    static constexpr std::uint32_t kNoFolder = 0xFFFFFFFFu;

    static bool Bit(const std::vector<std::uint64_t>& bits, Entry e) {
        return (bits[e >> 6] >> (e & 63)) & 1u;
    }
    // The folder holding entry e: index into folders_, or kNoFolder for the disc's Root.
    std::uint32_t ParentFolder(Entry e, std::size_t disc) const;
    std::size_t DiscOf(Entry e) const;

    friend class NameIndexBuilder;

    std::string text_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint64_t> folderBits_;
    std::vector<std::uint64_t> originalBits_; // entries whose name is in originals_
    std::vector<std::uint64_t> accentBits_;   // entries in accent_
    SideTexts originals_;                     // names stored apart from their search text
    SideTexts accent_;
    // Empty when no entry has the attribute.
    std::vector<std::uint64_t> sizes_;
    std::vector<std::int64_t> modified_;
    std::vector<Folder> folders_;
    TextList folderIDs_;
    std::vector<Disc> discs_;
};

} // namespace shelvarium
