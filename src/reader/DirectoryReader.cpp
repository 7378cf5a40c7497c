#include "reader/DirectoryReader.h"

#include "catalogue/ShelvariumData.h"
#include "reader/DiscImage.h"
#include "reader/DiscImport.h"
#include "reader/MountTable.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace shelvarium {

namespace {

const char* const kUnit = "ZepDirectoryReader";

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeToUnixSeconds = 11'644'473'600;

std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string WithDelimiter(std::string_view s) {
    std::string r(s);
    if (r.empty() || r.back() != '/')
        r.push_back('/');
    return r;
}

// The part of a name from its last "." on, or empty when the name has none.
std::string_view Extension(std::string_view name) {
    std::size_t pos = name.find_last_of("./");
    if (pos == std::string_view::npos || name[pos] != '.')
        return {};
    return name.substr(pos);
}

bool EqualUpperAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

bool IsDotOrDotDot(const char* n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

std::int64_t StampOf(const timespec& t) {
    return UnixTimeToFileTime(t.tv_sec, t.tv_nsec);
}

// Whole seconds between two stamps, fraction dropped.
std::int64_t DistanceSeconds(std::int64_t a, std::int64_t b) {
    return (a > b ? a - b : b - a) / kTicksPerSecond;
}

// Closes a descriptor on every way out of a scope, unless released.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

DateTime FileTimeToDateTime(std::int64_t stamp) {
    return static_cast<double>(stamp) / 864'000'000'000.0 - 109'205.0;
}

std::int64_t UnixTimeToFileTime(std::int64_t seconds, long nanoseconds) {
    // A damaged disc image or file system can give any time at all (a Rock Ridge date in the
    // year 229977): times before 1601 read as none, times after 9999 as the last moment of 9999.
    constexpr std::int64_t kLastSecond = 253'402'300'799; // 9999-12-31 23:59:59 UTC
    if (seconds < -kFileTimeToUnixSeconds)
        return 0;
    if (seconds > kLastSecond)
        return (kLastSecond + kFileTimeToUnixSeconds) * kTicksPerSecond + kTicksPerSecond - 1;
    return (seconds + kFileTimeToUnixSeconds) * kTicksPerSecond + nanoseconds / 100;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One open directory of the walk: its listing and what the walk needs to know about it.
struct DirectoryReader::Level {
    DIR* listing = nullptr;
    int fd = -1;
    // Length of Walk::path up to and including this directory's trailing "/".
    std::size_t base = 0;
    // The mount this directory belongs to (0 when the kernel does not say) and its device.
    std::uint64_t mountId = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // A subdirectory's walk has ended: the entry that led into it is done now.
    bool subdirectoryDone = false;
};

// The state of one walk. It lives on the stack of SetActive, so that a walk started again from
// inside a stopped one cannot disturb the outer one's path.
struct DirectoryReader::Walk {
    // The path of the directory being listed, ending with "/"; names are appended to it and
    // cut off again, so that reporting an entry costs no allocation.
    std::string path;
    // The open directories from the start down to the one being listed. The walk keeps them
    // here rather than on the call stack, so that a deep tree costs heap, not stack: a thread
    // with a small stack reads as deep as its descriptors allow.
    std::vector<Level> levels;
    // Device and inode of every directory on the current path, to refuse entering one again
    // (a bind mount leading back into its own tree would never end).
    std::set<std::pair<dev_t, ino_t>> ancestors;
    // The mount table, read when the walk first crosses into another file system.
    std::vector<MountEntry> mounts;
    bool mountsRead = false;
    std::chrono::steady_clock::time_point nextProcess{};

    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        for (Level& level : levels)
            ::closedir(level.listing);
    }
};

DirectoryReader::DirectoryReader() : Mask() {}

DirectoryReader::~DirectoryReader() = default;

void DirectoryReader::SetStartDirectory(const std::string& path) {
    std::string d = WithDelimiter(path);
    if (active_)
        throw AssertionFailure("Can not change directory when active", kUnit, 234);
    if (!DirectoryExists(d) || path.empty())
        throw AssertionFailure("Directory not exists", kUnit, 235);
    if (d != startDirectory_)
        startDirectory_ = std::move(d);
    image_.reset();
}

void DirectoryReader::SetStartImage(const std::string& path,
                                    std::shared_ptr<const DiscImage> image) {
    if (active_)
        throw AssertionFailure("Can not change directory when active", kUnit, 234);
    struct stat st;
    if (path.empty() || !image || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw AssertionFailure("Directory not exists", kUnit, 235);
    startDirectory_ = WithDelimiter(path);
    image_ = std::move(image);
}

bool DirectoryReader::StartExists() const {
    if (!image_)
        return DirectoryExists(startDirectory_);
    // The image's path without the delimiter that StartDirectory carries.
    struct stat st;
    const std::string file = startDirectory_.substr(0, startDirectory_.size() - 1);
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DirectoryReader::SetActive(bool value) {
    if (value == active_)
        return;
    if (!StartExists())
        throw AssertionFailure("Directory not exists", kUnit, 196);
    active_ = value;
    if (!value)
        return;
    Walk walk;
    walk.path = startDirectory_;
    struct ClearEntry {
        EntryInfo& entry;
        ~ClearEntry() { entry = {}; }
    } clearEntry{entry_};
    try {
        if (image_)
            ReadImage(walk);
        else
            ReadDirectory(walk);
    } catch (...) {
        active_ = false;
        if (OnFinished)
            OnFinished(*this);
        throw;
    }
    active_ = false;
    if (OnFinished)
        OnFinished(*this);
}

bool DirectoryReader::IsExcluded(std::string_view path) const {
    if (ExcludedDirectories.empty())
        return false;
    const std::string p = UpperAscii(WithDelimiter(path));
    for (const std::string& e : ExcludedDirectories)
        if (UpperAscii(WithDelimiter(e)) == p)
            return true;
    return false;
}

void DirectoryReader::ProcessMessagesThrottled(Walk& walk) {
    if (!ProcessMessages)
        return;
    if (ProcessMessagesInterval > std::chrono::steady_clock::duration::zero()) {
        auto now = std::chrono::steady_clock::now();
        if (now < walk.nextProcess)
            return;
        walk.nextProcess = now + ProcessMessagesInterval;
    }
    ProcessMessages();
}

bool DirectoryReader::Passes(std::string_view name, std::int64_t modified,
                             std::int64_t accessed) const {
    if (Mask != "*.*" && !EqualUpperAscii(Extension(name), Extension(Mask)))
        return false;
    if (MinModifiedAge == 0 && MinAccessedAge == 0)
        return true;
    const Clock::time_point now = Now ? Now() : Clock::now();
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::int64_t nowStamp = UnixTimeToFileTime(sinceEpoch / 1'000'000'000,
                                                     static_cast<long>(sinceEpoch % 1'000'000'000));
    // A time the image does not record (0) is no age: such a file is not held back by it.
    if (MinModifiedAge != 0 && modified != 0 &&
        std::int64_t{MinModifiedAge} > DistanceSeconds(modified, nowStamp))
        return false;
    if (MinAccessedAge != 0 && accessed != 0 &&
        std::int64_t{MinAccessedAge} > DistanceSeconds(accessed, nowStamp))
        return false;
    return true;
}

bool DirectoryReader::FilePasses(int dirFd, const char* name, const struct stat* knownStat) const {
    if (Mask != "*.*" && !EqualUpperAscii(Extension(name), Extension(Mask)))
        return false;
    if (MinModifiedAge == 0 && MinAccessedAge == 0)
        return true;
    struct stat st;
    if (!knownStat) {
        if (::fstatat(dirFd, name, &st, 0) != 0 &&
            ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false; // gone since it was listed: it has no age to test
        knownStat = &st;
    }
    const Clock::time_point now = Now ? Now() : Clock::now();
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::int64_t nowStamp = UnixTimeToFileTime(sinceEpoch / 1'000'000'000,
                                                     static_cast<long>(sinceEpoch % 1'000'000'000));
    // Both sides are UTC stamps in exact integers: a local-time or floating-point difference
    // would shift by the zone offset or a DST change, or lose a second at whole boundaries.
    if (MinModifiedAge != 0 &&
        std::int64_t{MinModifiedAge} > DistanceSeconds(StampOf(knownStat->st_mtim), nowStamp))
        return false;
    if (MinAccessedAge != 0 &&
        std::int64_t{MinAccessedAge} > DistanceSeconds(StampOf(knownStat->st_atim), nowStamp))
        return false;
    return true;
}

namespace {

// The identity of an open directory: device, inode and (where the kernel reports it) mount.
struct DirectoryIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t mountId = 0;
    std::optional<std::int64_t> modified;
};

bool Identify(int fd, DirectoryIdentity& id) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID | STATX_MTIME, &sx) == 0) {
        id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        id.inode = sx.stx_ino;
        id.mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
        if (sx.stx_mask & STATX_MTIME)
            id.modified = sx.stx_mtime.tv_sec;
        return true;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.mountId = 0;
    id.modified = st.st_mtim.tv_sec;
    return true;
}

// A file's entry info from its lstat.
EntryInfo InfoOf(const struct stat& st) {
    EntryInfo info;
    if (st.st_size >= 0)
        info.Size = static_cast<std::uint64_t>(st.st_size);
    info.Modified = st.st_mtim.tv_sec;
    return info;
}

// A path short enough for one line of an error text: its start and its end around "...".
std::string ShortenedPath(const std::string& path) {
    constexpr std::size_t kHead = 80, kTail = 200;
    if (path.size() <= kHead + kTail + 3)
        return path;
    std::size_t head = kHead, tail = path.size() - kTail;
    // Cut between characters, not inside one.
    while (head > 0 && (static_cast<unsigned char>(path[head]) & 0xC0) == 0x80)
        --head;
    while (tail < path.size() && (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80)
        ++tail;
    return path.substr(0, head) + "..." + path.substr(tail);
}

[[noreturn]] void ThrowOutOfDescriptors(const std::string& path, int error, std::size_t depth) {
    std::string limit;
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        limit = "; the limit of open files is " + std::to_string(rl.rlim_cur);
    throw CatalogueError(
        "Cannot read the folder \"" + CatalogueText(ShortenedPath(path)) +
        "\": " + (error == ENFILE ? "the system has too many open files" : "too many open files") +
        ". The reader keeps one folder open per level, and this folder is " +
        std::to_string(depth) + " levels deep" + limit + ". The read ended here.");
}

} // namespace

bool DirectoryReader::IsPseudoMount(Walk& walk, std::uint64_t mountId, dev_t device, int fd) const {
    auto find = [&]() -> const MountEntry* {
        for (const MountEntry& m : walk.mounts)
            if (mountId != 0 ? m.MountId == mountId
                             : (m.Major == major(device) && m.Minor == minor(device)))
                return &m;
        return nullptr;
    };
    const MountEntry* mount = walk.mountsRead ? find() : nullptr;
    if (!mount) {
        // Read on the first crossing, and again for a mount newer than the table.
        walk.mounts = ParseMountInfo(ReadMountInfoText());
        walk.mountsRead = true;
        mount = find();
    }
    if (mount)
        return IsPseudoFileSystemType(mount->FileSystemType);
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && IsPseudoFileSystemMagic(fs.f_type);
}

// Opens the directory name below parentFd, whose path is walk.path, reports it and, unless it
// is a directory already on the path or a mount the walk does not enter, makes it the level
// being listed. Returns whether a level was added.
bool DirectoryReader::Enter(Walk& walk, int parentFd, const char* name, bool isStart) {
    if (IsExcluded(walk.path))
        return false;

    // The start directory may be given through a link; below it no link is ever followed.
    const int dirFd =
        ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isStart ? 0 : O_NOFOLLOW));
    if (dirFd < 0 && (errno == EMFILE || errno == ENFILE))
        ThrowOutOfDescriptors(walk.path, errno, walk.levels.size());
    FdGuard fdOwner(dirFd);

    // Opened before the event, so that a directory already on the path is recognised by its
    // device and inode and never entered (nor reported) a second time.
    DirectoryIdentity id;
    const bool identified = dirFd >= 0 && Identify(dirFd, id);
    if (identified && walk.ancestors.count({id.device, id.inode}) != 0)
        return false;

    if (OnDirectoryFound) {
        entry_ = {};
        if (identified)
            entry_.Modified = id.modified;
        OnDirectoryFound(*this, walk.path);
    }
    if (!identified)
        return false; // unreadable, vanished or no longer a directory: reported, no entries

    if (!isStart) {
        const Level& parent = walk.levels.back();
        const bool crossed = id.mountId != 0 && parent.mountId != 0 ? id.mountId != parent.mountId
                                                                    : id.device != parent.device;
        // A mount point: another volume (left out like find -xdev does), or a kernel interface
        // whose links and endless files are nobody's disc.
        if (crossed && (OneFileSystem || IsPseudoMount(walk, id.mountId, id.device, dirFd)))
            return false;
    }

    DIR* listing = ::fdopendir(dirFd);
    if (!listing)
        return false;
    fdOwner.Release(); // the listing owns the descriptor now
    Level level;
    level.listing = listing;
    level.fd = dirFd;
    level.base = walk.path.size();
    level.mountId = id.mountId;
    level.device = id.device;
    level.inode = id.inode;
    try {
        walk.levels.push_back(level);
    } catch (...) {
        ::closedir(listing);
        throw;
    }
    walk.ancestors.insert({id.device, id.inode});
    return true;
}

// Closes the listing of the deepest level and returns to the one above.
void DirectoryReader::Leave(Walk& walk) {
    Level& level = walk.levels.back();
    ::closedir(level.listing);
    walk.ancestors.erase({level.device, level.inode});
    walk.levels.pop_back();
    if (!walk.levels.empty()) {
        walk.path.resize(walk.levels.back().base);
        walk.levels.back().subdirectoryDone = true;
    }
}

void DirectoryReader::ReadDirectory(Walk& walk) {
    if (!Enter(walk, AT_FDCWD, startDirectory_.c_str(), true))
        return;
    try {
        while (!walk.levels.empty()) {
            Level& level = walk.levels.back();
            if (level.subdirectoryDone) {
                // The entry that led into the subdirectory is done once its whole walk is.
                level.subdirectoryDone = false;
                ProcessMessagesThrottled(walk);
                continue;
            }
            // An error while stepping ends this listing like its end does.
            const dirent* e = active_ ? ::readdir(level.listing) : nullptr;
            if (!e) {
                Leave(walk);
                ProcessMessagesThrottled(walk);
                continue;
            }
            const char* n = e->d_name;
            if (IsDotOrDotDot(n))
                continue;

            // The listing's entry type is trusted; only an entry of unknown type costs a stat.
            // A symbolic link is a file whatever it leads to, as find sees it by default.
            // With entry info asked for, every file costs its one lstat, which the age
            // filters then share.
            bool isDir = false;
            struct stat st;
            bool haveStat = false;
            bool haveLstat = false;
            if (e->d_type == DT_DIR) {
                isDir = true;
            } else if ((e->d_type == DT_UNKNOWN || ReadEntryInfo) &&
                       ::fstatat(level.fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                isDir = S_ISDIR(st.st_mode);
                haveLstat = true;
                haveStat = !S_ISLNK(st.st_mode); // a link's age is that of what it leads to
            }

            if (isDir) {
                if (Recurse) {
                    const int parentFd = level.fd;
                    walk.path.append(n).push_back('/');
                    // May add a level, which moves the levels; level is not used after it.
                    if (Enter(walk, parentFd, n, false))
                        continue; // the entry is done when the subdirectory's walk is
                    walk.path.resize(walk.levels.back().base);
                }
            } else if (FilePasses(level.fd, n, haveStat ? &st : nullptr)) {
                if (OnFileFound) {
                    const std::size_t base = level.base;
                    walk.path.append(n);
                    entry_ = haveLstat ? InfoOf(st) : EntryInfo();
                    entry_.RegularFile = haveLstat ? S_ISREG(st.st_mode) : e->d_type == DT_REG;
                    OnFileFound(*this, walk.path);
                    walk.path.resize(base);
                }
            }
            ProcessMessagesThrottled(walk);
        }
    } catch (...) {
        // Every level closes its listing and processes messages on the way out.
        while (!walk.levels.empty()) {
            Leave(walk);
            try {
                ProcessMessagesThrottled(walk);
            } catch (...) {
                // The first error is the one the caller hears about.
            }
        }
        throw;
    }
}

// The image's tree, walked in the order of a folder's: a directory's event before its contents,
// a subdirectory's whole walk before the next entry of its parent.
void DirectoryReader::ReadImage(Walk& walk) {
    const std::vector<DiscImage::Node>& nodes = image_->Nodes();
    struct Frame {
        std::uint32_t node;
        std::size_t next; // the next child to look at
        std::size_t base; // length of walk.path up to this directory's "/"
    };
    std::vector<Frame> stack;
    auto info = [&](const DiscImage::Node& node) {
        entry_.Size = node.Directory ? std::nullopt : node.Size;
        entry_.Modified = node.ModifiedSeconds;
    };
    auto enter = [&](std::uint32_t node) {
        if (IsExcluded(walk.path))
            return;
        if (OnDirectoryFound) {
            info(nodes[node]);
            OnDirectoryFound(*this, walk.path);
        }
        stack.push_back({node, 0, walk.path.size()});
    };
    enter(0);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::vector<std::uint32_t>& children = nodes[frame.node].Children;
        if (!active_ || frame.next == children.size()) {
            stack.pop_back();
            if (!stack.empty())
                walk.path.resize(stack.back().base);
            ProcessMessagesThrottled(walk);
            continue;
        }
        const DiscImage::Node& child = nodes[children[frame.next++]];
        if (child.Directory) {
            if (Recurse) {
                walk.path.append(child.Name).push_back('/');
                const std::size_t depth = stack.size();
                enter(static_cast<std::uint32_t>(&child - nodes.data())); // may move frame
                if (stack.size() == depth)
                    walk.path.resize(stack.back().base);
            }
        } else if (Passes(child.Name, child.Modified, child.Accessed) && OnFileFound) {
            const std::size_t base = frame.base;
            walk.path.append(child.Name);
            info(child);
            OnFileFound(*this, walk.path);
            walk.path.resize(base);
        }
        ProcessMessagesThrottled(walk);
    }
}

} // namespace shelvarium
