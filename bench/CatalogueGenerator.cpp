/*
 * Builds the same catalogue on every run through the views. Builder carries one ID counter across
 * all discs and the per-disc directory, file and size counters, which GenerateCatalogue resets for
 * each disc. Each directory takes its ID before its files and subdirectories are added, so IDs run
 * in pre-order. Sizes and times are drawn from Mix of the directory ID, so they are fixed for each
 * position.
 */
#include "CatalogueGenerator.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace shelvarium::bench {

namespace {

// Picked by (id + k) % 8, so files next to each other cycle through all eight.
const char* const kExtensions[] = {".txt", ".JPG", ".mp3", ".pdf", ".Doc", ".exe", ".dat", ".html"};

// A fixed pseudo-random number of two keys (splitmix64), so that every run gives the same file.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
    // FolderTime passes b = 0 and SizeAndTime passes b = k + 1, so a file never draws the same
    // number as its folder.
    std::uint64_t z = a * 0x9E3779B97F4A7C15u + b + 0x632BE59BD9B4E019u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

constexpr std::int64_t kYear2000 = 946'684'800;

// buf is scratch space shared by every name; lastId is never reset, while files, dirs and
// totalSize are reset per disc by the caller.
struct Builder {
    explicit Builder(const GeneratorSize& s) : size(s) {}
    const GeneratorSize& size;
    unsigned long lastId = 0;
    unsigned long files = 0;
    unsigned long dirs = 0;
    std::uint64_t totalSize = 0;
    char buf[64] = {};

    // A folder's time: a day within 2000 to 2024 and a second of it.
    static std::int64_t FolderTime(unsigned long id) {
        const std::uint64_t r = Mix(id, 0);
        // The low bits choose the day and bits 20 and up choose the second; for example, r % 9125
        // = 100 adds 8,640,000 s to the base.
        return kYear2000 + std::int64_t(r % (25 * 365)) * 86400 + std::int64_t((r >> 20) % 86400);
    }

    void SizeAndTime(const FilenameView& file, unsigned long id, std::size_t k) {
        const std::uint64_t r = Mix(id, k + 1);
        // 10^2 to 10^8 bytes, log-uniform.
        const double exponent = 2.0 + 6.0 * double(r % 1'000'000) / 1'000'000.0;
        const auto bytes = static_cast<std::uint64_t>(std::pow(10.0, exponent));
        file.SetSize(bytes);
        totalSize += bytes;
        // Takes away up to 3599 s, so a file is never later than its folder's time.
        file.SetModified(FolderTime(id) - std::int64_t((r >> 32) % 3600));
    }

    void Files(const DirectoryView& dir, unsigned long id) {
        FilenameListView names = dir.Filenames();
        for (std::size_t k = 0; k < size.filesPerDirectory; ++k) {
            if (size.longNames)
                std::snprintf(buf, sizeof buf, "Recording_2005-06-%02lu_session_%06lu_take_%02zu%s",
                              id % 28 + 1, id, k, kExtensions[(id + k) % 8]);
            else
                std::snprintf(buf, sizeof buf, "File_%06lu_%02zu%s", id, k,
                              kExtensions[(id + k) % 8]);
            const FilenameView file = names.Append();
            file.SetText(buf);
            if (size.sizesAndTimes)
                SizeAndTime(file, id, k);
            ++files;
        }
    }

    // The ID is assigned before Files and before the caller adds children, which keeps the
    // pre-order.
    DirectoryView Directory(const DirectoryView& parent, const char* prefix, std::size_t n) {
        DirectoryView d = parent.Directories().Append();
        std::snprintf(buf, sizeof buf, "%s %03zu", prefix, n);
        d.SetName(buf);
        d.SetID(std::to_string(++lastId));
        if (size.sizesAndTimes)
            d.SetModified(FolderTime(lastId));
        ++dirs;
        Files(d, lastId);
        return d;
    }
};

} // namespace

// For example, 2,000,000 names give perDisc 1000 and tracks (1000-1-10)/100 = 9.89, so level3 = 9;
// that is 1011 directories per disc and 2,022,000 names.
GeneratorSize ArchiveOfNames(std::size_t names) {
    GeneratorSize size;
    size.discs = 200;
    size.longNames = true;
    // Names per disc: files * (1 + level1 + level1 * level2 * (1 + level3)).
    const double perDisc = double(names) / double(size.discs) / double(size.filesPerDirectory);
    const double tracks = (perDisc - 1 - double(size.level1)) / double(size.level1 * size.level2);
    // tracks counts each album's own directory plus its tracks, hence the -1; below 1.5, level3 is
    // 0 instead of a rounded or negative value.
    size.level3 = tracks < 1.5 ? 0 : static_cast<std::size_t>(tracks - 1 + 0.5);
    return size;
}

CatalogueView GenerateCatalogue(const GeneratorSize& size) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Benchmark archive");
    doc.SetLastDirectoryID("");
    Builder b(size);
    DiscListView discs = doc.Discs();
    for (std::size_t d = 0; d < size.discs; ++d) {
        DiscView disc = discs.Append();
        DirectoryView root = disc.Root();
        root.SetID(std::to_string(++b.lastId));
        if (size.sizesAndTimes)
            root.SetModified(Builder::FolderTime(b.lastId));
        char title[32];
        // Counts down, so with 20 discs the first is "Archive 20".
        std::snprintf(title, sizeof title, "Archive %02zu", size.discs - d);
        disc.SetTitle(title);
        disc.SetVendor(d % 2 ? "Acme" : "Contoso");
        disc.SetMediaType("DVD-R");
        disc.SetCreationDate("2005-06-07");
        disc.SetReadDate("2026-12-16");
        disc.SetMemo("Generated disc\\r\\nsecond line");
        b.files = b.dirs = 0;
        b.totalSize = 0;
        b.Files(root, b.lastId);
        for (std::size_t i = 0; i < size.level1; ++i) {
            DirectoryView l1 = b.Directory(root, "Folder", i);
            for (std::size_t j = 0; j < size.level2; ++j) {
                DirectoryView l2 = b.Directory(l1, "Album", j);
                for (std::size_t k = 0; k < size.level3; ++k)
                    b.Directory(l2, "Track", k).Directories().Create(); // as old reads left it
            }
        }
        // dirs does not include the root: the default gives 10 + 100 + 4900 = 5010 per disc, while
        // files does include the root's names.
        disc.SetDirCount(std::to_string(b.dirs));
        disc.SetFileCount(std::to_string(b.files));
        if (size.sizesAndTimes)
            disc.SetTotalSize(b.totalSize);
    }
    // The last file name of the whole catalogue, findable by the search benchmarks.
    DiscView last = discs.Disc(discs.ItemCount() - 1);
    DirectoryView dir = last.Root();
    // Follows the last subdirectory down until a directory has none.
    while (dir.Directories().ItemCount() > 0)
        dir = dir.Directories().Directory(dir.Directories().ItemCount() - 1);
    FilenameListView names = dir.Filenames();
    if (names.ItemCount() > 0)
        names.Filename(names.ItemCount() - 1).SetText(kLastFileName);
    doc.SetLastDirectoryID(std::to_string(b.lastId));
    return doc;
}

} // namespace shelvarium::bench
