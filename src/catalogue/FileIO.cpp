#include "catalogue/FileIO.h"

#include "catalogue/ShelvariumData.h"
#include "catalogue/Termination.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shelvarium::fileio {

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return path;
    std::string dir(buf);
    return dir == "/" ? "/" + path : dir + "/" + path;
}

namespace {

std::string Quoted(const std::string& what, const std::string& path, int error) {
    return what + " \"" + AbsolutePath(path) + "\". " + std::strerror(error);
}

std::string DirectoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPathOrEmpty(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Root may write anything; a file that no one may write is still meant to stay as it is.
bool ReadOnly(const std::string& target, const struct stat& st) {
    return (st.st_mode & 0222) == 0 ||
           (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
            (errno == EACCES || errno == EPERM));
}

std::string ReadOnlyText(const std::string& path) {
    return "Cannot write file \"" + AbsolutePath(path) + "\". The file is read-only.";
}

} // namespace

std::string ResolvedPath(const std::string& path) {
    if (std::string real = RealPathOrEmpty(path); !real.empty())
        return real;
    // Something on the way is missing: follow the links by hand as far as they go. 40 is the
    // kernel's own limit of links in one lookup.
    std::string current = AbsolutePath(path);
    for (int hop = 0; hop < 40; ++hop) {
        const std::string name = BaseName(current);
        const std::string folder = RealPathOrEmpty(DirectoryOf(current));
        if (name.empty() || name == "." || name == ".." || folder.empty())
            return current; // the operation that uses it reports what is missing
        current = (folder == "/" ? "" : folder) + "/" + name;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), link, sizeof link);
        if (n <= 0 || std::size_t(n) >= sizeof link)
            return current; // no link (nothing there yet): the end of the way
        const std::string target(link, std::size_t(n));
        current = target[0] == '/' ? target : folder + "/" + target;
    }
    return current;
}

void RefuseReadOnly(const std::string& path) {
    const std::string target = ResolvedPath(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ReadOnly(target, st))
        throw CatalogueError(ReadOnlyText(path));
}

std::string OpenErrorText(const std::string& path, int e) {
    return Quoted("Cannot open file", path, e);
}
std::string CreateErrorText(const std::string& path, int e) {
    return Quoted("Cannot create file", path, e);
}
std::string WriteErrorText(const std::string& path, int e) {
    return Quoted("Cannot write file", path, e);
}
std::string ReadErrorText(const std::string& path, int e) {
    return Quoted("Cannot read file", path, e);
}

// ---- InputFile ----

InputFile::InputFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw CatalogueError(OpenErrorText(path, errno));
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw CatalogueError(OpenErrorText(path, EISDIR));
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t InputFile::Read(void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, data, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw CatalogueError(ReadErrorText(path_, errno));
    }
}

void* ReadWholeFile(const std::string& path, void* (*allocate)(size_t), void (*deallocate)(void*),
                    std::size_t& size) {
    InputFile in(path);
    struct stat st {};
    if (::fstat(in.Descriptor(), &st) != 0)
        throw CatalogueError(ReadErrorText(path, errno));
    std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    capacity += 1; // room to notice a file that grew, and never a zero-sized block
    auto* data = static_cast<char*>(allocate(capacity));
    if (!data)
        throw CatalogueError(ReadErrorText(path, ENOMEM));
    size = 0;
    try {
        for (;;) {
            if (size == capacity) {
                std::size_t bigger = capacity * 2;
                auto* grown = static_cast<char*>(allocate(bigger));
                if (!grown)
                    throw CatalogueError(ReadErrorText(path, ENOMEM));
                std::memcpy(grown, data, size);
                deallocate(data);
                data = grown;
                capacity = bigger;
            }
            std::size_t n = in.Read(data + size, capacity - size);
            if (n == 0)
                break;
            size += n;
        }
    } catch (...) {
        deallocate(data);
        throw;
    }
    return data;
}

std::string ReadWholeFile(const std::string& path) {
    std::size_t size = 0;
    void* data = ReadWholeFile(path, std::malloc, std::free, size);
    std::string text(static_cast<const char*>(data), size);
    std::free(data);
    return text;
}

// ---- OutputFile ----

namespace {

void CloseQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A hidden sibling is ".<name>.shelvarium-" and kSiblingRandom of kLetters: nobody names a file
// of theirs so, and the stale-copy cleanup removes nothing else.
constexpr char kSiblingMarker[] = ".shelvarium-";
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSiblingRandom = 8;
// The part of the datafile's name a sibling carries: whole names up to 255 bytes save too.
constexpr std::size_t kSiblingNamePart = 200;

// The hidden sibling names of target before their random part.
std::string SiblingPrefix(const std::string& target) {
    std::string name = BaseName(target);
    if (name.size() > kSiblingNamePart) {
        std::size_t cut = kSiblingNamePart;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        name.resize(cut);
    }
    return "." + name + kSiblingMarker;
}

} // namespace

std::string SiblingLockName(const std::string& path) {
    const std::string target = ResolvedPath(path);
    return DirectoryOf(target) + "/" + SiblingPrefix(target) + "lock";
}

namespace {

// A hidden sibling's name for target that is probably free, chosen at random.
std::string RandomSiblingName(const std::string& target) {
    unsigned char random[kSiblingRandom] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        for (unsigned char& r : random)
            r = static_cast<unsigned char>(std::rand());
    std::string name = DirectoryOf(target) + "/" + SiblingPrefix(target);
    for (unsigned char r : random)
        name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

// Makes a new hidden sibling of target, readable by its owner only; its descriptor, or -1 with
// errno set.
int CreateSibling(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = RandomSiblingName(target);
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the unnamed file fd the name of a new hidden sibling of target; empty on failure.
std::string NameUnnamedFile(int fd, const std::string& target) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = RandomSiblingName(target);
        if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        // Without /proc, linking by descriptor needs a privilege most users lack; try it anyway.
        if (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// How old a hidden sibling must be before a save takes it for a leftover: a save in progress
// writes its own sibling all along (or names it only an instant before the rename).
constexpr time_t kStaleSiblingSeconds = 600;

// Removes hidden siblings of target that a save killed in the instant between the naming and
// the rename left behind: regular files of this user, named as a save names them, untouched
// for a while.
void RemoveStaleSiblings(const std::string& target) {
    const std::string prefix = SiblingPrefix(target);
    DIR* folder = ::opendir(DirectoryOf(target).c_str());
    if (!folder)
        return;
    const time_t now = ::time(nullptr);
    const std::string_view letters(kLetters);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + kSiblingRandom ||
            name.substr(0, prefix.size()) != prefix ||
            !std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                         [&](char c) { return letters.find(c) != std::string_view::npos; }))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            now - st.st_mtime < kStaleSiblingSeconds)
            continue;
        ::unlinkat(::dirfd(folder), entry->d_name, 0); // a failure leaves it for the next save
    }
    ::closedir(folder);
}

} // namespace

OutputFile::OutputFile(const std::string& path, Mode mode)
    : path_(AbsolutePath(path)), target_(path_), mode_(mode) {
    if (mode == Mode::NewPrivate) {
        // A leftover of ours is replaced; whatever else sits at the name is refused below.
        struct stat old {};
        if (::lstat(path_.c_str(), &old) == 0) {
            if (S_ISDIR(old.st_mode))
                throw CatalogueError(CreateErrorText(path_, EISDIR));
            if (S_ISREG(old.st_mode) && old.st_uid == ::geteuid() && ::unlink(path_.c_str()) != 0 &&
                errno != ENOENT)
                throw CatalogueError(CreateErrorText(path_, errno));
        }
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw CatalogueError(CreateErrorText(path_, errno));
        if (::fchmod(fd_, 0600) != 0) {
            const int error = errno;
            CloseQuietly(fd_);
            ::unlink(path_.c_str());
            throw CatalogueError(CreateErrorText(path_, error));
        }
        return;
    }

    // Replace the file at the end of the path's links (a link to a datafile keeps being that
    // link, a dangling one gets its target).
    target_ = ResolvedPath(path_);
    mode_t perms = 0;
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw CatalogueError(CreateErrorText(path_, ELOOP)); // links in a circle
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw CatalogueError(CreateErrorText(path_, EISDIR));
        if (S_ISREG(st.st_mode) && ReadOnly(target_, st))
            throw CatalogueError(ReadOnlyText(path_));
        perms = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        perms = 0666 & ~mask;
    }
    fd_ = ::open(DirectoryOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw CatalogueError(CreateErrorText(path_, errno));
    if (fd_ < 0) {
        // This file system has no unnamed files: write a hidden sibling instead.
        std::string name;
        fd_ = CreateSibling(target_, name);
        if (fd_ < 0)
            throw CatalogueError(CreateErrorText(path_, errno));
        temporary_ = name;
    }
    if (::fchmod(fd_, perms) != 0) {
        const int error = errno;
        CloseQuietly(fd_);
        if (!temporary_.empty())
            ::unlink(temporary_.c_str());
        temporary_.clear();
        throw CatalogueError(CreateErrorText(path_, error));
    }
}

OutputFile::~OutputFile() {
    CloseQuietly(fd_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void OutputFile::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CatalogueError(WriteErrorText(path_, errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool OutputFile::Close(const std::function<bool()>& mayReplace) {
    if (fd_ < 0)
        return true;
    if (mode_ == Mode::ReplaceAtomically) {
        if (::fsync(fd_) != 0)
            throw CatalogueError(WriteErrorText(path_, errno));
        if (temporary_.empty()) {
            // The unnamed file gets a name only now that it is complete, and at once takes the
            // datafile's place.
            temporary_ = NameUnnamedFile(fd_, target_);
            if (temporary_.empty())
                throw CatalogueError(WriteErrorText(path_, errno));
        }
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw CatalogueError(WriteErrorText(path_, errno));
    if (mode_ == Mode::ReplaceAtomically) {
        if (mayReplace && !mayReplace()) {
            ::unlink(temporary_.c_str());
            temporary_.clear();
            return false;
        }
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            throw CatalogueError(WriteErrorText(path_, errno));
        temporary_.clear();
        int dir = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        RemoveStaleSiblings(target_);
    }
    return true;
}

// ---- FileWriter ----

void FileWriter::write(const void* data, size_t size) {
    if (error_.empty() && TerminationRequested())
        error_ = OperationInterrupted().what(); // the rest of the text is not worth writing
    if (!error_.empty())
        return;
    if (buffer_.size() + size > kBufferSize)
        FlushBuffer();
    if (size >= kBufferSize) {
        try {
            file_.Write(data, size);
        } catch (const std::exception& e) {
            error_ = e.what();
        }
        return;
    }
    buffer_.append(static_cast<const char*>(data), size);
}

void FileWriter::FlushBuffer() {
    if (buffer_.empty() || !error_.empty())
        return;
    try {
        file_.Write(buffer_.data(), buffer_.size());
    } catch (const std::exception& e) {
        error_ = e.what();
    }
    buffer_.clear();
}

void FileWriter::Finish() {
    FlushBuffer();
    if (!error_.empty())
        throw CatalogueError(error_);
}

} // namespace shelvarium::fileio
