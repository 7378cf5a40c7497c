// A temporary directory tree for reader and import tests, removed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace shelvarium::test {

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "shv-read-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        root_ = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        // Directories made unreadable on purpose must be removable again.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                ::chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root without a trailing "/".
    const std::string& Root() const { return root_; }
    // A path below the root; relative may hold any bytes but "/" and NUL in its names.
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    void Dir(const std::string& relative) const {
        if (::mkdir(Path(relative).c_str(), 0755) != 0)
            throw std::runtime_error("mkdir " + relative + ": " + std::strerror(errno));
    }
    void File(const std::string& relative) const {
        int fd = ::open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("create " + relative + ": " + std::strerror(errno));
        ::close(fd);
    }
    void Link(const std::string& target, const std::string& relative) const {
        if (::symlink(target.c_str(), Path(relative).c_str()) != 0)
            throw std::runtime_error("symlink " + relative + ": " + std::strerror(errno));
    }

private:
    std::string root_;
};

} // namespace shelvarium::test
