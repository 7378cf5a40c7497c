// The cursors: they reach the items the views reach, in the same order, skip what the views
// skip, build nothing and write nothing; the stepwise copy of a disc's tree.
#include "catalogue/CatalogueCursor.h"
#include "support/DocumentXml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

using namespace shelvarium;

namespace {

// Discs with other nodes between the items: a comment, an element of another program, a second
// Directories container (which the views do not read) and a disc without a Root.
const char* const kXml =
    "<ShelvariumData><Discs><Disc Title=\"A\"><Root ID=\"1\"><Directories><Directory "
    "Name=\"x\" ID=\"2\"/><!--c--><Other Name=\"no\"/><Directory Name=\"y\" ID=\"3\"><Filenames>"
    "<Filename Text=\"f\"/><Other/><Filename Text=\"g\"/></Filenames></Directory></Directories>"
    "<Directories><Directory Name=\"second container\"/></Directories></Root></Disc><Other/>"
    "<Disc Title=\"B\"/></Discs></ShelvariumData>";

// One element with everything below it, as saved.
std::string ElementText(const NodeView& view) {
    std::ostringstream out;
    view.DomNode().print(out, "", pugi::format_raw);
    return out.str();
}

std::vector<std::string> DirectoryNames(ElementCursor dir) {
    std::vector<std::string> names;
    for (ElementCursor d = dir.FirstDirectory(); d; d = d.NextDirectory())
        names.emplace_back(d.Attribute(names::kName));
    return names;
}

} // namespace

TEST(ElementCursor, WalksTheItemsTheViewsCount) {
    const CatalogueView doc = LoadCatalogueFromBuffer(kXml);
    const std::string before = apptest::Xml(doc);

    std::vector<std::string> titles;
    for (ElementCursor disc = ElementCursor(doc).FirstDisc(); disc; disc = disc.NextDisc())
        titles.emplace_back(disc.Attribute(names::kTitle));
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "B"}));

    const ElementCursor root = ElementCursor(doc).FirstDisc().Root();
    EXPECT_TRUE(root.Is(names::kRoot));
    EXPECT_EQ(DirectoryNames(root), (std::vector<std::string>{"x", "y"}));
    const ElementCursor y = root.FirstDirectory().NextDirectory();
    std::vector<std::string> files;
    for (ElementCursor f = y.FirstFilename(); f; f = f.NextFilename())
        files.emplace_back(f.Attribute(names::kText));
    EXPECT_EQ(files, (std::vector<std::string>{"f", "g"}));

    // The same as the views, which are made from the cursor where one is wanted.
    const DirectoryView yView = y.ViewIn(doc).AsDirectory();
    ASSERT_TRUE(yView);
    EXPECT_EQ(yView, doc.Discs().Disc(0).Root().Directories().Directory(1));
    EXPECT_EQ(ElementCursor(yView), y);

    // A disc without a Root, absent attributes: empty, and nothing added.
    const ElementCursor b = ElementCursor(doc).FirstDisc().NextDisc();
    EXPECT_FALSE(b.Root());
    EXPECT_FALSE(b.Root().FirstDirectory());
    EXPECT_FALSE(b.HasAttribute(names::kMemo));
    EXPECT_EQ(b.Attribute(names::kMemo), "");
    EXPECT_EQ(apptest::Xml(doc), before);
}

// Only a Directory inside the first Directories of a Root or Directory is an item.
TEST(ElementCursor, DirectoryItem) {
    const CatalogueView doc = LoadCatalogueFromBuffer(kXml);
    const ElementCursor root = ElementCursor(doc).FirstDisc().Root();
    EXPECT_TRUE(root.FirstDirectory().IsDirectoryItem());
    EXPECT_FALSE(root.IsDirectoryItem());
    const pugi::xml_node containers = doc.Discs().Disc(0).Root().DomNode().child("Directories");
    const ElementCursor other(doc.ViewOf(containers.child("Other")));
    const ElementCursor stray(
        doc.ViewOf(containers.next_sibling("Directories").child("Directory")));
    ASSERT_TRUE(other && stray);
    EXPECT_FALSE(other.IsDirectoryItem());
    EXPECT_FALSE(stray.IsDirectoryItem());
}

// The copy is whole and equal however short the turns, and leaves the source as it was; a
// turn whose time is up stops after a thousand nodes or so.
TEST(StepwiseTreeCopy, CopiesTheWholeTreeInTurns) {
    const CatalogueView doc = LoadCatalogueFromBuffer(kXml);
    const DiscView from = doc.Discs().Disc(0);
    const FilenameListView files = from.Root().Filenames();
    for (int i = 0; i < 3000; ++i)
        files.Append().SetText(std::to_string(i));
    const std::string source = apptest::Xml(doc);
    const CatalogueView other = CreateCatalogue();
    const DiscView to = other.NewDetachedDisc();
    StepwiseTreeCopy copy(from, to);
    int turns = 1;
    while (!copy.Step(std::chrono::steady_clock::now() - std::chrono::seconds(1)))
        ++turns;
    EXPECT_GE(turns, 3);
    const std::string copied = ElementText(to.Root());
    EXPECT_GT(copied.size(), 3000u * 20);
    EXPECT_TRUE(copied == ElementText(from.Root())); // not printed: 3000 names
    EXPECT_EQ(apptest::Xml(doc), source);
}
