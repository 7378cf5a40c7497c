#include "search/CatalogueSearch.h"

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

// Reports one hit of the directory walk; returns true to end the walk.
using DirectoryHitSink =
    std::function<bool(const IXMLDirectoryType& directory, SearchField field,
                       const IXMLFilenameType& filename, std::string_view text)>;

// Pre-order walk of the subtree rooted at start, with an explicit stack so that a deeply nested
// (hand-edited) catalogue cannot overflow the call stack. Returns true when sink ended it.
// It reads the DOM directly and makes views only for hits: a search of a large catalogue builds
// no item lists and adds nothing to the document. The sink must not change the tree's structure.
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

bool WalkDirectories(std::string_view folded, const IXMLDirectoryType& start, bool inNames,
                     bool inFiles, const DirectoryHitSink& sink, IdleTicks* ticks = nullptr) {
    // Per open level, the next directory to visit.
    std::vector<pugi::xml_node> pending;

    auto visit = [&](pugi::xml_node dir) {
        if (ticks)
            ticks->Count();
        if (inNames) {
            const std::string_view name = dir.attribute("Name").value();
            if (MatchesFolded(folded, name) &&
                sink(start.ViewOf(dir).AsDirectory(), SearchField::DirectoryName, {}, name))
                return true;
        }
        if (inFiles) {
            for (pugi::xml_node file = FirstItem(dir.child("Filenames"), "Filename"); file;
                 file = NextItem(file, "Filename")) {
                if (ticks)
                    ticks->Count();
                const std::string_view text = file.attribute("Text").value();
                if (MatchesFolded(folded, text) &&
                    sink(start.ViewOf(dir).AsDirectory(), SearchField::Filename,
                         start.ViewOf(file).AsFilename(), text))
                    return true;
            }
        }
        if (pugi::xml_node first = FirstItem(dir.child("Directories"), "Directory"))
            pending.push_back(first);
        return false;
    };

    if (!start)
        return false;
    if (visit(start.DomNode()))
        return true;
    while (!pending.empty()) {
        const pugi::xml_node dir = pending.back();
        if (!dir) {
            pending.pop_back();
            continue;
        }
        pending.back() = NextItem(dir, "Directory");
        if (visit(dir))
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

IXMLDirectoryType SearchDirectory(std::string_view folded, const IXMLDirectoryType& directory,
                                  bool inNames, bool inFiles) {
    IXMLDirectoryType found;
    if (folded.empty() || (!inNames && !inFiles))
        return found;
    WalkDirectories(
        folded, directory, inNames, inFiles,
        [&](const IXMLDirectoryType& dir, SearchField, const IXMLFilenameType&, std::string_view) {
            found = dir;
            return true;
        });
    return found;
}

bool SearchCatalogue(const IXMLShelvariumDataType& catalogue, std::string_view searchText,
                     const SearchOptions& options, const SearchHitHandler& onHit, SearchScope scope,
                     const std::function<void()>& idle) {
    const std::string folded = FoldSearchText(searchText);
    const bool inDirectories = options.inDirectoryNames || options.inFilenames;
    if (folded.empty() || !(options.inTitle || options.inVendor || options.inMemo || inDirectories))
        return true;

    IdleTicks ticks(idle);
    IXMLDiscsType discs = catalogue.Discs();
    const std::size_t count = discs.ItemCount();
    for (std::size_t index = 0; index < count; ++index) {
        SearchHit hit;
        hit.disc = discs.Disc(index);
        hit.discIndex = index;

        auto field = [&](bool ticked, SearchField which, std::string_view text) {
            if (!ticked || !MatchesFolded(folded, text))
                return false;
            hit.field = which;
            hit.text = text;
            return onHit(hit) == SearchStep::Stop;
        };
        if (field(options.inTitle, SearchField::Title, hit.disc.Title()) ||
            field(options.inVendor, SearchField::Vendor, hit.disc.Vendor()) ||
            field(options.inMemo, SearchField::Memo, hit.disc.Memo()))
            return false;

        if (!inDirectories)
            continue;
        bool stopped = false;
        WalkDirectories(
            folded, hit.disc.Root(), options.inDirectoryNames, options.inFilenames,
            [&](const IXMLDirectoryType& dir, SearchField which, const IXMLFilenameType& file,
                std::string_view text) {
                hit.field = which;
                hit.directory = dir;
                hit.filename = file;
                hit.text = text;
                stopped = onHit(hit) == SearchStep::Stop;
                return stopped || scope == SearchScope::FirstDirectoryHitPerDisc;
            },
            &ticks);
        if (stopped)
            return false;
    }
    return true;
}

std::string DirectoryPath(const IXMLDirectoryType& directory) {
    std::vector<std::string_view> names;
    // Directory elements sit in a Directories container below their parent directory; the
    // climb ends at the disc's Root (or at an element that is no directory).
    for (IXMLDirectoryType dir = directory; dir && dir.NodeName() == "Directory";) {
        names.push_back(dir.Name());
        IXMLNode container = dir.Parent();
        dir = container ? container.Parent().AsDirectory() : IXMLDirectoryType();
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin())
            path += '/';
        path += *it;
    }
    return path;
}

} // namespace shelvarium
