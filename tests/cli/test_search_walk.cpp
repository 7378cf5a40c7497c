// The command-line search reads the document straight from the DOM for speed; it must report
// exactly the hits of the program's search walk (SearchCatalogue, every hit), in the same order,
// and leave the document as it was.
#include "cli/CliCommands.h"

#include "catalogue/ShelvariumData.h"
#include "search/CatalogueSearch.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace shelvarium {
namespace {

using Hits = std::vector<std::pair<std::string, std::string>>;

std::string Xml(const IXMLNode& view) {
    std::ostringstream os;
    view.DomNode().root().print(os, "", pugi::format_raw);
    return os.str();
}

Hits CliHits(const IXMLShelvariumDataType& catalogue, const std::string& text,
             const SearchOptions& options) {
    Hits hits;
    const std::size_t count = cli::SearchEveryHit(
        catalogue, text, options,
        [&](std::string_view title, std::string_view path) { hits.emplace_back(title, path); });
    EXPECT_EQ(count, hits.size());
    return hits;
}

Hits CoreHits(const IXMLShelvariumDataType& catalogue, const std::string& text,
              const SearchOptions& options) {
    Hits hits;
    SearchCatalogue(
        catalogue, text, options,
        [&](const SearchHit& hit) {
            hits.emplace_back(hit.disc.Title(), cli::HitPath(hit));
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    return hits;
}

std::vector<SearchOptions> EveryFieldCombination() {
    std::vector<SearchOptions> all;
    for (unsigned bits = 0; bits < 32; ++bits) {
        SearchOptions o;
        o.inTitle = bits & 1;
        o.inVendor = bits & 2;
        o.inMemo = bits & 4;
        o.inDirectoryNames = bits & 8;
        o.inFilenames = bits & 16;
        all.push_back(o);
    }
    return all;
}

// Compares both walks for every text and field combination. The command-line walk runs first
// on a fresh parse and must not change the document; the program's walk may add the empty
// containers it reads.
void ExpectSameHits(const std::string& xml, const std::vector<std::string>& texts,
                    std::size_t& totalHits) {
    for (const std::string& text : texts) {
        for (const SearchOptions& options : EveryFieldCombination()) {
            IXMLShelvariumDataType catalogue = LoadCatalogueFromBuffer(xml);
            const std::string before = Xml(catalogue);
            const Hits mine = CliHits(catalogue, text, options);
            EXPECT_EQ(Xml(catalogue), before);
            const Hits theirs = CoreHits(catalogue, text, options);
            ASSERT_EQ(mine, theirs)
                << "text '" << text << "' fields " << options.inTitle << options.inVendor
                << options.inMemo << options.inDirectoryNames << options.inFilenames;
            totalHits += mine.size();
        }
    }
}

// A catalogue built through the views with a fixed seed: names from a small alphabet so that
// texts hit often and at every depth, and containers that exist only where something was added.
std::string RandomCatalogue(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::string> parts = {"a", "B", "ab", "x", "\xC3\xA9", "Ab-", " ", "_"};
    auto name = [&] {
        std::string s;
        for (int i = 0, n = 1 + pick(3); i < n; ++i)
            s += parts[static_cast<std::size_t>(pick(static_cast<int>(parts.size())))];
        return s;
    };
    IXMLShelvariumDataType catalogue = CreateCatalogue();
    unsigned long id = 0;
    for (int d = 0, discs = 2 + pick(4); d < discs; ++d) {
        IXMLDiscType disc = catalogue.Discs().Append();
        disc.SetTitle(name());
        disc.SetVendor(pick(2) ? name() : "");
        disc.SetMemo(pick(2) ? EscapeText(name() + "\r\n" + name()) : "");
        disc.Root().SetID(std::to_string(++id));
        std::vector<std::pair<IXMLDirectoryType, int>> open = {{disc.Root(), 0}};
        while (!open.empty()) {
            auto [dir, depth] = open.back();
            open.pop_back();
            for (int f = 0, files = pick(4); f < files; ++f)
                dir.Filenames().Append().SetText(name());
            if (depth >= 4)
                continue;
            for (int s = 0, subs = pick(4); s < subs; ++s) {
                IXMLDirectoryType sub = dir.Directories().Append();
                sub.SetName(name());
                sub.SetID(std::to_string(++id));
                open.emplace_back(sub, depth + 1);
            }
        }
    }
    return Xml(catalogue);
}

TEST(CliSearchWalk, SameHitsAsTheProgramsWalkOnGeneratedCatalogues) {
    std::size_t totalHits = 0;
    for (unsigned seed = 1; seed <= 12; ++seed)
        ExpectSameHits(RandomCatalogue(seed), {"a", "AB", "b-", "\xC3\xA9", "r\\n", " _", "zz", ""},
                       totalHits);
    EXPECT_GT(totalHits, 1000u); // the texts did hit, in every kind of field
}

TEST(CliSearchWalk, SameHitsOnHandEditedOddities) {
    // Nodes that are no items, a second container, a named Root, a disc without Root, items
    // outside their container, deeper text nodes, a missing Discs in the second catalogue.
    const std::string odd =
        "<?xml version=\"1.0\"?><ShelvariumData>"
        "<Discs><!-- note --><?Disc pi?>"
        "<Disc Title=\"one\" Memo=\"a\\\\b\"><Root Name=\"rootname\" ID=\"1\">"
        "<Filenames><?Filename x?><Filename Text=\"f1\"/>text<Filename/></Filenames>"
        "<Filenames><Filename Text=\"second container\"/></Filenames>"
        "<Directory Name=\"outside\" ID=\"9\"/>"
        "<Directories><!-- c --><Directory Name=\"d1\" ID=\"2\"><Directories><Directory "
        "Name=\"deep n\" ID=\"3\"><Filenames><Filename Text=\"n.txt\"/></Filenames>"
        "</Directory></Directories></Directory><Other Name=\"n\"/>"
        "<Directory Name=\"d2\" ID=\"4\"/></Directories>"
        "<Directories><Directory Name=\"ignored n\" ID=\"5\"/></Directories>"
        "</Root></Disc>"
        "<Disc Title=\"no root\" Vendor=\"n\"/>"
        "<Disc Title=\"n title\"><Root ID=\"6\"/><Root ID=\"7\"><Filenames><Filename "
        "Text=\"never\"/></Filenames></Root></Disc>"
        "</Discs><Discs><Disc Title=\"second Discs n\"/></Discs></ShelvariumData>";
    std::size_t totalHits = 0;
    ExpectSameHits(odd, {"n", "f", "ROOT", "\\\\", "d", "second", "never", "outside"}, totalHits);
    EXPECT_GT(totalHits, 20u);
    ExpectSameHits("<ShelvariumData Title=\"empty\"/>", {"e"}, totalHits);
}

TEST(CliSearchWalk, DeepTreeIsWalkedWithoutRecursion) {
    std::string xml = "<ShelvariumData><Discs><Disc Title=\"deep\"><Root ID=\"1\">";
    const int depth = 20000;
    for (int i = 0; i < depth; ++i)
        xml += "<Directories><Directory Name=\"" + std::string(i + 1 == depth ? "bottom" : "d") +
               "\" ID=\"" + std::to_string(i + 2) + "\">";
    for (int i = 0; i < depth; ++i)
        xml += "</Directory></Directories>";
    xml += "</Root></Disc></Discs></ShelvariumData>";
    IXMLShelvariumDataType catalogue = LoadCatalogueFromBuffer(xml);
    SearchOptions options;
    const Hits hits = CliHits(catalogue, "bottom", options);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].second.size(), (depth - 1) * 2 + std::string("/bottom").size());
    EXPECT_EQ(hits[0].second.substr(hits[0].second.size() - 9), "/d/bottom");
}

} // namespace
} // namespace shelvarium
