/*
 * Takes exclusive flock locks on a set of folders for as long as a FolderLocks object lives, so
 * that processes saving into the same folders take turns. Each folder is known by device and
 * inode. The process keeps one descriptor per locked folder in g_held, with a count of users
 * shared by every FolderLocks that names it, and Release closes that descriptor when the count
 * reaches zero. DatafileLocks locks the current directory and the folder a datafile's save lands
 * in, and retries until that folder is the same before and after locking.
 */
#include "catalogue/FolderLock.h"

#include "catalogue/FileIO.h"
#include "catalogue/Termination.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace shelvarium {

namespace {

// One folder this process has locked: its device and inode, the descriptor that carries the flock
// lock, and how many FolderLocks name it now.
struct Held {
    unsigned long long dev;
    unsigned long long ino;
    int fd;
    int users;
};

// Guards g_held and g_waitHandler; the handler is copied under it and called outside, so a waiting
// thread never holds it.
std::mutex g_mutex;
std::vector<Held> g_held; // the folders this process holds, each with its one descriptor
LockWaitHandler g_waitHandler;

Held* Find(unsigned long long dev, unsigned long long ino) {
    for (Held& h : g_held)
        if (h.dev == dev && h.ino == ino)
            return &h;
    return nullptr;
}

void Pause() {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

} // namespace

void SetLockWaitHandler(LockWaitHandler handler) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_waitHandler = std::move(handler);
}

FolderLocks::FolderLocks(const std::vector<std::string>& folders) {
    struct Entry {
        Key key;
        int fd;
        std::string folder;
    };
    // Folders that cannot be opened or stat'ed are skipped; two paths to the same folder yield one
    // entry.
    std::vector<Entry> entries;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        const Key key{static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino)};
        const bool seen = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.key.dev == key.dev && e.key.ino == key.ino;
        });
        if (seen) {
            ::close(fd);
            continue;
        }
        entries.push_back({key, fd, folder});
    }
    // Sorting by device and inode makes every caller lock in one order, so two callers needing the
    // same folders cannot each hold one while waiting for the other.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key.dev != b.key.dev ? a.key.dev < b.key.dev : a.key.ino < b.key.ino;
    });

    try {
        for (Entry& e : entries) {
            {
                std::lock_guard<std::mutex> guard(g_mutex);
                // flock locks belong to the open descriptor, so a second descriptor from this
                // process on a folder it already locks would wait on itself; the held one is
                // shared instead.
                if (Held* h = Find(e.key.dev, e.key.ino)) {
                    ++h->users;
                    held_.push_back(e.key);
                    ::close(e.fd);
                    e.fd = -1;
                    continue;
                }
            }
            // Non-blocking tries in a loop let a termination request, or the wait handler given
            // the busy folder, run between attempts.
            while (::flock(e.fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EWOULDBLOCK)
                    break; // cannot lock here: go on unlocked
                ThrowIfTerminationRequested();
                LockWaitHandler handler;
                {
                    std::lock_guard<std::mutex> guard(g_mutex);
                    handler = g_waitHandler;
                }
                if (handler)
                    handler(e.folder);
                else
                    Pause();
                ThrowIfTerminationRequested();
            }
            std::lock_guard<std::mutex> guard(g_mutex);
            g_held.push_back({e.key.dev, e.key.ino, e.fd, 1});
            held_.push_back(e.key);
            e.fd = -1;
        }
    } catch (...) {
        // Descriptors not yet handed to g_held are closed here; Release then drops the folders
        // already taken.
        for (Entry& e : entries)
            if (e.fd >= 0)
                ::close(e.fd);
        Release();
        throw;
    }
}

FolderLocks::~FolderLocks() {
    Release();
}

void FolderLocks::Release() {
    std::lock_guard<std::mutex> guard(g_mutex);
    for (const Key& key : held_) {
        Held* h = Find(key.dev, key.ino);
        // A folder still named by another FolderLocks stays locked.
        if (!h || --h->users > 0)
            continue;
        ::close(h->fd); // releases the lock
        g_held.erase(g_held.begin() + (h - g_held.data()));
    }
    held_.clear();
}

namespace {

std::string SaveFolderOf(const std::string& datafile) {
    const std::string target = fileio::ResolvedPath(datafile);
    const auto slash = target.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

} // namespace

DatafileLocks::DatafileLocks(const std::string& datafile) {
    // Resolved again once locked: another process may have moved the link meanwhile.
    for (std::string folder = SaveFolderOf(datafile);;) {
        locks_.emplace(std::vector<std::string>{".", folder});
        std::string now = SaveFolderOf(datafile);
        if (now == folder)
            return;
        // All locks are dropped before retrying, so the new pair is again taken in sorted order.
        locks_.reset();
        folder = std::move(now);
    }
}

} // namespace shelvarium
