#include "CatalogueGenerator.h"

#include <cstdio>
#include <string>

namespace shelvarium::bench {

namespace {

const char* const kExtensions[] = {".txt", ".JPG", ".mp3", ".pdf", ".Doc", ".exe", ".dat", ".html"};

struct Builder {
    explicit Builder(const GeneratorSize& s) : size(s) {}
    const GeneratorSize& size;
    unsigned long lastId = 0;
    unsigned long files = 0;
    unsigned long dirs = 0;
    char buf[64] = {};

    void Files(const DirectoryView& dir, unsigned long id) {
        FilenameListView names = dir.Filenames();
        for (std::size_t k = 0; k < size.filesPerDirectory; ++k) {
            if (size.longNames)
                std::snprintf(buf, sizeof buf, "Recording_2005-06-%02lu_session_%06lu_take_%02zu%s",
                              id % 28 + 1, id, k, kExtensions[(id + k) % 8]);
            else
                std::snprintf(buf, sizeof buf, "File_%06lu_%02zu%s", id, k,
                              kExtensions[(id + k) % 8]);
            names.Append().SetText(buf);
            ++files;
        }
    }

    DirectoryView Directory(const DirectoryView& parent, const char* prefix, std::size_t n) {
        DirectoryView d = parent.Directories().Append();
        std::snprintf(buf, sizeof buf, "%s %03zu", prefix, n);
        d.SetName(buf);
        d.SetID(std::to_string(++lastId));
        ++dirs;
        Files(d, lastId);
        return d;
    }
};

} // namespace

GeneratorSize ArchiveOfNames(std::size_t names) {
    GeneratorSize size;
    size.discs = 200;
    size.longNames = true;
    // Names per disc: files * (1 + level1 + level1 * level2 * (1 + level3)).
    const double perDisc = double(names) / double(size.discs) / double(size.filesPerDirectory);
    const double tracks = (perDisc - 1 - double(size.level1)) / double(size.level1 * size.level2);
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
        char title[32];
        std::snprintf(title, sizeof title, "Archive %02zu", size.discs - d);
        disc.SetTitle(title);
        disc.SetVendor(d % 2 ? "Acme" : "Contoso");
        disc.SetMediaType("DVD-R");
        disc.SetCreationDate("2005-06-07");
        disc.SetReadDate("2026-12-16");
        disc.SetMemo("Generated disc\\r\\nsecond line");
        b.files = b.dirs = 0;
        b.Files(root, b.lastId);
        for (std::size_t i = 0; i < size.level1; ++i) {
            DirectoryView l1 = b.Directory(root, "Folder", i);
            for (std::size_t j = 0; j < size.level2; ++j) {
                DirectoryView l2 = b.Directory(l1, "Album", j);
                for (std::size_t k = 0; k < size.level3; ++k)
                    b.Directory(l2, "Track", k).Directories().Create(); // as old reads left it
            }
        }
        disc.SetDirCount(std::to_string(b.dirs));
        disc.SetFileCount(std::to_string(b.files));
    }
    // The last file name of the whole catalogue, findable by the search benchmarks.
    DiscView last = discs.Disc(discs.ItemCount() - 1);
    DirectoryView dir = last.Root();
    while (dir.Directories().ItemCount() > 0)
        dir = dir.Directories().Directory(dir.Directories().ItemCount() - 1);
    FilenameListView names = dir.Filenames();
    if (names.ItemCount() > 0)
        names.Filename(names.ItemCount() - 1).SetText(kLastFileName);
    doc.SetLastDirectoryID(std::to_string(b.lastId));
    return doc;
}

} // namespace shelvarium::bench
