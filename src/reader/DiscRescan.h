// Bringing a catalogued disc up to date: where a disc was read from, the comparison of its
// recorded tree with a new reading, and the replacement of the tree that keeps every field the
// user typed and the IDs of the folders that are still there. No Qt, so that the main window
// and the command-line tool rescan the same way.
//
// How a front end rescans disc (the main window adds its dialogs and reading window):
//   CatalogueView ids = CreateCatalogue(); // hands out throw-away IDs
//   DiscView fresh = document.NewDetachedDisc(); // the new reading goes here, outside
//   reader.SetStartDirectory(source);
//   ReadIntoDisc(reader, import, ids, fresh, source, includeFilenames);
//   if (stopped) return;                             // nothing has changed
//   DiscRescan rescan(disc, fresh, DescribeSource(source, isVolume));
//   ... show rescan.Report() ...
//   rescan.Apply(document, today);
#pragma once

#include "catalogue/CatalogueModel.h"
#include "catalogue/CatalogueNames.h"
#include "catalogue/ShelvariumData.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shelvarium {

// The extra attributes of a Disc that say where its contents were read from (names::kSourcePath
// and the others of CatalogueNames.h).
inline constexpr const char* kSourcePathAttribute = names::kSourcePath;
inline constexpr const char* kSourceLabelAttribute = names::kSourceLabel;
inline constexpr const char* kSourceUUIDAttribute = names::kSourceUUID;

// Where a disc's contents come from.
struct DiscSource {
    std::string Path;  // absolute, as the catalogue stores text
    std::string Label; // for a volume: its label, may be empty
    std::string UUID;  // for a volume: its file system's UUID, may be empty
    bool IsVolume = false;
};

// The source of a read of path: the path made absolute (links resolved) and, when isVolume
// (a whole mounted file system), the volume's label and UUID from the mount table and
// /dev/disk.
DiscSource DescribeSource(const std::string& path, bool isVolume);

// Writes source onto disc: SourcePath always, SourceLabel and SourceUUID when not empty;
// attributes of an earlier source that the new one lacks are removed.
void RecordSource(const DiscView& disc, const DiscSource& source);

// What RecordSource writes onto a disc that has no source yet, in that order, as stored: for a
// new disc that the catalogue model appends.
std::vector<DiscAttribute> SourceAttributes(const DiscSource& source);

// The source recorded on disc; empty fields when none is. Adds no attribute.
DiscSource RecordedSource(const DiscView& disc);

// True when disc's tree holds at least one file name (it was read with file names).
bool HoldsFilenames(const DiscView& disc);

// True for a virtual disc: no recorded source and nothing below its root.
bool IsVirtualDisc(const DiscView& disc);

// One line of a text made safe for a line of output or a list: tab, line feed, carriage return
// and other control characters become \t, \n, \r and \xHH.
std::string VisibleLineText(std::string_view text);

// One folder or file found only in the recorded tree (removed) or only in the new reading
// (added). Path is inside the disc: "/a/b" for a file, "/a/b/" for a folder.
struct RescanChange {
    bool Added = false;
    bool Directory = false;
    std::string Path;
    // A file found again whose size or modification time differs from the recorded one (both
    // known); Added is false then.
    bool Changed = false;
};

// "+ /path", "- /path" or "~ /path", control characters made visible.
std::string ChangeLine(const RescanChange& change);

struct RescanReport {
    // Sorted by path (bytes), a removal before an addition of the same path.
    std::vector<RescanChange> Changes;
    unsigned long FoldersAdded = 0;
    unsigned long FoldersRemoved = 0;
    unsigned long FilesAdded = 0;
    unsigned long FilesRemoved = 0;
    unsigned long FilesChanged = 0;
    // Folders and files below the root in the recorded tree, and how many of them the new
    // reading found again.
    unsigned long RecordedPaths = 0;
    unsigned long FoundPaths = 0;
    // The volume label recorded and the one read now (only for a volume).
    std::string RecordedLabel;
    std::string FoundLabel;
    bool LabelDiffers = false;

    // The label differs from the recorded one, or fewer than half the recorded paths were found.
    bool LooksLikeAnotherDisc() const;
    // "Folders: 2 added, 1 removed. Files: 5 added, 3 removed.", with ", 4 changed" after the
    // files removed when some changed.
    std::string Summary() const;
    // Why this looks like another disc; empty when it does not.
    std::string Warning() const;
};

// The comparison of a disc's recorded tree with a new reading of it (fresh: best a detached disc
// of the same catalogue, whose tree Apply then moves instead of copying), done at construction;
// Apply makes the new reading the disc's tree. Both discs must stay unchanged in between.
class DiscRescan {
public:
    DiscRescan(DiscView disc, DiscView fresh, DiscSource source);

    const RescanReport& Report() const { return report_; }

    // Replaces disc's tree with the new reading: folders and file names found again keep their
    // ID and everything another program added to them (attributes, child elements, comments,
    // also in a folder's containers), new folders get the next IDs of document in the reading's
    // order; DirCount and FileCount follow the reading, ReadDate becomes readDate, the source
    // is recorded; every other field of the disc stays. The reading's sizes and times (Size,
    // Modified) and the disc's totals (TotalSize, Capacity, Free) replace the recorded ones, and
    // are removed where the reading has none. Call once.
    void Apply(const CatalogueView& document, std::string_view readDate);

private:
    DiscView disc_;
    DiscView fresh_;
    DiscSource source_;
    RescanReport report_;
    // Folders of the new reading and the recorded folder each was matched with.
    struct KeptFolder {
        pugi::xml_node fresh;
        pugi::xml_node recorded;
        bool extras = false; // its containers hold nodes that are no items
    };
    std::vector<KeptFolder> matched_;
    // File names of the new reading whose recorded counterpart carries more than its Text.
    std::vector<std::pair<pugi::xml_node, pugi::xml_node>> keptFiles_;
    bool applied_ = false;
};

} // namespace shelvarium
