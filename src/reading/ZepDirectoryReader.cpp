#include "ZepDirectoryReader.h"

#include "ShelvariumData.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

TDateTime FileTimeToDateTime(std::int64_t stamp) {
    return static_cast<double>(stamp) / 864'000'000'000.0 - 109'205.0;
}

std::int64_t UnixTimeToFileTime(std::int64_t seconds, long nanoseconds) {
    return (seconds + kFileTimeToUnixSeconds) * kTicksPerSecond + nanoseconds / 100;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The state of one walk. It lives on the stack of SetActive, so that a walk started again from
// inside a stopped one cannot disturb the outer one's path.
struct TDirReader::Walk {
    // The path of the directory being listed, ending with "/"; names are appended to it and
    // cut off again, so that reporting an entry costs no allocation.
    std::string path;
    // Device and inode of every directory on the current path, to refuse entering one again
    // (a symbolic link or bind mount leading back into its own tree would never end).
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    std::chrono::steady_clock::time_point nextProcess{};
};

TDirReader::TDirReader() : Mask() {}

TDirReader::~TDirReader() = default;

void TDirReader::SetStartDirectory(const std::string& path) {
    std::string d = WithDelimiter(path);
    if (active_)
        throw AssertionFailure("Can not change directory when active", kUnit, 234);
    if (!DirectoryExists(d) || path.empty())
        throw AssertionFailure("Directory not exists", kUnit, 235);
    if (d != startDirectory_)
        startDirectory_ = std::move(d);
}

void TDirReader::SetActive(bool value) {
    if (value == active_)
        return;
    if (!DirectoryExists(startDirectory_))
        throw AssertionFailure("Directory not exists", kUnit, 196);
    active_ = value;
    if (!value)
        return;
    Walk walk;
    walk.path = startDirectory_;
    try {
        ReadDirectory(walk, AT_FDCWD, startDirectory_.c_str());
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

bool TDirReader::IsExcluded(std::string_view path) const {
    if (ExcludedDirectories.empty())
        return false;
    const std::string p = UpperAscii(WithDelimiter(path));
    for (const std::string& e : ExcludedDirectories)
        if (UpperAscii(WithDelimiter(e)) == p)
            return true;
    return false;
}

void TDirReader::ProcessMessagesThrottled(Walk& walk) {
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

bool TDirReader::FilePasses(int dirFd, const char* name, const struct stat* knownStat) const {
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

void TDirReader::ReadDirectory(Walk& walk, int parentFd, const char* name) {
    if (IsExcluded(walk.path))
        return;

    // Opened before the event, so that a directory already on the path is recognised by its
    // device and inode and never entered (nor reported) a second time.
    const int dirFd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FdGuard fdOwner(dirFd);
    bool pushed = false;
    if (dirFd >= 0) {
        struct stat st;
        if (::fstat(dirFd, &st) == 0) {
            const auto id = std::make_pair(st.st_dev, st.st_ino);
            if (std::find(walk.ancestors.begin(), walk.ancestors.end(), id) != walk.ancestors.end())
                return;
            walk.ancestors.push_back(id);
            pushed = true;
        }
    }
    struct PopAncestor {
        Walk& walk;
        bool pushed;
        ~PopAncestor() {
            if (pushed)
                walk.ancestors.pop_back();
        }
    } popAncestor{walk, pushed};

    if (OnDirectoryFound)
        OnDirectoryFound(*this, walk.path);
    if (dirFd < 0)
        return; // unreadable, vanished or no longer a directory: reported, no entries

    DIR* dir = ::fdopendir(dirFd);
    if (!dir)
        return;
    fdOwner.Release(); // the listing owns the descriptor now

    const std::size_t base = walk.path.size();
    try {
        while (active_) {
            // An error while stepping ends this listing like its end does.
            const dirent* e = ::readdir(dir);
            if (!e)
                break;
            const char* n = e->d_name;
            if (IsDotOrDotDot(n))
                continue;

            // The listing's entry type is trusted; only a link (which may lead to a directory)
            // or an entry of unknown type costs a stat.
            bool isDir = false;
            struct stat st;
            bool haveStat = false;
            switch (e->d_type) {
            case DT_DIR:
                isDir = true;
                break;
            case DT_LNK:
            case DT_UNKNOWN:
                haveStat = ::fstatat(dirFd, n, &st, 0) == 0;
                isDir = haveStat && S_ISDIR(st.st_mode);
                if (!haveStat) // a dangling link is a file with the link's own times
                    haveStat = ::fstatat(dirFd, n, &st, AT_SYMLINK_NOFOLLOW) == 0;
                break;
            default:
                break;
            }

            if (isDir) {
                if (Recurse) {
                    walk.path.append(n).push_back('/');
                    ReadDirectory(walk, dirFd, n);
                    walk.path.resize(base);
                }
            } else if (FilePasses(dirFd, n, haveStat ? &st : nullptr)) {
                if (OnFileFound) {
                    walk.path.append(n);
                    OnFileFound(*this, walk.path);
                    walk.path.resize(base);
                }
            }
            ProcessMessagesThrottled(walk);
        }
    } catch (...) {
        ::closedir(dir);
        try {
            ProcessMessagesThrottled(walk);
        } catch (...) {
            // The first error is the one the caller hears about.
        }
        throw;
    }
    ::closedir(dir);
    ProcessMessagesThrottled(walk);
}

} // namespace shelvarium
