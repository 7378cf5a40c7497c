// The memory documents live in: huge-page regions that go back to the system when the
// documents in them are freed, shared safely by threads that load at the same time.
#include "catalogue/DocumentMemory.h"
#include "catalogue/ShelvariumData.h"
#include "support/DocumentXml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace shelvarium;
using apptest::Xml;

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

// The text of a catalogue with one disc of dirs directories of 20 file names each.
std::string CatalogueText(int dirs, const std::string& tag) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle(tag);
    DiscView disc = doc.Discs().Append();
    for (int i = 0; i < dirs; ++i) {
        DirectoryView dir = disc.Root().Directories().Append();
        dir.SetName(tag + " " + std::to_string(i));
        for (int f = 0; f < 20; ++f)
            dir.Filenames().Append().SetText(tag + " file " + std::to_string(f));
    }
    return Xml(doc);
}

// The VmFlags line of the mapping that starts at address, from /proc/self/smaps.
std::string MappingFlags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream start;
    start << std::hex << reinterpret_cast<std::uintptr_t>(address) << '-';
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.find('-') != std::string::npos && line.find(' ') > line.find('-') &&
            std::isxdigit(static_cast<unsigned char>(line[0])))
            inside = line.rfind(start.str(), 0) == 0;
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

bool Mapped(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream s(line);
        s >> std::hex >> from >> dash >> to;
        if (a >= from && a < to)
            return true;
    }
    return false;
}

} // namespace

TEST(DocumentMemory, AFreedDocumentReturnsItsMemory) {
    if (!DocumentMemoryInUse())
        GTEST_SKIP() << "documents use malloc in this build";
    const std::string text = CatalogueText(3000, "big");
    const DocumentMemoryUsage before = CurrentDocumentMemory();
    {
        CatalogueView doc = LoadCatalogueFromBuffer(text);
        const DocumentMemoryUsage loaded = CurrentDocumentMemory();
        EXPECT_GT(loaded.liveBlocks, before.liveBlocks);
        // The nodes and the text of 63,000 elements take several regions.
        EXPECT_GE(loaded.mappedBytes, before.mappedBytes + text.size());
        EXPECT_EQ(doc.Discs().Disc(0).Root().Directories().ItemCount(), 3000u);
    }
    const DocumentMemoryUsage after = CurrentDocumentMemory();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.regions, before.regions);
    EXPECT_EQ(after.mappedBytes, before.mappedBytes);
}

TEST(DocumentMemory, LargeBlocksAreHugePageAlignedAndUnmappedWhenFreed) {
    if (!DocumentMemoryInUse())
        GTEST_SKIP() << "documents use malloc in this build";
    void* block = detail::AllocateDocumentMemory(5 << 20);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
    std::memset(block, 0x5A, 5 << 20);
    // "hg": advised for huge pages; a kernel without them has no such flag to show.
    if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
        EXPECT_NE(MappingFlags(block).find(" hg"), std::string::npos) << MappingFlags(block);
    }
    EXPECT_TRUE(Mapped(block));
    detail::FreeDocumentMemory(block);
    EXPECT_FALSE(Mapped(block));
}

// Blocks of every size pugixml asks for are aligned, disjoint and keep what was written.
TEST(DocumentMemory, BlocksAreAlignedAndDisjoint) {
    if (!DocumentMemoryInUse())
        GTEST_SKIP() << "documents use malloc in this build";
    const DocumentMemoryUsage before = CurrentDocumentMemory();
    std::mt19937 random(7);
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (int i = 0; i < 600; ++i) {
        const std::size_t size = i % 50 == 0 ? 700000 + random() % 100000 : 1 + random() % 40000;
        auto* p = static_cast<unsigned char*>(detail::AllocateDocumentMemory(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        std::memset(p, i & 0xFF, size);
        blocks.emplace_back(p, size);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto [p, size] = blocks[i];
        EXPECT_EQ(p[0], i & 0xFF);
        EXPECT_EQ(p[size - 1], i & 0xFF);
        detail::FreeDocumentMemory(p);
    }
    EXPECT_EQ(CurrentDocumentMemory().liveBlocks, before.liveBlocks);
    EXPECT_EQ(CurrentDocumentMemory().regions, before.regions);
}

// Threads that load, edit and drop their own documents at the same time.
TEST(DocumentMemory, ThreadsLoadAtTheSameTime) {
    const DocumentMemoryUsage before = CurrentDocumentMemory();
    std::vector<std::string> texts;
    for (int t = 0; t < 4; ++t)
        texts.push_back(CatalogueText(400 + 50 * t, "thread" + std::to_string(t)));
    std::vector<int> wrong(texts.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < texts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                CatalogueView doc = LoadCatalogueFromBuffer(texts[t]);
                DirectoryListView dirs = doc.Discs().Disc(0).Root().Directories();
                dirs.Directory(3).SetName(
                    std::string(20000, 'x')); // a long string: a page of its own
                if (dirs.ItemCount() != 400 + 50 * t ||
                    dirs.Directory(7).Filenames().Filename(19).Text() !=
                        "thread" + std::to_string(t) + " file 19" ||
                    dirs.Directory(3).Name().size() != 20000)
                    ++wrong[t];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(texts.size(), 0));
    EXPECT_EQ(CurrentDocumentMemory().liveBlocks, before.liveBlocks);
    EXPECT_EQ(CurrentDocumentMemory().regions, before.regions);
}
