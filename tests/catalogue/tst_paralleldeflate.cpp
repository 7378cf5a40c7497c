// The chunked, multi-threaded compressor: every stream it writes inflates, in one call and with
// Python's zlib, to exactly its input, at and around the chunk boundaries; it streams; its
// output is as small as one stream's; failures on either side reach the caller.
#include "catalogue/ParallelDeflate.h"
#include "catalogue/ShelvariumData.h"

#include "TestDirectory.h"
#include "support/DocumentXml.h"
#include "support/RawDeflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <zlib.h>

using namespace shelvarium;
using apptest::RawDeflate;
using apptest::Xml;

namespace {

constexpr std::size_t kDefaultChunk = DeflateOptions{}.chunkSize;

// Reads in pieces of at most 7,001 bytes, so that chunks are filled by several reads.
std::string Compress(const std::string& input, DeflateOptions options) {
    std::size_t offset = 0;
    std::string out;
    ParallelDeflate(
        [&](void* data, std::size_t size) {
            const std::size_t n = std::min({size, input.size() - offset, std::size_t(7001)});
            input.copy(static_cast<char*>(data), n, offset);
            offset += n;
            return n;
        },
        [&](const void* data, std::size_t size) {
            out.append(static_cast<const char*>(data), size);
        },
        options);
    return out;
}

// One call to inflate with all the input and room for all the output: the stream must end
// exactly at its last byte and give exactly size bytes.
std::string OneShotInflate(const std::string& stream, std::size_t size) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    std::string out(size + 1, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END) << (zs.msg ? zs.msg : "");
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the final block";
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What zlib.decompress(data, -15) of Python gives for the stream.
std::string PythonInflate(const std::string& stream) {
    TestDirectory dir;
    {
        std::ofstream out("stream.bin", std::ios::binary);
        out << stream;
    }
    // Appended rather than added: GCC 12 warns falsely (-Warray-bounds) on string + a long literal.
    std::string command = PYTHON_EXECUTABLE;
    command += " -c 'import sys, zlib; open(\"text.bin\", \"wb\").write(zlib.decompress(open("
               "\"stream.bin\", \"rb\").read(), -15))'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadBytes("text.bin");
}

// XML-like text, compressible as a catalogue is.
std::string Text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "<Filename Text=\"File_" + std::to_string(i * 7919 % 1000003) + ".mp3\"/>\n";
    text.resize(size);
    return text;
}

std::string Noise(std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string noise(size, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    return noise;
}

struct Case {
    const char* name;
    std::size_t chunk;
    std::size_t size;
    bool noise;
};

class Boundaries : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(Boundaries, InflatesToTheInputInOneCallAndInPython) {
    const Case c = GetParam();
    const std::string input = c.noise ? Noise(c.size) : Text(c.size);
    const std::string stream = Compress(input, {c.chunk, 2, 6});
    EXPECT_EQ(OneShotInflate(stream, input.size()), input);
    EXPECT_EQ(PythonInflate(stream), input);
    // With chunks of the default size, the dictionaries keep it close to one stream's size.
    if (!c.noise && c.chunk == kDefaultChunk && c.size > 4 * c.chunk) {
        EXPECT_LT(double(stream.size()), double(RawDeflate(input).size()) * 1.03);
    }
}

// A small chunk is shorter than the 32 KiB window, so a dictionary spans several chunks.
INSTANTIATE_TEST_SUITE_P(
    ParallelDeflate, Boundaries,
    ::testing::Values(
        Case{"Empty", kDefaultChunk, 0, false}, Case{"OneByte", kDefaultChunk, 1, false},
        Case{"ChunkLessOne", kDefaultChunk, kDefaultChunk - 1, false},
        Case{"Chunk", kDefaultChunk, kDefaultChunk, false},
        Case{"ChunkAndOne", kDefaultChunk, kDefaultChunk + 1, false},
        Case{"SeveralChunks", kDefaultChunk, 5 * kDefaultChunk + 12345, false},
        Case{"Incompressible", kDefaultChunk, 3 * kDefaultChunk + 7, true},
        Case{"SmallChunkLessOne", 5000, 4999, false}, Case{"SmallChunks", 5000, 200000, false},
        Case{"SmallChunksExact", 5000, 200000, true}, Case{"ChunksOfOneByte", 1, 300, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ParallelDeflate, BytesDoNotDependOnTheThreads) {
    const std::string input = Text(3 * kDefaultChunk + 999);
    const std::string one = Compress(input, {kDefaultChunk, 1, 6});
    EXPECT_EQ(Compress(input, {kDefaultChunk, 2, 6}), one);
    EXPECT_EQ(Compress(input, {kDefaultChunk, 5, 6}), one);
    EXPECT_EQ(OneShotInflate(one, input.size()), input);
}

// A catalogue's own text at the default chunk size: within 1 % of one zlib stream at level 6.
TEST(ParallelDeflate, CatalogueCompressesAsWellAsOneStream) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Size");
    for (int d = 0; d < 12; ++d) {
        DiscView disc = doc.Discs().Append();
        disc.SetTitle("Disc " + std::to_string(d));
        for (int i = 0; i < 200; ++i) {
            DirectoryView dir = disc.Root().Directories().Append();
            dir.SetName("Album " + std::to_string(d * 1000 + i));
            dir.SetID(std::to_string(d * 1000 + i + 1));
            for (int f = 0; f < 60; ++f)
                dir.Filenames().Append().SetText("Track " + std::to_string(f) + " of album " +
                                                 std::to_string(i) + ".mp3");
        }
    }
    const std::string text = Xml(doc);
    ASSERT_GT(text.size(), 5 * kDefaultChunk);
    const std::string ours = Compress(text, {});
    const std::string single = RawDeflate(text);
    std::printf("%zu bytes of XML: %zu compressed in chunks, %zu in one stream\n", text.size(),
                ours.size(), single.size());
    EXPECT_LE(double(ours.size()), double(single.size()) * 1.01);
    EXPECT_EQ(OneShotInflate(ours, text.size()), text);
}

// Input is read only a few chunks ahead of what has been written, whatever its length.
TEST(ParallelDeflate, StreamsWithBoundedLookahead) {
    constexpr std::size_t kChunk = 4096;
    constexpr unsigned kThreads = 2;
    const std::string input = Noise(200 * kChunk);
    std::size_t offset = 0, writes = 0, mostAhead = 0;
    std::string out;
    ParallelDeflate(
        [&](void* data, std::size_t size) {
            const std::size_t n = std::min(size, input.size() - offset);
            input.copy(static_cast<char*>(data), n, offset);
            offset += n;
            return n;
        },
        [&](const void* data, std::size_t size) {
            // The writes come one per chunk, in order.
            ++writes;
            mostAhead = std::max(mostAhead, offset / kChunk - std::min(offset / kChunk, writes));
            out.append(static_cast<const char*>(data), size);
        },
        {kChunk, kThreads, 6});
    EXPECT_EQ(writes, 200u);
    EXPECT_LE(mostAhead, 2 * kThreads + 2);
    EXPECT_EQ(OneShotInflate(out, input.size()), input);
}

TEST(ParallelDeflate, WriteAndReadErrorsReachTheCaller) {
    const std::string input = Text(20 * 4096);
    std::size_t offset = 0;
    auto read = [&](void* data, std::size_t size) {
        const std::size_t n = std::min(size, input.size() - offset);
        input.copy(static_cast<char*>(data), n, offset);
        offset += n;
        return n;
    };
    int writes = 0;
    EXPECT_THROW(ParallelDeflate(read,
                                 [&](const void*, std::size_t) {
                                     if (++writes == 3)
                                         throw CatalogueError("disk full");
                                 },
                                 {4096, 2, 6}),
                 CatalogueError);
    EXPECT_EQ(writes, 3);

    offset = 0;
    EXPECT_THROW(ParallelDeflate(
                     [&](void* data, std::size_t size) -> std::size_t {
                         if (offset > 10 * 4096)
                             throw std::runtime_error("read failed");
                         return read(data, size);
                     },
                     [](const void*, std::size_t) {}, {4096, 2, 6}),
                 std::runtime_error);
}
