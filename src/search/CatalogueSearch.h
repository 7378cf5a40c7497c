// The catalogue search without any window: the match rule and the walk over discs, directories
// and file names. The main window's search command and command-line tools share it; how a hit
// is shown is up to the caller's handler.
#pragma once

#include "catalogue/ShelvariumData.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace shelvarium {

// Which fields a search looks at; the defaults are the search dialog's initial check boxes.
struct SearchOptions {
    bool inTitle = true;
    bool inVendor = true;
    bool inMemo = true;
    bool inDirectoryNames = true;
    bool inFilenames = false;
};

enum class SearchField { Title, Vendor, Memo, DirectoryName, Filename };

// One place where the search text was found.
struct SearchHit {
    // The disc the hit belongs to and its position in the catalogue's Discs.
    DiscView disc;
    std::size_t discIndex = 0;
    SearchField field = SearchField::Title;
    // The directory whose name or file name matched (the disc's Root for a file of the root
    // directory); none for a hit in the title, vendor or memo.
    DirectoryView directory;
    // The file name that matched; none unless field is Filename.
    FilenameView filename;
    // The matched text as stored (the memo in its escaped form). Valid during the handler call.
    std::string_view text;
    // Where the hit lies inside its disc, as the command-line tool prints it: "/" for the title,
    // vendor or memo and for the Root's own name, "/dir/sub" for a directory name,
    // "/dir/sub/file" for a file name ("/file" in the Root). Valid during the handler call.
    std::string_view path;

    // ID text of the directory whose tree node shows the hit: the disc's Root for a hit in a
    // disc field, otherwise the directory's own ID.
    std::string_view NodeID() const;
};

enum class SearchStep { Continue, Stop };

// FirstDirectoryHitPerDisc reports each matching disc field and then at most one directory or
// file-name hit per disc, the first in pre-order (the main window's search). EveryHit reports
// every matching directory name and every matching file name as well.
enum class SearchScope { FirstDirectoryHitPerDisc, EveryHit };

// Called for every hit in walk order; Stop ends the walk at once.
using SearchHitHandler = std::function<SearchStep(const SearchHit&)>;

// The search text as the match rule compares it: a to z become A to Z, every other byte stays.
std::string FoldSearchText(std::string_view text);

// True when folded (a FoldSearchText result) is not empty and occurs as a contiguous substring
// of text folded the same way. Bytes outside a to z (UTF-8 sequences included) match exactly.
bool MatchesFolded(std::string_view folded, std::string_view text);

// The match rule for an unfolded search text.
inline bool SearchMatches(std::string_view searchText, std::string_view fieldText) {
    return MatchesFolded(FoldSearchText(searchText), fieldText);
}

// Walks the discs in document order; for each disc its Title, Vendor and stored Memo (as
// ticked), then its directory tree in pre-order: a directory's Name before its file names,
// both before its subdirectories. Returns false when the handler stopped the walk, true when
// every disc was searched. An empty search text or no ticked field finds nothing. The walk
// reads the document without changing it (an absent attribute or container reads as empty and
// stays absent) and makes views only for the hits it reports, building no item lists, so that
// it may run on a worker while another thread reads the same document. The handler may throw;
// the exception ends the walk and reaches the caller. A long walk calls idle, when given, after
// every kSearchIdleInterval directories and file names it has looked at (progress for a tool);
// idle must not change the catalogue.
bool SearchCatalogue(const CatalogueView& catalogue, std::string_view searchText,
                     const SearchOptions& options, const SearchHitHandler& onHit,
                     SearchScope scope = SearchScope::FirstDirectoryHitPerDisc,
                     const std::function<void()>& idle = {});
inline constexpr std::size_t kSearchIdleInterval = 1 << 16;

// The first directory of the subtree rooted at directory (itself included) whose Name (when
// inNames) or one of whose file names (when inFiles) matches folded, in pre-order; none when
// nothing matches. Its ID() is the ID text of the hit.
DirectoryView SearchDirectory(std::string_view folded, const DirectoryView& directory, bool inNames,
                              bool inFiles);

// The directory's path inside its disc: the names from below the disc's Root down to it,
// joined with '/'; empty for the Root itself. Reads without adding an absent Name.
std::string DirectoryPath(const DirectoryView& directory);

} // namespace shelvarium
