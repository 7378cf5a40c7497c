// Checksums recorded while a folder is read: compared with what xxh128sum prints for the same
// files, and the recording of reads that fail or of files that change while they are read.
#include "reader/DiscImport.h"
#include "reader/FileChecksum.h"

#include "TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shelvarium {
namespace {

using test::TempTree;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kBlock = FileHasher::kBlockSize;

// Bytes that differ from block to block, so that a block hashed twice or left out shows.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

void Write(const TempTree& t, const std::string& relative, const std::string& bytes) {
    std::FILE* f = std::fopen(t.Path(relative).c_str(), "wb");
    ASSERT_NE(f, nullptr) << relative;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// What xxh128sum prints for the file: its 32 hex digits.
std::string Xxh128sum(const std::string& path) {
    const std::string command = "xxh128sum -- '" + path + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return "popen failed";
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    const int status = ::pclose(p);
    if (!read || status != 0)
        return "xxh128sum failed";
    return std::string(line).substr(0, 32);
}

// Every file of the disc by its path from the root.
std::map<std::string, FilenameView> FilesOf(const DirectoryView& folder,
                                            const std::string& prefix = "") {
    std::map<std::string, FilenameView> files;
    const FilenameListView names = folder.Filenames();
    for (std::size_t i = 0; i < names.ItemCount(); ++i)
        files[prefix + std::string(names.Filename(i).Text())] = names.Filename(i);
    const DirectoryListView subs = folder.Directories();
    for (std::size_t i = 0; i < subs.ItemCount(); ++i)
        files.merge(
            FilesOf(subs.Directory(i), prefix + std::string(subs.Directory(i).Name()) + "/"));
    return files;
}

// Reads the tree into a new disc with checksums.
std::map<std::string, FilenameView> ReadWithChecksums(const CatalogueView& doc, const TempTree& t,
                                                      FileHasher::ReadFunction read = {}) {
    DiscView disc = AppendDisc(doc);
    DirectoryReader reader;
    reader.SetStartDirectory(t.Root());
    DiscImport import;
    import.ComputeChecksums = true;
    import.ChecksumRead = std::move(read);
    ReadIntoDisc(reader, import, doc, disc, t.Root(), true);
    return FilesOf(disc.Root());
}

struct TreeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // path, contents
    std::vector<std::pair<std::string, std::string>> links; // path, target
};
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChecksumTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ChecksumTree, RecordsWhatXxh128sumPrints) {
    const TreeCase& c = GetParam();
    TempTree t;
    for (const auto& [path, bytes] : c.files) {
        if (const auto slash = path.rfind('/'); slash != std::string::npos)
            if (::access(t.Path(path.substr(0, slash)).c_str(), F_OK) != 0)
                t.Dir(path.substr(0, slash));
        Write(t, path, bytes);
    }
    for (const auto& [path, target] : c.links)
        t.Link(target, path);
    CatalogueView doc = CreateCatalogue();
    const auto files = ReadWithChecksums(doc, t);
    ASSERT_EQ(files.size(), c.files.size() + c.links.size());
    for (const auto& [path, bytes] : c.files) {
        SCOPED_TRACE(path);
        const FilenameView f = files.at(path);
        ASSERT_TRUE(f.Checksum());
        EXPECT_EQ(std::string(*f.Checksum()), Xxh128sum(t.Path(path)));
        EXPECT_EQ(f.Size(), bytes.size());
        EXPECT_FALSE(f.ReadError());
    }
    for (const auto& [path, target] : c.links) {
        EXPECT_FALSE(files.at(path).Checksum()) << path;
        EXPECT_FALSE(files.at(path).ReadError()) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ChecksumTree,
    ::testing::Values(
        TreeCase{"identical", {{"a", "hello\n"}, {"d/b", "hello\n"}, {"c", "hello"}}, {}},
        TreeCase{"empty", {{"empty", ""}, {"x", "x"}}, {}},
        TreeCase{"threeMiB", {{"big", Pattern(3 * kMiB + 123, 1)}}, {}},
        // Just below, at and above one block: the small and the pipelined path.
        TreeCase{"blockEdges",
                 {{"below", Pattern(kBlock - 1, 2)},
                  {"at", Pattern(kBlock, 3)},
                  {"above", Pattern(kBlock + 1, 4)},
                  {"twice", Pattern(2 * kBlock, 5)}},
                 {}},
        // More blocks than the hand-over holds at once.
        TreeCase{"manyBlocks", {{"many", Pattern((FileHasher::kBlocks + 2) * kBlock + 9, 6)}}, {}},
        TreeCase{"symlink", {{"target", "abc"}}, {{"link", "target"}, {"dangling", "nowhere"}}}),
    [](const ::testing::TestParamInfo<TreeCase>& p) { return std::string(p.param.name); });

// The name of the file an open descriptor reads.
std::string NameOf(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0)
        return {};
    const std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

struct FailCase {
    const char* name;
    std::size_t size;
    std::uint64_t failAt; // the first offset at which a read of "bad" fails
};
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class ChecksumReadError : public ::testing::TestWithParam<FailCase> {};

// No file fails a read here for root, so the failure comes through the read function; the
// recording and the going on are the import's own.
TEST_P(ChecksumReadError, RecordsTheOffsetAndGoesOn) {
    const FailCase& c = GetParam();
    TempTree t;
    Write(t, "bad", Pattern(c.size, 7));
    Write(t, "good", Pattern(2 * kBlock + 5, 8));
    Write(t, "small", "abc");
    CatalogueView doc = CreateCatalogue();
    const auto files = ReadWithChecksums(
        doc, t, [&](int fd, void* buffer, std::size_t size, std::uint64_t offset) -> ssize_t {
            if (NameOf(fd) == "bad" && offset + size > c.failAt) {
                if (offset >= c.failAt) {
                    errno = EIO;
                    return -1;
                }
                size = c.failAt - offset; // the bytes before the failure still come
            }
            return ::pread(fd, buffer, size, static_cast<off_t>(offset));
        });
    const FilenameView bad = files.at("bad");
    EXPECT_FALSE(bad.Checksum());
    EXPECT_EQ(bad.ReadError(), c.failAt);
    EXPECT_EQ(bad.Size(), c.size); // the size the listing gave
    for (const char* other : {"good", "small"}) {
        ASSERT_TRUE(files.at(other).Checksum()) << other;
        EXPECT_EQ(std::string(*files.at(other).Checksum()), Xxh128sum(t.Path(other))) << other;
        EXPECT_FALSE(files.at(other).ReadError()) << other;
    }
}

INSTANTIATE_TEST_SUITE_P(Fails, ChecksumReadError,
                         ::testing::Values(FailCase{"smallAtStart", 100, 0},
                                           FailCase{"smallInside", 100, 40},
                                           FailCase{"largeAtStart", 3 * kBlock, 0},
                                           FailCase{"largeSecondBlock", 3 * kBlock, kBlock + 17},
                                           FailCase{"largeLastBlock", 3 * kBlock, 3 * kBlock - 1}),
                         [](const ::testing::TestParamInfo<FailCase>& p) {
                             return std::string(p.param.name);
                         });

struct ChangeCase {
    const char* name;
    std::size_t size;
    std::size_t newSize; // what the file becomes once its first block is read
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChecksumSizeChange : public ::testing::TestWithParam<ChangeCase> {};

// The file really changes while it is read; the read function only picks the moment.
TEST_P(ChecksumSizeChange, RecordsWhatWasRead) {
    const ChangeCase& c = GetParam();
    TempTree t;
    const std::string initial = Pattern(c.size, 9);
    Write(t, "f", initial);
    const std::string path = t.Path("f");
    bool changed = false;
    CatalogueView doc = CreateCatalogue();
    const auto files = ReadWithChecksums(
        doc, t, [&](int fd, void* buffer, std::size_t size, std::uint64_t offset) -> ssize_t {
            if (!changed && offset > 0) {
                changed = true;
                if (c.newSize > c.size) {
                    std::FILE* f = std::fopen(path.c_str(), "ab");
                    const std::string more = Pattern(c.newSize - c.size, 10);
                    if (!f || std::fwrite(more.data(), 1, more.size(), f) != more.size() ||
                        std::fclose(f) != 0)
                        return -1;
                } else if (::truncate(path.c_str(), static_cast<off_t>(c.newSize)) != 0) {
                    return -1;
                }
            }
            return ::pread(fd, buffer, size, static_cast<off_t>(offset));
        });
    ASSERT_TRUE(changed);
    const FilenameView f = files.at("f");
    ASSERT_TRUE(f.Checksum());
    EXPECT_EQ(f.Size(), c.newSize);
    EXPECT_EQ(std::string(*f.Checksum()), Xxh128sum(path));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChecksumSizeChange,
                         ::testing::Values(ChangeCase{"grows", 3 * kBlock, 3 * kBlock + 1000},
                                           ChangeCase{"shrinks", 3 * kBlock, kBlock + kBlock / 2},
                                           ChangeCase{"smallGrows", 1000, kBlock + 1000}),
                         [](const ::testing::TestParamInfo<ChangeCase>& p) {
                             return std::string(p.param.name);
                         });

// A FIFO is no file to read: opening it would wait for a writer that never comes.
TEST(ChecksumSpecialFiles, AFifoGetsNoneAndDoesNotBlock) {
    TempTree t;
    ASSERT_EQ(::mkfifo(t.Path("fifo").c_str(), 0644), 0);
    Write(t, "plain", "abc");
    CatalogueView doc = CreateCatalogue();
    const auto files = ReadWithChecksums(doc, t);
    EXPECT_FALSE(files.at("fifo").Checksum());
    EXPECT_FALSE(files.at("fifo").ReadError());
    ASSERT_TRUE(files.at("plain").Checksum());
}

// A stop while a large file is read ends the walk without a checksum for the file cut short.
TEST(ChecksumStop, AFileCutShortGetsNone) {
    TempTree t;
    Write(t, "big", Pattern(3 * kBlock, 11));
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    DirectoryReader reader;
    reader.SetStartDirectory(t.Root());
    DiscImport import;
    import.ComputeChecksums = true;
    int reads = 0;
    import.ChecksumRead = [&](int fd, void* buffer, std::size_t size, std::uint64_t offset) {
        if (++reads == 2) reader.Stop();
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
};
ReadIntoDisc(reader, import, doc, disc, t.Root(), true);
EXPECT_EQ(reads, 2); // nothing read after the stop
const auto files = FilesOf(disc.Root());
ASSERT_EQ(files.count("big"), 1u);
EXPECT_FALSE(files.at("big").Checksum());
EXPECT_FALSE(files.at("big").ReadError());
} // namespace

// A hand-edited Checksum that is not 32 hex digits is no checksum; the text stays as it is.
TEST(ChecksumAttribute, OnlyThirtyTwoHexDigitsCount) {
    CatalogueView doc = CreateCatalogue();
    const FilenameView f = AppendDisc(doc).Root().Filenames().Append();
    const std::string good = "06b05ab6733a618578af5f94892f3950";
    for (const std::string& bad : {std::string(), good.substr(1), good + "0", " " + good.substr(1),
                                   good.substr(0, 31) + "g", good.substr(0, 31) + "-"}) {
        f.SetChecksum(bad);
        EXPECT_FALSE(f.Checksum()) << bad;
    }
    for (const std::string& ok : {good, std::string("06B05AB6733A618578AF5F94892F3950")}) {
        f.SetChecksum(ok);
        ASSERT_TRUE(f.Checksum()) << ok;
        EXPECT_EQ(std::string(*f.Checksum()), ok);
    }
}

} // namespace shelvarium
} // namespace shelvarium
