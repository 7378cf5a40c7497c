// libFuzzer target: a datafile's bytes through everything a datafile reaches in the core:
// inflate, parse, the typed views read as the tree, the click, the panel and the search read
// them, UnescapeText of every memo, and saving again.
#include "catalogue/CatalogueMerge.h"
#include "catalogue/ShelvariumDatafile.h"
#include "search/CatalogueSearch.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace shelvarium;

namespace {

class NullWriter : public pugi::xml_writer {
public:
    void write(const void*, size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

std::size_t Touch(std::string_view s) {
    return s.size();
}

// Iterative, like the program's walks must be: a hostile file may nest without end.
std::size_t WalkDisc(const DiscView& disc) {
    std::size_t n = Touch(disc.Title()) + Touch(disc.Vendor()) + Touch(disc.MediaType()) +
                    Touch(disc.CreationDate()) + Touch(disc.ReadDate()) + Touch(disc.DirCount()) +
                    Touch(disc.FileCount()) + ReadCounter(disc.FileCount());
    try {
        n += UnescapeText(disc.Memo()).size();
    } catch (const CatalogueError&) {
    }
    std::vector<DirectoryView> stack{disc.Root()};
    while (!stack.empty()) {
        DirectoryView dir = stack.back();
        stack.pop_back();
        n += Touch(dir.Name()) + ReadCounter(dir.ID());
        FilenameListView files = dir.Filenames();
        for (std::size_t i = 0; i < files.ItemCount(); ++i)
            n += Touch(files.Filename(i).Text());
        for (std::size_t i = 0; i < dir.Directories().ItemCount(); ++i) {
            DirectoryView sub = dir.Directories().Directory(i);
            if (!(sub.Parent().Parent() == dir))
                __builtin_trap();
            stack.push_back(sub);
        }
    }
    return n;
}

const std::string& WorkDirectory() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/shelvarium-fuzz-XXXXXX";
        std::string d = ::mkdtemp(pattern);
        if (::chdir(d.c_str()) != 0)
            __builtin_trap();
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WorkDirectory() + "/input.shv";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        __builtin_trap();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    CatalogueView doc;
    DatafileSnapshot loaded; // its outline comes from a scan of the text beside the parse
    try {
        // A bound far below the real one keeps each run quick; the code path is the same.
        doc = ReadDatafile(
            path, [] {}, loaded, 16 << 20);
    } catch (const CatalogueError&) {
        return 0;
    }
    if (!doc)
        return 0;
    std::size_t n = Touch(doc.Title()) + ReadCounter(doc.LastDirectoryID());
    try {
        n += UnescapeText(doc.Memo()).size();
    } catch (const CatalogueError&) {
    }
    DiscListView discs = doc.Discs();
    for (std::size_t d = 0; d < discs.ItemCount(); ++d)
        n += WalkDisc(discs.Disc(d));
    // The search as the main window and the command-line tool run it, every field ticked.
    SearchOptions all{true, true, true, true, true};
    for (std::string_view text : {std::string_view("e"), doc.Title().substr(0, 3)}) {
        SearchCatalogue(
            doc, text, all,
            [&](const SearchHit& hit) {
                n += hit.NodeID().size() + hit.text.size();
                if (hit.directory)
                    n += DirectoryPath(hit.directory).size();
                return SearchStep::Continue;
            },
            SearchScope::EveryHit);
        SearchCatalogue(doc, text, all, [](const SearchHit&) { return SearchStep::Continue; });
    }
    if (discs.ItemCount() > 0)
        discs.Remove(discs.Disc(0));

    // What was loaded (and read, which adds empty attributes) saves and loads again.
    StringWriter first;
    SaveCatalogue(doc, first);
    // The discs found in the saved text are the discs the document saves, digest for digest.
    if (SavedAsUtf8(doc)) {
        const auto texts = ScanDiscTexts(first.text);
        const CatalogueOutline fromText =
            texts ? OutlineFromDiscTexts(doc, *texts, false) : CatalogueOutline();
        if (fromText.made) {
            const CatalogueOutline serialized = OutlineCatalogue(doc);
            if (fromText.discs.size() != serialized.discs.size() ||
                fromText.largestID < serialized.largestID)
                __builtin_trap();
            for (std::size_t i = 0; i < serialized.discs.size(); ++i)
                if (fromText.discs[i].low != serialized.discs[i].low ||
                    fromText.discs[i].high != serialized.discs[i].high)
                    __builtin_trap();
        }
    }
    try {
        CatalogueView again = LoadCatalogueFromBuffer(first.text);
        StringWriter second;
        SaveCatalogue(again, second);
        if (second.text != first.text)
            __builtin_trap();
    } catch (const CatalogueError& e) {
        std::fprintf(stderr, "saved text does not load again: %s\n", e.what());
        __builtin_trap();
    }
    return n == 12345678 ? 1 : 0;
}
