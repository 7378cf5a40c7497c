#include "catalogue/DatafileMerge.h"

#include "catalogue/FileIO.h"
#include "catalogue/FolderLock.h"
#include "catalogue/ShelvariumDatafile.h"
#include "catalogue/Termination.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace shelvarium {

namespace {

// A save that finds the datafile replaced again at every try gives up after this many.
constexpr int kMaxSaveAttempts = 20;

// The last check and the rename of a save, between processes that share no folder lock (two
// machines, or two mounts, of one network share): a file made exclusively beside the datafile
// (".<name>.shelvarium-lock"), which exclusive creation makes one holder's at a time on NFS,
// SMB and SFTP alike. It is held for milliseconds; one older than kStaleShareLock was left by
// a process that died holding it and is taken over.
constexpr auto kStaleShareLock = std::chrono::seconds(10);

class ShareLock {
public:
    explicit ShareLock(const std::string& datafile) : name_(fileio::SiblingLockName(datafile)) {
        const auto giveUp = std::chrono::steady_clock::now() + kStaleShareLock;
        for (;;) {
            const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                held_ = true;
                return;
            }
            // A network file system may answer a lost race of two exclusive creations with
            // another error than EEXIST (SFTP has no code for it): the lock is there then. A
            // folder that takes no such file at all (read-only, full) leaves the rename
            // unguarded, as it was before this lock existed.
            const int error = errno;
            struct stat st {};
            const bool there = ::stat(name_.c_str(), &st) == 0;
            if (error != EEXIST && !there)
                return;
            const bool stale =
                there && std::chrono::system_clock::now() -
                                 std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) >
                             kStaleShareLock;
            if (stale || std::chrono::steady_clock::now() > giveUp)
                ::unlink(name_.c_str());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~ShareLock() {
        if (held_)
            ::unlink(name_.c_str());
    }
    ShareLock(const ShareLock&) = delete;
    ShareLock& operator=(const ShareLock&) = delete;

private:
    std::string name_;
    bool held_ = false;
};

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

namespace {

// One try of SaveDatafileMerging: Cancelled with retry set when the datafile changed again
// between its reading and the rename.
MergingSave SaveOnce(const CatalogueView& mine, const std::string& path,
                     const DatafileSnapshot& loaded, const ConflictResolver& resolve) {
    MergingSave save;

    DatafileSnapshot now;
    try {
        now = SnapshotDatafile(path);
    } catch (const CatalogueError& e) {
        throw DatafileNotMergeable(DatafileNotMergeable::Reason::Unreadable,
                                   ChangedText(path) + "cannot be read now. " + e.what());
    }
    // Held from the last check through the rename; let go when this try ends.
    std::optional<ShareLock> shareLock;
    const auto stillAsRead = [&now, &path, &shareLock] {
        shareLock.emplace(path);
        try {
            return !DatafileChanged(now, path);
        } catch (const CatalogueError&) {
            return false;
        }
    };
    const auto write = [&](const NodeView& view, MergingSave::Outcome outcome) {
        if (WriteDatafileIf(view, path, save.snapshot, stillAsRead)) {
            save.outcome = outcome;
        } else {
            save = MergingSave();
            save.outcome = MergingSave::Outcome::Cancelled;
            save.retry = true;
        }
    };
    const DatafileIdentity& was = loaded.identity;
    if (!now.identity.exists) {
        write(mine, MergingSave::Outcome::Created);
        return save;
    }
    // A catalogue that was never loaded from this path has nothing there to be replaced.
    const bool samePath = !was.exists || (now.identity.symbolicLink == was.symbolicLink &&
                                          now.identity.linkText == was.linkText);
    if (!samePath || !now.identity.regularFile)
        throw Replacement(path, now.identity);
    if (SameDatafile(was, now.identity)) {
        write(mine, MergingSave::Outcome::Saved);
        return save;
    }

    // The version mine was loaded as: its outline, or its bytes parsed beside the other side's
    // when the snapshot has none.
    const bool outlined = loaded.outline.made;
    const auto readBase = [&loaded] {
        return loaded.identity.regularFile ? ParseDatafileBytes(loaded.bytes) : CatalogueView();
    };
    std::future<CatalogueView> baseRead;
    if (!outlined)
        baseRead = std::async(std::launch::async, readBase);
    const auto readTheirs = [&now, &path] {
        ReadVersion theirs;
        try {
            theirs.document = ParseDatafileBytes(now.bytes, theirs.outline);
        } catch (const OperationInterrupted&) {
            throw;
        } catch (const CatalogueError& e) {
            throw DatafileNotMergeable(DatafileNotMergeable::Reason::NotACatalogue,
                                       ChangedText(path) + "is no Shelvarium catalogue now:\n" +
                                           e.what());
        }
        if (!theirs.document)
            throw DatafileNotMergeable(DatafileNotMergeable::Reason::Broken,
                                       ChangedText(path) +
                                           "cannot be read now: it is cut short or damaged.");
        return theirs;
    };
    std::optional<MergeResult> merged;
    if (outlined) {
        merged = MergeCatalogues(loaded.outline, readBase, mine, readTheirs, resolve);
    } else {
        const CatalogueView theirs = readTheirs().document;
        const CatalogueView base = baseRead.get();
        if (loaded.identity.regularFile && !base)
            throw CatalogueError("The catalogue as it was loaded from " + Quoted(path) +
                                 " cannot be read again, so it cannot be merged with it.");
        merged = MergeCatalogues(base, mine, theirs, resolve);
    }
    if (!merged) {
        save.outcome = MergingSave::Outcome::Cancelled;
        return save;
    }
    write(merged->document, MergingSave::Outcome::Merged);
    if (save.retry)
        return save;
    save.merged = std::move(merged->document);
    save.conflicts = std::move(merged->conflicts);
    save.report = merged->report;
    return save;
}

} // namespace

MergingSave SaveDatafileMerging(const CatalogueView& mine, const std::string& path,
                                const DatafileSnapshot& loaded, const ConflictResolver& resolve) {
    // Outermost, so that a termination signal ends the process only after every try has
    // cleaned up, its lock file beside the datafile included.
    const TerminationDeferral deferral;
    RefuseTemporaryFile(path);
    const DatafileLocks locks(path);
    // A writer the lock cannot reach (another machine on a network share, another mount) may
    // replace the file between its reading here and the rename: the rename happens only while
    // the file is still the one read, and otherwise the save starts again from the newer one.
    for (int attempt = 1;; ++attempt) {
        MergingSave save;
        try {
            save = SaveOnce(mine, path, loaded, resolve);
        } catch (const DatafileNotMergeable&) {
            // Nothing was loaded from this path: what is there is no one's work that this save
            // could lose by surprise (a new name, chosen with its replacement agreed to), so it
            // is written over, or the write fails as a plain save would.
            if (loaded.identity.exists)
                throw;
            save = MergingSave();
            WriteDatafile(mine, path, save.snapshot);
            save.outcome = MergingSave::Outcome::Created;
            return save;
        }
        if (save.outcome != MergingSave::Outcome::Cancelled || !save.retry)
            return save;
        if (attempt == kMaxSaveAttempts)
            throw CatalogueError("Cannot save " + Quoted(path) +
                                 ": another program keeps replacing it.");
    }
}

} // namespace shelvarium
