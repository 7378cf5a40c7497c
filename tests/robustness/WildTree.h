// Directory trees with names as they come from the wild (any bytes but "/" and NUL, nesting
// deeper than PATH_MAX allows to spell out), made and removed through descriptors one level at a
// time, so that neither the path length nor the descriptor limit gets in the way. No Qt.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace robustness {

class WildTree {
public:
    // Below the temporary folder, or below base when it is given.
    explicit WildTree(const std::filesystem::path& base = {}) {
        std::string pattern =
            ((base.empty() ? std::filesystem::temp_directory_path() : base) / "shv-wild-XXXXXX")
                .string();
        if (!::mkdtemp(pattern.data()))
            Fail("mkdtemp", pattern);
        root_ = pattern;
    }
    ~WildTree() { RemoveAll(root_); }
    WildTree(const WildTree&) = delete;
    WildTree& operator=(const WildTree&) = delete;

    // The root, without a trailing "/".
    const std::string& Root() const { return root_; }

    // A directory or an empty file at the end of a chain of names below the root; every name
    // before the last must exist already.
    void Dir(const std::vector<std::string>& names) const { Make(names, true); }
    void File(const std::vector<std::string>& names) const { Make(names, false); }

    // levels directories, each named name, nested below the root; the deepest one holds an
    // empty file named leafFile. Returns nothing: the chain is too deep for a path.
    void Chain(int levels, const std::string& name, const std::string& leafFile) const {
        int fd = Open(AT_FDCWD, root_);
        for (int level = 0; level < levels; ++level) {
            if (::mkdirat(fd, name.c_str(), 0755) != 0)
                Fail("mkdirat", name);
            const int next = Open(fd, name);
            ::close(fd);
            fd = next;
        }
        CreateFileAt(fd, leafFile);
        ::close(fd);
    }

    // Removes the tree below path and path itself, holding at most two descriptors at a time.
    static void RemoveAll(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return;
        int depth = 0;
        for (;;) {
            // Empties the directory at fd, descending into the first subdirectory that is not
            // empty; climbs back up when this one is empty.
            std::string descendInto;
            for (const auto& [name, isDir] : Entries(fd)) {
                if (!isDir) {
                    ::unlinkat(fd, name.c_str(), 0);
                } else if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno == ENOTEMPTY) {
                    descendInto = name;
                    break;
                }
            }
            if (!descendInto.empty()) {
                const int child = ::openat(fd, descendInto.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                if (child < 0)
                    break;
                ::close(fd);
                fd = child;
                ++depth;
                continue;
            }
            if (depth == 0)
                break;
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            if (parent < 0)
                return;
            fd = parent;
            --depth;
        }
        ::close(fd);
        ::rmdir(path.c_str());
    }

private:
    [[noreturn]] static void Fail(const char* what, const std::string& name) {
        throw std::runtime_error(std::string(what) + " " + name + ": " + std::strerror(errno));
    }

    static int Open(int at, const std::string& name) {
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            Fail("openat", name);
        return fd;
    }

    static void CreateFileAt(int at, const std::string& name) {
        const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            Fail("create", name);
        ::close(fd);
    }

    void Make(const std::vector<std::string>& names, bool directory) const {
        int fd = Open(AT_FDCWD, root_);
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            const int next = Open(fd, names[i]);
            ::close(fd);
            fd = next;
        }
        if (directory) {
            if (::mkdirat(fd, names.back().c_str(), 0755) != 0) {
                ::close(fd);
                Fail("mkdirat", names.back());
            }
        } else {
            try {
                CreateFileAt(fd, names.back());
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    }

    // The names in the directory at fd (without "." and ".."), and whether each is a directory.
    static std::vector<std::pair<std::string, bool>> Entries(int fd) {
        std::vector<std::pair<std::string, bool>> entries;
        const int listing = ::dup(fd);
        if (listing < 0)
            return entries;
        DIR* dir = ::fdopendir(listing);
        if (!dir) {
            ::close(listing);
            return entries;
        }
        ::rewinddir(dir);
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            const bool isDir =
                ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            entries.emplace_back(name, isDir);
        }
        ::closedir(dir);
        return entries;
    }

    std::string root_;
};

} // namespace robustness
