#include "reader/FileChecksum.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library picks the widest vector unit the processor has (AVX2 where there is one), as
// xxh128sum does; the plain entry points use SSE2 only.
#include <xxh_x86dispatch.h>
#define SHELVARIUM_XXH3_UPDATE XXH3_128bits_update_dispatch
#define SHELVARIUM_XXH3_ONESHOT XXH3_128bits_dispatch
#else
#define SHELVARIUM_XXH3_UPDATE XXH3_128bits_update
#define SHELVARIUM_XXH3_ONESHOT XXH3_128bits
#endif

namespace shelvarium {

namespace {

std::string HexOf(XXH128_hash_t hash) {
    // The canonical (big-endian) form is what xxh128sum prints.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    static const char digits[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        hex[2 * i] = digits[canonical.digest[i] >> 4];
        hex[2 * i + 1] = digits[canonical.digest[i] & 15];
    }
    return hex;
}

struct StateDeleter {
    void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};
using HashState = std::unique_ptr<XXH3_state_t, StateDeleter>;

HashState NewHashState() {
    HashState s(XXH3_createState());
    if (!s)
        throw std::bad_alloc();
    return s;
}

class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

} // namespace

std::string ChecksumOf(const void* data, std::size_t size) {
    return HexOf(SHELVARIUM_XXH3_ONESHOT(data, size));
}

struct FileHasher::Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    bool first = false;
    bool last = false;
};

// What the reading thread (the caller) and the hashing thread share.
struct FileHasher::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::array<Block, kBlocks> blocks;
    std::size_t filled = 0; // blocks handed to the hasher and not hashed yet
    std::size_t readIndex = 0, hashIndex = 0;
    bool fileDone = false;
    bool quit = false;
    HashState pipelineHash = NewHashState(); // the hashing thread's
    HashState inlineHash = NewHashState();   // the caller's, for small files
    XXH128_hash_t result{};
};

FileHasher::FileHasher(ReadFunction read) : read_(std::move(read)), state_(new State) {
    for (Block& b : state_->blocks)
        b.data.reset(new char[kBlockSize]);
}

FileHasher::~FileHasher() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->quit = true;
        }
        state_->changed.notify_all();
        worker_.join();
    }
}

ssize_t FileHasher::Read(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = read_ ? read_(fd, buffer, size, offset)
                                : ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

std::optional<FileChecksum> FileHasher::Checksum(const std::string& path, const StopFunction& stop,
                                                 bool knownRegular) {
    // Looked at before it is opened: opening a FIFO would wait for a writer (O_NONBLOCK below
    // only guards against one swapped in meanwhile), and opening a device can act on it (a
    // tape rewinds).
    struct stat st;
    if (!knownRegular && (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return std::nullopt; // replaced or gone since it was listed
        FileChecksum failed;
        failed.ReadErrorAt = 0;
        return failed;
    }
    FdCloser closer(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // A file that fits in one block gains nothing from a second thread but its hand-over.
    if (static_cast<std::uint64_t>(st.st_size) < kBlockSize)
        return HashSmall(fd, stop);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); // a larger read-ahead window
    return HashPipelined(fd, stop);
}

std::optional<FileChecksum> FileHasher::HashSmall(int fd, const StopFunction& stop) {
    XXH3_state_t* hash = state_->inlineHash.get();
    XXH3_128bits_reset(hash);
    char* buffer = state_->blocks[state_->readIndex].data.get();
    FileChecksum sum;
    for (;;) {
        if (stop && stop())
            return std::nullopt;
        const ssize_t n = Read(fd, buffer, kBlockSize, sum.BytesRead);
        if (n < 0) {
            sum.ReadErrorAt = sum.BytesRead;
            return sum;
        }
        if (n == 0)
            break;
        SHELVARIUM_XXH3_UPDATE(hash, buffer, static_cast<std::size_t>(n));
        sum.BytesRead += static_cast<std::uint64_t>(n);
    }
    sum.Hex = HexOf(XXH3_128bits_digest(hash));
    return sum;
}

void FileHasher::HashLoop() {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.quit || s.filled > 0; });
        if (s.filled == 0)
            return; // quit with nothing left
        Block& b = s.blocks[s.hashIndex];
        lock.unlock();
        XXH3_state_t* hash = s.pipelineHash.get();
        if (b.first)
            XXH3_128bits_reset(hash);
        if (b.size)
            SHELVARIUM_XXH3_UPDATE(hash, b.data.get(), b.size);
        if (b.last)
            s.result = XXH3_128bits_digest(hash);
        lock.lock();
        s.hashIndex = (s.hashIndex + 1) % kBlocks;
        --s.filled;
        if (b.last)
            s.fileDone = true;
        s.changed.notify_all();
    }
}

std::optional<FileChecksum> FileHasher::HashPipelined(int fd, const StopFunction& stop) {
    State& s = *state_;
    if (!worker_.joinable())
        worker_ = std::thread([this] { HashLoop(); });
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.fileDone = false;
    }
    FileChecksum sum;
    bool stopped = false;
    for (bool first = true;; first = false) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait(lock, [&] { return s.filled < kBlocks; });
        Block& b = s.blocks[s.readIndex];
        lock.unlock();
        b.first = first;
        b.last = true;
        b.size = 0;
        if (stop && stop()) {
            stopped = true; // the hasher still gets a last block, so that it ends the file
        } else {
            const ssize_t n = Read(fd, b.data.get(), kBlockSize, sum.BytesRead);
            if (n < 0) {
                sum.ReadErrorAt = sum.BytesRead;
            } else if (n > 0) {
                b.size = static_cast<std::size_t>(n);
                b.last = false;
                sum.BytesRead += b.size;
            }
        }
        const bool last = b.last; // the block is the hasher's once handed over
        lock.lock();
        s.readIndex = (s.readIndex + 1) % kBlocks;
        ++s.filled;
        s.changed.notify_all();
        if (last)
            break;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&] { return s.fileDone; });
    if (stopped)
        return std::nullopt;
    if (!sum.ReadErrorAt)
        sum.Hex = HexOf(s.result);
    return sum;
}

} // namespace shelvarium
