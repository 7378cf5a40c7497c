// The name index of the find window: every directory and file name of a catalogue, taken from
// the document once, so that a search as the user types is a scan over one block of text per
// disc instead of a walk over the DOM. The index owns everything it holds and never refers back to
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

    // Texts in one block: text i is text[offsets[i], offsets[i + 1]).
    struct TextList {
        std::string text;
        std::vector<std::uint32_t> offsets{0};
        void Add(std::string_view item);
        std::size_t Count() const { return offsets.size() - 1; }
        std::string_view operator[](std::size_t i) const {
            return std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
        }
        std::size_t MemoryBytes() const;
    };

    // Texts of some names only: their numbers in the disc (sorted) and their texts.
    struct SideTexts {
        std::vector<Entry> entries;
        TextList texts;
        std::string_view Of(Entry local) const;
        std::size_t MemoryBytes() const;
    };

    // The names of one disc. Within it a name has a local number: its entry less first.
    struct Disc {
        std::string title;
        std::string rootID;
        Entry first = 0; // the entry of its first name
        // The search texts of its names in one block, ASCII letters in either case: a name whose
        // full case folding changes nothing but A to Z is kept as stored, any other (Straße, a
        // decomposed accent) as its case folding, its stored form in originals. So a search
        // compares folded text with the block ignoring ASCII case only.
        TextList search;
        SideTexts originals;
        // The names whose case folding with accents removed differs from their search text,
        // with those texts.
        SideTexts accentFree;
        std::vector<std::uint64_t> folderBits, originalBits, accentFreeBits;
        // One per name, or empty when no name of the disc has the attribute.
        std::vector<std::uint64_t> sizes;
        std::vector<std::int64_t> modified;
        // Its directories in walk order: the local number of the directory's own name, and the
        // directory above it (an index into folders, or kNoFolder for the Root), and their IDs.
        struct Folder {
            Entry local;
            std::uint32_t parent;
        };
        std::vector<Folder> folders;
        TextList folderIDs;

        std::size_t Count() const { return search.Count(); }
        bool IsFolder(Entry local) const { return Bit(folderBits, local); }
        bool HasAccentFreeText(Entry local) const { return Bit(accentFreeBits, local); }
        std::string_view SearchText(Entry local) const { return search[local]; }
        // The text an accent-blind search compares: the accent-free text, or the search text.
        std::string_view AccentFreeText(Entry local) const {
            return HasAccentFreeText(local) ? accentFree.Of(local) : search[local];
        }
        std::string_view Name(Entry local) const {
            return Bit(originalBits, local) ? originals.Of(local) : search[local];
        }
        std::optional<std::uint64_t> Size(Entry local) const;
        std::optional<std::int64_t> Modified(Entry local) const;
        std::size_t MemoryBytes() const;
    };
    static constexpr std::uint32_t kNoFolder = 0xFFFFFFFFu;

    NameIndex() = default;

    // Reads every directory and file name of the catalogue, the discs shared out among up to
    // threads threads (0: one per processor). Reads the DOM only, creating nothing, building
    // no item lists. Throws CatalogueError when the names do not fit the index (more than
    // 4 GiB of names on one disc or 2^32 names).
    static NameIndex Build(const CatalogueView& catalogue, unsigned threads = 0);

    // The names of one disc alone, for an index built a disc at a time (see FromDiscs);
    // averageName: the mean length of names read before (0: none), to size the blocks.
    static Disc BuildDisc(const DiscView& disc, double averageName = 0.0);
    // An index of parts built by BuildDisc, in the catalogue's disc order.
    static NameIndex FromDiscs(std::vector<Disc> discs);

    std::size_t EntryCount() const { return entries_; }
    std::size_t DiscCount() const { return discs_.size(); }
    const Disc& DiscAt(std::size_t disc) const { return discs_[disc]; }
    // The disc holding entry e.
    std::size_t DiscOf(Entry e) const;

    bool IsFolder(Entry e) const;
    // The name as stored.
    std::string_view Name(Entry e) const;
    std::optional<std::uint64_t> Size(Entry e) const;
    std::optional<std::int64_t> Modified(Entry e) const;

    // Everything a hit shows, found from the index alone.
    FoundName Resolve(Entry e) const;

    // Bytes held (capacities, not sizes), for the memory benchmark.
    std::size_t MemoryBytes() const;

    // The Size attribute's bytes (decimal digits only); none for any other text.
    static std::optional<std::uint64_t> ParseSize(std::string_view text);
    // Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ" (the Modified attribute's form); none for
    // any other text.
    static std::optional<std::int64_t> ParseTime(std::string_view text);
    // The Modified attribute's form of seconds since 1970.
    static std::string FormatTime(std::int64_t seconds);

private:
    static bool Bit(const std::vector<std::uint64_t>& bits, Entry i) {
        return (bits[i >> 6] >> (i & 63)) & 1u;
    }

    friend class NameIndexBuilder;

    std::vector<Disc> discs_;
    std::size_t entries_ = 0;
};

} // namespace shelvarium
