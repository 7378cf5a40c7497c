// What a datafile was when it was loaded or saved, so that a later save can tell whether someone
// else has written it since: the file's identity, the hash of its bytes, and the bytes
// themselves, which are the common version a merge starts from.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace shelvarium {

// The file at a datafile's path as it was seen once.
struct DatafileIdentity {
    // Nothing was at the path.
    bool exists = false;
    // The path itself was a symbolic link, with this text (it was then followed for the rest).
    bool symbolicLink = false;
    std::string linkText;
    // The path led to a regular file; when false, nothing below was recorded.
    bool regularFile = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // XXH3 128-bit hash of the file's bytes.
    std::uint64_t hashLow = 0;
    std::uint64_t hashHigh = 0;

    bool operator==(const DatafileIdentity&) const = default;
};

// What a merge needs of the catalogue a datafile holds, made while its document is as read or
// written (OutlineCatalogue, about 80 ms for a million names), so that a merge need not parse
// the bytes again. Optional: without it a merge parses them.
struct CatalogueOutline {
    struct Disc {
        std::string rootID;
        // XXH3 128-bit digest of the disc's text as saved.
        std::uint64_t low = 0;
        std::uint64_t high = 0;
    };
    bool made = false;
    std::vector<Disc> discs; // in the catalogue's order
    // The catalogue's own attributes, in their order.
    std::vector<std::pair<std::string, std::string>> attributes;
    // The largest Root or Directory ID in the discs.
    unsigned long largestID = 0;
};

// A datafile as loaded or saved: its identity, its (compressed) bytes and the outline of its
// catalogue. A default snapshot stands for "no file": a catalogue that was never loaded from or
// saved to its path.
struct DatafileSnapshot {
    DatafileIdentity identity;
    std::string bytes;
    CatalogueOutline outline;
};

// The datafile at path as it is now, read whole. A missing path gives a snapshot whose identity
// says so; a path that leads to something other than a regular file gives its kind only.
// Throws CatalogueError naming the path when it exists but cannot be read.
DatafileSnapshot SnapshotDatafile(const std::string& path);

// Whether the file at path is no longer the one snapshot recorded. Cheap first: a file that
// appeared, vanished, became or stopped being a symbolic link (or one with other text), is no
// regular file, or has another size has changed, and nothing is read. Otherwise the bytes are
// read and hashed, and the hash decides, whatever the times and the inode say: equal times prove
// nothing on a file system with coarse times or after an in-place copy that kept them, and a
// file written again with the same bytes needs no merge. (A 10 MB datafile is hashed in a few
// milliseconds.) Throws CatalogueError when the file exists but cannot be read.
//
// Quick trusts an unchanged identity (device, inode, size, modification time to the nanosecond)
// and reads nothing then: for a look that may come often (each time a window is activated, over
// a network share too), where the save's own thorough check still catches a change that kept
// all of them.
enum class ChangeCheck { Thorough, Quick };
bool DatafileChanged(const DatafileSnapshot& snapshot, const std::string& path,
                     ChangeCheck check = ChangeCheck::Thorough);

// The rule of DatafileChanged on two identities taken with their hashes: the same kind of path,
// and a regular file with the same size and hash (times and inode do not count).
bool SameDatafile(const DatafileIdentity& before, const DatafileIdentity& now);

// Fills snapshot.identity for path, whose bytes snapshot.bytes holds: the path's own kind (link
// or not), the file's identity from descriptor (an open descriptor of that file) or, when
// descriptor is negative, from the path, and the hash of the bytes. For the code that reads and
// writes datafiles.
void RecordIdentity(DatafileSnapshot& snapshot, const std::string& path, int descriptor = -1);

} // namespace shelvarium
