// The directory reader: walks a directory tree depth-first on the calling thread and reports
// every directory it enters and every file that passes its filters through owner-set callbacks.
//
// Typical use (the walk runs inside Start and ends with OnFinished):
//   DirectoryReader reader;
//   reader.Recurse = true;
//   reader.Mask = "*.*";
//   reader.OnDirectoryFound = [&](DirectoryReader&, const std::string& path) { ... };
//   reader.SetStartDirectory("/media/cdrom");
//   reader.Start();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct stat;

namespace shelvarium {

class DirectoryReader;
class DiscImage;

// A path event: the reader and a path. The path is valid only during the call.
using DirectoryReaderPathEvent =
    std::function<void(DirectoryReader& sender, const std::string& path)>;
// The finished event: the reader only.
using DirectoryReaderNotifyEvent = std::function<void(DirectoryReader& sender)>;

// What the walk knows of the entry an event reports, from the stat it makes of it anyway: a
// file's (a symbolic link's own, never what it leads to) size and modification time, a
// directory's modification time. None where the walk has no stat of it (it failed, the file
// vanished, the image records none, or EntryInfo is not asked for).
struct EntryInfo {
    std::optional<std::uint64_t> Size;    // bytes
    std::optional<std::int64_t> Modified; // seconds since 1970-01-01 00:00 UTC, fraction dropped
    // True when the listing or the walk's stat says a file is a regular file (no link, device or
    // FIFO); false also where neither says (a file system that does not give entry types).
    bool RegularFile = false;
};

// Date-time value: days since 1899-12-30 00:00, the time of day as the fraction.
using DateTime = double;

// A file-system time stamp (100-nanosecond ticks since 1601-01-01 00:00 UTC) as a date-time.
DateTime FileTimeToDateTime(std::int64_t stamp);

// The time stamp of a point in time given as seconds and nanoseconds since 1970-01-01 UTC.
std::int64_t UnixTimeToFileTime(std::int64_t seconds, long nanoseconds);

class DirectoryReader {
public:
    using Clock = std::chrono::system_clock;

    // The settings the owner sets directly; they keep their values from walk to walk.

    // File mask; only its extension counts. "*.*" admits every file; "" admits only files
    // without an extension; "*.txt" admits a.TXT and b.Txt but not c.txt.bak.
    std::string Mask;
    // True: subdirectories are entered. False: directory entries are ignored.
    bool Recurse = false;
    // 0 = off. Otherwise a file is reported only if its modification (last-access) time lies
    // at least this many whole seconds away from Now(), in either direction.
    std::int32_t MinModifiedAge = 0;
    std::int32_t MinAccessedAge = 0;
    // Directories skipped with their subtrees; compared with a trailing delimiter and with
    // a-z upper-cased, no wildcards.
    std::vector<std::string> ExcludedDirectories;
    // True: the walk stays on the start directory's mount, as `find -xdev` does (a mounted
    // volume is one disc): a mount point below it is reported as a directory without entries.
    // False: the walk crosses into other mounted file systems, but a pseudo file system (proc,
    // sysfs, ...; see IsPseudoFileSystemType) below the start is reported without entries.
    // Either way symbolic links are reported as files and never followed.
    bool OneFileSystem = false;
    // True: every file found is stat'ed (lstat) so that OnFileFound can read its size and time
    // from Entry(); a directory's time comes from the stat the walk makes of it in any case.
    // False (names only, the fastest walk): a file's Entry() is empty unless the walk had to stat
    // it anyway.
    bool ReadEntryInfo = false;

    // The events; an unassigned (empty) event is not called.
    DirectoryReaderPathEvent OnFileFound;      // each file that passes the filters
    DirectoryReaderPathEvent OnDirectoryFound; // each directory entered, the start directory first
    DirectoryReaderNotifyEvent OnFinished;     // once when a walk ends, however it ended

    // A pause in the walk, on the walking thread (progress reports, or a GUI that walks on its
    // own thread pumping its messages so that a stop command can reach the walk); called
    // after entries and after each directory's listing is closed, at most once per
    // ProcessMessagesInterval, and at the first entry of a walk. An interval of zero calls it
    // after every entry.
    std::function<void()> ProcessMessages;
    // Often enough that repaints and the stop button feel immediate; after every entry an idle
    // Qt event loop costs about as much as the whole walk.
    static constexpr std::chrono::milliseconds kDefaultProcessMessagesInterval{10};
    std::chrono::steady_clock::duration ProcessMessagesInterval = kDefaultProcessMessagesInterval;
    // The present moment for the age limits; unassigned means the system clock.
    std::function<Clock::time_point()> Now;

    DirectoryReader();
    // The reader must be idle: destroying it from inside its own walk is not supported.
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // Always ends with "/" once set.
    const std::string& StartDirectory() const { return startDirectory_; }
    // Adds a trailing "/" when missing. Throws AssertionFailure "Can not change directory when
    // active" while walking and "Directory not exists" when the path is empty or no directory.
    void SetStartDirectory(const std::string& path);

    // Walks the folders and files of a disc image instead of a folder: StartDirectory becomes
    // path with a trailing "/", and every event carries the path of an entry inside the image
    // below it. Mask, the age limits (where the image records times), the exclusion list, Stop
    // and ProcessMessages act as on a folder. Same checks as SetStartDirectory, with a regular
    // file instead of a directory; SetStartDirectory returns to reading folders.
    void SetStartImage(const std::string& path, std::shared_ptr<const DiscImage> image);
    // The image being walked, or none when the reader reads folders.
    const std::shared_ptr<const DiscImage>& Image() const { return image_; }

    bool Active() const { return active_; }
    // true runs a whole walk before returning (nothing when already active); false asks a
    // running walk to stop (nothing when idle). Either way throws AssertionFailure "Directory
    // not exists" when StartDirectory is no directory, and then nothing changes and no event
    // fires. After a walk, however it ended, Active is false and OnFinished has run; an
    // exception from an event handler then continues to the caller. A folder that cannot be
    // opened because the process or the system has no file descriptor left ends the walk with
    // CatalogueError naming that folder; what was reported before it stands.
    void SetActive(bool value);
    void Start() { SetActive(true); }
    // For code running inside the walk (an event handler or the stop command reached through
    // ProcessMessages) or on another thread while the walk runs: no event fires after it takes
    // effect (within one entry), and the walk unwinds promptly.
    void Stop() { SetActive(false); }

    // Whether a directory path is in ExcludedDirectories.
    bool IsExcluded(std::string_view path) const;

    // The size and time of the entry that the running OnFileFound or OnDirectoryFound reports;
    // valid during the event only, empty outside a walk.
    const EntryInfo& Entry() const { return entry_; }

private:
    struct Walk;
    struct Level;
    void ReadDirectory(Walk& walk);
    void ReadImage(Walk& walk);
    bool StartExists() const;
    bool Passes(std::string_view name, std::int64_t modified, std::int64_t accessed) const;
    bool Enter(Walk& walk, int parentFd, const char* name, bool isStart);
    void Leave(Walk& walk);
    bool IsPseudoMount(Walk& walk, std::uint64_t mountId, dev_t device, int fd) const;
    void ProcessMessagesThrottled(Walk& walk);
    bool FilePasses(int dirFd, const char* name, const struct ::stat* knownStat) const;

    std::string startDirectory_;
    std::shared_ptr<const DiscImage> image_;
    EntryInfo entry_;
    // Written by Stop from another thread than the one that walks.
    std::atomic<bool> active_ = false;
};

// True when a directory exists at path (symbolic links followed).
bool DirectoryExists(const std::string& path);

} // namespace shelvarium
