// Exclusive locks on folders, shared by every process of the program and of shelvarium-cli:
// each load and save holds the current directory, whose "Shelvarium.tmp" two processes would
// otherwise write into each other's catalogue, and the CLI's add and pack also hold the
// datafile's folder from reading the catalogue until it is saved.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shelvarium {

// Called again and again while another process holds a folder this one waits for, first as the
// wait begins; it returns after a short pause (the program lets its window paint meanwhile).
using LockWaitHandler = std::function<void(const std::string& folder)>;

// The process's handler; none means a plain pause.
void SetLockWaitHandler(LockWaitHandler handler);

// Locks the folders (flock on each folder itself) in one fixed order, so that two processes
// never wait for each other in a circle, and holds them until destruction. A folder this
// process holds already is shared with that holder, not waited for. A folder that cannot be
// opened is left to the operation that uses it to report; a file system that cannot lock is
// used unlocked. A termination signal that arrives during the wait ends it with
// OperationInterrupted (inside a TerminationDeferral).
class FolderLocks {
public:
    explicit FolderLocks(const std::vector<std::string>& folders);
    ~FolderLocks();
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    void Release();

    struct Key {
        unsigned long long dev;
        unsigned long long ino;
    };
    std::vector<Key> held_;
};

// FolderLocks on the current directory and on the folder a save of datafile writes to: the one
// at the end of its symbolic links (the link's own folder is not written), so that every spelling
// of one datafile (through a link to it, a linked folder or a dangling link that a save creates)
// takes the same lock. A link that changes while this waits is followed to its new folder.
class DatafileLocks {
public:
    explicit DatafileLocks(const std::string& datafile);

private:
    std::optional<FolderLocks> locks_;
};

} // namespace shelvarium
