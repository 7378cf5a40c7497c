// Rescanning a disc of 200,000 files (2,020 folders) of which 1 % changed (1,000 files removed,
// 1,000 added), against adding the same folder afresh, in the same run over the same warm tree.
// A rescan is the new reading into a detached disc, the comparison and the apply; an add is the
// reading into the catalogue. Prints the median of each and their ratio.
//
// usage: bench_rescan [--dir PARENT] [--runs N]   (BENCH_PHASES=1 prints the rescan's read,
// comparison and apply times of each run)
#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"
#include "reader/DiscRescan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace shelvarium;
using Seconds = std::chrono::duration<double>;
namespace fs = std::filesystem;

constexpr int kTop = 20, kPerTop = 100, kFiles = 100; // 2,000 leaf folders of 100 files

DiscView ReadInto(const CatalogueView& ids, DiscView disc, const std::string& directory) {
    ReadFolderIntoDisc(ids, disc, directory, true);
    return disc;
}

DiscView ReadInto(const CatalogueView& document, const std::string& directory) {
    return ReadInto(document, AppendDisc(document), directory);
}

void Touch(const fs::path& path) {
    std::ofstream(path).put('x');
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Xml(const NodeView& view) {
    std::ostringstream os;
    view.DomNode().print(os, "", pugi::format_raw);
    return os.str();
}

} // namespace

int main(int argc, char** argv) {
    fs::path parent = fs::temp_directory_path();
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            parent = argv[i + 1];
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const fs::path root = parent / ("bench-rescan-" + std::to_string(::getpid()));
    fs::create_directories(root);
    for (int t = 0; t < kTop; ++t)
        for (int m = 0; m < kPerTop; ++m) {
            const fs::path dir = root / ("top-" + std::to_string(t)) / ("dir-" + std::to_string(m));
            fs::create_directories(dir);
            for (int f = 0; f < kFiles; ++f)
                Touch(dir / ("file-" + std::to_string(f) + ".dat"));
        }
    const std::string source = root.string();

    // The catalogue as it was before the change.
    const CatalogueView original = CreateCatalogue();
    ReadInto(original, source);
    const std::string before = Xml(original);

    // 1 %: one file in every second folder removed, one file added in every other.
    for (int t = 0; t < kTop; ++t)
        for (int m = 0; m < kPerTop; ++m) {
            const fs::path dir = root / ("top-" + std::to_string(t)) / ("dir-" + std::to_string(m));
            if (m % 2 == 0)
                fs::remove(dir / "file-7.dat");
            else
                Touch(dir / "new-file.dat");
        }

    std::vector<double> adds, rescans;
    std::size_t changes = 0;
    ReadInto(CreateCatalogue(), source); // warm the caches
    for (int r = 0; r < runs; ++r) {
        {
            const CatalogueView document = LoadCatalogueFromBuffer(before);
            const auto start = std::chrono::steady_clock::now();
            ReadInto(document, source);
            adds.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
        }
        {
            const CatalogueView document = LoadCatalogueFromBuffer(before);
            const DiscView disc = document.Discs().Disc(0);
            const auto start = std::chrono::steady_clock::now();
            const DiscView fresh = ReadInto(CreateCatalogue(), document.NewDetachedDisc(), source);
            const auto read = std::chrono::steady_clock::now();
            DiscRescan rescan(disc, fresh, DescribeSource(source, false));
            const auto compared = std::chrono::steady_clock::now();
            rescan.Apply(document, "2026-12-16");
            if (std::getenv("BENCH_PHASES"))
                std::printf("read %.3f compare %.3f apply %.3f\n", Seconds(read - start).count(),
                            Seconds(compared - read).count(),
                            Seconds(std::chrono::steady_clock::now() - compared).count());
            rescans.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
            changes = rescan.Report().Changes.size();
        }
    }
    fs::remove_all(root);
    const double add = Median(adds), rescan = Median(rescans);
    std::printf("tree: %d folders, %d files; changes reported: %zu\n", kTop * kPerTop + kTop,
                kTop * kPerTop * kFiles, changes);
    std::printf("add afresh: %.3f s   rescan: %.3f s   (median of %d)\n", add, rescan, runs);
    std::printf("rescan / add = %.2f (must be <= 1.20)\n", rescan / add);
    return rescan / add <= 1.2 ? 0 : 1;
}
