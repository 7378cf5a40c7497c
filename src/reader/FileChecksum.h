// The checksum of a file's contents as xxh128sum computes it (XXH3, 128 bits), for recording
// with each file a read takes in. One thread reads ahead in large blocks while another hashes,
// so that a file is read once and reading and hashing overlap.
//
//   FileHasher hasher;
//   if (std::optional<FileChecksum> sum = hasher.Checksum("/media/cd/a.txt"))
//       ... sum->Hex, or sum->ReadErrorAt ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace shelvarium {

// What reading one file gave.
struct FileChecksum {
    // 32 lower-case hex digits as xxh128sum prints them; empty when a read failed.
    std::string Hex;
    // The bytes read: the whole file, or those before the failed read. A file that grows or
    // shrinks while it is read gives what was actually read.
    std::uint64_t BytesRead = 0;
    // The offset at which reading failed (0 when the file could not even be opened).
    std::optional<std::uint64_t> ReadErrorAt;
};

// The hex form of an XXH3 128-bit checksum of data, as xxh128sum prints it.
std::string ChecksumOf(const void* data, std::size_t size);

class FileHasher {
public:
    // Reads up to size bytes at offset into buffer: the bytes read, 0 at the end of the file,
    // -1 with errno set on failure. Replaceable so that tests can make a read fail.
    using ReadFunction =
        std::function<ssize_t(int fd, void* buffer, std::size_t size, std::uint64_t offset)>;
    // Asked between blocks; true abandons the file (no checksum).
    using StopFunction = std::function<bool()>;

    static constexpr std::size_t kBlockSize = std::size_t{2} << 20;
    // Blocks in flight between the reading and the hashing thread.
    static constexpr std::size_t kBlocks = 4;

    explicit FileHasher(ReadFunction read = {});
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    // The checksum of the regular file at path (never followed when it is a symbolic link).
    // None for anything else (a link, a folder, a device, a FIFO), for a file that is gone,
    // and when stop says so while the file is read. A file that cannot be opened for another
    // reason has ReadErrorAt 0. knownRegular: the caller's listing says path is a regular file,
    // which spares a stat before the file is opened.
    std::optional<FileChecksum> Checksum(const std::string& path, const StopFunction& stop = {},
                                         bool knownRegular = false);

private:
    struct Block;
    struct State;
    ssize_t Read(int fd, void* buffer, std::size_t size, std::uint64_t offset);
    std::optional<FileChecksum> HashSmall(int fd, const StopFunction& stop);
    std::optional<FileChecksum> HashPipelined(int fd, const StopFunction& stop);
    void HashLoop();

    ReadFunction read_;
    std::unique_ptr<State> state_;
    std::thread worker_;
};

} // namespace shelvarium
