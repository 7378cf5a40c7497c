// The directory reader on real temporary trees: events, filters, the stop protocol, errors,
// links and directories that cannot be listed.
#include "reader/DirectoryReader.h"

#include "TempTree.h"
#include "TreeText.h"
#include "catalogue/ShelvariumData.h"
#include "support/ScratchMount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace shelvarium {
namespace {

using test::AssertionText;
using test::TempTree;

// Records every event, with paths relative to the tree's root ("D:/", "D:/a/", "F:/a/x").
struct Recorder {
    // The tree is held by reference, so it must outlive the Recorder; Rel reads its root on every
    // event.
    const TempTree& tree;
    std::vector<std::string> events;
    // Counts OnFinished calls, so a test can tell a walk that finished once from one that failed
    // before it started (zero).
    int finished = 0;
    // Starts true, so a false value after a walk shows that OnFinished ran and the reader already
    // reported itself inactive inside it.
    bool activeInFinished = true;

    explicit Recorder(const TempTree& t) : tree(t) {}

    // Strips the root prefix and keeps the leading delimiter: with root "/tmp/t", "/tmp/t/a/"
    // becomes "/a/". The EXPECT flags any event from outside the tree.
    std::string Rel(const std::string& path) const {
        EXPECT_EQ(path.compare(0, tree.Root().size(), tree.Root()), 0) << path;
        return path.substr(tree.Root().size());
    }
    // Stops a walk that runs away (a loop the reader failed to notice) so that it fails fast.
    void Record(DirectoryReader& r, std::string event) {
        // The event is stored before the limit check, so the event that crosses 1000 is still
        // recorded when Stop is asked for.
        events.push_back(std::move(event));
        if (events.size() > 1000)
            r.Stop();
    }
    // Installs all three callbacks; tests that need their own handler assign it afterwards, which
    // replaces only that one callback.
    void Attach(DirectoryReader& r) {
        r.OnDirectoryFound = [this](DirectoryReader& reader, const std::string& p) {
            Record(reader, "D:" + Rel(p));
        };
        r.OnFileFound = [this](DirectoryReader& reader, const std::string& p) {
            Record(reader, "F:" + Rel(p));
        };
        r.OnFinished = [this](DirectoryReader& reader) {
            ++finished;
            activeInFinished = reader.Active();
        };
    }
    // Sorting makes the comparison independent of the order in which the file system returns
    // entries within a directory.
    std::vector<std::string> Sorted() const {
        auto s = events;
        std::sort(s.begin(), s.end());
        return s;
    }
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The events form a depth-first walk: the start directory first, every entry inside a
// directory reported earlier, and nothing in a directory after its subtree has been left.
::testing::AssertionResult IsDepthFirst(const std::vector<std::string>& events) {
    // Holds the chain of directories still open, from the start directory to the deepest one; each
    // event must lie directly inside the last one.
    std::vector<std::string> open;
    for (const std::string& e : events) {
        // Drops the "D:" or "F:" prefix, leaving the path relative to the root.
        std::string path = e.substr(2);
        if (open.empty()) {
            if (e != "D:/")
                return ::testing::AssertionFailure() << "first event " << e;
            open.push_back(path);
            continue;
        }
        // A directory path ends in '/', so that delimiter is trimmed before the parent is cut off:
        // "/a/b/" gives "/a/b", then the parent "/a/".
        std::string trimmed = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        std::string parent = trimmed.substr(0, trimmed.rfind('/') + 1);
        // Leaving a subtree pops directories until the parent is on top. For "F:/y" after "D:/a/",
        // "/a/" is popped and "/" matches.
        while (!open.empty() && open.back() != parent)
            open.pop_back();
        if (open.empty())
            return ::testing::AssertionFailure() << e << " is outside the directories still open";
        // Only directories are pushed, because a file can never be the parent of a later event.
        if (e[0] == 'D')
            open.push_back(path);
    }
    return ::testing::AssertionSuccess();
}

// Counts the entries in /proc/self/fd. The iterator's own descriptor is among them, but it is
// there on every call, so differences between calls stay exact.
int OpenDescriptorCount() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The defaults that every later test changes: no start directory, an empty mask, no recursion, no
// age limits, no exclusions, and messages processed at most every 10 ms.
TEST(DirReader, InitialState) {
    DirectoryReader r;
    EXPECT_EQ(r.StartDirectory(), "");
    EXPECT_EQ(r.Mask, "");
    EXPECT_FALSE(r.Active());
    EXPECT_FALSE(r.Recurse);
    EXPECT_EQ(r.MinModifiedAge, 0);
    EXPECT_EQ(r.MinAccessedAge, 0);
    EXPECT_TRUE(r.ExcludedDirectories.empty());
    EXPECT_EQ(r.ProcessMessagesInterval, std::chrono::milliseconds(10));
}

// An empty tree still gives the start directory's own event and exactly one OnFinished, which
// already sees the reader inactive.
TEST(DirReader, EmptyDirectoryGivesOneDirectoryEventThenFinished) {
    TempTree t;
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.SetStartDirectory(t.Root());
    r.Start();
    EXPECT_EQ(rec.events, std::vector<std::string>{"D:/"});
    EXPECT_EQ(rec.finished, 1);
    EXPECT_FALSE(rec.activeInFinished);
    EXPECT_FALSE(r.Active());
}

// The trailing '/' is added only when it is missing, so setting the same directory with or without
// it gives the same value.
TEST(DirReader, SetStartDirectoryAddsDelimiterOnce) {
    TempTree t;
    DirectoryReader r;
    r.SetStartDirectory(t.Root());
    EXPECT_EQ(r.StartDirectory(), t.Root() + "/");
    r.SetStartDirectory(t.Root() + "/");
    EXPECT_EQ(r.StartDirectory(), t.Root() + "/");
}

TEST(DirReader, SetStartDirectoryRefusesWhatIsNoDirectory) {
    TempTree t;
    t.File("plain");
    DirectoryReader r;
    r.SetStartDirectory(t.Root());
    const std::string expected = "Directory not exists (ZepDirectoryReader, line 235)";
    // Three refused inputs: an empty string, a missing path and a plain file. Each must give the
    // same text.
    for (const std::string& bad : {std::string(), t.Path("missing"), t.Path("plain")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(AssertionText([&] { r.SetStartDirectory(bad); }), expected);
        // A refused value leaves the previous start directory in place.
        EXPECT_EQ(r.StartDirectory(), t.Root() + "/"); // unchanged
    }
}

// With no start directory, Start fails before it reports any event and before OnFinished runs.
TEST(DirReader, StartBeforeAnyStartDirectoryFailsWithoutEvents) {
    TempTree t;
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    EXPECT_EQ(AssertionText([&] { r.Start(); }),
              "Directory not exists (ZepDirectoryReader, line 196)");
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(rec.finished, 0);
    EXPECT_FALSE(r.Active());
}

TEST(DirReader, StartAfterStartDirectoryVanishedFailsWithoutEvents) {
    TempTree t;
    t.Dir("gone");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.SetStartDirectory(t.Path("gone"));
    // The directory is removed after SetStartDirectory has accepted it, so only Start's own check
    // can notice that it is gone.
    ASSERT_EQ(::rmdir(t.Path("gone").c_str()), 0);
    EXPECT_EQ(AssertionText([&] { r.Start(); }),
              "Directory not exists (ZepDirectoryReader, line 196)");
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(rec.finished, 0);
}

TEST(DirReader, StopWhileIdleDoesNothing) {
    DirectoryReader r; // no start directory: a stop is not even checked
    EXPECT_NO_THROW(r.Stop());
    EXPECT_FALSE(r.Active());
}

// Builds nesting three levels deep, with files at every level and an empty sibling directory.
TEST(DirReader, WalksDepthFirstAndReportsEveryEntry) {
    TempTree t;
    for (const char* d : {"a", "a/b", "a/b/c", "d", "e"})
        t.Dir(d);
    for (const char* f : {"1", "a/2", "a/b/3", "a/b/c/4", "a/5", "d/6", "7"})
        t.File(f);
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.SetStartDirectory(t.Root());
    r.Start();
    // Checks the order of events, while the sorted comparison below checks which events were
    // reported.
    EXPECT_TRUE(IsDepthFirst(rec.events));
    EXPECT_EQ(rec.Sorted(),
              Sorted({"D:/", "D:/a/", "D:/a/b/", "D:/a/b/c/", "D:/d/", "D:/e/", "F:/1", "F:/a/2",
                      "F:/a/b/3", "F:/a/b/c/4", "F:/a/5", "F:/d/6", "F:/7"}));
    EXPECT_EQ(rec.finished, 1);

    // It can run again with the same settings and gives the same events.
    auto first = rec.events;
    // Only the events are cleared; finished keeps counting, so the second walk must raise it to 2.
    rec.events.clear();
    r.Start();
    EXPECT_EQ(rec.events, first);
    EXPECT_EQ(rec.finished, 2);
}

// Names starting with '.', and even "..", are ordinary entries; only the "." and ".." of each
// listing are left out.
TEST(DirReader, HiddenEntriesAreReportedLikeAllOthers) {
    TempTree t;
    t.Dir(".hiddendir");
    t.File(".hiddendir/.inner");
    t.File(".hidden");
    t.File("..twodots");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.SetStartDirectory(t.Root());
    r.Start();
    EXPECT_EQ(rec.Sorted(), Sorted({"D:/", "D:/.hiddendir/", "F:/.hiddendir/.inner", "F:/.hidden",
                                    "F:/..twodots"}));
}

// Without Recurse the subdirectory is neither reported nor entered, so the start directory is the
// only directory event.
TEST(DirReader, RecurseOffReportsOnlyTheStartDirectoryAndItsFiles) {
    TempTree t;
    t.Dir("sub");
    t.File("sub/inner");
    t.File("top");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Mask = "*.*";
    r.SetStartDirectory(t.Root());
    r.Start();
    EXPECT_EQ(rec.Sorted(), Sorted({"D:/", "F:/top"}));
}

TEST(DirReader, MaskComparesOnlyTheExtension) {
    struct Row {
        const char* mask;
        std::vector<std::string> admitted;
    };
    // Each row gives a mask and the files it admits. Matching ignores case and compares only the
    // extension: "*.txt" and "whatever.txt" admit the same files; "" and "*" admit only the file
    // with no extension; "*." admits only "e.".
    const std::vector<Row> rows = {
        {"*.*", {"a.txt", "b.Txt", "c.txt.bak", "noext", ".profile", "d.TXT", "e."}},
        {"", {"noext"}},
        {"*.TXT", {"a.txt", "b.Txt", "d.TXT"}},
        {"*.txt", {"a.txt", "b.Txt", "d.TXT"}},
        {"whatever.txt", {"a.txt", "b.Txt", "d.TXT"}},
        {"*.bak", {"c.txt.bak"}},
        {"*", {"noext"}},
        {"*.", {"e."}},
        {"*.profile", {".profile"}},
    };
    TempTree t;
    for (const char* f : {"a.txt", "b.Txt", "c.txt.bak", "noext", ".profile", "d.TXT", "e."})
        t.File(f);
    t.Dir("sub.txt"); // directories are never tested against the mask
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        DirectoryReader r;
        // A new reader and recorder for each row, so no events carry over between masks.
        Recorder rec(t);
        rec.Attach(r);
        r.Recurse = true;
        r.Mask = row.mask;
        r.SetStartDirectory(t.Root());
        r.Start();
        std::vector<std::string> expected = {"D:/", "D:/sub.txt/"};
        for (const std::string& f : row.admitted)
            expected.push_back("F:/" + f);
        EXPECT_EQ(rec.Sorted(), Sorted(expected));
    }
}

TEST(DirReader, ExcludedStartDirectoryGivesOnlyFinished) {
    TempTree t;
    t.File("x");
    std::string upper = t.Root();
    // Upper-cases ASCII letters only, giving a spelling of the root that differs only in case.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    // Each spelling, with or without a trailing delimiter, must exclude the start directory.
    // "/elsewhere" comes first, so the match cannot depend on the list position.
    for (const std::string& excluded : {t.Root(), t.Root() + "/", upper, upper + "/"}) {
        SCOPED_TRACE(excluded);
        DirectoryReader r;
        Recorder rec(t);
        rec.Attach(r);
        r.Recurse = true;
        r.Mask = "*.*";
        r.ExcludedDirectories = {"/elsewhere", excluded};
        r.SetStartDirectory(t.Root());
        r.Start();
        // An excluded start directory gives no events at all, not even its own, but OnFinished
        // still runs once.
        EXPECT_TRUE(rec.events.empty());
        EXPECT_EQ(rec.finished, 1);
    }
}

TEST(DirReader, ExcludedSubdirectorySkipsItsSubtreeOnly) {
    TempTree t;
    t.Dir("keep");
    t.File("keep/k");
    t.Dir("Skip");
    t.Dir("Skip/deep");
    t.File("Skip/deep/s");
    t.Dir("Skipped2"); // no prefix matching
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    // The exclusion is spelled "SKIP" while the directory on disc is "Skip", so the match is
    // case-insensitive.
    r.ExcludedDirectories = {t.Path("SKIP")};
    EXPECT_TRUE(r.IsExcluded(t.Path("skip/")));
    // Exclusion is an exact match, not a prefix match; "Skip/deep" is left out of the walk only
    // because its parent is never entered.
    EXPECT_FALSE(r.IsExcluded(t.Path("skip/deep/")));
    r.SetStartDirectory(t.Root());
    r.Start();
    // "Skipped2" shares the prefix "Skip" and is still reported.
    EXPECT_EQ(rec.Sorted(), Sorted({"D:/", "D:/keep/", "F:/keep/k", "D:/Skipped2/"}));
}

class StopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Eleven entries below the root: three directories and eight files, in four listings
        // (root, a, a/b, c).
        for (const char* d : {"a", "a/b", "c"})
            tree.Dir(d);
        for (const char* f : {"1", "2", "a/3", "a/4", "a/b/5", "a/b/6", "c/7", "c/8"})
            tree.File(f);
        rec.Attach(reader);
        reader.ProcessMessagesInterval = {}; // after every entry
        reader.Recurse = true;
        reader.Mask = "*.*";
        reader.SetStartDirectory(tree.Root());
    }
    TempTree tree;
    DirectoryReader reader;
    // Declared after tree, so it is built after the tree it refers to and destroyed before it.
    Recorder rec{tree};
};

TEST_F(StopTest, StopInsideOnFileFoundEndsTheWalk) {
    // Replaces the recording handler; the first file seen calls Stop, which must end the walk with
    // no further event of any kind.
    reader.OnFileFound = [this](DirectoryReader& r, const std::string& p) {
        rec.events.push_back("F:" + rec.Rel(p));
        r.Stop();
    };
    EXPECT_NO_THROW(reader.Start());
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.back()[0], 'F');
    // Exactly one file event, whichever file the file system returns first.
    EXPECT_EQ(std::count_if(rec.events.begin(), rec.events.end(),
                            [](const std::string& e) { return e[0] == 'F'; }),
              1);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_FALSE(reader.Active());
}

TEST_F(StopTest, StopInsideOnDirectoryFoundEndsTheWalk) {
    reader.OnDirectoryFound = [this](DirectoryReader& r, const std::string& p) {
        rec.events.push_back("D:" + rec.Rel(p));
        // The start directory's own event is let through, so the stop comes at the first
        // subdirectory; hence at least two events.
        if (p != r.StartDirectory())
            r.Stop();
    };
    reader.Start();
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events.back()[0], 'D');
    EXPECT_EQ(rec.finished, 1);
}

TEST_F(StopTest, StopThroughMessageProcessingIsNoticedAtOnce) {
    std::size_t eventsAtStop = 0;
    int calls = 0;
    // The third call stands in for a stop requested from outside the callbacks, between entries.
    reader.ProcessMessages = [&] {
        if (++calls == 3) {
            eventsAtStop = rec.events.size();
            reader.Stop(); // what the stop button does
        }
    };
    reader.Start();
    EXPECT_GE(calls, 3); // the listings still open are closed and process once more
    // No event may follow the stop, even though the open listings are still closed afterwards.
    EXPECT_EQ(rec.events.size(), eventsAtStop);
    EXPECT_EQ(rec.finished, 1);
}

TEST_F(StopTest, StartAndSetStartDirectoryInsideTheWalk) {
    std::string refused;
    int innerFinished = -1;
    reader.OnDirectoryFound = [&](DirectoryReader& r, const std::string& p) {
        rec.events.push_back("D:" + rec.Rel(p));
        if (p != r.StartDirectory())
            return;
        // A nested Start while the walk runs returns at once, without a second walk and without
        // calling OnFinished (innerFinished stays 0).
        r.Start(); // already walking: nothing happens
        innerFinished = rec.finished;
        refused = AssertionText([&] { r.SetStartDirectory(tree.Path("a")); });
    };
    reader.Start();
    EXPECT_EQ(innerFinished, 0);
    EXPECT_EQ(refused, "Can not change directory when active (ZepDirectoryReader, line 234)");
    // Twelve events: the root, three directories and eight files. So neither the nested Start nor
    // the refused change disturbed the walk.
    EXPECT_EQ(rec.events.size(), 12u);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_EQ(reader.StartDirectory(), tree.Root() + "/");
}

TEST_F(StopTest, ExceptionInOnFileFoundClosesListingsAndFinishes) {
    struct Boom : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // Taken before the walk, so any listing left open after the exception would show as a higher
    // count.
    const int before = OpenDescriptorCount();
    int openDuringWalk = 0;
    reader.OnFileFound = [&](DirectoryReader&, const std::string& p) {
        if (p.find("/b/") != std::string::npos) {
            openDuringWalk = OpenDescriptorCount();
            throw Boom("boom");
        }
    };
    EXPECT_THROW(reader.Start(), Boom);
    // Three listings are open when the exception is thrown: the root, a and a/b.
    EXPECT_GE(openDuringWalk, before + 3) << "the listings of /, a and b were open";
    // Every listing is closed again while the exception passes out of Start.
    EXPECT_EQ(OpenDescriptorCount(), before);
    // OnFinished still runs once on the exceptional path, because only OnFileFound was replaced.
    EXPECT_EQ(rec.finished, 1);
    EXPECT_FALSE(rec.activeInFinished);
    EXPECT_FALSE(reader.Active());
}

TEST_F(StopTest, MessagesAreProcessedAfterEveryEntryAndEveryListing) {
    int calls = 0;
    reader.ProcessMessages = [&] { ++calls; };
    reader.Start();
    // 11 entries (3 directories, 8 files) and 4 listings closed.
    EXPECT_EQ(calls, 11 + 4);
}

TEST_F(StopTest, MessageProcessingCanBeThrottled) {
    int calls = 0;
    reader.ProcessMessages = [&] { ++calls; };
    reader.ProcessMessagesInterval = std::chrono::hours(1);
    reader.Start();
    // The first entry always processes messages; with an hour between calls, no later entry in
    // this short walk is due.
    EXPECT_EQ(calls, 1) << "once at the first entry, then not again within the interval";
}

TEST(DirReader, StopIsRefusedWhenTheStartDirectoryHasGone) {
    TempTree t;
    t.Dir("start");
    t.File("start/f");
    DirectoryReader r;
    r.Recurse = true;
    r.Mask = "*.*";
    std::string refused;
    int files = 0;
    r.OnFileFound = [&](DirectoryReader&, const std::string&) { ++files; };
    // Removes the whole start tree from inside the first directory event, then asks for a stop.
    r.OnDirectoryFound = [&](DirectoryReader& reader, const std::string&) {
        std::filesystem::remove_all(t.Path("start"));
        refused = AssertionText([&] { reader.Stop(); });
    };
    r.SetStartDirectory(t.Path("start"));
    r.Start();
    // Stop checks the start directory while the reader is active and refuses with the same text
    // Start gives.
    EXPECT_EQ(refused, "Directory not exists (ZepDirectoryReader, line 196)");
    // The walk still ends inactive after the refused stop, even though the tree vanished under it.
    EXPECT_FALSE(r.Active());
}

// Directories the walk cannot list. Root may read everything, so the directory is taken away
// (removed, or replaced by a file) after its parent has listed it and before it is opened.
class UnreadableTest : public ::testing::TestWithParam<bool> {};

TEST_P(UnreadableTest, UnlistableDirectoryIsReportedWithoutEntries) {
    const bool replaceByFile = GetParam();
    TempTree t;
    t.Dir("A");
    t.File("A/fa");
    t.Dir("B");
    t.File("B/fb");
    t.File("z");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    std::string victim;
    // Whichever of A and B is reported first, the other one is taken away. Its parent has already
    // listed it, so it is still reported, but opening it fails.
    r.OnDirectoryFound = [&](DirectoryReader&, const std::string& p) {
        rec.events.push_back("D:" + rec.Rel(p));
        if (victim.empty() && (rec.Rel(p) == "/A/" || rec.Rel(p) == "/B/")) {
            victim = rec.Rel(p) == "/A/" ? "B" : "A";
            std::filesystem::remove_all(t.Path(victim));
            // In the second variant the name reappears as a plain file, so opening it as a
            // directory fails in a different way.
            if (replaceByFile)
                t.File(victim);
        }
    };
    r.SetStartDirectory(t.Root());
    r.Start();
    const std::string survivor = victim == "A" ? "B" : "A";
    const std::string survivorFile = survivor == "A" ? "fa" : "fb";
    // Both directories keep their events, the victim's file is missing, and the walk goes on to
    // the survivor and "z".
    EXPECT_EQ(rec.Sorted(),
              Sorted({"D:/", "D:/A/", "D:/B/", "F:/" + survivor + "/" + survivorFile, "F:/z"}));
    EXPECT_EQ(rec.finished, 1);
}

// Runs the test twice: the directory simply removed, and the directory replaced by a file.
INSTANTIATE_TEST_SUITE_P(DirReader, UnreadableTest, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "ReplacedByFile" : "Vanished"; });

TEST(DirReader, UnreadableByPermissionsWhenNotRoot) {
    // Root ignores permission bits, so there the locked directory would be read and the
    // expectation could not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root; see UnreadableTest";
    TempTree t;
    t.Dir("locked");
    t.File("locked/secret");
    ::chmod(t.Path("locked").c_str(), 0);
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.SetStartDirectory(t.Root());
    r.Start();
    EXPECT_EQ(rec.Sorted(), Sorted({"D:/", "D:/locked/"}));
}

// A link is a name on the disc, whatever it leads to: following links to folders read the
// same trees again and again (every process's cwd and root under /proc).
TEST(DirReader, LinksAreFilesAndNeverFollowed) {
    // The second tree gives a link target outside the walked tree.
    TempTree t, outside;
    outside.Dir("x");
    outside.File("x/y");
    t.Dir("a");
    t.File("a/file");
    // Each link below covers a different case: a link up to the start, to itself via ".", a second
    // name for "a", a link to a file, a dangling link, a self-loop, a target outside the tree, and
    // a link into /proc.
    t.Link("..", "a/up");  // back to the start directory
    t.Link(".", "a/self"); // to itself
    t.Link("a", "b");      // a second way into a
    t.Link("a/file", "f"); // a link to a file
    t.Link("missing", "dangling");
    t.Link("loop", "loop"); // a link to itself can never be resolved
    t.Link(outside.Path("x"), "ext");
    t.Link("/proc/self", "proc-self");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.SetStartDirectory(t.Root());
    r.Start();
    EXPECT_TRUE(IsDepthFirst(rec.events));
    // Every link is reported once as a file under its own name; "b" is not entered, so nothing
    // under it appears.
    EXPECT_EQ(rec.Sorted(), Sorted({"D:/", "D:/a/", "F:/a/file", "F:/a/up", "F:/a/self", "F:/b",
                                    "F:/f", "F:/dangling", "F:/loop", "F:/ext", "F:/proc-self"}));
    EXPECT_EQ(rec.finished, 1);
}

// Trees with links and mounts: a walk ends, never follows a link, reads a volume without
// leaving it and a custom directory without entering a pseudo file system. Mount rows need the
// right to mount and are skipped, saying why, without it.
struct TreeCase {
    const char* name;
    // Sets OneFileSystem on the reader, keeping the walk on the start directory's volume.
    bool oneFileSystem;
    // Makes the tree; mounts go into the list, which is emptied (unmounted) before the tree goes.
    std::function<void(const TempTree&, std::vector<std::unique_ptr<test::ScratchMount>>&)> make;
    std::vector<std::string> events;
};

void Mount(std::vector<std::unique_ptr<test::ScratchMount>>& mounts, const std::string& source,
           const std::string& target, const char* type) {
    // The mount object is created whether or not the mount succeeded; Refused and Why report a
    // failure later.
    mounts.push_back(std::make_unique<test::ScratchMount>(source, target, type));
}

const TreeCase kTreeCases[] = {
    {"LinkToAFolderInside",
     false,
     [](const TempTree& t, auto&) {
         t.Dir("a");
         t.File("a/file");
         t.Link("a", "b");
     },
     {"D:/", "D:/a/", "F:/a/file", "F:/b"}},
    {"LinkToAnAncestor",
     false,
     [](const TempTree& t, auto&) {
         t.Dir("a");
         t.Link("../..", "a/up");
     },
     {"D:/", "D:/a/", "F:/a/up"}},
    {"LinkToProcSelf",
     false,
     [](const TempTree& t, auto&) { t.Link("/proc/self", "self"); },
     {"D:/", "F:/self"}},
    {"MountPointBelowAVolume",
     true,
     [](const TempTree& t, auto& mounts) {
         t.Dir("m");
         Mount(mounts, "shv-test", t.Path("m"), "tmpfs");
         // The file is made only after a successful mount, so it lies on the mounted volume and
         // not in the plain directory underneath.
         if (!mounts.back()->Refused())
             t.File("m/inner");
     },
     {"D:/", "D:/m/"}},
    {"MountPointBelowACustomDirectory",
     false,
     [](const TempTree& t, auto& mounts) {
         t.Dir("m");
         Mount(mounts, "shv-test", t.Path("m"), "tmpfs");
         if (!mounts.back()->Refused())
             t.File("m/inner");
     },
     {"D:/", "D:/m/", "F:/m/inner"}},
    {"ProcBelowACustomDirectory",
     false,
     [](const TempTree& t, auto& mounts) {
         t.Dir("p");
         // A proc mount inside a custom directory is reported as a directory but never entered.
         Mount(mounts, "proc", t.Path("p"), "proc");
     },
     {"D:/", "D:/p/"}},
    {"SysfsBelowACustomDirectory",
     false,
     [](const TempTree& t, auto& mounts) {
         t.Dir("s");
         Mount(mounts, "sysfs", t.Path("s"), "sysfs");
     },
     {"D:/", "D:/s/"}},
    {"BindMountOfTheStartBelowIt",
     false,
     [](const TempTree& t, auto& mounts) {
         t.Dir("a");
         t.File("a/file");
         t.Dir("a/again");
         // Binds the root onto a directory inside it; the expected events have no entry for
         // "a/again" at all.
         Mount(mounts, t.Root(), t.Path("a/again"), nullptr);
     },
     {"D:/", "D:/a/", "F:/a/file"}},
};

class TreeCaseTest : public ::testing::TestWithParam<TreeCase> {};

// Each row builds its tree, is skipped if any mount was refused, and must give exactly its listed
// events in depth-first order.
TEST_P(TreeCaseTest, WalkEndsAndRecordsEachVolumeOnce) {
    const TreeCase& row = GetParam();
    TempTree t;
    std::vector<std::unique_ptr<test::ScratchMount>> mounts; // unmounted before t is removed
    row.make(t, mounts);
    // One refused mount skips the whole row and reports the reason it gave.
    for (const auto& m : mounts)
        if (m->Refused())
            GTEST_SKIP() << m->Why();
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.OneFileSystem = row.oneFileSystem;
    r.SetStartDirectory(t.Root());
    r.Start();
    EXPECT_TRUE(IsDepthFirst(rec.events));
    EXPECT_EQ(rec.Sorted(), Sorted(row.events));
    EXPECT_EQ(rec.finished, 1);
}

// Names each instance after its row, so a failing case is named in the output.
INSTANTIATE_TEST_SUITE_P(DirReader, TreeCaseTest, ::testing::ValuesIn(kTreeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DirReader, StartThroughALinkIsWalked) {
    TempTree t;
    t.Dir("real");
    t.File("real/r");
    t.Link("real", "via");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.SetStartDirectory(t.Path("via"));
    r.Start();
    // A start directory that is a link is followed, and events keep the link's path; the order is
    // fixed, because "via" holds only one file.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"D:/via/", "F:/via/r"}));
}

TEST(DirReader, NamesAreReportedAsTheyAre) {
    TempTree t;
    // Names with control characters, spaces and byte sequences that are not valid text must come
    // back byte for byte, both for files and for a directory.
    const std::vector<std::string> names = {"trailing\n", "tab\there",   "bell\x07", "latin\xe9",
                                            "\xff\xfe",   "ok-\xc3\xbc", "sp ace"};
    for (const std::string& n : names)
        t.File(n);
    t.Dir("dir\n");
    t.File("dir\n/inner");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    r.SetStartDirectory(t.Root());
    r.Start();
    std::vector<std::string> expected = {"D:/", "D:/dir\n/", "F:/dir\n/inner"};
    for (const std::string& n : names)
        expected.push_back("F:/" + n);
    EXPECT_EQ(rec.Sorted(), Sorted(expected));
}

// Age limits against a clock the test controls, with the files' times set on purpose.
struct AgeRow {
    const char* name;
    bool accessed; // which limit is set (the other stays 0)
    // Positive means the clock is that many seconds after the file's time; negative means the
    // file's time lies in the future.
    double nowMinusFileSeconds;
    bool reported;
};

class AgeTest : public ::testing::TestWithParam<AgeRow> {};

TEST_P(AgeTest, AgeLimit) {
    const AgeRow& row = GetParam();
    constexpr std::int64_t kModified = 1'000'000'000;
    constexpr std::int64_t kAccessed = 1'000'050'000; // far from the modification time
    TempTree t;
    t.File("f");
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {{kAccessed, 0}, {kModified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("f").c_str(), times, 0), 0);

    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Mask = "*.*";
    (row.accessed ? r.MinAccessedAge : r.MinModifiedAge) = 60;
    // The clock is set relative to whichever time the row limits, so the other time, 50000 s away,
    // cannot decide the outcome.
    const std::int64_t base = row.accessed ? kAccessed : kModified;
    // Converted to nanoseconds so fractional rows keep their precision: 59.9 s becomes 59900000000
    // ns.
    const auto offset = std::chrono::nanoseconds(std::int64_t(row.nowMinusFileSeconds * 1e9));
    // The reader's clock is replaced, so the age check depends only on base and offset, not on the
    // real time.
    r.Now = [&] { return DirectoryReader::Clock::time_point(std::chrono::seconds(base) + offset); };
    r.SetStartDirectory(t.Root());
    r.Start();
    // Two events when "f" passes the limit (the root and "f"), one when it is skipped. The rows
    // show that a 60 s limit admits a difference of at least 60 s either way and skips anything
    // closer, including 0.
    EXPECT_EQ(rec.events.size(), row.reported ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(DirReader, AgeTest,
                         ::testing::Values(AgeRow{"Modified59_9sAgoIsSkipped", false, 59.9, false},
                                           AgeRow{"Modified60sAgoIsReported", false, 60, true},
                                           AgeRow{"Modified1hAgoIsReported", false, 3600, true},
                                           AgeRow{"Modified60sAheadIsReported", false, -60, true},
                                           AgeRow{"Modified59_9sAheadIsSkipped", false, -59.9,
                                                  false},
                                           AgeRow{"ModifiedNowIsSkipped", false, 0, false},
                                           AgeRow{"Accessed59_9sAgoIsSkipped", true, 59.9, false},
                                           AgeRow{"Accessed60sAgoIsReported", true, 60, true},
                                           AgeRow{"Accessed60sAheadIsReported", true, -60, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DirReader, AgeLimitsNeverFilterDirectories) {
    TempTree t;
    t.Dir("sub");
    DirectoryReader r;
    Recorder rec(t);
    rec.Attach(r);
    r.Recurse = true;
    r.Mask = "*.*";
    // Limits that no entry here could pass still leave the subdirectory reported.
    r.MinModifiedAge = 1'000'000;
    r.MinAccessedAge = 1'000'000;
    r.SetStartDirectory(t.Root());
    r.Start();
    EXPECT_EQ(rec.Sorted(), Sorted({"D:/", "D:/sub/"}));
}

// A file's size and time come with its event when asked for (one lstat each); a directory's
// time always, from the stat the walk makes of it anyway. Outside an event Entry() is empty.
TEST(DirReader, EntryInfoWhenAskedAndDuringTheEventOnly) {
    TempTree t;
    t.Dir("d");
    {
        std::FILE* f = std::fopen(t.Path("d/f").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("abc", f);
        std::fclose(f);
    }
    // Both are zero-initialised and filled by the stat calls below, which give the reference
    // times.
    struct stat dir {
    }, file{};
    ASSERT_EQ(::stat(t.Path("d").c_str(), &dir), 0);
    ASSERT_EQ(::stat(t.Path("d/f").c_str(), &file), 0);
    for (const bool ask : {false, true}) {
        DirectoryReader r;
        r.Recurse = true;
        r.Mask = "*.*";
        // The first pass reads names only, the second asks for entry info; the directory's time
        // must be the same in both.
        r.ReadEntryInfo = ask;
        r.SetStartDirectory(t.Root());
        EntryInfo seenDir, seenFile;
        r.OnDirectoryFound = [&](DirectoryReader& reader, const std::string& p) {
            if (p == t.Path("d/"))
                seenDir = reader.Entry();
        };
        r.OnFileFound = [&](DirectoryReader& reader, const std::string&) {
            seenFile = reader.Entry();
        };
        r.Start();
        // The directory's modified time is given whether or not ReadEntryInfo is set; its size
        // never is.
        EXPECT_EQ(seenDir.Modified, dir.st_mtim.tv_sec);
        EXPECT_FALSE(seenDir.Size);
        if (ask) {
            EXPECT_EQ(seenFile.Size, 3u);
            EXPECT_EQ(seenFile.Modified, file.st_mtim.tv_sec);
        } else {
            EXPECT_FALSE(seenFile.Size); // names only: no stat of a file whose type is listed
        }
        // Once the walk is over, Entry holds neither a size nor a time.
        EXPECT_FALSE(r.Entry().Size);
        EXPECT_FALSE(r.Entry().Modified);
    }
}

TEST(DirReader, FileTimeToDateTime) {
    // Zero becomes -109205, so the result is the tick count divided by 864000000000 per day, minus
    // 109205.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(0), -109205.0);
    // 109205 whole days of ticks give exactly 0.0, which confirms the divisor and the offset.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(109205LL * 864'000'000'000LL), 0.0);
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(UnixTimeToFileTime(0, 0)), 25569.0); // 1970-01-01
    // 43200 s is half a day, so the result lies 0.5 above the Unix epoch's value.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(UnixTimeToFileTime(43200, 0)), 25569.5);
    // 1 s becomes 10000000 ticks and 999999999 ns becomes 9999999 ticks (the remainder is
    // dropped), added to 116444736000000000 for time zero.
    EXPECT_EQ(UnixTimeToFileTime(1, 999'999'999), 116'444'736'019'999'999LL);
}

} // namespace
} // namespace shelvarium
