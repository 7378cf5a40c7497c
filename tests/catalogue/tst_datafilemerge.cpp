// What a load or save remembers of the datafile, and the save that merges with what another
// process wrote meanwhile: the outcomes, the other sides that cannot be merged with, the lock
// held while the user is asked, and kills at any moment.
#include "catalogue/DatafileMerge.h"
#include "catalogue/ShelvariumDatafile.h"

#include "TestDirectory.h"
#include "support/DocumentXml.h"
#include "support/FileBytes.h"
#include "support/RawDeflate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shelvarium;
using apptest::RawDeflate;
using apptest::ReadBytes;
using apptest::Titles;
using apptest::WriteBytes;
using apptest::Xml;
namespace fs = std::filesystem;

namespace {

// A catalogue of discs with the given titles, IDs 1, 2, ... and files file names in each.
CatalogueView Catalogue(const std::vector<std::string>& titles, int files = 1) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Shelf");
    int id = 0;
    for (const std::string& title : titles) {
        DiscView disc = doc.Discs().Append();
        disc.SetTitle(title);
        disc.Root().SetID(std::to_string(++id));
        for (int i = 0; i < files; ++i)
            disc.Root().Filenames().Append().SetText("file " + std::to_string(i));
    }
    doc.SetLastDirectoryID(std::to_string(id));
    return doc;
}

// Adds a disc as the program's add does: the next ID from LastDirectoryID.
void AddDisc(const CatalogueView& doc, const std::string& title) {
    const unsigned long id = ReadCounter(doc.LastDirectoryID()) + 1;
    doc.SetLastDirectoryID(std::to_string(id));
    DiscView disc = doc.Discs().Append();
    disc.SetTitle(title);
    disc.Root().SetID(std::to_string(id));
}

CatalogueView ReadBack(const std::string& path) {
    return ReadDatafile(path, {});
}

// Another process's save of the datafile: it loads it and adds a disc.
void AddElsewhere(const std::string& path, const std::string& title) {
    CatalogueView doc = ReadDatafile(path, {});
    AddDisc(doc, title);
    WriteDatafile(doc, path);
}

const ConflictResolver kKeepMine = [](std::vector<MergeConflict>& conflicts) {
    for (MergeConflict& c : conflicts)
        c.choice = MergeChoice::KeepMine;
    return true;
};

} // namespace

// The snapshot of a load or a save holds the file's every byte (what follows the stream's end
// too) without a second read, and a failed load leaves it as it was.
TEST(Snapshot, LoadAndSaveRecordTheFileAsItIs) {
    TestDirectory dir;
    DatafileSnapshot written;
    WriteDatafile(Catalogue({"First"}), "cat.shv", written);
    EXPECT_EQ(written.bytes, ReadBytes("cat.shv"));
    EXPECT_TRUE(written.identity.regularFile);
    EXPECT_EQ(written.identity.size, written.bytes.size());
    EXPECT_FALSE(DatafileChanged(written, "cat.shv"));

    WriteBytes("cat.shv", written.bytes + "trailing bytes");
    DatafileSnapshot loaded;
    ASSERT_TRUE(ReadDatafile("cat.shv", {}, loaded));
    EXPECT_EQ(loaded.bytes, written.bytes + "trailing bytes");
    EXPECT_EQ(loaded.identity, SnapshotDatafile("cat.shv").identity);
    EXPECT_FALSE(DatafileChanged(loaded, "cat.shv"));

    WriteBytes("broken.shv", written.bytes.substr(0, written.bytes.size() / 2));
    const DatafileSnapshot before = loaded;
    EXPECT_FALSE(ReadDatafile("broken.shv", {}, loaded));
    EXPECT_EQ(loaded.identity, before.identity);
    EXPECT_EQ(loaded.bytes, before.bytes);
}

struct ChangeCase {
    const char* name;
    std::function<void()> change; // done to "cat.shv" after the snapshot
    bool changed;
    // The change keeps the file's identity (inode, size, time), which the quick check trusts.
    bool identityKept = false;
};

class WhatCountsAsAChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(WhatCountsAsAChange, Case) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First", "Second"}), "cat.shv");
    const DatafileSnapshot snapshot = SnapshotDatafile("cat.shv");
    GetParam().change();
    EXPECT_EQ(DatafileChanged(snapshot, "cat.shv"), GetParam().changed);
    EXPECT_EQ(DatafileChanged(snapshot, "cat.shv", ChangeCheck::Quick),
              GetParam().changed && !GetParam().identityKept);
}

// The file's modification time put back, as a file system with coarse times or a copy that
// keeps times leaves it.
void KeepTimes(const std::function<void()>& change) {
    struct stat st {};
    ASSERT_EQ(::stat("cat.shv", &st), 0);
    change();
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, "cat.shv", times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Snapshot, WhatCountsAsAChange,
    testing::Values(ChangeCase{"Untouched", [] {}, false},
                    ChangeCase{"SameBytesWrittenAgain",
                               [] {
                                   const std::string bytes = ReadBytes("cat.shv");
                                   fs::remove("cat.shv");
                                   WriteBytes("cat.shv", bytes);
                               },
                               false},
                    ChangeCase{"TimesChangedOnly",
                               [] {
                                   const timespec times[2] = {{1, 0}, {1, 0}};
                                   ::utimensat(AT_FDCWD, "cat.shv", times, 0);
                               },
                               false},
                    ChangeCase{"SameSizeOtherBytesTimesKept",
                               [] {
                                   KeepTimes([] {
                                       std::string bytes = ReadBytes("cat.shv");
                                       bytes[bytes.size() / 2] ^= 1;
                                       std::fstream f("cat.shv", std::ios::in | std::ios::out |
                                                                     std::ios::binary);
                                       f.write(bytes.data(), std::streamsize(bytes.size()));
                                   });
                               },
                               true, true},
                    ChangeCase{"AnotherSave", [] { AddElsewhere("cat.shv", "Third"); }, true},
                    ChangeCase{"Removed", [] { fs::remove("cat.shv"); }, true},
                    ChangeCase{"ReplacedByALinkToACopy",
                               [] {
                                   fs::copy_file("cat.shv", "copy.shv");
                                   fs::remove("cat.shv");
                                   fs::create_symlink("copy.shv", "cat.shv");
                               },
                               true},
                    ChangeCase{"ReplacedByAFolder",
                               [] {
                                   fs::remove("cat.shv");
                                   fs::create_directory("cat.shv");
                               },
                               true}),
    [](const testing::TestParamInfo<ChangeCase>& row) { return std::string(row.param.name); });

// The case the merge is for: the tool added a disc while the window had the catalogue open,
// then the window adds one and saves. Both discs are kept, with IDs of their own.
TEST(MergingSave, KeepsTheDiscAddedMeanwhile) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First"}), "cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    AddElsewhere("cat.shv", "FromCLI");
    AddDisc(mine, "FromWindow");
    const std::string mineText = Xml(mine);

    MergingSave save = SaveDatafileMerging(mine, "cat.shv", loaded, kKeepMine);
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Merged);
    EXPECT_TRUE(save.conflicts.empty());
    EXPECT_EQ(Titles(ReadBack("cat.shv")), "First,FromCLI,FromWindow");
    EXPECT_EQ(Xml(ReadBack("cat.shv")), Xml(save.merged));
    EXPECT_EQ(ReadBack("cat.shv").LastDirectoryID(), "3");
    EXPECT_EQ(Xml(mine), mineText); // the caller's document is untouched
    EXPECT_EQ(save.snapshot.bytes, ReadBytes("cat.shv"));
    EXPECT_FALSE(DatafileChanged(save.snapshot, "cat.shv"));

    // The next save, from the merged catalogue and its snapshot, is a plain one.
    AddDisc(save.merged, "Later");
    MergingSave again = SaveDatafileMerging(save.merged, "cat.shv", save.snapshot, {});
    EXPECT_EQ(again.outcome, MergingSave::Outcome::Saved);
    EXPECT_FALSE(again.merged);
    EXPECT_EQ(Titles(ReadBack("cat.shv")), "First,FromCLI,FromWindow,Later");
}

// A writer that shares no folder lock with this one (another machine on a network share) holds
// the save's last instant through the lock file beside the datafile and replaces the datafile
// meanwhile: the save waits for the lock, sees the newer file and merges with that one too.
TEST(MergingSave, WaitsForTheLastInstantOfAnotherMachinesSave) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First"}), "cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    AddElsewhere("cat.shv", "FromCLI");
    AddDisc(mine, "FromWindow");
    // The other machine's next version, ready to be renamed into place.
    {
        CatalogueView next = ReadDatafile("cat.shv", {});
        AddDisc(next, "FromOtherMachine");
        WriteDatafile(next, "next.shv");
    }
    WriteBytes(".cat.shv.shelvarium-lock", "");
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::usleep(300 * 1000);
        const bool renamed = ::rename("next.shv", "cat.shv") == 0;
        ::unlink(".cat.shv.shelvarium-lock");
        ::_exit(renamed ? 0 : 1);
    }
    MergingSave save = SaveDatafileMerging(mine, "cat.shv", loaded, kKeepMine);
    int status = 0;
    while (::waitpid(other, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Merged);
    EXPECT_EQ(Titles(ReadBack("cat.shv")), "First,FromCLI,FromOtherMachine,FromWindow");
    EXPECT_FALSE(fs::exists(".cat.shv.shelvarium-lock"));
}

// A lock file left by a process that died holding it is taken over once it is stale.
TEST(MergingSave, StaleLockFileIsTakenOver) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First"}), "cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    AddDisc(mine, "Mine");
    WriteBytes(".cat.shv.shelvarium-lock", "");
    const struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ".cat.shv.shelvarium-lock", old, 0), 0);
    const auto start = std::chrono::steady_clock::now();
    MergingSave save = SaveDatafileMerging(mine, "cat.shv", loaded, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Saved);
    EXPECT_EQ(Titles(ReadBack("cat.shv")), "First,Mine");
    EXPECT_FALSE(fs::exists(".cat.shv.shelvarium-lock"));
}

TEST(MergingSave, PlainSaveWhenTheFileIsAsLoadedOrGone) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First"}), "cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    mine.SetTitle("Renamed");
    // Another save of the same bytes (a new file, new times) is no change.
    const std::string bytes = ReadBytes("cat.shv");
    fs::remove("cat.shv");
    WriteBytes("cat.shv", bytes);
    MergingSave save = SaveDatafileMerging(mine, "cat.shv", loaded, {});
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Saved);
    EXPECT_EQ(Xml(ReadBack("cat.shv")), Xml(mine));

    fs::remove("cat.shv");
    save = SaveDatafileMerging(mine, "cat.shv", save.snapshot, {});
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Created);
    EXPECT_EQ(Xml(ReadBack("cat.shv")), Xml(mine));
    EXPECT_FALSE(DatafileChanged(save.snapshot, "cat.shv"));
}

// The outline a load finds in the datafile's text, without serializing the discs again: where it
// is made, it says of each disc what the outline of the parsed catalogue says, or (for a text
// laid out otherwise than the program saves) differs, which only costs the merge a read of its
// base. Never made where its texts could match a disc that is not the same.
struct TextOutlineCase {
    const char* name;
    std::string text;
    bool made;
    // made: per disc, '1' where its digest is that of the disc saved again
    const char* asSerialized;
};

class OutlineFromText : public testing::TestWithParam<TextOutlineCase> {};

TEST_P(OutlineFromText, AgreesWithTheParsedCatalogue) {
    const TextOutlineCase& c = GetParam();
    TestDirectory dir;
    WriteBytes("cat.shv", RawDeflate(c.text));
    DatafileSnapshot loaded;
    CatalogueView doc = ReadDatafile("cat.shv", {}, loaded);
    ASSERT_TRUE(doc);
    ASSERT_EQ(loaded.outline.made, c.made);
    if (!c.made)
        return;
    const CatalogueOutline parsed = OutlineCatalogue(doc);
    ASSERT_EQ(loaded.outline.discs.size(), parsed.discs.size());
    EXPECT_EQ(loaded.outline.attributes, parsed.attributes);
    EXPECT_EQ(loaded.outline.largestID, parsed.largestID);
    for (std::size_t i = 0; i < parsed.discs.size(); ++i) {
        EXPECT_EQ(loaded.outline.discs[i].rootID, parsed.discs[i].rootID);
        const bool same = loaded.outline.discs[i].low == parsed.discs[i].low &&
                          loaded.outline.discs[i].high == parsed.discs[i].high;
        EXPECT_EQ(same, c.asSerialized[i] == '1') << "disc " << i;
    }
    // A save of the catalogue outlines what it wrote, as the load of that file would.
    DatafileSnapshot written;
    WriteDatafile(doc, "again.shv", written);
    DatafileSnapshot reloaded;
    ReadDatafile("again.shv", {}, reloaded);
    ASSERT_TRUE(written.outline.made);
    ASSERT_EQ(written.outline.discs.size(), parsed.discs.size());
    for (std::size_t i = 0; i < parsed.discs.size(); ++i) {
        EXPECT_EQ(written.outline.discs[i].low, parsed.discs[i].low);
        EXPECT_EQ(reloaded.outline.discs[i].low, parsed.discs[i].low);
        EXPECT_EQ(reloaded.outline.discs[i].high, parsed.discs[i].high);
    }
}

// As the program saves it: a disc with a folder, file names and marks in its texts, and one
// whose Root is empty.
const std::string kTwoDiscs =
    Xml(LoadCatalogueFromBuffer(R"(<ShelvariumData Title="Shelf" LastDirectoryID="3"><Discs>)"
                                R"(<Disc Title="A &gt; b" Memo="x/&quot;'"><Root ID="1">)"
                                R"(<Directories><Directory ID="3" Name="d"/></Directories>)"
                                R"(<Filenames><Filename Text="a&amp;.txt"/></Filenames></Root>)"
                                R"(</Disc><Disc Title="B"><Root ID="2"/></Disc></Discs>)"
                                R"(</ShelvariumData>)"));

INSTANTIATE_TEST_SUITE_P(
    Catalogue, OutlineFromText,
    testing::Values(
        TextOutlineCase{"as_saved", kTwoDiscs, true, "11"},
        TextOutlineCase{"declaration_and_bom",
                        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kTwoDiscs, true,
                        "11"},
        TextOutlineCase{"no_discs", R"(<ShelvariumData Title="Empty"/>)", true, ""},
        TextOutlineCase{"empty_disc_and_quoted_gt",
                        R"(<ShelvariumData><Discs><Disc Title='a>b'/><Disc Title="c">)"
                        R"(<Root ID="4"/></Disc></Discs></ShelvariumData>)",
                        true, "01"},
        TextOutlineCase{
            "laid_out_by_hand",
            "<ShelvariumData>\n  <Discs>\n    <Disc Title=\"A\">\n      <Root ID=\"1\"/>"
            "\n    </Disc>\n  </Discs>\n</ShelvariumData>\n",
            true, "0"},
        // A Disc elsewhere than in the catalogue's first Discs is none of its discs.
        TextOutlineCase{"other_discs_elements",
                        R"(<ShelvariumData><Other><Disc Title="no"/></Other><Discs>)"
                        R"(<Disc Title="A"><Root ID="1"/></Disc></Discs>)"
                        R"(<Discs><Disc Title="no"/></Discs></ShelvariumData>)",
                        true, "1"},
        TextOutlineCase{"comment",
                        R"(<ShelvariumData><Discs><!-- <Disc> --><Disc Title="A"/>)"
                        R"(</Discs></ShelvariumData>)",
                        false, ""},
        TextOutlineCase{"cdata",
                        R"(<ShelvariumData><Discs><Disc Title="A"><![CDATA[</Disc>]]>)"
                        R"(</Disc></Discs></ShelvariumData>)",
                        false, ""},
        TextOutlineCase{"disc_in_a_disc",
                        R"(<ShelvariumData><Discs><Disc Title="A"><Disc Title="B"></Disc>)"
                        R"(</Disc></Discs></ShelvariumData>)",
                        false, ""},
        // Latin-1 bytes could equal the UTF-8 text of another title: no outline.
        TextOutlineCase{"latin1",
                        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ShelvariumData><Discs>"
                        "<Disc Title=\"\xC3\xA9\"><Root ID=\"1\"/></Disc></Discs></ShelvariumData>",
                        false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The IDs a load finds in the datafile's text spare the first new directory a walk over the
// catalogue: the next ID is still after the largest in use, wherever it stands, and a disc's
// tree replaced later counts with its own IDs (those it replaced are never given again).
TEST(LoadedIDs, NextIDAfterTheLargestInUse) {
    struct Row {
        const char* name;
        const char* xml;
        unsigned long next;
    };
    const std::vector<Row> rows = {
        {"nested, counter below",
         R"(<ShelvariumData LastDirectoryID="4"><Discs><Disc><Root ID="1"/></Disc><Disc>)"
         R"(<Root ID="2"><Directories><Directory Name="a" ID="3"><Directories>)"
         R"(<Directory Name="b" ID="12"/></Directories></Directory></Directories></Root></Disc>)"
         R"(</Discs></ShelvariumData>)",
         13},
        {"in a second Discs",
         R"(<ShelvariumData LastDirectoryID="1"><Discs><Disc><Root ID="1"/></Disc></Discs>)"
         R"(<Discs><Disc><Root ID="40"/></Disc></Discs></ShelvariumData>)",
         41},
        {"counter above",
         R"(<ShelvariumData LastDirectoryID="20"><Discs><Disc><Root ID="9"/>)"
         R"(</Disc></Discs></ShelvariumData>)",
         21},
        {"no numbers",
         R"(<ShelvariumData LastDirectoryID="2"><Discs><Disc><Root ID="x"/>)"
         R"(</Disc></Discs></ShelvariumData>)",
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDirectory dir;
        WriteBytes("cat.shv", RawDeflate(row.xml));
        DatafileSnapshot loaded;
        const CatalogueView doc = ReadDatafile("cat.shv", {}, loaded);
        EXPECT_EQ(doc.AllocateDirectoryID(), row.next);
        EXPECT_EQ(doc.AllocateDirectoryID(), row.next + 1);
    }
    TestDirectory dir;
    WriteBytes("cat.shv", RawDeflate(rows[0].xml));
    DatafileSnapshot loaded;
    const CatalogueView doc = ReadDatafile("cat.shv", {}, loaded);
    const CatalogueView other = LoadCatalogueFromBuffer(
        R"(<ShelvariumData><Discs><Disc><Root ID="1"><Directories><Directory Name="a" ID="30"/>)"
        R"(</Directories></Root></Disc><Disc><Root ID="5"/></Disc></Discs></ShelvariumData>)");
    doc.Discs().Disc(1).ReplaceRoot(other.Discs().Disc(1).Root()); // 12 goes, 5 comes
    EXPECT_EQ(doc.AllocateDirectoryID(), 13u);
    doc.Discs().Disc(0).ReplaceRoot(other.Discs().Disc(0).Root());
    EXPECT_EQ(doc.AllocateDirectoryID(), 31u);
}

// What reading a disc creates (an empty attribute) is no change, also when the base is known by
// the outline the load made: the other side's edit of that disc is taken without a question.
TEST(MergingSave, WhatReadingCreatedIsNoChange) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First", "Second"}), "cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    loaded.outline = OutlineCatalogue(mine);
    EXPECT_EQ(mine.Discs().Disc(1).Memo(), ""); // the read adds Memo=""
    {
        CatalogueView theirs = ReadBack("cat.shv");
        theirs.Discs().Disc(1).SetTitle("Second-theirs");
        WriteDatafile(theirs, "cat.shv");
    }
    MergingSave save = SaveDatafileMerging(mine, "cat.shv", loaded, [](auto&) {
        ADD_FAILURE() << "asked about a disc that only one side changed";
        return false;
    });
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Merged);
    EXPECT_EQ(Titles(ReadBack("cat.shv")), "First,Second-theirs");
}

// Cancelled at the question: the window's catalogue and the datafile stay as they were.
TEST(MergingSave, CancelLeavesBothAsTheyWere) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First"}), "cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    {
        CatalogueView theirs = ReadBack("cat.shv");
        theirs.Discs().Disc(0).SetTitle("First-theirs");
        WriteDatafile(theirs, "cat.shv");
    }
    mine.Discs().Disc(0).SetTitle("First-mine");
    const std::string mineText = Xml(mine), fileBytes = ReadBytes("cat.shv");
    int asked = 0;
    MergingSave save =
        SaveDatafileMerging(mine, "cat.shv", loaded, [&](std::vector<MergeConflict>& conflicts) {
            ++asked;
            EXPECT_EQ(conflicts.size(), 1u);
            return false;
        });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Cancelled);
    EXPECT_EQ(ReadBytes("cat.shv"), fileBytes);
    EXPECT_EQ(Xml(mine), mineText);

    save = SaveDatafileMerging(mine, "cat.shv", loaded, kKeepMine);
    EXPECT_EQ(save.outcome, MergingSave::Outcome::Merged);
    EXPECT_EQ(Titles(ReadBack("cat.shv")), "First-mine");
}

// The locks of the datafile's folder stay held while the user is asked, so that no other
// Shelvarium process can write the file between the read and the rename.
TEST(MergingSave, FolderStaysLockedWhileTheUserIsAsked) {
    TestDirectory dir;
    fs::create_directory("shelf");
    WriteDatafile(Catalogue({"First"}), "shelf/cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("shelf/cat.shv", {}, loaded);
    mine.Discs().Disc(0).SetTitle("First-mine");
    {
        CatalogueView theirs = ReadBack("shelf/cat.shv");
        theirs.Discs().Disc(0).SetTitle("First-theirs");
        WriteDatafile(theirs, "shelf/cat.shv");
    }
    int childStatus = -1;
    SaveDatafileMerging(mine, "shelf/cat.shv", loaded, [&](std::vector<MergeConflict>&) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open("shelf", O_RDONLY | O_DIRECTORY);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
        }
        if (pid > 0)
            while (::waitpid(pid, &childStatus, 0) < 0 && errno == EINTR) {
            }
        return false;
    });
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 0) << "the datafile's folder was not locked";
}

struct UnmergeableCase {
    const char* name;
    std::function<void()> replace; // what is put at "cat.shv" after the load
    DatafileNotMergeable::Reason reason;
};

class UnmergeableOtherSide : public testing::TestWithParam<UnmergeableCase> {};

// What is at the datafile's path now is no catalogue to merge with: the distinct error, the
// window's document and whatever is at the path stay as they were.
TEST_P(UnmergeableOtherSide, IsReportedAndTouchesNothing) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First"}), "cat.shv");
    WriteDatafile(Catalogue({"Elsewhere", "Other"}, 200), "other.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    AddDisc(mine, "FromWindow");
    const std::string mineText = Xml(mine);
    GetParam().replace();
    const fs::file_type kind = fs::symlink_status("cat.shv").type();
    const bool file = fs::is_regular_file(fs::status("cat.shv")); // never opens a pipe
    const std::string before = file ? ReadBytes("cat.shv") : "";
    const std::string otherBefore = ReadBytes("other.shv");
    try {
        SaveDatafileMerging(mine, "cat.shv", loaded, kKeepMine);
        ADD_FAILURE() << "no error";
    } catch (const DatafileNotMergeable& e) {
        EXPECT_EQ(e.WhyNot(), GetParam().reason) << e.what();
        EXPECT_NE(std::string(e.what()).find(dir.File("cat.shv")), std::string::npos) << e.what();
    }
    EXPECT_EQ(Xml(mine), mineText);
    EXPECT_EQ(fs::symlink_status("cat.shv").type(), kind);
    if (file) {
        EXPECT_EQ(ReadBytes("cat.shv"), before);
    }
    EXPECT_EQ(ReadBytes("other.shv"), otherBefore);
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
}

using Reason = DatafileNotMergeable::Reason;
const std::string kOtherCatalogue =
    "<?xml version=\"1.0\"?><ShelvariumData Title=\"T\"><Discs><Disc Title=\"X\"><Root "
    "ID=\"9\"/></Disc></Discs></ShelvariumData>";

INSTANTIATE_TEST_SUITE_P(
    MergingSave, UnmergeableOtherSide,
    testing::Values(
        UnmergeableCase{"Truncated",
                        [] {
                            AddElsewhere("cat.shv", "FromCLI");
                            const std::string bytes = ReadBytes("cat.shv");
                            WriteBytes("cat.shv", bytes.substr(0, bytes.size() - 8));
                        },
                        Reason::Broken},
        // A writer that writes in place, caught halfway: the head of a larger catalogue.
        UnmergeableCase{"HalfWritten",
                        [] {
                            const std::string bytes = ReadBytes("other.shv");
                            WriteBytes("cat.shv", bytes.substr(0, bytes.size() / 2));
                        },
                        Reason::Broken},
        UnmergeableCase{"Empty", [] { WriteBytes("cat.shv", ""); }, Reason::Broken},
        UnmergeableCase{"ParseError",
                        [] {
                            WriteBytes("cat.shv", RawDeflate(kOtherCatalogue.substr(
                                                      0, kOtherCatalogue.size() - 20)));
                        },
                        Reason::NotACatalogue},
        UnmergeableCase{
            "OtherRootElement",
            [] { WriteBytes("cat.shv", RawDeflate("<?xml version=\"1.0\"?><Other/>")); },
            Reason::NotACatalogue},
        UnmergeableCase{"SymbolicLinkToAnotherCatalogue",
                        [] {
                            fs::remove("cat.shv");
                            fs::create_symlink("other.shv", "cat.shv");
                        },
                        Reason::Replaced},
        UnmergeableCase{"Folder",
                        [] {
                            fs::remove("cat.shv");
                            fs::create_directory("cat.shv");
                        },
                        Reason::Replaced},
        UnmergeableCase{"Pipe",
                        [] {
                            fs::remove("cat.shv");
                            ::mkfifo("cat.shv", 0600);
                        },
                        Reason::Replaced}),
    [](const testing::TestParamInfo<UnmergeableCase>& row) { return std::string(row.param.name); });

// Killed at any moment of a save that merges, the datafile is either what the other process
// wrote or the complete merged catalogue; nothing partial is left beside it.
TEST(MergingSave, KilledMergeNeverBreaksTheDatafile) {
    TestDirectory dir;
    WriteDatafile(Catalogue({"First", "Second"}, 20000), "cat.shv");
    DatafileSnapshot loaded;
    CatalogueView mine = ReadDatafile("cat.shv", {}, loaded);
    AddDisc(mine, "FromWindow");
    AddElsewhere("cat.shv", "FromCLI");
    const std::string theirs = ReadBytes("cat.shv");
    const auto mergeInChild = [&](long killAfterMicroseconds) {
        const pid_t pid = ::fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            try {
                SaveDatafileMerging(mine, "cat.shv", loaded, kKeepMine);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        if (killAfterMicroseconds >= 0) {
            ::usleep(static_cast<useconds_t>(killAfterMicroseconds));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };
    const auto start = std::chrono::steady_clock::now();
    const int status = mergeInChild(-1);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto perMerge = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const std::string merged = ReadBytes("cat.shv");
    EXPECT_EQ(Titles(ReadBack("cat.shv")), "First,Second,FromCLI,FromWindow");

    std::mt19937 random(4321);
    std::uniform_int_distribution<long> delay(0, perMerge.count() * 3 / 2);
    int theirsSeen = 0, mergedSeen = 0;
    for (int trial = 0; trial < 40; ++trial) {
        WriteBytes("cat.shv", theirs);
        ASSERT_GE(mergeInChild(delay(random)), 0);
        for (const auto& entry : fs::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            if (name == "cat.shv" || name == kTemporaryFileName)
                continue;
            // Killed in the last instant of the save: its lock, which the next save takes over
            // once it is stale.
            if (name == ".cat.shv.shelvarium-lock") {
                EXPECT_EQ(ReadBytes(name), "") << "trial " << trial;
                fs::remove(name);
                continue;
            }
            // Killed between the naming of the new datafile and its rename: it is complete.
            EXPECT_EQ(name.rfind(".cat.shv.", 0), 0u) << name << ", trial " << trial;
            EXPECT_EQ(ReadBytes(name), merged) << name << ", trial " << trial;
            fs::remove(name);
        }
        const std::string after = ReadBytes("cat.shv");
        ASSERT_TRUE(after == theirs || after == merged) << "trial " << trial;
        (after == theirs ? theirsSeen : mergedSeen)++;
    }
    std::printf("killed merges (one merge %lld us): %d left the other side's datafile, %d the "
                "merged one\n",
                static_cast<long long>(perMerge.count()), theirsSeen, mergedSeen);
}
