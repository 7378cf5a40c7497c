// The window's save when another process wrote the datafile meanwhile, against a plain save of
// the same catalogue in the same run: two versions of the big archive of about 1,000,000 names
// (200 discs) that differ in 1 % of their discs (each side retitled one disc), merged from the
// version both were loaded as and written, against WriteDatafile of the window's version.
//
// usage: bench_merge [--names N] [--runs R] [FOLDER]   (default 1,000,000 names, 3 runs, a new
// folder under /tmp); prints every run, the median of each side and their ratio (target ≤ 1.5).
#include "CatalogueGenerator.h"
#include "catalogue/DatafileMerge.h"
#include "catalogue/ShelvariumDatafile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace shelvarium;
namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    std::size_t names = 1000000;
    int runs = 3;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--names") == 0 && i + 1 < argc)
            names = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            folder = argv[i];
    }
    if (folder.empty()) {
        char pattern[] = "/tmp/shelvarium-bench-merge-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("bench_merge");
            return 1;
        }
        folder = pattern;
    }
    fs::create_directories(folder);
    fs::current_path(folder);
    try {
        WriteDatafile(bench::GenerateCatalogue(bench::ArchiveOfNames(names)), "base.shv");
        // The window's version: loaded (the snapshot is the merge's base), one disc retitled.
        DatafileSnapshot loaded;
        CatalogueView mine = ReadDatafile("base.shv", {}, loaded);
        if (!loaded.outline.made)
            throw std::runtime_error("the load found no outline in the text");
        // The same snapshot without the outline the load found in the text: the merge reads
        // the base whole then.
        DatafileSnapshot bare = loaded;
        bare.outline = CatalogueOutline();
        DiscListView discs = mine.Discs();
        const std::size_t count = discs.ItemCount();
        discs.Disc(count / 4).SetTitle("Retitled in the window");
        // The other process's version: another disc retitled.
        {
            CatalogueView theirs = ReadDatafile("base.shv", {});
            theirs.Discs().Disc(3 * count / 4).SetTitle("Retitled by the tool");
            WriteDatafile(theirs, "theirs.shv");
        }
        const std::string theirsBytes = DatafileSnapshot(SnapshotDatafile("theirs.shv")).bytes;
        std::printf("%zu discs, datafile %zu bytes, 2 discs differ\n", count, loaded.bytes.size());

        std::vector<double> plain, merge, mergeBare;
        const auto merging = [&](const DatafileSnapshot& snapshot) {
            WriteBytes("shared.shv", theirsBytes);
            MergingSave save;
            const double seconds =
                Seconds([&] { save = SaveDatafileMerging(mine, "shared.shv", snapshot, {}); });
            if (save.outcome != MergingSave::Outcome::Merged || save.report.fromMine != 1)
                throw std::runtime_error("the merge did not take the window's disc");
            return seconds;
        };
        for (int run = 0; run < runs; ++run) {
            plain.push_back(Seconds([&] { WriteDatafile(mine, "plain.shv"); }));
            merge.push_back(merging(loaded));
            mergeBare.push_back(merging(bare));
            std::printf("run %d: plain save %.3f s, merging save %.3f s (ratio %.2f), without "
                        "the outline %.3f s (ratio %.2f)\n",
                        run + 1, plain.back(), merge.back(), merge.back() / plain.back(),
                        mergeBare.back(), mergeBare.back() / plain.back());
        }
        std::printf("median: plain save %.3f s, merging save %.3f s, ratio %.2f (target <= 1.5); "
                    "without the load's outline %.3f s, ratio %.2f\n",
                    Median(plain), Median(merge), Median(merge) / Median(plain), Median(mergeBare),
                    Median(mergeBare) / Median(plain));
        // What remembering the datafile costs a load and a save (the bytes and the hash).
        std::vector<double> load, loadKeeping, save, saveKeeping;
        for (int run = 0; run < runs; ++run) {
            load.push_back(Seconds([] { ReadDatafile("base.shv", {}); }));
            loadKeeping.push_back(Seconds([] {
                DatafileSnapshot s;
                ReadDatafile("base.shv", {}, s);
            }));
            save.push_back(Seconds([&] { WriteDatafile(mine, "plain.shv"); }));
            saveKeeping.push_back(Seconds([&] {
                DatafileSnapshot s;
                WriteDatafile(mine, "plain.shv", s);
            }));
        }
        std::printf("median: load with snapshot / plain load %.2f (%.3f s / %.3f s), save with "
                    "snapshot / plain save %.2f (%.3f s / %.3f s)\n",
                    Median(loadKeeping) / Median(load), Median(loadKeeping), Median(load),
                    Median(saveKeeping) / Median(save), Median(saveKeeping), Median(save));
        fs::remove("base.shv");
        fs::remove("theirs.shv");
        fs::remove("plain.shv");
        fs::remove("shared.shv");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_merge: %s\n", e.what());
        return 1;
    }
    return 0;
}
