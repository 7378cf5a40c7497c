#include "cli/CliCommands.h"

#include "catalogue/DatafileMerge.h"

#include "catalogue/FolderLock.h"
#include "catalogue/ShelvariumDatafile.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"
#include "reader/DiscProposal.h"
#include "reader/DiscRescan.h"
#include "reader/MountTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shelvarium::cli {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

} // namespace

std::string DocumentText(std::string_view typed) {
    return CatalogueText(typed);
}

std::string StoredMemo(std::string_view typed) {
    // The program's memo field holds LF line breaks and stores them as CR LF; a CR LF typed
    // here already is kept as it is.
    std::string text;
    text.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '\n' && (i == 0 || typed[i - 1] != '\r'))
            text.push_back('\r');
        text.push_back(typed[i]);
    }
    // Escaped, the memo holds no control character; what is left to fix is bytes that are no
    // UTF-8.
    return CatalogueText(EscapeText(text));
}

std::string ProposedTitle(const std::string& directory) {
    // The resolved path names "." and "dir/.." by their real folder.
    std::string full = RealPath(directory);
    if (full.empty())
        full = AbsolutePath(directory);
    // Shown as the add-disc dialog shows a volume without a label.
    const std::string name = full == "/" ? "File System" : std::string(LastComponent(full));
    return DocumentText(TitleFromDisplayName(name + " (" + full + ")"));
}

void CheckReadableDirectory(const std::string& directory) {
    if (directory.empty())
        throw CatalogueError("Invalid directory. The folder name is empty.");
    // Appended rather than "literal" + string: GCC 12 at -O3 reports a false -Wrestrict for that
    // (its bug 105329).
    std::string shown = "\"";
    shown += AbsolutePath(directory);
    shown += "\". ";
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0)
        throw CatalogueError("Invalid directory. " + shown + Reason(errno));
    if (!S_ISDIR(st.st_mode))
        throw CatalogueError("Invalid directory. " + shown + Reason(ENOTDIR));
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        throw CatalogueError("Invalid directory. " + shown + Reason(errno));
    // Some folders open but refuse their listing (for example under /proc).
    errno = 0;
    const bool failed = ::readdir(dir) == nullptr && errno != 0;
    const int error = errno;
    ::closedir(dir);
    if (failed)
        throw CatalogueError("Invalid directory. " + shown + Reason(error));
}

CatalogueView NewCatalogue() {
    CatalogueView document = CreateCatalogue();
    document.SetTitle("Untitled");
    document.SetLastDirectoryID("");
    return document;
}

CatalogueView OpenDatafile(const std::string& path) {
    // Read only: no snapshot to keep for a save.
    RefuseTemporaryFile(path);
    CatalogueView document = ReadDatafile(path, {});
    if (!document)
        throw CatalogueError("Error reading Shelvarium datafile.");
    return document;
}

CatalogueView OpenDatafile(const std::string& path, DatafileSnapshot& loaded) {
    RefuseTemporaryFile(path);
    CatalogueView document = ReadDatafile(path, {}, loaded);
    if (!document)
        throw CatalogueError("Error reading Shelvarium datafile.");
    return document;
}

CatalogueView OpenOrCreateDatafile(const std::string& path, DatafileSnapshot& loaded) {
    RefuseTemporaryFile(path);
    RefuseReadOnlyDatafile(path); // its save would be refused after the read
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT)
        return OpenDatafile(path, loaded); // its errors name the path and the reason
    // The folder the datafile will be saved in must exist, and the save must be able to write
    // its XML text here first: both are checked before a disc is read.
    CheckNewDatafile(path);
    loaded = DatafileSnapshot();
    return NewCatalogue();
}

void SaveDatafile(const CatalogueView& document, const std::string& path,
                  const DatafileSnapshot& loaded) {
    std::string conflicts;
    const MergingSave saved = SaveDatafileMerging(
        document, path, loaded, [&conflicts](std::vector<MergeConflict>& found) {
            for (const MergeConflict& conflict : found) {
                const std::vector<ConflictDisc>& side =
                    conflict.mine.empty() ? conflict.theirs : conflict.mine;
                conflicts += conflicts.empty() ? "" : ", ";
                conflicts +=
                    conflict.kind == ConflictKind::IndexProperties
                        ? std::string("the catalogue's own title or memo")
                        : "\"" + (side.empty() ? std::string() : side.front().title) + "\"";
            }
            return false; // a tool cannot ask: nothing is written
        });
    if (saved.outcome == MergingSave::Outcome::Cancelled)
        throw CatalogueError("Cannot save " + AbsolutePath(path) +
                             ": another program has saved it meanwhile and changed the same "
                             "discs (" +
                             conflicts + "). Nothing was saved.");
}

namespace {

// Reads what reader is set up for into a new disc of document.
DiscView ReadInto(DirectoryReader& reader, const CatalogueView& document, const std::string& source,
                  const std::string& proposedTitle, const DiscFields& fields, bool includeFilenames,
                  const ReadProgress& progress, std::chrono::steady_clock::duration interval) {
    DiscView disc = AppendDisc(document);
    // The fields in the order the program's disc-properties panel stores them; the two counts
    // start empty as in the add-disc dialog.
    disc.SetVendor(DocumentText(fields.vendor));
    disc.SetTitle(fields.title ? DocumentText(*fields.title) : proposedTitle);
    disc.SetMediaType(DocumentText(fields.mediaType));
    disc.SetCreationDate(DocumentText(fields.creationDate));
    disc.SetReadDate(DocumentText(fields.readDate));
    disc.SetDirCount("");
    disc.SetFileCount("");
    disc.SetMemo(StoredMemo(fields.memo));
    RecordSource(disc, DescribeSource(source, reader.OneFileSystem));

    auto report = [&] { progress(ReadCounter(disc.DirCount()), ReadCounter(disc.FileCount())); };
    if (progress) {
        reader.ProcessMessages = report;
        reader.ProcessMessagesInterval = interval;
    }
    DiscImport import;
    import.RecordSizesAndTimes = fields.sizesAndTimes;
    import.ComputeChecksums = fields.checksums;
    ReadIntoDisc(reader, import, document, disc, source, includeFilenames);
    if (progress)
        report();
    return disc;
}

} // namespace

DiscView ReadDisc(const CatalogueView& document, const std::string& directory,
                  const DiscFields& fields, bool includeFilenames, const ReadProgress& progress,
                  std::chrono::steady_clock::duration interval) {
    DirectoryReader reader;
    // A mounted volume is one disc, as the add-disc dialog's system items are; any other folder
    // is read like its custom directory, into the file systems mounted below it.
    reader.OneFileSystem = IsMountPoint(directory);
    reader.SetStartDirectory(directory);
    return ReadInto(reader, document, directory, ProposedTitle(directory), fields, includeFilenames,
                    progress, interval);
}

std::string ProposedImageTitle(const std::string& volumeIdentifier, const std::string& path) {
    return DocumentText(TitleFromDisplayName(volumeIdentifier + " (" + AbsolutePath(path) + ")"));
}

DiscView ReadImageDisc(const CatalogueView& document, const std::string& path,
                       std::shared_ptr<const DiscImage> image, const DiscFields& fields,
                       bool includeFilenames, const ReadProgress& progress,
                       std::chrono::steady_clock::duration interval) {
    DirectoryReader reader;
    const std::string title = ProposedImageTitle(image->VolumeIdentifier(), path);
    reader.SetStartImage(path, std::move(image));
    return ReadInto(reader, document, path, title, fields, includeFilenames, progress, interval);
}

DiscView FindDisc(const CatalogueView& document, const std::string& which) {
    const DiscListView discs = document.Discs();
    const std::size_t count = discs.ItemCount();
    if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long position = std::strtoul(which.c_str(), nullptr, 10);
        if (position >= 1 && position <= count)
            return discs.Disc(position - 1);
    }
    DiscView found;
    for (std::size_t i = 0; i < count; ++i) {
        const DiscView disc = discs.Disc(i);
        if (disc.Title() != which)
            continue;
        if (found)
            throw CatalogueError("More than one disc is titled \"" + LineField(which) +
                                 "\"; name it by its position in the list.");
        found = disc;
    }
    if (!found)
        throw CatalogueError("No disc \"" + LineField(which) + "\" in the catalogue (" +
                             std::to_string(count) + " discs).");
    return found;
}

DiscView ReadFreshDisc(const CatalogueView& document, const std::string& directory,
                       bool includeFilenames, const ReadProgress& progress,
                       std::chrono::steady_clock::duration interval) {
    DirectoryReader reader;
    reader.OneFileSystem = IsMountPoint(directory);
    reader.SetStartDirectory(directory);
    // The IDs the import hands out are replaced when the reading is applied; they come from a
    // catalogue of their own so that the real one's LastDirectoryID stays as it is.
    const CatalogueView ids = CreateCatalogue();
    DiscView disc = document.NewDetachedDisc();
    auto report = [&] { progress(ReadCounter(disc.DirCount()), ReadCounter(disc.FileCount())); };
    if (progress) {
        reader.ProcessMessages = report;
        reader.ProcessMessagesInterval = interval;
    }
    DiscImport import;
    ReadIntoDisc(reader, import, ids, disc, directory, includeFilenames);
    if (progress)
        report();
    return disc;
}

std::size_t SearchEveryHit(const CatalogueView& catalogue, std::string_view searchText,
                           const SearchOptions& options, const HitSink& onHit) {
    std::size_t hits = 0;
    SearchCatalogue(
        catalogue, searchText, options,
        [&](const SearchHit& hit) {
            ++hits;
            onHit(hit.disc.Title(), hit.path);
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    return hits;
}

std::size_t
DiscChecksums(const DiscView& disc,
              const std::function<void(std::string_view hex, std::string_view path)>& onFile) {
    std::size_t count = 0;
    std::string path, hex;
    // Depth first with the open folders on a stack of their own, so that a deep tree costs no
    // call stack.
    struct Level {
        DirectoryView folder;
        std::size_t next = 0; // the next subfolder
        std::size_t base = 0; // length of path with this folder's "/"
    };
    std::vector<Level> stack;
    auto enter = [&](const DirectoryView& folder) {
        const FilenameListView files = folder.Filenames();
        for (std::size_t i = 0, n = files.ItemCount(); i < n; ++i) {
            const FilenameView file = files.Filename(i);
            const std::optional<std::string_view> sum = file.Checksum();
            if (!sum)
                continue;
            const std::size_t base = path.size();
            path += file.Text();
            if (path.find_first_of("\n") == std::string::npos) {
                hex.assign(*sum);
                for (char& c : hex)
                    if (c >= 'A' && c <= 'F')
                        c = static_cast<char>(c - 'A' + 'a');
                onFile(hex, path);
                ++count;
            }
            path.resize(base);
        }
        stack.push_back({folder, 0, path.size()});
    };
    enter(disc.Root());
    while (!stack.empty()) {
        Level& level = stack.back();
        const DirectoryListView subfolders = level.folder.Directories();
        if (level.next == subfolders.ItemCount()) {
            stack.pop_back();
            continue;
        }
        const DirectoryView sub = subfolders.Directory(level.next++);
        path.resize(level.base);
        path += sub.Name();
        path += '/';
        enter(sub); // may move level
    }
    return count;
}

std::vector<FolderEntry> ListFolder(const DiscView& disc, std::string_view path) {
    DirectoryView folder = disc.Root();
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty())
            continue;
        const DirectoryListView subfolders = folder.Directories();
        DirectoryView found;
        for (std::size_t i = 0, n = subfolders.ItemCount(); i < n && !found; ++i)
            if (subfolders.Directory(i).Name() == name)
                found = subfolders.Directory(i);
        if (!found)
            throw CatalogueError("No folder \"" + LineField(path) + "\" on the disc \"" +
                                 LineField(disc.Title()) + "\".");
        folder = found;
    }
    std::vector<FolderEntry> entries;
    auto time = [](std::string_view text) {
        return ParseModified(text) ? std::string(text) : std::string();
    };
    const DirectoryListView subfolders = folder.Directories();
    for (std::size_t i = 0, n = subfolders.ItemCount(); i < n; ++i) {
        const DirectoryView d = subfolders.Directory(i);
        entries.push_back({true, std::string(d.Name()), std::nullopt, time(d.ModifiedText())});
    }
    const FilenameListView files = folder.Filenames();
    for (std::size_t i = 0, n = files.ItemCount(); i < n; ++i) {
        const FilenameView f = files.Filename(i);
        entries.push_back({false, std::string(f.Text()), f.Size(), time(f.ModifiedText())});
    }
    return entries;
}

std::string LineField(std::string_view text) {
    return VisibleLineText(text);
}

} // namespace shelvarium::cli
