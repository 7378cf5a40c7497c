// Rescanning a disc: a table of trees read, changed on disk and read again; the report's lines
// and warning, and the applied tree against a fresh read of the changed folder with the IDs of
// the folders that stayed. Also the recorded source and the volume's label and UUID.
#include "reader/DiscRescan.h"

#include "TempTree.h"
#include "TreeText.h"
#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"
#include "reader/MountTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace shelvarium {
namespace {

using test::Canonical;
using test::TempTree;
namespace fs = std::filesystem;

// Appends a new disc to the document and reads the directory into it. With filenames false the
// disc holds folders only; the HoldsFilenames test below checks exactly that.
DiscView Read(const CatalogueView& document, const std::string& directory, bool filenames) {
    DiscView disc = AppendDisc(document);
    ReadFolderIntoDisc(document, disc, directory, filenames);
    return disc;
}

// Every folder's path ("/", "/a/", "/a/b/") and its ID.
std::map<std::string, std::string> Ids(pugi::xml_node dir, const std::string& path = "/") {
    // Keys folders by slash-ended path from the root "/", so a tree with a/b gives "/", "/a/" and
    // "/a/b/". Sibling names on disk differ, so each merged child map adds only new keys.
    std::map<std::string, std::string> ids{{path, dir.attribute("ID").value()}};
    for (pugi::xml_node d : dir.child("Directories").children("Directory"))
        ids.merge(Ids(d, path + d.attribute("Name").value() + "/"));
    return ids;
}

// Another program's data on every folder and file name below dir: a Note attribute before the
// reading's own ones and a Comment element first in each folder, a Tag element in each file
// name, all naming the path.
void AddForeignData(pugi::xml_node dir, const std::string& path = "/") {
    // Prepending puts the Note before the attributes the reading wrote and the Comment before its
    // elements. Apply must then keep foreign data at the front of a node, not only at the end.
    dir.prepend_attribute("Note") = path.c_str();
    dir.prepend_child("Comment").text() = path.c_str();
    for (pugi::xml_node f : dir.child("Filenames").children("Filename")) {
        const std::string file = path + f.attribute("Text").value();
        // The file's Note goes first among its attributes and its Tag goes last as a child, so
        // both ends of a file name carry foreign data.
        f.prepend_attribute("Note") = file.c_str();
        f.append_child("Tag").text() = file.c_str();
    }
    for (pugi::xml_node d : dir.child("Directories").children("Directory"))
        AddForeignData(d, path + d.attribute("Name").value() + "/");
}

// Each folder's and file name's path with its foreign data as "note|comment or tag"; "|" for
// those that carry none.
std::map<std::string, std::string> ForeignData(pugi::xml_node dir, const std::string& path = "/") {
    // Gives each folder and file name the value "note|comment" or "note|tag". An absent attribute
    // or child reads as empty, so a node added by the rescan shows "|" and a kept "/a/y" shows
    // "/a/y|/a/y".
    std::map<std::string, std::string> data{
        {path, std::string(dir.attribute("Note").value()) + "|" + dir.child_value("Comment")}};
    for (pugi::xml_node f : dir.child("Filenames").children("Filename"))
        data[path + f.attribute("Text").value()] =
            std::string(f.attribute("Note").value()) + "|" + f.child_value("Tag");
    for (pugi::xml_node d : dir.child("Directories").children("Directory"))
        data.merge(ForeignData(d, path + d.attribute("Name").value() + "/"));
    return data;
}

// A change of the folder on disk: "rm P" (file or folder), "mv A B", "mkdir P", "touch P".
void Change(const TempTree& tree, const std::string& step) {
    // Splits at the first space only: "touch - minus" gives the verb touch and the path "- minus".
    // For mv the target starts after the first space of the rest, so an mv source path must
    // contain no space.
    const auto space = step.find(' ');
    const std::string verb = step.substr(0, space), rest = step.substr(space + 1);
    if (verb == "rm") {
        // remove_all deletes a file or a whole folder alike, so "rm a/b" also removes a/b/z.
        fs::remove_all(tree.Path(rest));
    } else if (verb == "mv") {
        const auto second = rest.find(' ');
        fs::rename(tree.Path(rest.substr(0, second)), tree.Path(rest.substr(second + 1)));
    } else if (verb == "mkdir") {
        tree.Dir(rest);
    } else if (verb == "touch") {
        tree.File(rest);
    } else {
        // FAIL ends only this helper; the calling test goes on with the steps that follow.
        FAIL() << "unknown step " << step;
    }
}

// One table case. Its steps, the expected report and the flags drive both the comparison and the
// Apply checks.
struct Row {
    const char* name;
    // Run on an empty temporary tree before the disc is first read.
    std::vector<std::string> before; // "mkdir P" / "touch P" steps building the folder
    // Run after the disc is read, and before the fresh read that is compared with it.
    std::vector<std::string> change;
    // The ChangeLine texts in the report's order. In the Renamed case "+ /a/B/" comes before "-
    // /a/b/", so the order follows the paths and not whether a line adds or removes.
    std::vector<std::string> lines; // the report's lines, in order
    // Whether the report should flag the folder as probably another disc.
    bool warning = false;
    // Passed to both the first and the fresh read, so both sides hold file names or neither does.
    bool filenames = true;
};

// Three folders, one nested (a/b), and a file at each level, so removals and renames reach files
// at several depths.
const std::vector<std::string> kSmallDisc = {
    "mkdir a", "mkdir a/b", "mkdir c", "touch x", "touch a/y", "touch a/b/z", "touch c/w",
};

// Lets gtest print a failing case by its name rather than dumping the struct.
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

class DiscRescanTable : public ::testing::TestWithParam<Row> {};

TEST_P(DiscRescanTable, ReportAndApply) {
    const Row& row = GetParam();
    TempTree tree;
    for (const auto& step : row.before)
        Change(tree, step);

    const CatalogueView document = CreateCatalogue();
    // This earlier disc uses the first IDs. The disc under test then starts past them, and any new
    // folder must take IDs beyond lastBefore from the shared counter.
    Read(document, tree.Root(), true); // another disc before it, so IDs are shared
    const DiscView disc = Read(document, tree.Root(), row.filenames);
    // The title, vendor, media type, dates, memo and the foreign Rating set here are checked after
    // Apply. Only the read date is expected to change.
    disc.SetTitle("My disc");
    disc.SetVendor("Vendor");
    disc.SetMediaType("CD-R");
    disc.SetCreationDate("2001-02-03");
    disc.SetReadDate("2001-02-04");
    disc.SetMemo("line\\r\\nnext");
    disc.DomNode().append_attribute("Rating") = "5"; // another program's attribute
    RecordSource(disc, DescribeSource(tree.Root(), false));
    AddForeignData(disc.DomNode().child("Root"));
    const auto pathsBefore = ForeignData(disc.DomNode().child("Root"));
    const auto idsBefore = Ids(disc.DomNode().child("Root"));
    const unsigned long lastBefore = ReadCounter(document.LastDirectoryID());

    for (const auto& step : row.change)
        Change(tree, step);
    const CatalogueView scratch = CreateCatalogue();
    const DiscView fresh = Read(scratch, tree.Root(), row.filenames);
    DiscRescan rescan(disc, fresh, DescribeSource(tree.Root(), false));

    std::vector<std::string> lines;
    for (const auto& change : rescan.Report().Changes)
        lines.push_back(ChangeLine(change));
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(rescan.Report().LooksLikeAnotherDisc(), row.warning) << rescan.Report().Warning();
    // The warning text must be empty exactly when the report gives no warning.
    EXPECT_EQ(rescan.Report().Warning().empty(), !row.warning);
    // The comparison changed neither disc.
    EXPECT_EQ(Ids(disc.DomNode().child("Root")), idsBefore);

    // Apply writes the fresh tree into the disc and passes the document in; newly found folders
    // get their IDs from its counter.
    rescan.Apply(document, "2026-12-16");
    const pugi::xml_node root = disc.DomNode().child("Root");
    // Apart from foreign data, the applied tree must match a fresh read of the changed folder when
    // both are put in canonical form.
    EXPECT_EQ(Canonical(root), Canonical(fresh.DomNode().child("Root")));
    const auto idsAfter = Ids(root);
    std::set<unsigned long> newIds;
    for (const auto& [path, id] : idsAfter) {
        // A folder found again by its path keeps its old ID. A new folder must get an ID above
        // lastBefore that no other new folder has.
        if (idsBefore.count(path)) {
            EXPECT_EQ(id, idsBefore.at(path)) << path;
        } else {
            EXPECT_GT(ReadCounter(id), lastBefore) << path;
            EXPECT_TRUE(newIds.insert(ReadCounter(id)).second) << path;
        }
    }
    // What another program added stays with every folder and file name found again.
    for (const auto& [path, data] : ForeignData(root))
        EXPECT_EQ(data, pathsBefore.count(path) ? path + "|" + path : "|") << path;
    // The counter moves by exactly the number of new folders. In FilesAndFoldersAdded that is /n/
    // and /n/m/, so it moves by 2.
    EXPECT_EQ(ReadCounter(document.LastDirectoryID()), lastBefore + newIds.size());
    EXPECT_EQ(disc.Title(), "My disc");
    EXPECT_EQ(disc.Vendor(), "Vendor");
    EXPECT_EQ(disc.MediaType(), "CD-R");
    EXPECT_EQ(disc.CreationDate(), "2001-02-03");
    EXPECT_EQ(disc.Memo(), "line\\r\\nnext");
    EXPECT_STREQ(disc.DomNode().attribute("Rating").value(), "5");
    EXPECT_EQ(disc.ReadDate(), "2026-12-16");
    // The counts follow the fresh reading, not the disc's old values.
    EXPECT_EQ(disc.DirCount(), fresh.DirCount());
    EXPECT_EQ(disc.FileCount(), fresh.FileCount());
    // Only the sharing disc and the disc under test; the scratch catalogue's disc never joins the
    // document.
    EXPECT_EQ(document.Discs().ItemCount(), 2u);
}

// A few cases need a word. HalfFoundIsNoWarning keeps 2 of 4 files and gets no warning.
// WithoutFilenames reports only folders, so "rm c" gives "- /c/" without /c/w. WildNames shows tab
// and newline escaped in the lines. TwoNamesStoredAlike removes one of two names that the
// catalogue stores as the same text, and the report gives a single removal.
INSTANTIATE_TEST_SUITE_P(
    Trees, DiscRescanTable,
    ::testing::Values(
        Row{"NothingChanged", kSmallDisc, {}, {}},
        Row{"FilesAndFoldersAdded",
            kSmallDisc,
            {"mkdir n", "mkdir n/m", "touch n/m/f", "touch a/b/z2", "touch top"},
            {"+ /a/b/z2", "+ /n/", "+ /n/m/", "+ /n/m/f", "+ /top"}},
        Row{"FilesAndFoldersRemoved",
            kSmallDisc,
            {"rm a/b", "rm x"},
            {"- /a/b/", "- /a/b/z", "- /x"}},
        Row{"Renamed",
            kSmallDisc,
            {"mv a/b a/B", "mv c/w c/w2"},
            {"+ /a/B/", "+ /a/B/z", "- /a/b/", "- /a/b/z", "- /c/w", "+ /c/w2"}},
        Row{"FolderEmptied", kSmallDisc, {"rm a/b", "rm a/y"}, {"- /a/b/", "- /a/b/z", "- /a/y"}},
        Row{"AnotherDisc",
            kSmallDisc,
            {"rm a", "rm c", "rm x", "mkdir other", "touch other/f", "touch g"},
            {"- /a/", "- /a/b/", "- /a/b/z", "- /a/y", "- /c/", "- /c/w", "+ /g", "+ /other/",
             "+ /other/f", "- /x"},
            true},
        Row{"HalfFoundIsNoWarning",
            {"touch p", "touch q", "touch r", "touch s"},
            {"rm p", "rm q"},
            {"- /p", "- /q"}},
        Row{"WithoutFilenames",
            kSmallDisc,
            {"mkdir a/new", "touch a/new/f", "rm c"},
            {"+ /a/new/", "- /c/"},
            false,
            false},
        Row{"WildNames",
            {"mkdir tab\there", "touch tab\there/line\nfeed", "touch - minus", "touch + plus",
             "touch caf\xc3\xa9", "mkdir sp ace"},
            {"mv tab\there tab\there2", "touch bad\xff", "rm - minus", "touch \x01"},
            {"- /- minus", "+ /bad\xc3\xbf", "- /tab\\there/", "- /tab\\there/line\\nfeed",
             "+ /tab\\there2/", "+ /tab\\there2/line\\nfeed", "+ /\xe2\x90\x81"}},
        Row{"TwoNamesStoredAlike",
            {"touch caf\xc3\xa9", "touch caf\xe9"},
            {"rm caf\xe9"},
            {"- /caf\xc3\xa9"}}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// A rescan of a tree that did not change leaves the catalogue as it was, byte for byte, with
// everything another program added: attributes before and after the reading's own, elements
// and comments in folders, in their containers and in file names, on the Root too.
TEST(DiscRescan, UnchangedTreeKeepsEverythingAnotherProgramAdded) {
    // Builds the same small tree, reads it and records its source. It then plants foreign
    // attributes, elements and comments at several places and saves the whole document as raw
    // text.
    TempTree tree;
    for (const auto& step : kSmallDisc)
        Change(tree, step);
    const CatalogueView document = CreateCatalogue();
    const DiscView disc = Read(document, tree.Root(), true);
    disc.SetReadDate("2026-12-16");
    const DiscSource source = DescribeSource(tree.Root(), false);
    RecordSource(disc, source);
    pugi::xml_node root = disc.DomNode().child("Root");
    root.append_attribute("Shelf") = "B2";
    root.prepend_child("Location").text() = "box 4";
    root.append_child(pugi::node_comment).set_value(" scanned twice ");
    pugi::xml_node files = root.child("Filenames");
    files.append_attribute("Sorted") = "no";
    files.prepend_child(pugi::node_comment).set_value(" first ");
    // The comment just prepended is now the first child, so its next sibling is the first
    // Filename.
    files.first_child().next_sibling().prepend_attribute("Note") = "kept";
    pugi::xml_node a = root.child("Directories").find_child_by_attribute("Name", "a");
    a.prepend_attribute("Colour") = "red";
    a.insert_child_after("Comment", a.child("Filenames")).text() = "about a";
    pugi::xml_node y = a.child("Filenames").child("Filename");
    y.append_attribute("Rating") = "3";
    y.append_child("Tag").append_attribute("k") = "v";
    a.child("Directories").append_child("Extra").text() = "after b";
    std::ostringstream before;
    // Raw printing adds no indentation, so any change in order, attributes or text shows as a byte
    // difference.
    document.DomNode().print(before, "", pugi::format_raw);

    // The fresh disc comes from the document but is read through a new catalogue, so the
    // comparison takes no IDs from the document.
    const DiscView fresh = document.NewDetachedDisc();
    ReadFolderIntoDisc(CreateCatalogue(), fresh, tree.Root(), true);
    DiscRescan rescan(disc, fresh, source);
    EXPECT_TRUE(rescan.Report().Changes.empty());
    rescan.Apply(document, "2026-12-16");
    std::ostringstream after;
    document.DomNode().print(after, "", pugi::format_raw);
    // The read date given to Apply equals the one set before, so an unchanged tree must give
    // byte-identical output.
    EXPECT_EQ(after.str(), before.str());
}

// Sizes and times: a file whose size or time changed is reported and gets the new values in
// place, another program's attribute on it stays; the disc's total follows the reading.
TEST(DiscRescan, ChangedSizeOrTimeIsReportedAndRecorded) {
    TempTree tree;
    // Writes the text and sets only the modification time; UTIME_OMIT leaves the access time as it
    // is. An ASSERT failing here ends only the lambda.
    auto write = [&](const std::string& name, const std::string& text, std::int64_t mtime) {
        std::ofstream(tree.Path(name), std::ios::binary) << text;
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path(name).c_str(), times, 0), 0);
    };
    tree.Dir("sub");
    write("grown", "ab", 1'000'000'000);
    write("same", "cd", 1'000'000'000);
    write("sub/touched", "ef", 1'000'000'000);
    const CatalogueView document = CreateCatalogue();
    const DiscView disc = Read(document, tree.Root(), true);
    pugi::xml_node grown = disc.DomNode()
                               .child("Root")
                               .child("Filenames")
                               .find_child_by_attribute("Filename", "Text", "grown");
    ASSERT_TRUE(grown);
    grown.prepend_attribute("Note") = "kept";

    // "grown" changes only its size (2 to 3 bytes) and "sub/touched" only its time; "same" is left
    // alone, so exactly two changes are expected.
    write("grown", "abc", 1'000'000'000);
    write("sub/touched", "ef", 1'100'000'000);
    const DiscView fresh = document.NewDetachedDisc();
    ReadFolderIntoDisc(CreateCatalogue(), fresh, tree.Root(), true);
    DiscRescan rescan(disc, fresh, DescribeSource(tree.Root(), false));
    std::vector<std::string> lines;
    for (const auto& change : rescan.Report().Changes)
        lines.push_back(ChangeLine(change));
    EXPECT_EQ(lines, (std::vector<std::string>{"~ /grown", "~ /sub/touched"}));
    EXPECT_EQ(rescan.Report().FilesChanged, 2u);
    EXPECT_EQ(rescan.Report().Summary(),
              "Folders: 0 added, 0 removed. Files: 0 added, 0 removed, 2 changed.");
    EXPECT_FALSE(rescan.Report().LooksLikeAnotherDisc());

    rescan.Apply(document, "2026-12-16");
    const pugi::xml_node root = disc.DomNode().child("Root");
    std::ostringstream kept;
    root.child("Filenames")
        .find_child_by_attribute("Filename", "Text", "grown")
        .print(kept, "", pugi::format_raw);
    // The foreign Note stays first, and Size and Modified are replaced in their own places.
    EXPECT_EQ(kept.str(), "<Filename Note=\"kept\" Text=\"grown\" Size=\"3\" "
                          "Modified=\"2001-09-09T01:46:40Z\"/>");
    const FilenameView touched =
        DirectoryView(disc.Root()).Directories().Directory(0).Filenames().Filename(0);
    // 1,100,000,000 seconds is 2004-11-09T11:33:20Z.
    EXPECT_EQ(touched.ModifiedText(), "2004-11-09T11:33:20Z");
    // The total is 3 + 2 + 2 = 7 bytes, the sizes of the fresh reading.
    EXPECT_EQ(disc.TotalSize(), 7u);
}

// A rescan reads no contents: a file that changed loses the checksum (or read error) it had,
// one that did not keeps it.
TEST(DiscRescan, AChangedFileLosesItsChecksum) {
    TempTree tree;
    std::ofstream(tree.Path("changed"), std::ios::binary) << "ab";
    std::ofstream(tree.Path("same"), std::ios::binary) << "cd";
    const CatalogueView document = CreateCatalogue();
    const DiscView disc = AppendDisc(document);
    {
        DirectoryReader reader;
        reader.SetStartDirectory(tree.Root());
        DiscImport import;
        import.ComputeChecksums = true;
        ReadIntoDisc(reader, import, document, disc, tree.Root(), true);
    }
    // A linear search by name that returns an empty FilenameView when nothing matches. It is
    // looked up anew after Apply because the nodes may change.
    auto file = [&](const char* name) {
        const FilenameListView files = disc.Root().Filenames();
        for (std::size_t i = 0; i < files.ItemCount(); ++i)
            if (files.Filename(i).Text() == name)
                return files.Filename(i);
        return FilenameView();
    };
    ASSERT_TRUE(file("changed").Checksum());
    // The checksum text is copied now, so the check after Apply compares against the value from
    // before.
    const std::string same(*file("same").Checksum());
    // Growing "changed" from 2 to 3 bytes marks it changed. "same" is untouched and keeps its
    // checksum.
    std::ofstream(tree.Path("changed"), std::ios::binary) << "abc";
    const DiscView fresh = document.NewDetachedDisc();
    ReadFolderIntoDisc(CreateCatalogue(), fresh, tree.Root(), true);
    DiscRescan rescan(disc, fresh, DescribeSource(tree.Root(), false));
    rescan.Apply(document, "2026-12-18");
    EXPECT_EQ(file("changed").Size(), 3u);
    EXPECT_FALSE(file("changed").Checksum());
    ASSERT_TRUE(file("same").Checksum());
    EXPECT_EQ(std::string(*file("same").Checksum()), same);
}

// A reading without sizes knows none: the recorded ones are no changes, and are dropped.
TEST(DiscRescan, ReadingWithoutSizesDropsTheRecordedOnes) {
    TempTree tree;
    std::ofstream(tree.Path("f"), std::ios::binary) << "xyz";
    const CatalogueView document = CreateCatalogue();
    const DiscView disc = Read(document, tree.Root(), true);
    ASSERT_EQ(disc.Root().Filenames().Filename(0).Size(), 3u);
    std::ofstream(tree.Path("f"), std::ios::binary) << "longer";
    const DiscView fresh = document.NewDetachedDisc();
    // The extra false argument gives a reading that records no sizes, which the assertions below
    // rely on.
    ReadFolderIntoDisc(CreateCatalogue(), fresh, tree.Root(), true, false);
    DiscRescan rescan(disc, fresh, DescribeSource(tree.Root(), false));
    // The file grew from 3 to 6 bytes, yet with no fresh size there is nothing to compare, so no
    // change is reported.
    EXPECT_TRUE(rescan.Report().Changes.empty());
    rescan.Apply(document, "2026-12-16");
    std::ostringstream xml;
    disc.DomNode().child("Root").print(xml, "", pugi::format_raw);
    // The Size attribute is gone. The Root keeps ID 1, the only folder of the only disc.
    EXPECT_EQ(xml.str(), "<Root ID=\"1\"><Filenames><Filename Text=\"f\"/></Filenames></Root>");
    // With no sizes read the disc's TotalSize attribute is removed as well.
    EXPECT_FALSE(disc.DomNode().attribute("TotalSize"));
}

TEST(DiscRescan, AnotherLabelWarns) {
    TempTree tree;
    tree.File("f");
    const CatalogueView document = CreateCatalogue();
    const DiscView disc = Read(document, tree.Root(), true);
    RecordSource(disc, {"/media/cd", "BACKUP_1", "1234-5678", true});
    const CatalogueView scratch = CreateCatalogue();
    const DiscView fresh = Read(scratch, tree.Root(), true);

    // Same label with a different UUID gives no warning, so a differing UUID alone is not enough.
    DiscRescan same(disc, fresh, {"/media/cd", "BACKUP_1", "9999-0000", true});
    EXPECT_FALSE(same.Report().LooksLikeAnotherDisc());
    DiscRescan other(disc, fresh, {"/media/cd", "BACKUP_2", "1234-5678", true});
    EXPECT_TRUE(other.Report().LabelDiffers);
    EXPECT_EQ(other.Report().Warning(), "This looks like another disc. The volume is labelled "
                                        "\"BACKUP_2\", but the disc was read from \"BACKUP_1\".");
    // A folder that is no volume has no label to compare.
    DiscRescan folder(disc, fresh, {"/home/me/cd", "", "", false});
    EXPECT_FALSE(folder.Report().LooksLikeAnotherDisc());
}

TEST(DiscRescan, SourceRecordedAndReplaced) {
    const CatalogueView document = CreateCatalogue();
    const DiscView disc = AppendDisc(document);
    // A new disc with no recorded source counts as virtual.
    EXPECT_TRUE(IsVirtualDisc(disc));
    EXPECT_EQ(RecordedSource(disc).Path, "");
    EXPECT_FALSE(disc.DomNode().attribute(kSourcePathAttribute)); // reading adds nothing
    RecordSource(disc, {"/media/cd", "MY DISC", "2020-01-01-00-00-00-00", true});
    EXPECT_FALSE(IsVirtualDisc(disc));
    const DiscSource read = RecordedSource(disc);
    EXPECT_EQ(read.Path, "/media/cd");
    EXPECT_EQ(read.Label, "MY DISC");
    EXPECT_EQ(read.UUID, "2020-01-01-00-00-00-00");
    // Recording a folder with an empty label and UUID removes the old attributes rather than
    // leaving them.
    RecordSource(disc, {"/home/me/photos", "", "", false});
    EXPECT_EQ(RecordedSource(disc).Path, "/home/me/photos");
    EXPECT_FALSE(disc.DomNode().attribute(kSourceLabelAttribute));
    EXPECT_FALSE(disc.DomNode().attribute(kSourceUUIDAttribute));
}

TEST(DiscRescan, DescribeSourceMakesThePathAbsolute) {
    TempTree tree;
    tree.Dir("d");
    const std::string cwd = fs::current_path();
    // The working directory changes only for the call and is restored before any expectation, so a
    // failure cannot leave it changed.
    fs::current_path(tree.Root());
    const DiscSource source = DescribeSource("d/../d", false);
    fs::current_path(cwd);
    // Compared with the canonical path, since the temporary directory itself may be reached
    // through a symlink.
    EXPECT_EQ(source.Path, fs::canonical(tree.Path("d")).string());
    EXPECT_FALSE(source.IsVolume);
}

TEST(DiscRescan, HoldsFilenames) {
    TempTree tree;
    tree.Dir("a");
    tree.File("a/f");
    const CatalogueView document = CreateCatalogue();
    EXPECT_TRUE(HoldsFilenames(Read(document, tree.Root(), true)));
    EXPECT_FALSE(HoldsFilenames(Read(document, tree.Root(), false)));
}

TEST(IdentifyVolume, LabelAndUuidFromTheDiskLinks) {
    TempTree tree;
    tree.Dir("disk");
    tree.Dir("disk/by-uuid");
    tree.Dir("disk/by-label");
    tree.Dir("mnt");
    tree.File("sr0");
    tree.File("sr1");
    tree.Link("../../sr1", "disk/by-uuid/0000-1111");
    // Two UUID links exist and only the one pointing at sr0, the device mounted on mnt, is
    // expected. The label link's "\x20" comes back as a space.
    tree.Link("../../sr0", "disk/by-uuid/2026-12-16-09-00-00-00");
    tree.Link("../../sr0", "disk/by-label/MY\\x20DISC");
    const std::string mountInfo =
        "36 25 11:0 / " + tree.Path("mnt") + " ro - iso9660 " + tree.Path("sr0") + " ro\n";
    const VolumeIdentity identity = IdentifyVolume(tree.Path("mnt"), mountInfo, tree.Path("disk"));
    EXPECT_EQ(identity.Label, "MY DISC");
    EXPECT_EQ(identity.UUID, "2026-12-16-09-00-00-00");

    // No device behind a FUSE mount: nothing to name it by.
    const std::string fuse =
        "36 25 0:51 / " + tree.Path("mnt") + " ro - fuse.fuseiso " + tree.Path("sr0") + " ro\n";
    // The same line with a fuse type and 0:51 device numbers yields neither a label nor a UUID,
    // even though the source field still names sr0.
    const VolumeIdentity none = IdentifyVolume(tree.Path("mnt"), fuse, tree.Path("disk"));
    EXPECT_EQ(none.Label, "");
    EXPECT_EQ(none.UUID, "");
}

} // namespace
} // namespace shelvarium
