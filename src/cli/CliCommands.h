// The command-line companion's operations over the Qt-free core: opening and saving datafiles,
// adding a disc read from a folder exactly as the program's Add does, and turning search hits
// and disc fields into lines. No argument parsing and no printing here, so that the benchmark
// and the tool run the same code.
#pragma once

#include "catalogue/DatafileIdentity.h"
#include "catalogue/ShelvariumData.h"
#include "reader/DiscImage.h"
#include "search/CatalogueSearch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium::cli {

// The fields a user gives for a new disc, as typed (UTF-8 expected; see DocumentText).
struct DiscFields {
    // Not given: proposed from the folder (ProposedTitle).
    std::optional<std::string> title;
    std::string vendor;
    std::string mediaType;
    std::string creationDate;
    // Line breaks as typed (LF or CR LF); stored escaped, one line.
    std::string memo;
    // "yyyy-mm-dd"; the read date the disc carries.
    std::string readDate;
    // With file names: each one's size and modification time, each folder's time and the
    // disc's totals are recorded too.
    bool sizesAndTimes = true;
    // Each regular file's checksum (DiscImport::ComputeChecksums); folders only, not images.
    bool checksums = false;
};

// Called while a disc is read with the directories and file names stored so far.
using ReadProgress = std::function<void(unsigned long directories, unsigned long files)>;

// Text from the command line as the catalogue holds it: valid UTF-8 is kept, other bytes and
// control characters are converted as file names are (CatalogueText).
std::string DocumentText(std::string_view typed);

// The memo's stored form: line feeds become CR LF as in the program's memo field, then the
// text is escaped (EscapeText).
std::string StoredMemo(std::string_view typed);

// The title proposed for a folder (TitleFromDisplayName): it is shown as the add-disc dialog shows
// a volume without a label, its name ("File System" for "/") followed by " (", its full path and
// ")", so /media/cd/MY_DISC gives "MY DISC".
std::string ProposedTitle(const std::string& directory);

// Throws CatalogueError "Invalid directory. ..." naming the path and the reason unless
// directory names a folder whose listing can be read.
void CheckReadableDirectory(const std::string& directory);

// A new catalogue as the program starts one: Title "Untitled", LastDirectoryID empty.
CatalogueView NewCatalogue();

// Loads the datafile at path; throws CatalogueError for every failure ("Error reading
// Shelvarium datafile." when the stream cannot be decompressed).
CatalogueView OpenDatafile(const std::string& path);
// OpenDatafile that also records the datafile as read, the base of a merging save.
CatalogueView OpenDatafile(const std::string& path, DatafileSnapshot& loaded);

// OpenDatafile, or NewCatalogue when nothing exists at path (a dangling link to it included). A
// read-only datafile is refused at once, as its save would be. A new catalogue is only made when
// "Shelvarium.tmp" can be created in the current directory, so that a save that must fail is
// found before a long read rather than after it.
CatalogueView OpenOrCreateDatafile(const std::string& path, DatafileSnapshot& loaded);

// Saves document, read from loaded, to path. The lock that the commands hold from the load to
// the save keeps out every writer that shares it; a writer it cannot reach (another machine on
// a network share, another mount) is merged with, disc by disc, never overwritten. Throws
// CatalogueError when both changed the same disc, or when what is there cannot be merged with:
// nothing is written then.
void SaveDatafile(const CatalogueView& document, const std::string& path,
                  const DatafileSnapshot& loaded);

// Appends a new disc to document and reads directory into it as the program's Add does: the
// next directory IDs, the fields stored in the program's order, the same reader and import
// callbacks, file names when includeFilenames. A directory that is a mount point is read without
// leaving its file system (mount points below it become empty folders); any other directory is
// read into the file systems mounted below it, pseudo file systems (proc, sysfs, ...) left
// empty. Symbolic links are recorded as file names and never followed. progress (if set) is
// called at most once per interval during the read and once at its end. The folder must have
// been checked.
DiscView ReadDisc(const CatalogueView& document, const std::string& directory,
                  const DiscFields& fields, bool includeFilenames,
                  const ReadProgress& progress = {},
                  std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100));

// The disc named by `which`: its 1-based position in the catalogue's order when `which` is such
// a number, otherwise the one disc titled exactly `which`. Throws CatalogueError when no disc,
// or more than one, fits.
DiscView FindDisc(const CatalogueView& document, const std::string& which);

// Reads directory as ReadDisc does, but into a detached disc of document (NewDetachedDisc), for
// a comparison with one of its discs; what is saved of document does not change.
DiscView
ReadFreshDisc(const CatalogueView& document, const std::string& directory, bool includeFilenames,
              const ReadProgress& progress = {},
              std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100));

// The title proposed for a disc image: its volume identifier shown as the add-disc dialog shows
// a volume, followed by " (", the image's path and ")", so MY_DISC gives "MY DISC".
std::string ProposedImageTitle(const std::string& volumeIdentifier, const std::string& path);

// Appends a new disc to document and reads the disc image at path (already read by
// DiscImage::Read into image) into it, as ReadDisc reads a folder.
DiscView
ReadImageDisc(const CatalogueView& document, const std::string& path,
              std::shared_ptr<const DiscImage> image, const DiscFields& fields,
              bool includeFilenames, const ReadProgress& progress = {},
              std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100));

// Called for each hit with the disc's title and the hit's path inside the disc (SearchHit's
// path); both are valid during the call only.
using HitSink = std::function<void(std::string_view discTitle, std::string_view path)>;

// Every hit of searchText: the program's search walk (SearchCatalogue) with every hit reported,
// which leaves the document as it was. Returns the number of hits.
std::size_t SearchEveryHit(const CatalogueView& catalogue, std::string_view searchText,
                           const SearchOptions& options, const HitSink& onHit);

// One entry of a folder of a disc as `ls` shows it.
struct FolderEntry {
    bool directory = false;
    std::string name;
    std::optional<std::uint64_t> size; // files only
    std::string modified;              // the recorded time when it is one, else empty
};

// The folders, then the files, of the folder at path inside disc ("/", "/a/b", "a/b/": names
// separated by "/", the first folder of a name where several share it), each in the
// catalogue's order. Throws CatalogueError when the disc has no such folder.
std::vector<FolderEntry> ListFolder(const DiscView& disc, std::string_view path);

// Calls onFile for each file of disc with a usable Checksum (FilenameView::Checksum), in lower
// case, and its path from the disc's root ("a/b.txt"), folders before their files' subfolders
// as ls lists them: a folder's files, then its subfolders in order. A path holding a line break
// is left out, since a checksum list cannot hold it. Returns the number of calls.
std::size_t
DiscChecksums(const DiscView& disc,
              const std::function<void(std::string_view hex, std::string_view path)>& onFile);

// A field made safe for one tab-separated line: tab, line feed, carriage return and other
// control characters become \t, \n, \r and \xHH; everything else is kept.
std::string LineField(std::string_view text);

} // namespace shelvarium::cli
