// What recording sizes and times costs a catalogue of 1,002,200 file names: the datafile's size
// and the time of loading it (ReadDatafile: inflate through Shelvarium.tmp, parse), each as a
// ratio of the same catalogue with names only, measured in the same run.
//
// usage: bench_sizes [--dir FOLDER] [--runs N] [--long-names]
//   --long-names  names as a camera or recorder makes them (about 45 characters) instead of 18
// The two datafiles are written into a new folder below FOLDER (default: the temporary
// directory), which is also the current directory for Shelvarium.tmp, and removed at the end.
#include "CatalogueGenerator.h"
#include "catalogue/ShelvariumDatafile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace shelvarium;
using Seconds = std::chrono::duration<double>;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Load(const std::string& path) {
    const auto t0 = std::chrono::steady_clock::now();
    CatalogueView doc = ReadDatafile(path, [] { std::exit(3); });
    const auto t1 = std::chrono::steady_clock::now();
    if (!doc || doc.Discs().ItemCount() != 20)
        std::exit(3);
    return Seconds(t1 - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    std::string parent = std::filesystem::temp_directory_path().string();
    int runs = 5;
    bool longNames = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--long-names")
            longNames = true;
        else {
            std::fprintf(stderr, "usage: %s [--dir FOLDER] [--runs N] [--long-names]\n", argv[0]);
            return 2;
        }
    }
    std::string folder = parent + "/shv-bench-sizes-XXXXXX";
    if (!::mkdtemp(folder.data()) || ::chdir(folder.c_str()) != 0) {
        std::perror(folder.c_str());
        return 1;
    }
    int rc = 0;
    try {
        const std::string names = folder + "/names.shv", sized = folder + "/sized.shv";
        std::uint64_t xmlBytes[2] = {};
        for (bool withSizes : {false, true}) {
            bench::GeneratorSize size; // 1,002,200 file names
            size.sizesAndTimes = withSizes;
            size.longNames = longNames;
            CatalogueView doc = bench::GenerateCatalogue(size);
            struct Counter : pugi::xml_writer {
                std::uint64_t bytes = 0;
                void write(const void*, size_t n) override { bytes += n; }
            } counter;
            SaveCatalogue(doc, counter);
            xmlBytes[withSizes] = counter.bytes;
            WriteDatafile(doc, withSizes ? sized : names);
        }
        const auto fileSize = [](const std::string& p) {
            return static_cast<double>(std::filesystem::file_size(p));
        };
        Load(names); // warm the page cache and the allocator for both
        Load(sized);
        std::vector<double> plain, with;
        for (int r = 0; r < runs; ++r) {
            plain.push_back(Load(names));
            with.push_back(Load(sized));
        }
        std::printf("1,002,200 file names (%s); median of %d loads each\n",
                    longNames ? "long names" : "short names", runs);
        std::printf("%-34s %12s %12s %8s\n", "", "names only", "with sizes", "ratio");
        std::printf("%-34s %12.0f %12.0f %7.2fx\n", "datafile bytes", fileSize(names),
                    fileSize(sized), fileSize(sized) / fileSize(names));
        std::printf("%-34s %12.0f %12.0f %7.2fx\n", "XML bytes", double(xmlBytes[0]),
                    double(xmlBytes[1]), double(xmlBytes[1]) / double(xmlBytes[0]));
        std::printf("%-34s %12.1f %12.1f %7.2fx\n", "load (ReadDatafile), ms", Median(plain) * 1e3,
                    Median(with) * 1e3, Median(with) / Median(plain));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rc;
}
