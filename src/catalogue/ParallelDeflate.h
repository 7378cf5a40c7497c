// One raw DEFLATE stream made on every core: the input is cut into chunks that are compressed
// independently, each primed with the 32 KiB of input before it as its dictionary, and each
// ended with a sync flush (the last with the final block) so that they join into one valid
// stream. The bytes depend on the chunk size only, not on the number of threads.
#pragma once

#include <cstddef>
#include <functional>

namespace shelvarium {

struct DeflateOptions {
    std::size_t chunkSize = std::size_t(1) << 20; // input bytes per chunk
    unsigned threads = 0;                         // 0: one per processor
    int level = 6;                                // zlib's default strength
};

// Reads the input through read (which returns 0 at its end, and may throw) and writes the
// stream in order through write (which may throw). At most a few chunks per thread are held at
// a time, whatever the length of the input. Throws CatalogueError when the compressor fails,
// and OperationInterrupted when a termination signal is pending between two chunks.
void ParallelDeflate(const std::function<std::size_t(void* data, std::size_t size)>& read,
                     const std::function<void(const void* data, std::size_t size)>& write,
                     const DeflateOptions& options = {});

} // namespace shelvarium
