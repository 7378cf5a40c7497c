#include "ShelvariumDatafile.h"

#include "FileIO.h"

#include <cerrno>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace shelvarium {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr int kRawDeflate = -15; // negative window bits: no zlib header or trailer

// Streams the raw DEFLATE stream of in into out. False for a malformed or truncated stream, a
// read or write error, or more than limit bytes of output.
bool Inflate(fileio::InputFile& in, fileio::OutputFile& out, std::uint64_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, kRawDeflate) != Z_OK)
        return false;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    std::vector<unsigned char> input(kChunk), output(kChunk);
    std::uint64_t total = 0;
    try {
        for (;;) {
            std::size_t n = in.Read(input.data(), input.size());
            if (n == 0)
                return false; // the stream ended before its final block
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(n);
            do {
                zs.next_out = output.data();
                zs.avail_out = static_cast<uInt>(output.size());
                int rc = inflate(&zs, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return false;
                std::size_t produced = output.size() - zs.avail_out;
                total += produced;
                if (total > limit)
                    return false;
                out.Write(output.data(), produced);
                if (rc == Z_STREAM_END)
                    return true; // whatever follows the final block is ignored
                if (rc == Z_BUF_ERROR && zs.avail_in == 0)
                    break;
            } while (zs.avail_in > 0 || zs.avail_out == 0);
        }
    } catch (const CatalogueError&) {
        return false;
    }
}

void Deflate(fileio::InputFile& in, fileio::OutputFile& out) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawDeflate, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw CatalogueError("Cannot start the compressor.");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
    std::vector<unsigned char> input(kChunk), output(kChunk);
    int flush = Z_NO_FLUSH;
    do {
        std::size_t n = in.Read(input.data(), input.size());
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            if (deflate(&zs, flush) == Z_STREAM_ERROR)
                throw CatalogueError("Compression failed.");
            out.Write(output.data(), output.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
}

} // namespace

IXMLShelvariumDataType ReadDatafile(const std::string& path,
                                    const std::function<void()>& onInflateError,
                                    std::uint64_t inflateLimit) {
    fileio::InputFile in(path);
    {
        fileio::OutputFile tmp(kTemporaryFileName, fileio::OutputFile::Mode::OwnerOnlyNoFollow);
        if (!Inflate(in, tmp, inflateLimit)) {
            if (onInflateError)
                onInflateError();
            return {};
        }
        tmp.Close();
    }
    IXMLShelvariumDataType root = LoadCatalogue(kTemporaryFileName);
    ::unlink(kTemporaryFileName);
    return root;
}

void WriteDatafile(const IXMLNode& view, const std::string& path) {
    SaveCatalogue(view, kTemporaryFileName);
    fileio::InputFile tmp(kTemporaryFileName);
    fileio::OutputFile out(path, fileio::OutputFile::Mode::ReplaceAtomically);
    Deflate(tmp, out);
    out.Close();
    ::unlink(kTemporaryFileName);
}

} // namespace shelvarium
