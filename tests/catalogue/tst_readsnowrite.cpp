// Reading never writes: a catalogue with absent attributes and elements, browsed through the
// views to every field and searched as the command-line tool searches, saves byte for byte as
// it saves unread.
#include "catalogue/ShelvariumData.h"
#include "cli/CliCommands.h"
#include "search/CatalogueSearch.h"
#include "support/DocumentXml.h"

#include <gtest/gtest.h>

#include <string>

using namespace shelvarium;
using apptest::Xml;

namespace {

// Reads every field of directory and everything below it; returns how many elements it saw.
std::size_t Browse(const DirectoryView& directory) {
    std::size_t seen = 1;
    std::string text{directory.Name()};
    text += directory.ID();
    text += directory.NodeName();
    EXPECT_TRUE(directory.Parent() || !directory.DomNode());
    const FilenameListView files = directory.Filenames();
    for (std::size_t i = 0; i < files.ItemCount(); ++i, ++seen) {
        text += files.Filename(i).Text();
        EXPECT_EQ(files.Filename(i).Parent().Parent(), directory);
    }
    const DirectoryListView dirs = directory.Directories();
    for (std::size_t i = 0; i < dirs.ItemCount(); ++i)
        seen += Browse(dirs.Directory(i).Parent().Parent().AsDirectory() == directory
                           ? dirs.Directory(i)
                           : DirectoryView());
    return seen;
}

std::size_t BrowseCatalogue(const CatalogueView& doc) {
    std::string text{doc.Title()};
    text += doc.Memo();
    text += doc.LastDirectoryID();
    std::size_t seen = 0;
    const DiscListView discs = doc.Discs();
    for (std::size_t i = 0; i < discs.ItemCount(); ++i) {
        const DiscView disc = discs.Disc(i);
        for (std::string_view field :
             {disc.Title(), disc.Vendor(), disc.MediaType(), disc.CreationDate(), disc.ReadDate(),
              disc.DirCount(), disc.FileCount(), disc.Memo()})
            text += field;
        seen += 1 + Browse(disc.Root());
    }
    return seen;
}

struct Case {
    const char* name;
    const char* xml;
    std::size_t elements; // discs, directories (an absent Root counts) and file names
    std::size_t hits;     // of "a", "x" and "nowhere" in every field
};

class ReadsNeverWrite : public testing::TestWithParam<Case> {};

TEST_P(ReadsNeverWrite, BrowsedAndSearchedSavesAsUnread) {
    const std::string unread = Xml(LoadCatalogueFromBuffer(GetParam().xml));

    const CatalogueView doc = LoadCatalogueFromBuffer(GetParam().xml);
    EXPECT_EQ(BrowseCatalogue(doc), GetParam().elements);
    SearchOptions every;
    every.inFilenames = true;
    std::size_t hits = 0;
    for (const char* text : {"a", "x", "nowhere"})
        hits += cli::SearchEveryHit(doc, text, every, [](std::string_view, std::string_view) {});
    // Hit handlers read the hit's views as the window does.
    SearchCatalogue(
        doc, "a", every,
        [](const SearchHit& hit) {
            const DirectoryView dir = hit.directory ? hit.directory : hit.disc.Root();
            EXPECT_TRUE(dir);
            (void)Browse(dir);
            (void)hit.disc.Memo();
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    EXPECT_EQ(hits, GetParam().hits);
    EXPECT_EQ(Xml(doc), unread);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogues, ReadsNeverWrite,
    testing::Values(
        Case{"NoDiscs", "<?xml version=\"1.0\"?><ShelvariumData Title=\"a\"/>", 0, 0},
        Case{"AbsentEverywhere",
             "<?xml version=\"1.0\"?><ShelvariumData LastDirectoryID=\"5\"><Discs>"
             "<Disc Title=\"bare\"/>"
             "<Disc Vendor=\"v\"><Root ID=\"1\"><Directories><Directory Name=\"a\" ID=\"2\"/>"
             "<Directory ID=\"3\"><Filenames><Filename Text=\"x.txt\"/><Filename/>"
             "</Filenames></Directory><Directory Name=\"c\" ID=\"4\"><Directories/>"
             "<Filenames/></Directory></Directories></Root></Disc>"
             "<Disc Memo=\"m\"><Root><Filenames><Filename Text=\"y\"/></Filenames></Root></Disc>"
             "</Discs></ShelvariumData>",
             3 + 6 + 3, 3}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

} // namespace
