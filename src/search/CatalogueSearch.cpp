#include "search/CatalogueSearch.h"

#include <array>
#include <cstring>
#include <vector>

namespace shelvarium {

namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return table;
}

constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

inline unsigned char Fold(char c) {
    return kFold[static_cast<unsigned char>(c)];
}

// Counts what a walk has looked at and calls the idle handler at each interval.
class IdleTicks {
public:
    explicit IdleTicks(const std::function<void()>& idle) : idle_(idle) {}
    void Count() {
        if (idle_ && ++seen_ % kSearchIdleInterval == 0)
            idle_();
    }

private:
    const std::function<void()>& idle_;
    std::size_t seen_ = 0;
};

// Pre-order walk of the subtree rooted at start (none: nothing), with an explicit stack so that
// a deeply nested (hand-edited) catalogue cannot overflow the call stack. sink(directory, field,
// filename, text) reports one hit (a template, so that it is inlined into the loop over file
// names) and returns true to end the walk; the walk returns true when sink ended it. It reads the
// DOM directly, through no view: a search right after a load builds no item lists, and an absent
// attribute or container is read as empty without being added. While sink runs, path (when given)
// holds the directory's path below start: "" for start, "/a/b" below it; kept as the walk goes, so
// that a hit's path costs nothing to find. The sink must not change the tree's structure.
template <typename Sink>
bool WalkDirectories(std::string_view folded, pugi::xml_node start, bool inNames, bool inFiles,
                     const Sink& sink, IdleTicks* ticks = nullptr, std::string* path = nullptr) {
    struct Level {
        pugi::xml_node next;    // the next directory to visit at this level
        std::size_t pathLength; // the length of their parent's path
    };
    std::vector<Level> pending;

    auto visit = [&](pugi::xml_node dir) {
        if (ticks)
            ticks->Count();
        if (inNames) {
            const std::string_view name = dir.attribute("Name").value();
            if (MatchesFolded(folded, name) &&
                sink(dir, SearchField::DirectoryName, pugi::xml_node(), name))
                return true;
        }
        if (inFiles) {
            for (pugi::xml_node file = FirstItem(dir.child("Filenames"), "Filename"); file;
                 file = NextItem(file, "Filename")) {
                if (ticks)
                    ticks->Count();
                const std::string_view text = file.attribute("Text").value();
                if (MatchesFolded(folded, text) && sink(dir, SearchField::Filename, file, text))
                    return true;
            }
        }
        if (pugi::xml_node first = FirstItem(dir.child("Directories"), "Directory"))
            pending.push_back({first, path ? path->size() : 0});
        return false;
    };

    if (path)
        path->clear();
    if (!start)
        return false;
    if (visit(start))
        return true;
    while (!pending.empty()) {
        Level& top = pending.back();
        if (!top.next) {
            pending.pop_back();
            continue;
        }
        const pugi::xml_node dir = top.next;
        top.next = NextItem(dir, "Directory");
        if (path) {
            path->resize(top.pathLength);
            path->push_back('/');
            path->append(dir.attribute("Name").value());
        }
        if (visit(dir)) // may grow pending: top is not used after this
            return true;
    }
    return false;
}

} // namespace

std::string_view SearchHit::NodeID() const {
    if (directory)
        return directory.ID();
    return disc.Root().ID();
}

std::string FoldSearchText(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        c = static_cast<char>(Fold(c));
    return folded;
}

bool MatchesFolded(std::string_view folded, std::string_view text) {
    const std::size_t n = folded.size();
    if (n == 0 || n > text.size())
        return false;
    const unsigned char first = static_cast<unsigned char>(folded[0]);
    const std::size_t last = text.size() - n;
    for (std::size_t i = 0; i <= last; ++i) {
        if (Fold(text[i]) != first)
            continue;
        std::size_t k = 1;
        while (k < n && Fold(text[i + k]) == static_cast<unsigned char>(folded[k]))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

DirectoryView SearchDirectory(std::string_view folded, const DirectoryView& directory, bool inNames,
                              bool inFiles) {
    DirectoryView found;
    if (folded.empty() || (!inNames && !inFiles))
        return found;
    WalkDirectories(folded, directory.DomNode(), inNames, inFiles,
                    [&](pugi::xml_node dir, SearchField, pugi::xml_node, std::string_view) {
                        found = directory.ViewOf(dir).AsDirectory();
                        return true;
                    });
    return found;
}

bool SearchCatalogue(const CatalogueView& catalogue, std::string_view searchText,
                     const SearchOptions& options, const SearchHitHandler& onHit, SearchScope scope,
                     const std::function<void()>& idle) {
    const std::string folded = FoldSearchText(searchText);
    const bool inDirectories = options.inDirectoryNames || options.inFilenames;
    if (folded.empty() || !(options.inTitle || options.inVendor || options.inMemo || inDirectories))
        return true;

    IdleTicks ticks(idle);
    std::string directoryPath, filePath;
    // The DOM is walked as the collections count their items; views are made for hits only,
    // and without item lists, so that a worker may walk while the window reads the document.
    std::size_t index = 0;
    for (pugi::xml_node disc = FirstItem(catalogue.DomNode().child("Discs"), "Disc"); disc;
         disc = NextItem(disc, "Disc"), ++index) {
        SearchHit hit;
        hit.discIndex = index;
        hit.path = "/";
        auto report = [&](SearchField which, std::string_view text) {
            if (!hit.disc)
                hit.disc = catalogue.ViewOf(disc).AsDisc();
            hit.field = which;
            hit.text = text;
            return onHit(hit) == SearchStep::Stop;
        };
        auto field = [&](bool ticked, SearchField which, const char* name) {
            if (!ticked)
                return false;
            const std::string_view text = disc.attribute(name).value();
            return MatchesFolded(folded, text) && report(which, text);
        };
        if (field(options.inTitle, SearchField::Title, "Title") ||
            field(options.inVendor, SearchField::Vendor, "Vendor") ||
            field(options.inMemo, SearchField::Memo, "Memo"))
            return false;

        if (!inDirectories)
            continue;
        bool stopped = false;
        WalkDirectories(
            folded, disc.child("Root"), options.inDirectoryNames, options.inFilenames,
            [&](pugi::xml_node dir, SearchField which, pugi::xml_node file, std::string_view text) {
                if (hit.directory.DomNode() != dir) // file hits share their directory's view
                    hit.directory = catalogue.ViewOf(dir).AsDirectory();
                hit.filename = catalogue.ViewOf(file).AsFilename();
                if (which == SearchField::Filename) {
                    filePath.assign(directoryPath).push_back('/');
                    filePath += text;
                    hit.path = filePath;
                } else {
                    hit.path = directoryPath.empty() ? std::string_view("/") : directoryPath;
                }
                stopped = report(which, text);
                return stopped || scope == SearchScope::FirstDirectoryHitPerDisc;
            },
            idle ? &ticks : nullptr, &directoryPath);
        if (stopped)
            return false;
    }
    return true;
}

std::string DirectoryPath(const DirectoryView& directory) {
    std::vector<std::string_view> names;
    // Directory elements sit in a Directories container below their parent directory; the
    // climb ends at the disc's Root (or at an element that is no directory). Read from the DOM,
    // so that a directory without a Name gets none added.
    for (pugi::xml_node dir = directory.DomNode(); dir && std::strcmp(dir.name(), "Directory") == 0;
         dir = dir.parent().parent())
        names.push_back(dir.attribute("Name").value());
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin())
            path += '/';
        path += *it;
    }
    return path;
}

} // namespace shelvarium
