// A three-way merge of two versions of one catalogue: "mine" (the window's, or OURS of the
// tool) and "theirs" (what is in the datafile now), both made from the version that was loaded
// ("base"). Discs are matched by their Root's ID, which a catalogue never hands out twice.
//
// Per disc, with "changed" meaning that the disc's subtree (its attributes, directories and
// file names) differs from base's; empty attributes and empty Root, Directories and Filenames
// elements do not count, since reading a catalogue used to create them and files hold them:
//   - the same on both sides (or removed on both): that;
//   - added on one side: kept; added on both sides with one ID: both kept (mine renumbered),
//     one kept when both are the same;
//   - changed on one side only: that side's version; removed on one side and untouched on the
//     other: removed;
//   - changed on both, or removed on one and changed on the other: a conflict;
//   - a Root ID held by more than one disc in any version (a hand-edited file): the discs of
//     that ID are a conflict unless both sides hold the same ones, never a silent pick.
// The catalogue's own attributes (Title, Memo and any other but LastDirectoryID) merge the same
// way, each on its own; those changed on both sides to different texts are one conflict.
//
// Order of the result: theirs' order; discs of mine that theirs lacks (added, kept against a
// removal, copies of "Keep both") follow at the end in mine's order. A disc of mine that
// replaces theirs takes theirs' place. Everything else of the document (the declaration, other
// elements and comments) is theirs'.
//
// IDs: the discs mine added and the copies of "Keep both" get new IDs for their Root and every
// Directory; any other disc taken from mine keeps its IDs except those that a disc from theirs
// (or an earlier one from mine) already holds. New IDs count on from the largest of both
// LastDirectoryIDs and every ID in use; LastDirectoryID becomes the largest ID handed out.
#pragma once

#include "catalogue/DatafileIdentity.h"
#include "catalogue/ShelvariumData.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium {

enum class MergeChoice {
    KeepMine,
    KeepTheirs,
    // Theirs stays and mine is added as a copy with new IDs. For a removal against a change it
    // keeps the changed version; for the index properties it is KeepTheirs.
    KeepBoth,
};

enum class ConflictKind {
    ChangedOnBoth,
    ChangedMineRemovedTheirs,
    RemovedMineChangedTheirs,
    // The Root ID is held by more than one disc in base, mine or theirs.
    NoUniqueID,
    // Title, Memo or another attribute of the catalogue changed on both sides.
    IndexProperties,
};

// One side's disc as a conflict shows it, in the stored texts of its document (UnescapeText
// turns a memo into what the user sees).
struct ConflictDisc {
    std::size_t position = 0; // in its catalogue's order, from 0
    std::string title;
    std::string mediaType;
    std::string readDate;
    std::string dirCount;
    std::string fileCount;
};

struct PropertyConflict {
    std::string name; // the attribute: "Title", "Memo", ...
    std::string mine;
    std::string theirs;
};

struct MergeConflict {
    ConflictKind kind = ConflictKind::ChangedOnBoth;
    std::string rootID; // the discs' Root ID; empty for IndexProperties
    // The disc on each side: none where it was removed, several only for NoUniqueID.
    std::vector<ConflictDisc> mine;
    std::vector<ConflictDisc> theirs;
    // IndexProperties only: every attribute that differs.
    std::vector<PropertyConflict> properties;
    // The resolver's answer.
    MergeChoice choice = MergeChoice::KeepTheirs;
};

// Shown every conflict of a merge at once, before anything is written: sets each choice and
// returns true, or returns false to cancel the merge.
using ConflictResolver = std::function<bool(std::vector<MergeConflict>& conflicts)>;

struct MergeReport {
    std::size_t discs = 0;      // in the result
    std::size_t fromMine = 0;   // discs of mine in the result (changed, added, kept, copies)
    std::size_t addedMine = 0;  // of those, discs mine added and copies of "Keep both"
    std::size_t removed = 0;    // discs of theirs that one side's removal or a choice took out
    std::size_t renumbered = 0; // directory IDs (Root and Directory) given anew
};

struct MergeResult {
    // The merged catalogue, in the document theirs was.
    CatalogueView document;
    // Every conflict with the choice that settled it, in the order the resolver saw them.
    std::vector<MergeConflict> conflicts;
    MergeReport report;
};

// Merges mine and theirs from base (none: no common version, as if base were empty). base and
// mine are only read, never changed. theirs is taken over: the result is built in its document,
// so that a million names are not copied; theirs must not have been read through its
// collections (Discs, Directories, Filenames) before. Conflicts go to resolve once, all
// together; without a resolver, or when it returns false, the merge is cancelled: nullopt, and
// theirs is unchanged. The three versions are
// compared on worker threads; base, mine and theirs must not change meanwhile.
std::optional<MergeResult> MergeCatalogues(const CatalogueView& base, const CatalogueView& mine,
                                           CatalogueView theirs, const ConflictResolver& resolve);

// As above, with base known by its outline (made when it was read or written) instead of its
// document: no walk over base at all. baseDocument is called, at most once, only when a disc's
// saved text differs from base's but the disc may still be the same by the rules above (it
// holds empty attributes or containers, as earlier reads left them), or a disc of base must be
// walked.
std::optional<MergeResult> MergeCatalogues(const CatalogueOutline& base,
                                           const std::function<CatalogueView()>& baseDocument,
                                           const CatalogueView& mine, CatalogueView theirs,
                                           const ConflictResolver& resolve);

// A version of the catalogue as read for a merge: its document and, where it could be made, the
// outline found in its text (ParseDatafileBytes), which spares the merge a walk over it.
struct ReadVersion {
    CatalogueView document;
    CatalogueOutline outline;
};

// As above, with theirs read by readTheirs on the calling thread while mine is walked on a
// worker; what readTheirs throws is thrown, and it must return a catalogue.
std::optional<MergeResult> MergeCatalogues(const CatalogueOutline& base,
                                           const std::function<CatalogueView()>& baseDocument,
                                           const CatalogueView& mine,
                                           const std::function<ReadVersion()>& readTheirs,
                                           const ConflictResolver& resolve);

// The outline of the catalogue that owns view, for a snapshot: per disc its Root ID and the
// digest of its saved text, the catalogue's attributes, the largest directory ID. Made right
// after a load or a save (snapshot.outline = OutlineCatalogue(document)), before anything
// changes the document, it spares a later merging save the parse of the base.
CatalogueOutline OutlineCatalogue(const NodeView& view);

// One Disc element found in a catalogue's text: where its start tag begins, and the XXH3 128-bit
// digest of its text (the same digest OutlineCatalogue makes of a disc saved as that text).
struct DiscText {
    std::size_t offset = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    // The largest ID of a Root or Directory element in it (any such element, where the merge
    // counts only those of the disc's tree: never less than that).
    unsigned long largestID = 0;
};

// The Disc elements of the catalogue's Discs in a catalogue's UTF-8 text, in their order, found
// without parsing it (a fraction of the cost of serializing the discs again). nullopt where the
// text holds what this scan does not follow: a comment, a processing instruction, a CDATA
// section or a document type after the declaration, a Disc inside a Disc, a tag cut short, an
// entity in the ID of a Root or Directory.
// largestID, when given, becomes the largest ID of a Root or Directory element anywhere in the
// text (never less than the largest one in use by the catalogue's discs).
std::optional<std::vector<DiscText>> ScanDiscTexts(std::string_view text,
                                                   unsigned long* largestID = nullptr);

// OutlineCatalogue from the texts of the discs found by ScanDiscTexts in the very text that
// view's document was parsed from (parsedFromText: each disc must sit at its offset there) or
// was saved as. An outline that is not made where the texts do not match the document's discs;
// a merge then reads its base whole.
CatalogueOutline OutlineFromDiscTexts(const NodeView& view, const std::vector<DiscText>& texts,
                                      bool parsedFromText);

} // namespace shelvarium
