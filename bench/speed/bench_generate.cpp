// Writes a generated catalogue for benchmarks and for trying the program on a big archive.
//
// Usage: bench_generate [--names N] [--sizes] OUTPUT.xml|OUTPUT.shv
//   --names N   about N file names in the big-archive shape: 200 discs, long names
//               (default 2,000,000: 2,022,000 names, about 150 MB of XML)
//   --sizes     every file name with a size and a modification time, every folder with its
//               time, every disc with its total size, as a read with sizes records them
// An OUTPUT ending in .xml gets the XML text; any other name a datafile, saved as the
// program saves (which passes through Shelvarium.tmp in the current directory).
#include "CatalogueGenerator.h"
#include "catalogue/ShelvariumDatafile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace shelvarium;

int main(int argc, char** argv) {
    std::size_t names = 2000000;
    std::string output;
    bool sizes = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--names") == 0 && i + 1 < argc)
            names = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--sizes") == 0)
            sizes = true;
        else if (argv[i][0] != '-' && output.empty())
            output = argv[i];
        else
            output.clear(), i = argc;
    }
    if (output.empty() || names == 0) {
        std::fprintf(stderr, "usage: bench_generate [--names N] [--sizes] OUTPUT.xml|OUTPUT.shv\n");
        return 2;
    }
    try {
        bench::GeneratorSize size = bench::ArchiveOfNames(names);
        size.sizesAndTimes = sizes;
        CatalogueView doc = bench::GenerateCatalogue(size);
        const bool xml = output.size() > 4 && output.compare(output.size() - 4, 4, ".xml") == 0;
        if (xml)
            SaveCatalogue(doc, output);
        else
            WriteDatafile(doc, output);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_generate: %s\n", e.what());
        return 1;
    }
    return 0;
}
