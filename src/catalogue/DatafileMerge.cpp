#include "catalogue/DatafileMerge.h"

#include "catalogue/FileIO.h"
#include "catalogue/FolderLock.h"
#include "catalogue/ShelvariumDatafile.h"
#include "catalogue/Termination.h"

#include <climits>
#include <cstdlib>
#include <future>
#include <sys/stat.h>

namespace shelvarium {

namespace {

std::string FolderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The current directory, the datafile's folder and, for a link, the folder of the file it leads
// to: a process that names the datafile by either path then waits for this one.
std::vector<std::string> FoldersToLock(const std::string& path) {
    std::vector<std::string> folders{".", FolderPart(path)};
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        folders.push_back(FolderPart(resolved));
    return folders;
}

std::string Quoted(const std::string& path) {
    return "\"" + AbsolutePath(path) + "\"";
}

// Why what is at path now is no file to merge with, given that it is no regular file or that
// the path's own kind changed since the load.
DatafileNotMergeable Replacement(const std::string& path, const DatafileIdentity& now) {
    struct stat st {};
    std::string what;
    if (now.symbolicLink && ::stat(path.c_str(), &st) != 0)
        what = "a symbolic link that leads nowhere";
    else if (now.symbolicLink)
        what = "a symbolic link to \"" + now.linkText + "\"";
    else if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        what = "a folder";
    else if (!now.regularFile)
        what = "something that is no file";
    else
        what = "another file";
    return DatafileNotMergeable(DatafileNotMergeable::Reason::Replaced,
                                "The datafile " + Quoted(path) +
                                    " has been replaced since it was loaded: " + what +
                                    " is there now.");
}

std::string ChangedText(const std::string& path) {
    return "The datafile " + Quoted(path) + " has been changed by another program since it was " +
           "loaded, and ";
}

} // namespace

MergingSave SaveDatafileMerging(const IXMLShelvariumDataType& mine, const std::string& path,
                                const DatafileSnapshot& loaded, const ConflictResolver& resolve) {
    RefuseTemporaryFile(path);
    const FolderLocks locks(FoldersToLock(path));
    MergingSave save;

    DatafileSnapshot now;
    try {
        now = SnapshotDatafile(path);
    } catch (const CatalogueError& e) {
        throw DatafileNotMergeable(DatafileNotMergeable::Reason::Unreadable,
                                   ChangedText(path) + "cannot be read now. " + e.what());
    }
    const DatafileIdentity& was = loaded.identity;
    if (!now.identity.exists) {
        WriteDatafile(mine, path, save.snapshot);
        save.outcome = MergingSave::Outcome::Created;
        return save;
    }
    // A catalogue that was never loaded from this path has nothing there to be replaced.
    const bool samePath = !was.exists || (now.identity.symbolicLink == was.symbolicLink &&
                                          now.identity.linkText == was.linkText);
    if (!samePath || !now.identity.regularFile)
        throw Replacement(path, now.identity);
    if (SameDatafile(was, now.identity)) {
        WriteDatafile(mine, path, save.snapshot);
        return save;
    }

    // The version mine was loaded as: its outline, or its bytes parsed beside the other side's
    // when the snapshot has none.
    const bool outlined = loaded.outline.made;
    const auto readBase = [&loaded] {
        return loaded.identity.regularFile ? ParseDatafileBytes(loaded.bytes)
                                           : IXMLShelvariumDataType();
    };
    std::future<IXMLShelvariumDataType> baseRead;
    if (!outlined)
        baseRead = std::async(std::launch::async, readBase);
    IXMLShelvariumDataType theirs;
    try {
        theirs = ParseDatafileBytes(now.bytes);
    } catch (const OperationInterrupted&) {
        throw;
    } catch (const CatalogueError& e) {
        throw DatafileNotMergeable(DatafileNotMergeable::Reason::NotACatalogue,
                                   ChangedText(path) + "is no Shelvarium catalogue now:\n" +
                                       e.what());
    }
    if (!theirs)
        throw DatafileNotMergeable(DatafileNotMergeable::Reason::Broken,
                                   ChangedText(path) +
                                       "cannot be read now: it is cut short or damaged.");
    std::optional<MergeResult> merged;
    if (outlined) {
        merged = MergeCatalogues(loaded.outline, readBase, mine, theirs, resolve);
    } else {
        const IXMLShelvariumDataType base = baseRead.get();
        if (loaded.identity.regularFile && !base)
            throw CatalogueError("The catalogue as it was loaded from " + Quoted(path) +
                                 " cannot be read again, so it cannot be merged with it.");
        merged = MergeCatalogues(base, mine, theirs, resolve);
    }
    if (!merged) {
        save.outcome = MergingSave::Outcome::Cancelled;
        return save;
    }
    WriteDatafile(merged->document, path, save.snapshot);
    save.outcome = MergingSave::Outcome::Merged;
    save.merged = std::move(merged->document);
    save.conflicts = std::move(merged->conflicts);
    save.report = merged->report;
    return save;
}

} // namespace shelvarium
