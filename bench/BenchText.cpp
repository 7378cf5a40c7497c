/*
 * Helpers for the benchmark references: a pugixml writer that appends to a string, a whole-file
 * read in binary mode, and a raw DEFLATE inflate into memory.
 */
#include "BenchText.h"

#include <fstream>
#include <sstream>
#include <vector>
#include <zlib.h>

namespace shelvarium::bench {

void StringWriter::write(const void* data, size_t size) {
    text.append(static_cast<const char*>(data), size);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string InflateToMemory(const std::string& data) {
    z_stream zs{};
    // A window of -15 means raw DEFLATE, with no zlib header or trailer expected.
    inflateInit2(&zs, -15);
    std::string out;
    std::vector<char> chunk(1 << 20);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    // Stops at the first code other than Z_OK, Z_STREAM_END at the end; the bytes inflated up to
    // then are kept.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - zs.avail_out);
    }
    inflateEnd(&zs);
    return out;
}

} // namespace shelvarium::bench
