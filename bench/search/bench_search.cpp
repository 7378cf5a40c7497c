// The whole search walk over a million-name catalogue, through the program's search code,
// against a plain pugixml walk over the same elements with the same case-folding test on the
// same attributes, measured in the same run.
//
// The text occurs only in the last disc's last file name and every field is ticked, so both
// walks read every title, vendor, memo, directory name and file name. No question is asked:
// the hits are counted.
//
// Usage: bench_search [runs]   (default 7; the best run of each side is compared)
#include "CatalogueGenerator.h"
#include "search/CatalogueSearch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace shelvarium;

namespace {

double Seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

struct Counts {
    unsigned long hits = 0;
    unsigned long names = 0; // texts tested, to show both walks read the same
};

// The reference: the same visits as the search, straight on the DOM; true at the first hit.
bool ReferenceDirectory(const std::string& folded, pugi::xml_node dir, Counts& counts) {
    ++counts.names;
    if (MatchesFolded(folded, dir.attribute("Name").value()))
        return true;
    for (pugi::xml_node file : dir.child("Filenames").children("Filename")) {
        ++counts.names;
        if (MatchesFolded(folded, file.attribute("Text").value()))
            return true;
    }
    for (pugi::xml_node sub : dir.child("Directories").children("Directory"))
        if (ReferenceDirectory(folded, sub, counts))
            return true;
    return false;
}

Counts ReferenceWalk(pugi::xml_node root, const std::string& text) {
    const std::string folded = FoldSearchText(text);
    Counts counts;
    for (pugi::xml_node disc : root.child("Discs").children("Disc")) {
        for (const char* field : {"Title", "Vendor", "Memo"}) {
            ++counts.names;
            if (MatchesFolded(folded, disc.attribute(field).value()))
                ++counts.hits;
        }
        // First directory hit per disc, as the search reports it.
        if (ReferenceDirectory(folded, disc.child("Root"), counts))
            ++counts.hits;
    }
    return counts;
}

unsigned long SearchWalk(const CatalogueView& catalogue, const std::string& text,
                         SearchScope scope) {
    SearchOptions every;
    every.inFilenames = true;
    unsigned long hits = 0;
    SearchCatalogue(
        catalogue, text, every,
        [&](const SearchHit&) {
            ++hits;
            return SearchStep::Continue;
        },
        scope);
    return hits;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string text = "zephyr-NEEDLE"; // folded, it matches "Zephyr-needle.last"

    CatalogueView generated;
    double generate = Seconds([&] { generated = bench::GenerateCatalogue(); });
    std::printf("catalogue generated in %.3f s\n", generate);

    // A catalogue as the program opens it: parsed from its text, no item lists built yet.
    StringWriter xml;
    SaveCatalogue(generated, xml);
    CatalogueView loaded = LoadCatalogueFromBuffer(xml.text);
    std::printf("catalogue text %.1f MB\n", static_cast<double>(xml.text.size()) / 1e6);

    // The first walk over the fresh document, so the search's first run below is not charged
    // for touching the parsed text for the first time.
    Counts warmUp;
    const double firstReference = Seconds([&] { warmUp = ReferenceWalk(loaded.DomNode(), text); });
    unsigned long coldHits = 0;
    const double cold = Seconds(
        [&] { coldHits = SearchWalk(loaded, text, SearchScope::FirstDirectoryHitPerDisc); });

    Counts reference;
    double bestReference = 1e9, bestSearch = 1e9, bestEvery = 1e9;
    unsigned long searchHits = 0, everyHits = 0;
    for (int i = 0; i < runs; ++i) {
        bestReference = std::min(
            bestReference, Seconds([&] { reference = ReferenceWalk(loaded.DomNode(), text); }));
        bestSearch = std::min(bestSearch, Seconds([&] {
                                  searchHits = SearchWalk(loaded, text,
                                                          SearchScope::FirstDirectoryHitPerDisc);
                              }));
        bestEvery =
            std::min(bestEvery,
                     Seconds([&] { everyHits = SearchWalk(loaded, text, SearchScope::EveryHit); }));
    }

    std::printf("texts tested per walk: %lu\n", reference.names);
    std::printf("hits: reference %lu, search %lu, every-hit search %lu, first search %lu\n",
                reference.hits, searchHits, everyHits, coldHits);
    std::printf("plain pugixml walk        %8.1f ms\n", bestReference * 1e3);
    std::printf("search (main window)      %8.1f ms  ratio %.2f\n", bestSearch * 1e3,
                bestSearch / bestReference);
    std::printf("search (every hit)        %8.1f ms  ratio %.2f\n", bestEvery * 1e3,
                bestEvery / bestReference);
    std::printf("first pugixml walk after load %.1f ms\n", firstReference * 1e3);
    std::printf("first search after load   %8.1f ms  ratio %.2f\n", cold * 1e3,
                cold / bestReference);

    const bool same = reference.hits == 1 && searchHits == 1 && everyHits == 1 && coldHits == 1;
    const bool fast = bestSearch <= 1.5 * bestReference && cold <= 1.5 * bestReference;
    std::printf("%s\n", same && fast ? "OK: within 1.5x of the reference"
                                     : (same ? "SLOW: above 1.5x" : "WRONG: hit counts differ"));
    return same && fast ? 0 : 1;
}
