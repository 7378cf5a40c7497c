// A file system mounted for one test and unmounted again on every way out. No Qt, no test
// framework: the reader's and the add command's tests share it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace shelvarium::test {

class ScratchMount {
public:
    // mount(2) of source (a path for a bind mount) on target, of type (nullptr for a bind).
    // Refused() tells whether it failed, and Why() why.
    ScratchMount(const std::string& source, const std::string& target, const char* type)
        : target_(target) {
        if (::mount(source.c_str(), target.c_str(), type, type ? 0 : MS_BIND, nullptr) == 0)
            mounted_ = true;
        else
            why_ = "mount " + (type ? std::string(type) : std::string("--bind")) + " on " + target +
                   " refused: " + std::strerror(errno);
    }
    // Detached even while busy, so that the folder below can be removed afterwards.
    ~ScratchMount() {
        if (mounted_)
            ::umount2(target_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool Refused() const { return !mounted_; }
    const std::string& Why() const { return why_; }

private:
    std::string target_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace shelvarium::test
