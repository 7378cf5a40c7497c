#include "search/CatalogueSearch.h"

#include "catalogue/CatalogueCursor.h"
#include "catalogue/CatalogueNames.h"

#include <array>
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
// names) and returns true to end the walk; the walk returns true when sink ended it. It walks with
// cursors, through no view: a search right after a load builds no item lists, and an absent
// attribute or container is read as empty without being added. While sink runs, path (when given)
// holds the directory's path below start: "" for start, "/a/b" below it; kept as the walk goes, so
// that a hit's path costs nothing to find. The sink must not change the tree's structure.
template <typename Sink>
bool WalkDirectories(std::string_view folded, ElementCursor start, bool inNames, bool inFiles,
                     const Sink& sink, IdleTicks* ticks = nullptr, std::string* path = nullptr) {
    struct Level {
        ElementCursor next;     // the next directory to visit at this level
        std::size_t pathLength; // the length of their parent's path
    };
    std::vector<Level> pending;

    auto visit = [&](const ElementCursor& dir) {
        if (ticks)
            ticks->Count();
        if (inNames) {
            const std::string_view name = dir.Attribute(names::kName);
            if (MatchesFolded(folded, name) &&
                sink(dir, SearchField::DirectoryName, ElementCursor(), name))
                return true;
        }
        if (inFiles) {
            for (ElementCursor file = dir.FirstFilename(); file; file = file.NextFilename()) {
                if (ticks)
                    ticks->Count();
                const std::string_view text = file.Attribute(names::kText);
                if (MatchesFolded(folded, text) && sink(dir, SearchField::Filename, file, text))
                    return true;
            }
        }
        if (ElementCursor first = dir.FirstDirectory())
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
        const ElementCursor dir = top.next;
        top.next = dir.NextDirectory();
        if (path) {
            path->resize(top.pathLength);
            path->push_back('/');
            path->append(dir.Attribute(names::kName));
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
    WalkDirectories(
        folded, ElementCursor(directory), inNames, inFiles,
        [&](const ElementCursor& dir, SearchField, const ElementCursor&, std::string_view) {
            found = dir.ViewIn(directory).AsDirectory();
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
    for (ElementCursor disc = ElementCursor(catalogue).FirstDisc(); disc;
         disc = disc.NextDisc(), ++index) {
        SearchHit hit;
        hit.discIndex = index;
        hit.path = "/";
        auto report = [&](SearchField which, std::string_view text) {
            if (!hit.disc)
                hit.disc = disc.ViewIn(catalogue).AsDisc();
            hit.field = which;
            hit.text = text;
            return onHit(hit) == SearchStep::Stop;
        };
        auto field = [&](bool ticked, SearchField which, const char* name) {
            if (!ticked)
                return false;
            const std::string_view text = disc.Attribute(name);
            return MatchesFolded(folded, text) && report(which, text);
        };
        if (field(options.inTitle, SearchField::Title, names::kTitle) ||
            field(options.inVendor, SearchField::Vendor, names::kVendor) ||
            field(options.inMemo, SearchField::Memo, names::kMemo))
            return false;

        if (!inDirectories)
            continue;
        bool stopped = false;
        WalkDirectories(
            folded, disc.Root(), options.inDirectoryNames, options.inFilenames,
            [&](const ElementCursor& dir, SearchField which, const ElementCursor& file,
                std::string_view text) {
                if (!(ElementCursor(hit.directory) ==
                      dir)) // file hits share their directory's view
                    hit.directory = dir.ViewIn(catalogue).AsDirectory();
                hit.filename = file.ViewIn(catalogue).AsFilename();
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
    std::vector<std::string_view> parts;
    // Directory elements sit in a Directories container below their parent directory; the
    // climb ends at the disc's Root (or at an element that is no directory). Read from the DOM,
    // so that a directory without a Name gets none added.
    for (ElementCursor dir(directory); dir.Is(names::kDirectory); dir = dir.Parent().Parent())
        parts.push_back(dir.Attribute(names::kName));
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin())
            path += '/';
        path += *it;
    }
    return path;
}

} // namespace shelvarium
