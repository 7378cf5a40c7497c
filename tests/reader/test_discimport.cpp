// The disc import: the worked example event by event, the same walk through the real reader,
// the parent search, ID allocation, counting, and names that must survive a save and a load.
#include "reader/DiscImport.h"

#include "TempTree.h"
#include "TreeText.h"
#include "catalogue/ShelvariumData.h"
#include "catalogue/ShelvariumDatafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace shelvarium {
namespace {

using test::AssertionText;
using test::Canonical;
using test::TempTree;

// Prints the view's DOM node with pugixml's raw format, so there is no indentation or newlines.
// The tests can then compare exact markup, including attribute order.
std::string Xml(const NodeView& view) {
    std::ostringstream os;
    view.DomNode().print(os, "", pugi::format_raw);
    return os.str();
}

// Tells an absent attribute from an empty one. A count that has never been set shows up here as
// absent.
bool HasAttribute(const NodeView& view, const char* name) {
    return static_cast<bool>(view.DomNode().attribute(name));
}

// Counts elements with the given tag at any depth below the node, not the node itself. For
// Disc>Root>Directories>Directory>Directories>Directory it gives 2 for "Directory".
std::size_t CountElements(pugi::xml_node node, const char* tag) {
    std::size_t n = 0;
    for (pugi::xml_node c : node.children()) {
        if (std::string_view(c.name()) == tag)
            ++n;
        n += CountElements(c, tag);
    }
    return n;
}

// ---- the worked example, event by event ----

TEST(DiscImport, WorkedExampleStepByStep) {
    // Calls the import's handlers by hand, in the order a depth-first reader reports entries.
    // Directory paths end in a slash and file paths do not.
    TempTree t;
    t.Dir("E");
    const std::string s = t.Path("E") + "/"; // the drive's root, as the dialog gives it
    DirectoryReader reader;
    reader.SetStartDirectory(s);

    CatalogueView doc = CreateCatalogue();
    // Starting from 41, AppendDisc gives Root 42, and the three folders found later get 43, 44 and
    // 45.
    doc.SetLastDirectoryID("41");
    DiscImport import;
    // Collects every path the import passes to OnDirectoryEntered, so the list of entered folders
    // can be checked at the end.
    std::vector<std::string> label;
    import.OnDirectoryEntered = [&](const std::string& p) { label.push_back(p);
};

// 1: the add command.
DiscView disc = AppendDisc(doc);
// AppendDisc numbers the Root at once, one past LastDirectoryID.
DirectoryView root = disc.Root();
EXPECT_EQ(root.ID(), "42");
// Neither count is written until the first folder or file is recorded.
EXPECT_FALSE(HasAttribute(disc, "DirCount"));
EXPECT_FALSE(HasAttribute(disc, "FileCount"));
import.BeginRead(doc, disc, s);
// BeginRead sets the source path and the Root as the last directory, which is where the parent
// search starts.
EXPECT_EQ(import.LastDirectoryPath, s);
EXPECT_EQ(import.LastXMLDirectory, root);
EXPECT_EQ(import.CurrentDisc(), disc);

// 2: the start directory itself.
const std::string before = Xml(disc);
import.DirectoryFoundHandler(reader, s);
// The start directory only reaches the entered callback. It adds no element and takes no ID, so
// LastDirectoryID is still 42.
EXPECT_EQ(label, std::vector<std::string>{s});
EXPECT_EQ(Xml(disc), before);
EXPECT_EQ(doc.LastDirectoryID(), "42");

// 3: a file of the start directory goes to Root.
import.FileFoundHandler(reader, s + "readme.txt");
// Counts are kept as decimal strings on the Disc and go up by one for each recorded entry.
EXPECT_EQ(disc.FileCount(), "1");
EXPECT_EQ(root.Filenames().ItemCount(), 1u);
EXPECT_EQ(root.Filenames().Filename(0).Text(), "readme.txt");

// 4: docs under Root.
import.DirectoryFoundHandler(reader, s + "docs/");
EXPECT_EQ(disc.DirCount(), "1");
ASSERT_EQ(root.Directories().ItemCount(), 1u);
DirectoryView docs = root.Directories().Directory(0);
EXPECT_EQ(docs.Name(), "docs");
// The next ID after the Root's 42.
EXPECT_EQ(docs.ID(), "43");
// A new folder becomes the last directory, so entries inside it find their parent without
// climbing.
EXPECT_EQ(import.LastDirectoryPath, s + "docs/");
EXPECT_EQ(import.LastXMLDirectory, docs);

// 5: a.pdf under docs.
import.FileFoundHandler(reader, s + "docs/a.pdf");
EXPECT_EQ(disc.FileCount(), "2");
EXPECT_EQ(docs.Filenames().Filename(0).Text(), "a.pdf");

// 6: img under docs.
import.DirectoryFoundHandler(reader, s + "docs/img/");
EXPECT_EQ(disc.DirCount(), "2");
DirectoryView img = docs.Directories().Directory(0);
EXPECT_EQ(img.Name(), "img");
EXPECT_EQ(img.ID(), "44");
EXPECT_EQ(import.LastDirectoryPath, s + "docs/img/");

// 7: p.png under img.
import.FileFoundHandler(reader, s + "docs/img/p.png");
EXPECT_EQ(disc.FileCount(), "3");
EXPECT_EQ(img.Filenames().Filename(0).Text(), "p.png");

// 8: back up two levels: setup.exe goes to Root; the last directory stays img.
EXPECT_EQ(import.CheckParentDirectory(s + "setup.exe"), root);
EXPECT_EQ(import.CheckParentDirectory(s + "docs/b.pdf"), docs);
import.FileFoundHandler(reader, s + "setup.exe");
EXPECT_EQ(disc.FileCount(), "4");
EXPECT_EQ(root.Filenames().Filename(1).Text(), "setup.exe");
// Recording a file never moves the last directory; only a newly found folder does.
EXPECT_EQ(import.LastXMLDirectory, img);
EXPECT_EQ(import.LastDirectoryPath, s + "docs/img/");

// 9: tools under Root, found by climbing from img.
import.DirectoryFoundHandler(reader, s + "tools/");
EXPECT_EQ(disc.DirCount(), "3");
ASSERT_EQ(root.Directories().ItemCount(), 2u);
EXPECT_EQ(root.Directories().Directory(1).Name(), "tools");
EXPECT_EQ(root.Directories().Directory(1).ID(), "45");

// 10: the result.
EXPECT_EQ(doc.LastDirectoryID(), "45");
EXPECT_EQ(label, (std::vector<std::string>{s, s + "docs/", s + "docs/img/", s + "tools/"}));
// FileCount comes before DirCount on Disc because readme.txt was counted before docs was found.
EXPECT_EQ(Xml(disc), "<Disc FileCount=\"4\" DirCount=\"3\"><Root ID=\"42\">"
                     "<Filenames><Filename Text=\"readme.txt\"/><Filename Text=\"setup.exe\"/>"
                     "</Filenames><Directories>"
                     "<Directory Name=\"docs\" ID=\"43\"><Filenames><Filename Text=\"a.pdf\"/>"
                     "</Filenames><Directories><Directory Name=\"img\" ID=\"44\"><Filenames>"
                     "<Filename Text=\"p.png\"/></Filenames></Directory></Directories>"
                     "</Directory><Directory Name=\"tools\" ID=\"45\"/></Directories>"
                     "</Root></Disc>");
} // namespace

// ---- the same tree through the real reader ----

class ExampleTree : public ::testing::Test {
protected:
    // Builds the worked example's tree on disk. Recurse makes the reader walk into subfolders.
    void SetUp() override {
        t.Dir("E");
        t.File("E/readme.txt");
        t.Dir("E/docs");
        t.File("E/docs/a.pdf");
        t.Dir("E/docs/img");
        t.File("E/docs/img/p.png");
        t.File("E/setup.exe");
        t.Dir("E/tools");
        reader.Recurse = true;
        reader.Mask = "*.*";
        // Same starting value as the worked example, so a first read gives IDs 42 to 45.
        doc.SetLastDirectoryID("41");
    }
    // Each call appends a new disc, so a second read in the same test continues the numbering.
    DiscView Read(const std::string& source, bool includeFilenames) {
        DiscView disc = AppendDisc(doc);
        reader.SetStartDirectory(source);
        // Runs the whole read. The test that follows shows the import lets go of the disc and
        // directory afterwards.
        ReadIntoDisc(reader, import, doc, disc, source, includeFilenames);
        return disc;
    }
    TempTree t;
    DirectoryReader reader;
    DiscImport import;
    CatalogueView doc = CreateCatalogue();
};

TEST_F(ExampleTree, WithFileNames) {
    DiscView disc = Read(t.Path("E") + "/", true);
    EXPECT_EQ(disc.DirCount(), "3");
    EXPECT_EQ(disc.FileCount(), "4");
    EXPECT_EQ(doc.LastDirectoryID(), "45");
    DirectoryView root = disc.Root();
    EXPECT_EQ(root.ID(), "42");
    // Only nested Directory elements carry a Name; the Root has none.
    EXPECT_FALSE(HasAttribute(root, "Name"));
    // Canonical with false leaves out IDs. Files go in brackets and subfolders in braces.
    EXPECT_EQ(Canonical(root.DomNode(), false),
              "[readme.txt;setup.exe;]{docs[a.pdf;]{img[p.png;]{};};tools[]{};}");
    // IDs follow the walk's depth-first order, whichever order the listing gave.
    pugi::xml_node docs =
        root.DomNode().child("Directories").find_child_by_attribute("Name", "docs");
    pugi::xml_node tools =
        root.DomNode().child("Directories").find_child_by_attribute("Name", "tools");
    pugi::xml_node img = docs.child("Directories").child("Directory");
    const int docsId = docs.attribute("ID").as_int(), toolsId = tools.attribute("ID").as_int();
    // img is docs' only subfolder and is walked right after it, so its ID is one more.
    EXPECT_EQ(img.attribute("ID").as_int(), docsId + 1);
    // If docs is listed first, docs gets 43, img 44 and tools 45. If tools is listed first, tools
    // gets 43, docs 44 and img 45.
    EXPECT_TRUE((docsId == 43 && toolsId == 45) || (toolsId == 43 && docsId == 44));
    EXPECT_EQ(CountElements(disc.DomNode(), "Directory"), 3u);
    EXPECT_EQ(CountElements(disc.DomNode(), "Filename"), 4u);
}

// With includeFilenames false, no Filenames element and no FileCount are written. Folders are
// still counted and numbered.
TEST_F(ExampleTree, WithoutFileNames) {
    DiscView disc = Read(t.Path("E") + "/", false);
    EXPECT_FALSE(HasAttribute(disc, "FileCount"));
    EXPECT_EQ(disc.DirCount(), "3");
    EXPECT_EQ(doc.LastDirectoryID(), "45");
    EXPECT_EQ(CountElements(disc.DomNode(), "Filenames"), 0u);
    EXPECT_EQ(CountElements(disc.DomNode(), "Filename"), 0u);
    EXPECT_EQ(Canonical(disc.Root().DomNode(), false), "[]{docs[]{img[]{};};tools[]{};}");
}

// Both reads go into one catalogue. The first takes 42 to 45, the second's Root gets 46 and its
// three folders 47 to 49.
TEST_F(ExampleTree, SourceWithoutTrailingDelimiterGivesTheSameTree) {
    DiscView with = Read(t.Path("E") + "/", true);
    DiscView without = Read(t.Path("E"), true);
    EXPECT_EQ(Canonical(without.Root().DomNode(), false), Canonical(with.Root().DomNode(), false));
    EXPECT_EQ(without.DirCount(), "3");
    EXPECT_EQ(without.FileCount(), "4");
    EXPECT_EQ(without.Root().ID(), "46");
    EXPECT_EQ(doc.LastDirectoryID(), "49");
}

TEST_F(ExampleTree, StopKeepsWhatWasFound) {
    // Binds both handlers first, then replaces the file event with a wrapper that still forwards
    // each file to the import.
    BindImport(reader, import, true);
    int files = 0;
    reader.OnFileFound = [&](DirectoryReader& r, const std::string& p) {
        import.FileFoundHandler(r, p);
        if (++files == 2)
            r.Stop();
    };
    // Hand-made form of a read: append, BeginRead, set the start directory, Start.
    DiscView disc = AppendDisc(doc);
    import.BeginRead(doc, disc, t.Path("E"));
    reader.SetStartDirectory(t.Path("E"));
    reader.Start();
    EXPECT_EQ(disc.FileCount(), "2");
    EXPECT_EQ(CountElements(disc.DomNode(), "Filename"), 2u);
    // How many folders were recorded before the stop depends on listing order. The counts are
    // therefore checked against the elements actually present: the Root took 42 and each folder
    // adds one.
    const std::size_t dirs = CountElements(disc.DomNode(), "Directory");
    EXPECT_EQ(ReadCounter(disc.DirCount()), dirs);
    EXPECT_EQ(ReadCounter(doc.LastDirectoryID()), 42 + dirs);
}

// The first file is recorded and then the handler throws. OnFinished still runs once and the
// exception reaches the caller of Start. The disc stays in the catalogue with one file.
TEST_F(ExampleTree, ErrorInTheWalkKeepsThePartlyReadDisc) {
    BindImport(reader, import, true);
    int finished = 0;
    reader.OnFinished = [&](DirectoryReader&) { ++finished; };
    reader.OnFileFound = [&](DirectoryReader& r, const std::string& p) {
        import.FileFoundHandler(r, p);
        throw CatalogueError("disc error");
    };
    DiscView disc = AppendDisc(doc);
    import.BeginRead(doc, disc, t.Path("E"));
    reader.SetStartDirectory(t.Path("E"));
    EXPECT_THROW(reader.Start(), CatalogueError);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(disc.FileCount(), "1");
    EXPECT_EQ(doc.Discs().ItemCount(), 1u);
}

// The import lets go of the catalogue when the read ends, also by an error, so that a catalogue
// replaced afterwards is freed; what was read stays in the disc.
TEST_F(ExampleTree, ReadIntoDiscReleasesTheCatalogueHoweverTheReadEnds) {
    DiscView disc = Read(t.Path("E"), true);
    EXPECT_EQ(disc.DirCount(), "3");
    // Both the last directory and the current disc test false once the import has let go.
    EXPECT_FALSE(import.LastXMLDirectory);
    EXPECT_FALSE(import.CurrentDisc());

    int entered = 0;
    // The first entered folder is the start directory, so this throws on entering the first
    // subfolder.
    auto failAtTheSecondFolder = [&](const std::string&) {
        if (++entered == 2)
            throw CatalogueError("disc error");
    };
    import.OnDirectoryEntered = failAtTheSecondFolder;
    DiscView broken = AppendDisc(doc);
    reader.SetStartDirectory(t.Path("E"));
    EXPECT_THROW(ReadIntoDisc(reader, import, doc, broken, t.Path("E"), true), CatalogueError);
    EXPECT_FALSE(import.LastXMLDirectory);
    EXPECT_FALSE(import.CurrentDisc());
    // The failed disc stays appended. Its Root got 46 because the first read used 42 to 45.
    EXPECT_EQ(doc.Discs().ItemCount(), 2u);
    EXPECT_EQ(broken.Root().ID(), "46");
}

// ---- smaller cases ----

TEST(DiscImport, VirtualDiscHasOnlyARootWithAnId) {
    // A new catalogue has no usable LastDirectoryID, so the first Root gets 1.
    CatalogueView doc = CreateCatalogue();
    DiscImport import;
    DiscView disc = AppendDisc(doc);
    import.BeginRead(doc, disc, "");
    EXPECT_EQ(Xml(disc), "<Disc><Root ID=\"1\"/></Disc>");
    EXPECT_EQ(import.LastDirectoryPath, "");
    EXPECT_EQ(import.LastXMLDirectory, disc.Root());
}

TEST(DiscImport, EmptySourceDirectoryLeavesTheCountsEmpty) {
    TempTree t;
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    // The last argument false gives a names-only read, as in NamesOnlyRecordsNoSizesOrTimes.
    ReadFolderIntoDisc(doc, disc, t.Root(), true, false);
    // An empty folder records nothing, so neither DirCount nor FileCount appears.
    EXPECT_EQ(Xml(disc), "<Disc><Root ID=\"1\"/></Disc>");
}

// A rescan numbers the Root of its fresh reading and moves it into the disc.
TEST(DiscImport, DetachedDiscOfAnEmptyFolderHasItsRoot) {
    TempTree t;
    CatalogueView doc = CreateCatalogue();
    // Unlike AppendDisc, a detached disc's Root is given no ID by the read.
    DiscView disc = doc.NewDetachedDisc();
    ReadFolderIntoDisc(doc, disc, t.Root(), true, false);
    EXPECT_EQ(Xml(disc), "<Disc><Root/></Disc>");
}

// Each path gets its own element even when folder names repeat. The Root takes 1, so the four
// folders take 2 to 5.
TEST(DiscImport, SameNameInTwoPlacesGetsTwoElements) {
    TempTree t;
    for (const char* d : {"x", "x/same", "y", "y/same"})
        t.Dir(d);
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    ReadFolderIntoDisc(doc, disc, t.Root(), true);
    EXPECT_EQ(Canonical(disc.Root().DomNode(), false), "[]{x[]{same[]{};};y[]{same[]{};};}");
    std::vector<std::string> ids;
    for (pugi::xpath_node n : disc.DomNode().select_nodes("//Directory"))
        ids.push_back(n.node().attribute("ID").value());
    // Sorted because the order of x and y depends on the listing. Plain string sorting works
    // because every ID here is one digit.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "4", "5"}));
}

TEST(DiscImport, FilesAfterADeepSubtreeGoToTheRightAncestor) {
    TempTree t;
    const std::string s = t.Root() + "/";
    DirectoryReader reader;
    reader.SetStartDirectory(s);
    CatalogueView doc = CreateCatalogue();
    DiscImport import;
    DiscView disc = AppendDisc(doc);
    import.BeginRead(doc, disc, s);
    // Walks down to d, then reports a file in a, a folder in a and a file in the source. Each one
    // climbs several levels from the last directory.
    for (const char* d : {"a/", "a/b/", "a/b/c/", "a/b/c/d/"})
        import.DirectoryFoundHandler(reader, s + d);
    import.FileFoundHandler(reader, s + "a/x");
    import.DirectoryFoundHandler(reader, s + "a/e/");
    import.FileFoundHandler(reader, s + "top");
    // Canonical with true adds "#ID". The folders a to d took 2 to 5 on the way down and e took 6.
    EXPECT_EQ(Canonical(disc.Root().DomNode(), true),
              "#1[top;]{a#2[x;]{b#3[]{c#4[]{d#5[]{};};};e#6[]{};};}");
}

TEST(DiscImport, NextDirectoryIdCountsFromLastDirectoryId) {
    // Each value that is not only digits counts as zero here, including a leading space or sign,
    // trailing letters and empty text. "0" and "41" become 1 and 42.
    const std::vector<std::pair<std::string, unsigned long>> rows = {
        {"", 1}, {"abc", 1}, {"41", 42}, {" 7", 1}, {"-3", 1}, {"9x", 1}, {"0", 1}};
    for (const auto& [last, next] : rows) {
        SCOPED_TRACE(last);
        CatalogueView doc = CreateCatalogue();
        doc.SetLastDirectoryID(last);
        EXPECT_EQ(NextDirectoryID(doc), next);
        // The new ID is stored back as decimal text, so the next call goes on from it.
        EXPECT_EQ(doc.LastDirectoryID(), std::to_string(next));
        EXPECT_EQ(NextDirectoryID(doc), next + 1);
    }
}

// A hand-edited LastDirectoryID below an ID in use: the IDs go on after the largest one in use,
// wherever it stands (a Root, a nested Directory), and LastDirectoryID is the last one given.
TEST(DiscImport, NextDirectoryIdSkipsIdsInUse) {
    struct Row {
        const char* name;
        const char* xml;
        unsigned long next;
    };
    const std::vector<Row> rows = {
        {"below the IDs in use",
         R"(<ShelvariumData LastDirectoryID="3"><Discs><Disc><Root ID="1"><Directories>
            <Directory Name="a" ID="2"/><Directory Name="b" ID="9"/></Directories></Root></Disc>
            <Disc><Root ID="5"/></Disc></Discs></ShelvariumData>)",
         10},
        {"empty", R"(<ShelvariumData><Discs><Disc><Root ID="7"/></Disc></Discs></ShelvariumData>)",
         8},
        {"nested deep in the second disc",
         R"(<ShelvariumData LastDirectoryID="4"><Discs><Disc><Root ID="1"/></Disc><Disc>
            <Root ID="2"><Directories><Directory Name="a" ID="3"><Directories>
            <Directory Name="b" ID="12"/></Directories></Directory></Directories></Root></Disc>
            </Discs></ShelvariumData>)",
         13},
        {"above the IDs in use",
         R"(<ShelvariumData LastDirectoryID="20"><Discs><Disc><Root ID="9"/></Disc></Discs>
            </ShelvariumData>)",
         21},
        {"IDs that are no numbers",
         R"(<ShelvariumData LastDirectoryID="2"><Discs><Disc><Root ID="x"><Directories>
            <Directory Name="a" ID=""/><Directory Name="b" ID="-40"/></Directories></Root>
            </Disc></Discs></ShelvariumData>)",
         3},
    };
    // The next ID is one past the larger of LastDirectoryID and the largest numeric ID in use. For
    // the first row, max(3, 9)+1 = 10. IDs that are not numbers, like "x", "" or "-40", are passed
    // over.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CatalogueView doc = LoadCatalogueFromBuffer(row.xml);
        EXPECT_EQ(NextDirectoryID(doc), row.next);
        EXPECT_EQ(doc.LastDirectoryID(), std::to_string(row.next));
        // AppendDisc takes the following ID for the new Root.
        EXPECT_EQ(AppendDisc(doc).Root().ID(), std::to_string(row.next + 1));
        // Lowered again by hand after the first allocation: still no ID twice.
        doc.SetLastDirectoryID("1");
        // The Root just appended holds next+1, so lowering LastDirectoryID to 1 still yields
        // next+2.
        EXPECT_EQ(NextDirectoryID(doc), row.next + 2);
    }
}

// A disc's tree replaced by one from elsewhere may carry larger IDs: they are looked for again.
TEST(DiscImport, NextDirectoryIdAfterReplaceRoot) {
    const CatalogueView doc = LoadCatalogueFromBuffer(
        R"(<ShelvariumData LastDirectoryID="1"><Discs><Disc><Root ID="1"/></Disc></Discs>
           </ShelvariumData>)");
    EXPECT_EQ(NextDirectoryID(doc), 2u);
    const CatalogueView other = LoadCatalogueFromBuffer(
        R"(<ShelvariumData><Discs><Disc><Root ID="1"><Directories><Directory Name="a" ID="30"/>
           </Directories></Root></Disc></Discs></ShelvariumData>)");
    doc.Discs().Disc(0).ReplaceRoot(other.Discs().Disc(0).Root());
    // After the first call LastDirectoryID is 2, yet the ID 30 carried in by the moved tree wins,
    // giving 31.
    EXPECT_EQ(NextDirectoryID(doc), 31u);
}

TEST(DiscImport, AppendDiscAddsAtTheEnd) {
    CatalogueView doc = CreateCatalogue();
    DiscView first = AppendDisc(doc);
    DiscView second = AppendDisc(doc);
    ASSERT_EQ(doc.Discs().ItemCount(), 2u);
    EXPECT_EQ(doc.Discs().Disc(0), first);
    EXPECT_EQ(doc.Discs().Disc(1), second);
    // The first disc's Root took 1.
    EXPECT_EQ(second.Root().ID(), "2");
}

// AssertionText returns the message of a failed check. The three expected texts differ in spacing
// and capitals and must match exactly.
TEST(DiscImport, CallbacksBeforeTheAddCommandFailTheirChecks) {
    TempTree t;
    DirectoryReader reader;
    reader.SetStartDirectory(t.Root());
    DiscImport import;
    EXPECT_EQ(AssertionText([&] { import.FileFoundHandler(reader, t.Root() + "/f"); }),
              "TShelvariumForm.FileFoundHandler  ->  LastXMLDirectory not assigned "
              "(MainFormUnit, line 341)");
    EXPECT_EQ(AssertionText([&] { import.DirectoryFoundHandler(reader, t.Root() + "/d/"); }),
              "TShelvariumForm.DirectoryFoundHandler -> LastXMLDirectory not Assigned "
              "(MainFormUnit, line 192)");
    EXPECT_EQ(AssertionText([&] { import.CheckParentDirectory(t.Root() + "/f"); }),
              "TShelvariumForm.CheckParentDirectory -> LastXMLDirectory not Assigned "
              "(MainFormUnit, line 157)");
    // The start directory is recognised before the check.
    EXPECT_NO_THROW(import.DirectoryFoundHandler(reader, reader.StartDirectory()));

    // Clear after BeginRead drops the last directory again, so the same check fails once more.
    CatalogueView doc = CreateCatalogue();
    import.BeginRead(doc, AppendDisc(doc), t.Root());
    import.Clear();
    EXPECT_EQ(AssertionText([&] { import.FileFoundHandler(reader, t.Root() + "/f"); }),
              "TShelvariumForm.FileFoundHandler  ->  LastXMLDirectory not assigned "
              "(MainFormUnit, line 341)");
}

// With false only folders are reported to the import; the folder handler stays bound.
TEST(DiscImport, BindImportSetsAndClearsTheFileEvent) {
    DirectoryReader reader;
    DiscImport import;
    BindImport(reader, import, true);
    EXPECT_TRUE(reader.OnDirectoryFound);
    EXPECT_TRUE(reader.OnFileFound);
    BindImport(reader, import, false);
    EXPECT_TRUE(reader.OnDirectoryFound);
    EXPECT_FALSE(reader.OnFileFound);
}

// ParentPath keeps the trailing slash, and LastComponent drops a trailing slash. A path without
// any slash has an empty parent, and "/" gives empty text for both.
TEST(DiscImport, ParentPathAndLastComponent) {
    struct Row {
        const char* path;
        const char* parent;
        const char* last;
    };
    for (const Row& r : std::vector<Row>{{"/e/docs/img/", "/e/docs/", "img"},
                                         {"/e/docs/a.pdf", "/e/docs/", "a.pdf"},
                                         {"/e/docs", "/e/", "docs"},
                                         {"/e", "/", "e"},
                                         {"/", "", ""},
                                         {"", "", ""},
                                         {"rel/x", "rel/", "x"},
                                         {"x", "", "x"},
                                         {"/e/a:b", "/e/", "a:b"}, // a colon is just a letter
                                         {"/e/line\n/", "/e/", "line\n"}}) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(ParentPath(r.path), r.parent);
        EXPECT_EQ(LastComponent(r.path), r.last);
    }
}

// As the row names show: valid UTF-8 is kept, and invalid, overlong, surrogate, truncated and
// out-of-range sequences are converted. Tab, newline, return and delete are kept, and other C0
// controls become visible symbols. Noncharacters are replaced, and markup characters are left as
// they are.
TEST(DiscImport, CatalogueText) {
    struct Row {
        const char* name;
        std::string raw, stored;
    };
    const std::vector<Row> rows = {
        {"Ascii", "readme.txt", "readme.txt"},
        {"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"Latin1Byte", "caf\xe9", "caf\xc3\xa9"},
        {"TwoInvalidBytes", "\xff\xfe", "\xc3\xbf\xc3\xbe"},
        {"Overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"Surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"Truncated", "a\xe2\x82", "a\xc3\xa2\xc2\x82"},
        {"AboveMax", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"TabNewlineReturnKept", "a\tb\nc\r", "a\tb\nc\r"},
        {"TrailingNewlineKept", "name\n", "name\n"},
        {"ControlsShownAsSymbols", "a\x01z\x1f", "a\xe2\x90\x81z\xe2\x90\x9f"},
        {"Escape", "\x1b[0m", "\xe2\x90\x9b[0m"},
        {"DeleteKept", "a\x7f", "a\x7f"},
        {"NonCharacters", "\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"Markup", "a<b>&\"c'", "a<b>&\"c'"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CatalogueText(r.raw), r.stored);
    }
}

// ---- names that must survive a save and a load ----

bool IsValidUtf8(std::string_view s) {
    // The lead byte gives the length n: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
    // 4. Anything else, such as a stray continuation byte, gives 0 and fails.
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        // 0x7F>>n keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        unsigned cp = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            // Each continuation byte must look like 10xxxxxx and adds six more bits.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Indexed by length to reject overlong forms. For example, C1 81 decodes to 0x41, which is
        // below 0x80, so it fails.
        static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// XML 1.0 cannot hold C0 controls other than tab, line feed and carriage return, not even as
// character references.
bool HasOnlyXmlCharacters(const std::string& text) {
    // Checks raw bytes first. UTF-8 multibyte sequences never contain bytes below 0x20, so
    // checking byte by byte is enough.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    // Group 1 is "x" for a hex reference, and that picks base 16 for stoul; for example "&#x1b;"
    // gives 27 and fails.
    static const std::regex ref("&#(x?)([0-9A-Fa-f]+);");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ref);
         it != std::sregex_iterator(); ++it) {
        unsigned long code = std::stoul((*it)[2].str(), nullptr, (*it)[1].length() ? 16 : 10);
        if (code < 0x20 && code != 9 && code != 10 && code != 13)
            return false;
    }
    return true;
}

// Changes the process's working directory and puts the old one back on destruction. The old
// directory is restored even when an ASSERT leaves the test early.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(DiscImport, AwkwardNamesSurviveSaveAndLoad) {
    // t holds the source folder and work holds the saved files, so saving never adds entries to
    // the folder being read.
    TempTree t, work;
    t.Dir("src");
    const std::vector<std::string> fileNames = {
        "trailing\n", "tab\there",   "cr\rhere",    "bell\x07",   "latin\xe9.txt",
        "\xff",       "ok-\xc3\xbc", "quote\"<&>'", "  spaces  ", "esc\x1b"};
    // Each of these folders also gets a file whose name ends in a newline.
    const std::vector<std::string> dirNames = {"dir\n", "dir\xe9", "dir\x02"};
    for (const std::string& f : fileNames)
        t.File("src/" + f);
    for (const std::string& d : dirNames) {
        t.Dir("src/" + d);
        t.File("src/" + d + "/inner\n");
    }

    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Untitled");
    // Empty text counts as zero, so the Root gets ID 1.
    doc.SetLastDirectoryID("");
    DirectoryReader reader;
    DiscImport import;
    std::vector<std::string> shown;
    import.OnDirectoryEntered = [&](const std::string& p) { shown.push_back(p);
};
DiscView disc = AppendDisc(doc);
reader.SetStartDirectory(t.Path("src"));
ReadIntoDisc(reader, import, doc, disc, t.Path("src"), true);
// The paths shown to the entered callback must be valid UTF-8 even when the folder's own name is
// not.
for (const std::string& p : shown)
    EXPECT_TRUE(IsValidUtf8(p)) << p;

// Expected names are the converted ones. The inner file keeps its newline, which the conversion
// keeps.
std::vector<std::string> files, dirs;
for (const std::string& f : fileNames)
    files.push_back(CatalogueText(f));
for (const std::string& d : dirNames) {
    dirs.push_back(CatalogueText(d));
    files.push_back("inner\n");
}
// Sorted on both sides because the walk order is not fixed.
std::sort(files.begin(), files.end());
std::sort(dirs.begin(), dirs.end());
EXPECT_NE(CatalogueText("dir\xe9"), "dir\xe9"); // stored converted, see CatalogueText

// Gathers the names at any depth under the first disc through XPath and sorts them, so three
// catalogues can be compared the same way.
auto namesOf = [](const CatalogueView& catalogue, std::vector<std::string>& f,
                  std::vector<std::string>& d) {
    f.clear();
    d.clear();
    pugi::xml_node discNode = catalogue.Discs().Disc(0).DomNode();
    for (pugi::xpath_node n : discNode.select_nodes("//Filename"))
        f.push_back(n.node().attribute("Text").value());
    for (pugi::xpath_node n : discNode.select_nodes("//Directory"))
        d.push_back(n.node().attribute("Name").value());
    std::sort(f.begin(), f.end());
    std::sort(d.begin(), d.end());
};
std::vector<std::string> f, d;
namesOf(doc, f, d);
EXPECT_EQ(f, files);
EXPECT_EQ(d, dirs);

// Plain XML: valid UTF-8 that every XML 1.0 reader takes, and loads back the same.
const std::string xmlPath = work.Path("catalogue.xml");
SaveCatalogue(doc, xmlPath);
std::ifstream in(xmlPath, std::ios::binary);
// Reads the saved file's raw bytes to check the encoding and characters before loading it back.
const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
EXPECT_TRUE(IsValidUtf8(text));
EXPECT_TRUE(HasOnlyXmlCharacters(text)) << text;
CatalogueView loaded = LoadCatalogue(xmlPath);
namesOf(loaded, f, d);
EXPECT_EQ(f, files);
EXPECT_EQ(d, dirs);

// The datafile.
CurrentDirectory cwd(work.Root()); // the container's temporary file goes here
const std::string dataPath = work.Path("catalogue.shv");
WriteDatafile(doc, dataPath);
bool inflateError = false;
// The callback only raises a flag if decompression fails, so the assert below stops the test
// before reading a bad catalogue.
CatalogueView reopened = ReadDatafile(dataPath, [&] { inflateError = true; });
ASSERT_FALSE(inflateError);
ASSERT_TRUE(reopened);
namesOf(reopened, f, d);
EXPECT_EQ(f, files);
EXPECT_EQ(d, dirs);
// Ten top-level files plus one inner file in each of three folders gives 13.
EXPECT_EQ(reopened.Discs().Disc(0).FileCount(), std::to_string(files.size()));
} // namespace shelvarium

// ---- sizes and times ----

// Sets a path's modification time (a link's own) to seconds since 1970.
void SetModified(const std::string& path, std::int64_t seconds) {
    // UTIME_OMIT leaves the access time alone; only the modification time is set, with zero
    // nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    // AT_SYMLINK_NOFOLLOW sets the link's own time, not its target's.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void WriteBytes(const std::string& path, std::size_t n) {
    // The temporary stream is flushed and closed at the end of the statement, so the size is on
    // disk before the read.
    std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

// name becomes the test name suffix, and make builds the case's entries below "src".
struct SizedTree {
    const char* name;
    void (*make)(const TempTree& t);
};

class RecordedSizes : public ::testing::TestWithParam<SizedTree> {};

// What the disc records for every folder and file equals what lstat says of it now.
TEST_P(RecordedSizes, EqualWhatStatSays) {
    TempTree t;
    t.Dir("src");
    GetParam().make(t);
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    ReadFolderIntoDisc(doc, disc, t.Path("src"), true);

    std::uint64_t total = 0;
    std::size_t files = 0;
    // std::function lets the lambda call itself for subfolders.
    std::function<void(const DirectoryView&, const std::string&)> check =
        [&](const DirectoryView& dir, const std::string& path) {
            struct stat st {};
            // stat follows links for the folder itself. Only whole seconds are compared with the
            // recorded time.
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(dir.Modified(), st.st_mtim.tv_sec) << path;
            const FilenameListView names = dir.Filenames();
            for (std::size_t i = 0; i < names.ItemCount(); ++i) {
                const FilenameView f = names.Filename(i);
                const std::string p = path + "/" + std::string(f.Text());
                // lstat describes a link itself, so links are checked by their own size and time.
                ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
                EXPECT_EQ(f.Size(), static_cast<std::uint64_t>(st.st_size)) << p;
                EXPECT_EQ(f.Modified(), st.st_mtim.tv_sec) << p;
                total += static_cast<std::uint64_t>(st.st_size);
                ++files;
            }
            const DirectoryListView subs = dir.Directories();
            for (std::size_t i = 0; i < subs.ItemCount(); ++i)
                check(subs.Directory(i), path + "/" + std::string(subs.Directory(i).Name()));
        };
    check(disc.Root(), t.Path("src"));
    // Each parameter makes at least one file or link, so this keeps an empty read from passing
    // with nothing to check.
    EXPECT_GT(files, 0u);
    EXPECT_EQ(std::to_string(files), disc.FileCount());
    EXPECT_EQ(disc.TotalSize(), total);
    // A folder below /tmp is no mount point: no volume figures.
    EXPECT_FALSE(HasAttribute(disc, "Capacity"));
    EXPECT_FALSE(HasAttribute(disc, "Free"));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, RecordedSizes,
    ::testing::Values(SizedTree{"Files",
                                [](const TempTree& tree) {
                                    WriteBytes(tree.Path("src/a.txt"), 5);
                                    WriteBytes(tree.Path("src/b.bin"), 70'000);
                                }},
                      SizedTree{"EmptyFile", [](const TempTree& tree) { tree.File("src/empty"); }},
                      // The link's own size (the length of its target) and time, not its target's.
                      SizedTree{"Symlink",
                                [](const TempTree& tree) {
                                    WriteBytes(tree.Path("src/target"), 3000);
                                    // The target and the link get different times, so recording
                                    // one in place of the other shows.
                                    SetModified(tree.Path("src/target"), 1'000'000'000);
                                    tree.Link("target", "src/link");
                                    SetModified(tree.Path("src/link"), 1'500'000'000);
                                }},
                      SizedTree{"DanglingSymlink",
                                [](const TempTree& tree) { tree.Link("nowhere", "src/dangling"); }},
                      SizedTree{"Subfolder",
                                [](const TempTree& tree) {
                                    tree.Dir("src/sub");
                                    WriteBytes(tree.Path("src/sub/inner"), 12);
                                    // Set after inner is written, since adding inner would change
                                    // the folder's time again.
                                    SetModified(tree.Path("src/sub"), 1'234'567'890);
                                }},
                      SizedTree{"Before1970",
                                [](const TempTree& tree) {
                                    WriteBytes(tree.Path("src/old"), 7);
                                    SetModified(tree.Path("src/old"),
                                                -310'157'633); // 1960-03-04T05:06:07Z
                                }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RecordedSizes, TimeBefore1970IsWrittenAsItsDate) {
    TempTree t;
    t.Dir("src");
    WriteBytes(t.Path("src/old"), 7);
    SetModified(t.Path("src/old"), -310'157'633);
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    ReadFolderIntoDisc(doc, disc, t.Path("src"), true);
    const FilenameView f = disc.Root().Filenames().Filename(0);
    // A negative time is still written as a calendar date in UTC with a trailing Z.
    EXPECT_EQ(Xml(f), "<Filename Text=\"old\" Size=\"7\" Modified=\"1960-03-04T05:06:07Z\"/>");
}

// A file whose stat fails (it vanished after the listing read it) is still recorded, without
// size and time, and the read goes on.
TEST(RecordedSizes, FileWhoseStatFailsIsRecordedWithoutThem) {
    TempTree t;
    t.Dir("src");
    WriteBytes(t.Path("src/a"), 1);
    WriteBytes(t.Path("src/b"), 2);
    t.Dir("src/later");
    WriteBytes(t.Path("src/later/c"), 3);
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    DirectoryReader reader;
    reader.Recurse = true;
    reader.Mask = "*.*";
    // Asks the reader for each entry's size and time, so a file removed after the listing has no
    // data to give.
    reader.ReadEntryInfo = true;
    reader.SetStartDirectory(t.Path("src"));
    DiscImport import;
    BindImport(reader, import, true);
    std::string removed;
    // Removes the other of a and b on the first of them, then records the current file as usual.
    reader.OnFileFound = [&](DirectoryReader& r, const std::string& path) {
        // The first of a and b takes the other away; the listing has read both names already.
        const std::string name(LastComponent(path));
        if (removed.empty() && (name == "a" || name == "b")) {
            removed = name == "a" ? "b" : "a";
            ASSERT_EQ(::unlink(t.Path("src/" + removed).c_str()), 0);
        }
        import.FileFoundHandler(r, path);
    };
    import.BeginRead(doc, disc, t.Path("src"));
    // The hand-made read ends with Clear, so the import lets go of the disc as ReadIntoDisc would.
    reader.Start();
    import.Clear();

    ASSERT_FALSE(removed.empty());
    // a, b and c: the removed file is still counted.
    EXPECT_EQ(disc.FileCount(), "3");
    const FilenameListView names = disc.Root().Filenames();
    ASSERT_EQ(names.ItemCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const FilenameView f = names.Filename(i);
        if (f.Text() == removed) {
            // The removed file keeps only its name.
            EXPECT_EQ(Xml(f), "<Filename Text=\"" + removed + "\"/>");
        } else {
            EXPECT_EQ(f.Size(), f.Text() == "a" ? 1u : 2u);
            EXPECT_TRUE(f.Modified());
        }
    }
    // The read went on into "later" after the failed stat.
    const FilenameView c = disc.Root().Directories().Directory(0).Filenames().Filename(0);
    EXPECT_EQ(c.Size(), 3u);
}

// Names only: no stat per file, nothing but the names and counts.
TEST(RecordedSizes, NamesOnlyRecordsNoSizesOrTimes) {
    TempTree t;
    t.Dir("src");
    t.Dir("src/sub");
    WriteBytes(t.Path("src/sub/f"), 4);
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    ReadFolderIntoDisc(doc, disc, t.Path("src"), true, false);
    // DirCount comes before FileCount because sub was found before f. With names only, no Size or
    // Modified is written.
    EXPECT_EQ(Xml(disc), "<Disc DirCount=\"1\" FileCount=\"1\"><Root ID=\"1\"><Directories>"
                         "<Directory Name=\"sub\" ID=\"2\"><Filenames><Filename Text=\"f\"/>"
                         "</Filenames></Directory></Directories></Root></Disc>");
}

} // namespace
} // namespace shelvarium
