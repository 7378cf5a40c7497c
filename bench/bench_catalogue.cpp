// Save, load, walk and memory of a million-name catalogue, each against a bare pugixml and
// zlib reference measured in the same run.
//
// Usage: bench_catalogue [work folder]   (default: a new folder under /tmp)
#include "BenchText.h"
#include "CatalogueGenerator.h"
#include "catalogue/ShelvariumDatafile.h"
#include "support/RawDeflate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace shelvarium;
using namespace shelvarium::bench;
namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, so a stray hiccup of the machine does not decide a ratio.
double Best(int runs, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, Seconds(f));
    return best;
}

struct WalkCount {
    std::size_t directories = 0;
    std::size_t files = 0;
    std::size_t bytes = 0;
};

void WalkDirectory(const DirectoryView& dir, WalkCount& c) {
    c.bytes += dir.Name().size();
    FilenameListView files = dir.Filenames();
    for (std::size_t i = 0; i < files.ItemCount(); ++i) {
        c.bytes += files.Filename(i).Text().size();
        ++c.files;
    }
    // The callers' habit: fetch the container again in each step.
    for (std::size_t i = 0; i < dir.Directories().ItemCount(); ++i) {
        ++c.directories;
        WalkDirectory(dir.Directories().Directory(i), c);
    }
}

WalkCount Walk(const CatalogueView& doc) {
    WalkCount c;
    for (std::size_t d = 0; d < doc.Discs().ItemCount(); ++d)
        WalkDirectory(doc.Discs().Disc(d).Root(), c);
    return c;
}

void WalkDom(pugi::xml_node dir, WalkCount& c) {
    c.bytes += std::strlen(dir.attribute("Name").value());
    for (pugi::xml_node f : dir.child("Filenames").children("Filename")) {
        c.bytes += std::strlen(f.attribute("Text").value());
        ++c.files;
    }
    for (pugi::xml_node d : dir.child("Directories").children("Directory")) {
        ++c.directories;
        WalkDom(d, c);
    }
}

long ResidentKiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Memory taken by what f loads, measured in a child process so that runs do not share a heap.
long MemoryOf(const std::function<void()>& f) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        malloc_trim(0);
        long before = ResidentKiB();
        f();
        long used = ResidentKiB() - before;
        (void)!::write(fds[1], &used, sizeof used);
        ::_exit(0);
    }
    ::close(fds[1]);
    long used = -1;
    (void)!::read(fds[0], &used, sizeof used);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return used;
}

} // namespace

int main(int argc, char** argv) {
    std::string work = argc > 1 ? argv[1] : "/tmp/shelvarium-bench-catalogue";
    fs::create_directories(work);
    fs::current_path(work);
    const std::string xmlPath = work + "/bench.xml";
    const std::string shvPath = work + "/bench.shv";

    CatalogueView doc;
    double generate = Seconds([&] { doc = GenerateCatalogue(); });
    std::printf("generated in %.2f s\n", generate);
    SaveCatalogue(doc, xmlPath);

    // Save: our path (XML to the temporary file, deflate into the datafile) against
    // serialising to memory and deflating those bytes.
    double save = Best(3, [&] { WriteDatafile(doc, shvPath); });
    std::size_t refBytes = 0;
    double saveRef = Best(3, [&] {
        StringWriter w;
        doc.DomNode().root().print(w, "", pugi::format_raw);
        refBytes = apptest::RawDeflate(w.text).size();
    });
    const auto xmlSize = fs::file_size(xmlPath);
    const auto shvSize = fs::file_size(shvPath);
    std::printf("XML %.1f MB, datafile %.1f MB (reference deflate %.1f MB)\n", xmlSize / 1e6,
                shvSize / 1e6, refBytes / 1e6);
    std::printf("save   %.3f s  reference %.3f s  ratio %.2f (target <= 1.30)\n", save, saveRef,
                save / saveRef);

    // Load: inflate through the temporary file and parse, against inflate to memory + parse.
    CatalogueView loaded;
    double load = Best(3, [&] {
        loaded = CatalogueView();
        loaded = ReadDatafile(shvPath, [] { std::puts("inflate failed"); });
    });
    double loadRef = Best(3, [&] {
        pugi::xml_document bare;
        std::string text = InflateToMemory(ReadFile(shvPath));
        bare.load_buffer_inplace(text.data(), text.size());
    });
    std::printf("load   %.3f s  reference %.3f s  ratio %.2f (target <= 1.30)\n", load, loadRef,
                load / loadRef);

    // Walk every directory and file name: first through the views (building the item lists),
    // then again with the lists built, and the bare DOM walk for comparison.
    WalkCount first, again, dom;
    double walkFirst = Seconds([&] { first = Walk(loaded); });
    double walkAgain = Best(3, [&] { again = Walk(loaded); });
    double walkDom = Best(3, [&] {
        dom = {};
        for (pugi::xml_node disc : loaded.DomNode().child("Discs").children("Disc"))
            WalkDom(disc.child("Root"), dom);
    });
    std::printf("walk   %zu directories, %zu file names: first %.3f s, again %.3f s, "
                "bare DOM %.3f s (ratio %.2f)\n",
                first.directories, first.files, walkFirst, walkAgain, walkDom, walkAgain / walkDom);
    if (first.files != dom.files || again.bytes != dom.bytes)
        std::puts("MISMATCH between the view walk and the DOM walk");

    // The first directory ID a session hands out looks for the largest ID in use, over the
    // directories only (best of three catalogues, each just loaded); later ones do not look.
    unsigned long id = 0;
    double firstId = 1e9, laterId = 1e9;
    for (int run = 0; run < 3; ++run) {
        const CatalogueView fresh = ReadDatafile(shvPath, {});
        firstId = std::min(firstId, Seconds([&] { id = fresh.AllocateDirectoryID(); }));
        laterId = std::min(laterId, Seconds([&] { fresh.AllocateDirectoryID(); }));
    }
    std::printf("first directory ID %lu: %.4f s (ratio %.3f to the bare DOM walk, %.3f to the "
                "load), a later one %.6f s\n",
                id, firstId, firstId / walkDom, firstId / load, laterId);

    // Memory: the loaded catalogue with every item list built, against a bare pugixml document
    // of the same XML.
    doc = CatalogueView();
    loaded = CatalogueView();
    long bareKiB = MemoryOf([&] {
        static pugi::xml_document bare;
        bare.load_file(xmlPath.c_str());
    });
    long oursKiB = MemoryOf([&] {
        static CatalogueView ours;
        ours = ReadDatafile(shvPath, {});
    });
    long walkedKiB = MemoryOf([&] {
        static CatalogueView ours;
        ours = ReadDatafile(shvPath, {});
        Walk(ours);
    });
    std::printf("memory bare pugixml %.1f MB, loaded %.1f MB (ratio %.3f), loaded and walked "
                "%.1f MB (ratio %.3f, target <= 1.15)\n",
                bareKiB / 1024.0, oursKiB / 1024.0, double(oursKiB) / bareKiB, walkedKiB / 1024.0,
                double(walkedKiB) / bareKiB);
    fs::remove(xmlPath);
    fs::remove(shvPath);
    return 0;
}
