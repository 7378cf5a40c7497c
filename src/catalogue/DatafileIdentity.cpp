/*
 * Takes and compares snapshots of a datafile: SnapshotDatafile records the path's own kind with
 * lstat, then opens and fstats what it leads to, reads a regular file whole and hashes it with
 * XXH3 128. DatafileChanged checks the path's kind again, then its size, and under Quick trusts an
 * unchanged device, inode and nanosecond time; otherwise it takes a fresh snapshot and compares
 * with SameDatafile, which ignores times and inode. RecordIdentity fills an identity for bytes the
 * caller already holds.
 */
#include "catalogue/DatafileIdentity.h"

#include "catalogue/FileIO.h"
#include "catalogue/ShelvariumData.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace shelvarium {

namespace {

// The path's own kind: absent, a symbolic link (with its text) or anything else. False when
// lstat fails for another reason than absence (a path below a regular file is absent too: a
// save there fails as it always did, with nothing of another program's to keep).
bool ReadPathKind(const std::string& path, DatafileIdentity& identity, int& error) {
    struct stat st {};
    // Reset first, so the three kind fields describe only this lstat, whatever the identity held
    // before.
    identity.exists = false;
    identity.symbolicLink = false;
    identity.linkText.clear();
    if (::lstat(path.c_str(), &st) != 0) {
        error = errno;
        return error == ENOENT || error == ENOTDIR;
    }
    identity.exists = true;
    if (S_ISLNK(st.st_mode)) {
        identity.symbolicLink = true;
        char text[PATH_MAX];
        // readlink writes no terminating NUL, so the text is assigned by its count; a failed
        // readlink leaves linkText empty.
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        if (n >= 0)
            identity.linkText.assign(text, static_cast<std::size_t>(n));
    }
    return true;
}

void RecordStat(DatafileIdentity& identity, const struct stat& st) {
    identity.regularFile = S_ISREG(st.st_mode);
    // For anything but a regular file, device, inode, size and times stay as they were, zero in a
    // fresh identity.
    if (!identity.regularFile)
        return;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.modifiedSeconds = st.st_mtim.tv_sec;
    identity.modifiedNanoseconds = st.st_mtim.tv_nsec;
}

void RecordHash(DatafileIdentity& identity, const std::string& bytes) {
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    identity.hashLow = hash.low64;
    identity.hashHigh = hash.high64;
}

// An open descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

void ReadAll(int fd, const std::string& path, std::string& bytes, std::uint64_t sizeHint) {
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(sizeHint) + 1);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero is end of file; EINTR is retried, and any other error throws with the path named.
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CatalogueError(fileio::ReadErrorText(path, errno));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

DatafileSnapshot SnapshotDatafile(const std::string& path) {
    DatafileSnapshot snapshot;
    DatafileIdentity& identity = snapshot.identity;
    int error = 0;
    // Absence (ENOENT or ENOTDIR) returns true with exists false, so only other lstat failures
    // throw here.
    if (!ReadPathKind(path, identity, error))
        throw CatalogueError(fileio::OpenErrorText(path, error));
    if (!identity.exists)
        return snapshot;
    // Never blocks on a pipe put at the path; a regular file ignores the flag.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        // open follows links, so ENOENT after lstat found something means a dangling link: the
        // snapshot says exists and symbolicLink, with regularFile false.
        if (errno == ENOENT) // a link that leads nowhere
            return snapshot;
        throw CatalogueError(fileio::OpenErrorText(path, errno));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        throw CatalogueError(fileio::ReadErrorText(path, errno));
    RecordStat(identity, st);
    if (!identity.regularFile)
        return snapshot;
    ReadAll(fd.Get(), path, snapshot.bytes, identity.size);
    // The file may grow or shrink between fstat and end of file, so size is taken from the bytes,
    // the same ones the hash covers.
    identity.size = snapshot.bytes.size(); // what was read is what counts
    RecordHash(identity, snapshot.bytes);
    return snapshot;
}

bool SameDatafile(const DatafileIdentity& before, const DatafileIdentity& now) {
    // Device, inode and times are left out, so a file written again with the same bytes counts as
    // unchanged.
    return before.exists == now.exists && before.symbolicLink == now.symbolicLink &&
           before.linkText == now.linkText && before.regularFile == now.regularFile &&
           before.size == now.size && before.hashLow == now.hashLow &&
           before.hashHigh == now.hashHigh;
}

namespace {

// Whether the path's own kind (absent, symbolic link and its text) is still what identity says.
bool SamePathKind(const DatafileIdentity& identity, const std::string& path) {
    DatafileIdentity now;
    int error = 0;
    if (!ReadPathKind(path, now, error))
        return false;
    return now.exists == identity.exists && now.symbolicLink == identity.symbolicLink &&
           now.linkText == identity.linkText;
}

} // namespace

bool DatafileChanged(const DatafileSnapshot& snapshot, const std::string& path, ChangeCheck check) {
    const DatafileIdentity& before = snapshot.identity;
    if (!SamePathKind(before, path))
        return true;
    if (!before.exists)
        return false;
    struct stat st {};
    // stat follows links; failing after the path's kind matched means the link's target vanished,
    // which is a change only if a regular file was there before.
    if (::stat(path.c_str(), &st) != 0)
        return before.regularFile; // a link that leads nowhere now
    // When either side is no regular file, it changed exactly when regular-ness differs: a link to
    // a folder both times gives false.
    if (!S_ISREG(st.st_mode) || !before.regularFile)
        return S_ISREG(st.st_mode) != before.regularFile;
    if (static_cast<std::uint64_t>(st.st_size) != before.size)
        return true;
    // Quick answers "unchanged" only when all four match; any difference falls through to a full
    // read and hash.
    if (check == ChangeCheck::Quick && st.st_dev == before.device && st.st_ino == before.inode &&
        st.st_mtim.tv_sec == before.modifiedSeconds &&
        st.st_mtim.tv_nsec == before.modifiedNanoseconds)
        return false;
    // May throw CatalogueError from SnapshotDatafile when the file cannot be read.
    return !SameDatafile(before, SnapshotDatafile(path).identity);
}

void RecordIdentity(DatafileSnapshot& snapshot, const std::string& path, int descriptor) {
    DatafileIdentity& identity = snapshot.identity;
    identity = DatafileIdentity{};
    int error = 0;
    // Its result is ignored: a failed lstat leaves the kind as absent, but a successful stat below
    // still sets exists.
    ReadPathKind(path, identity, error);
    struct stat st {};
    // The descriptor gives the identity of the file actually written, even if the path has since
    // been changed to lead elsewhere.
    const int got = descriptor >= 0 ? ::fstat(descriptor, &st) : ::stat(path.c_str(), &st);
    if (got == 0) {
        identity.exists = true;
        RecordStat(identity, st);
    }
    // Size and hash come from snapshot.bytes, not from the file, matching what SnapshotDatafile
    // would record for those bytes.
    identity.size = snapshot.bytes.size();
    RecordHash(identity, snapshot.bytes);
}

} // namespace shelvarium
