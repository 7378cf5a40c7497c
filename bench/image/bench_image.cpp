// Listing a disc image of 20,000 files in 200 folders: the image reader alone (the whole tree
// read and walked by the directory reader with empty events) and the reader with the import
// into a new disc with file names, against `bsdtar -tf IMAGE > /dev/null` of the same image in
// the same run (best of N each, warm cache). The ISO 9660 image (Rock Ridge and Joliet) is made
// with xorriso; with --udf a UDF 2.60 image is made with pycdlib as well.
//
// usage: bench_image [--runs N] [--udf]
#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImage.h"
#include "reader/DiscImport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using namespace shelvarium;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

template <class F> double Best(int runs, F f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, Seconds(start));
    }
    return best;
}

void Measure(const std::string& label, const std::string& image, int runs) {
    std::size_t entries = 0;
    const double bsdtar = Best(runs, [&] { Run("bsdtar -tf '" + image + "' > /dev/null"); });
    const double reader = Best(runs, [&] {
        DirectoryReader r;
        r.Recurse = true;
        r.Mask = "*.*";
        std::size_t n = 0;
        r.OnFileFound = [&](DirectoryReader&, const std::string&) { ++n; };
        r.OnDirectoryFound = [&](DirectoryReader&, const std::string&) { ++n; };
        r.SetStartImage(image, DiscImage::Read(image));
        r.Start();
        entries = n;
    });
    const double import = Best(runs, [&] {
        DirectoryReader r;
        DiscImport imp;
        CatalogueView document = CreateCatalogue();
        DiscView disc = AppendDisc(document);
        r.SetStartImage(image, DiscImage::Read(image));
        ReadIntoDisc(r, imp, document, disc, image, true);
    });
    std::printf("%s: %zu entries\n", label.c_str(), entries);
    std::printf("  bsdtar -tf             %8.1f ms\n", bsdtar * 1000);
    std::printf("  image reader           %8.1f ms  ratio %.2f\n", reader * 1000, reader / bsdtar);
    std::printf("  reader + import        %8.1f ms  ratio %.2f\n", import * 1000, import / bsdtar);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool udf = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--udf")
            udf = true;
    }
    namespace fs = std::filesystem;
    const fs::path top = fs::temp_directory_path() / ("bench-image-" + std::to_string(::getpid()));
    try {
        const fs::path tree = top / "tree";
        for (int d = 0; d < 200; ++d) {
            const fs::path dir = tree / ("folder-" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f)
                std::fclose(
                    std::fopen((dir / ("file-" + std::to_string(f) + ".dat")).c_str(), "w"));
        }
        const std::string iso = (top / "bench.iso").string();
        Run("xorriso -as mkisofs -quiet -R -J -V BENCH -o '" + iso + "' '" + tree.string() +
            "' 2>/dev/null");
        Measure("ISO 9660 + Rock Ridge + Joliet", iso, runs);
        if (udf) {
            const std::string image = (top / "bench-udf.iso").string();
            Run("/usr/bin/python3 -c 'import io,os,sys,pycdlib\n"
                "i=pycdlib.PyCdlib(); i.new(udf=\"2.60\")\n"
                "for r,ds,fs in os.walk(sys.argv[1]):\n"
                "  b=os.path.relpath(r,sys.argv[1]); b=\"\" if b==\".\" else \"/\"+b\n"
                "  [i.add_directory(udf_path=b+\"/\"+d) for d in ds]\n"
                "  [i.add_fp(io.BytesIO(b\"\"),0,udf_path=b+\"/\"+f) for f in fs]\n"
                "i.write(sys.argv[2])' '" +
                tree.string() + "' '" + image + "'");
            Measure("UDF 2.60 (bsdtar sees only its empty ISO 9660 tree)", image, runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_image: %s\n", e.what());
        fs::remove_all(top);
        return 1;
    }
    fs::remove_all(top);
    return 0;
}
