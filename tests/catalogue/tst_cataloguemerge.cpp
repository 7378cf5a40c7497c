// The three-way merge of catalogues: what becomes of each disc, the conflicts and their
// choices, the IDs of what is taken from mine, and the catalogue's own properties.
#include "catalogue/CatalogueMerge.h"
#include "support/DocumentXml.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace shelvarium;
using apptest::Titles;
using apptest::Xml;

namespace {

// A disc with a Root ID, a title and what goes inside its Root.
std::string D(const std::string& id, const std::string& title, const std::string& inside = "") {
    // Builds one disc as markup, with the title and ID placed into the text as given; for example
    // D("2", "B") gives a Disc titled B whose Root has ID 2 and is empty.
    return "<Disc Title=\"" + title + "\"><Root ID=\"" + id + "\">" + inside + "</Root></Disc>";
}

// Wraps the discs in a whole catalogue with an XML declaration, the given root attributes and
// LastDirectoryID; the default "3" matches the three Root IDs of kBase.
std::string Cat(const std::string& discs, const std::string& last = "3",
                const std::string& attributes = "Title=\"Shelf\"") {
    return "<?xml version=\"1.0\"?><ShelvariumData " + attributes + " LastDirectoryID=\"" + last +
           "\"><Discs>" + discs + "</Discs></ShelvariumData>";
}

// The common version of most cases: discs A, B and C with Root IDs 1, 2 and 3 and a counter of 3.
const std::string kBase = Cat(D("1", "A") + D("2", "B") + D("3", "C"));

// Turns a conflict kind into the name used in the expected "Kind:ID" strings; "?" is returned only
// for a value that none of the cases match.
const char* KindName(ConflictKind kind) {
    switch (kind) {
    case ConflictKind::ChangedOnBoth:
        return "ChangedOnBoth";
    case ConflictKind::ChangedMineRemovedTheirs:
        return "ChangedMineRemovedTheirs";
    case ConflictKind::RemovedMineChangedTheirs:
        return "RemovedMineChangedTheirs";
    case ConflictKind::NoUniqueID:
        return "NoUniqueID";
    case ConflictKind::IndexProperties:
        return "IndexProperties";
    }
    return "?";
}

// Every Root and Directory ID of the catalogue, in document order.
std::vector<unsigned long> IDs(const CatalogueView& doc) {
    // Collects the ID of every Root and Directory element, so tests can compare numbering across
    // whole trees.
    struct Collect : pugi::xml_tree_walker {
        std::vector<unsigned long> ids;
        // Called by pugixml for each node below the starting node, in document order; other
        // element names are passed over.
        bool for_each(pugi::xml_node& node) override {
            if (std::string_view(node.name()) == "Root" ||
                std::string_view(node.name()) == "Directory")
                ids.push_back(ReadCounter(node.attribute("ID").value()));
            // Returning true keeps the walk going to the end.
            return true;
        }
    } collect;
    // The walk starts at the catalogue's own node, so every disc's tree is covered.
    doc.DomNode().traverse(collect);
    return collect.ids;
}

// The IDs are unique, but for those that a hand edit already gave twice (theirsDuplicates),
// and LastDirectoryID is not below any of them.
void ExpectSoundIDs(const CatalogueView& doc,
                    const std::set<unsigned long>& theirsDuplicates = {}) {
    // The multiset counts how often each ID occurs, and the set gives each distinct ID once, in
    // ascending order.
    const std::vector<unsigned long> ids = IDs(doc);
    const std::set<unsigned long> unique(ids.begin(), ids.end());
    std::multiset<unsigned long> counted(ids.begin(), ids.end());
    for (unsigned long id : unique) {
        // An ID that theirs already held twice may stay repeated; every other ID must occur
        // exactly once.
        if (!theirsDuplicates.count(id)) {
            EXPECT_EQ(counted.count(id), 1u) << "ID " << id << " in " << Xml(doc);
        }
    }
    // ID 0 must not occur in the result.
    EXPECT_EQ(unique.count(0), 0u) << Xml(doc);
    // The check is skipped for a catalogue with no IDs, because rbegin of an empty set has no
    // element to read; otherwise the counter must reach the largest ID, e.g. IDs {1, 4, 6} need a
    // LastDirectoryID of at least 6.
    if (!unique.empty()) {
        EXPECT_GE(ReadCounter(doc.LastDirectoryID()), *unique.rbegin()) << Xml(doc);
    }
}

// What one merge gave: no result when it was cancelled, the conflicts as "Kind:ID" text in the
// order the resolver saw them, and how many times the resolver ran.
struct Outcome {
    std::optional<MergeResult> result;
    std::string conflicts; // "Kind:ID" joined by ","
    int resolverCalls = 0;
};

// The merge, with base as a document or (byOutline) as the outline a snapshot carries, and then
// (theirsByText) theirs read beside the walk of mine, with the outline found in its text.
Outcome Merge(const std::string& base, const std::string& mine, const std::string& theirs,
              MergeChoice choice = MergeChoice::KeepTheirs, bool byOutline = false,
              bool theirsByText = false) {
    Outcome out;
    // An empty base string gives a null CatalogueView, which is how the no-common-version case is
    // merged.
    const CatalogueView b = base.empty() ? CatalogueView() : LoadCatalogueFromBuffer(base);
    // The resolver records every conflict and gives each the same choice; it returns true so the
    // merge goes on. A catalogue property conflict has an empty root ID and shows as
    // "IndexProperties:".
    const ConflictResolver resolve = [&](std::vector<MergeConflict>& conflicts) {
        ++out.resolverCalls;
        for (MergeConflict& c : conflicts) {
            out.conflicts +=
                (out.conflicts.empty() ? "" : ",") + std::string(KindName(c.kind)) + ":" + c.rootID;
            c.choice = choice;
        }
        return true;
    };
    // Builds theirs as a ReadVersion; the outline is set only when ScanDiscTexts finds the disc
    // texts, so a failed scan leaves theirs known by its document alone.
    const auto readTheirs = [&theirs] {
        ReadVersion v;
        v.document = LoadCatalogueFromBuffer(theirs);
        if (const auto texts = ScanDiscTexts(theirs))
            v.outline = OutlineFromDiscTexts(v.document, *texts, true);
        return v;
    };
    // The outline forms need a base, so with none the plain three-document merge runs even when
    // byOutline is set. In the outline forms the merge gets a lambda that loads the full base
    // document on demand.
    if (byOutline && b && theirsByText)
        out.result = MergeCatalogues(
            OutlineCatalogue(b), [&] { return LoadCatalogueFromBuffer(base); },
            LoadCatalogueFromBuffer(mine), readTheirs, resolve);
    else if (byOutline && b)
        out.result = MergeCatalogues(
            OutlineCatalogue(b), [&] { return LoadCatalogueFromBuffer(base); },
            LoadCatalogueFromBuffer(mine), LoadCatalogueFromBuffer(theirs), resolve);
    else
        out.result = MergeCatalogues(b, LoadCatalogueFromBuffer(mine),
                                     LoadCatalogueFromBuffer(theirs), resolve);
    // The result is left empty when the resolver cancels.
    return out;
}

// One disc-merge case: the three versions, the choice the resolver gives every conflict, the
// expected conflicts, and the expected disc titles in order.
struct DiscCase {
    const char* name;
    std::string base, mine, theirs;
    MergeChoice choice;
    const char* conflicts; // "Kind:RootID,..." as the resolver saw them
    const char* titles;    // the result's discs in order
};

class DiscMerge : public testing::TestWithParam<DiscCase> {};

TEST_P(DiscMerge, Result) {
    const DiscCase& c = GetParam();
    Outcome out = Merge(c.base, c.mine, c.theirs, c.choice);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.conflicts, c.conflicts);
    // The resolver must run exactly once when any conflict is expected, and never when the
    // expected string is empty.
    EXPECT_EQ(out.resolverCalls, *c.conflicts ? 1 : 0);
    EXPECT_EQ(Titles(out.result->document), c.titles) << Xml(out.result->document);
    // IDs that theirs already repeats are collected so ExpectSoundIDs allows them; in the IDTwice
    // cases this is Root ID 2.
    std::set<unsigned long> seen, duplicates;
    for (unsigned long id : IDs(LoadCatalogueFromBuffer(c.theirs)))
        if (!seen.insert(id).second)
            duplicates.insert(id);
    // The merged IDs must be sound, apart from the repeats theirs brought in.
    ExpectSoundIDs(out.result->document, duplicates);

    // The base known by its outline only gives the same result, and so does theirs known by
    // the outline of its text.
    for (bool theirsByText : {false, true}) {
        Outcome outlined = Merge(c.base, c.mine, c.theirs, c.choice, true, theirsByText);
        ASSERT_TRUE(outlined.result);
        EXPECT_EQ(outlined.conflicts, c.conflicts);
        EXPECT_EQ(Xml(outlined.result->document), Xml(out.result->document));
    }
}

using MC = MergeChoice;
// Disc B with Root ID 2 as it stands in the base, and as changed on each side.
const std::string kB = D("2", "B");
const std::string kBMine = D("2", "B-mine");
const std::string kBTheirs = D("2", "B-theirs");
const std::string kA = D("1", "A"), kC = D("3", "C");

// The cases show the order of the result: theirs' discs in theirs' order, then the discs only mine
// added, in mine's order ("C,A,B,W,V"). Two different discs added with one ID are both kept (T,
// then W), and identical ones only once. KeepBoth keeps theirs' disc in place and puts mine's at
// the end. When no side removed the disc, the conflict is ChangedOnBoth. Each test is named after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Discs, DiscMerge,
    testing::Values(
        DiscCase{"Unchanged", kBase, kBase, kBase, MC::KeepTheirs, "", "A,B,C"},
        DiscCase{"MineAdds", kBase, Cat(kA + kB + kC + D("4", "W"), "4"), kBase, MC::KeepTheirs, "",
                 "A,B,C,W"},
        DiscCase{"TheirsAdds", kBase, kBase, Cat(kA + kB + kC + D("4", "T"), "4"), MC::KeepTheirs,
                 "", "A,B,C,T"},
        DiscCase{"BothAddWithOneID", kBase, Cat(kA + kB + kC + D("4", "W"), "4"),
                 Cat(kA + kB + kC + D("4", "T"), "4"), MC::KeepTheirs, "", "A,B,C,T,W"},
        DiscCase{"BothAddTheSameDisc", kBase, Cat(kA + kB + kC + D("4", "S"), "4"),
                 Cat(kA + kB + kC + D("4", "S"), "4"), MC::KeepTheirs, "", "A,B,C,S"},
        DiscCase{"MineRemoves", kBase, Cat(kA + kC), kBase, MC::KeepTheirs, "", "A,C"},
        DiscCase{"TheirsRemoves", kBase, kBase, Cat(kA + kC), MC::KeepTheirs, "", "A,C"},
        DiscCase{"BothRemove", kBase, Cat(kA + kC), Cat(kA + kC), MC::KeepTheirs, "", "A,C"},
        DiscCase{"MineChanges", kBase, Cat(kA + kBMine + kC), kBase, MC::KeepTheirs, "",
                 "A,B-mine,C"},
        DiscCase{"TheirsChanges", kBase, kBase, Cat(kA + kBTheirs + kC), MC::KeepTheirs, "",
                 "A,B-theirs,C"},
        DiscCase{"BothChangeAlike", kBase, Cat(kA + D("2", "B2") + kC), Cat(kA + D("2", "B2") + kC),
                 MC::KeepTheirs, "", "A,B2,C"},
        DiscCase{"BothChangeKeepMine", kBase, Cat(kA + kBMine + kC), Cat(kA + kBTheirs + kC),
                 MC::KeepMine, "ChangedOnBoth:2", "A,B-mine,C"},
        DiscCase{"BothChangeKeepTheirs", kBase, Cat(kA + kBMine + kC), Cat(kA + kBTheirs + kC),
                 MC::KeepTheirs, "ChangedOnBoth:2", "A,B-theirs,C"},
        DiscCase{"BothChangeKeepBoth", kBase, Cat(kA + kBMine + kC), Cat(kA + kBTheirs + kC),
                 MC::KeepBoth, "ChangedOnBoth:2", "A,B-theirs,C,B-mine"},
        DiscCase{"MineChangesTheirsRemovesKeepMine", kBase, Cat(kA + kBMine + kC), Cat(kA + kC),
                 MC::KeepMine, "ChangedMineRemovedTheirs:2", "A,C,B-mine"},
        DiscCase{"MineChangesTheirsRemovesKeepTheirs", kBase, Cat(kA + kBMine + kC), Cat(kA + kC),
                 MC::KeepTheirs, "ChangedMineRemovedTheirs:2", "A,C"},
        DiscCase{"MineChangesTheirsRemovesKeepBoth", kBase, Cat(kA + kBMine + kC), Cat(kA + kC),
                 MC::KeepBoth, "ChangedMineRemovedTheirs:2", "A,C,B-mine"},
        DiscCase{"MineRemovesTheirsChangesKeepMine", kBase, Cat(kA + kC), Cat(kA + kBTheirs + kC),
                 MC::KeepMine, "RemovedMineChangedTheirs:2", "A,C"},
        DiscCase{"MineRemovesTheirsChangesKeepTheirs", kBase, Cat(kA + kC), Cat(kA + kBTheirs + kC),
                 MC::KeepTheirs, "RemovedMineChangedTheirs:2", "A,B-theirs,C"},
        DiscCase{"MineRemovesTheirsChangesKeepBoth", kBase, Cat(kA + kC), Cat(kA + kBTheirs + kC),
                 MC::KeepBoth, "RemovedMineChangedTheirs:2", "A,B-theirs,C"},
        // A hand edit gave a second disc ID 2: that ID decides nothing by itself.
        DiscCase{"IDTwiceKeepMine", kBase, kBase, Cat(kA + kB + D("2", "X") + kC), MC::KeepMine,
                 "NoUniqueID:2", "A,B,C"},
        DiscCase{"IDTwiceKeepTheirs", kBase, kBase, Cat(kA + kB + D("2", "X") + kC), MC::KeepTheirs,
                 "NoUniqueID:2", "A,B,X,C"},
        DiscCase{"IDTwiceKeepBoth", kBase, kBase, Cat(kA + kB + D("2", "X") + kC), MC::KeepBoth,
                 "NoUniqueID:2", "A,B,X,C,B"},
        DiscCase{"IDTwiceAlikeOnBothSides", Cat(kA + kB + D("2", "X")), Cat(kA + kB + D("2", "X")),
                 Cat(kA + kB + D("2", "X") + D("4", "T"), "4"), MC::KeepTheirs, "", "A,B,X,T"},
        DiscCase{"TheirsOrderThenMineAdditionsInMineOrder", kBase,
                 Cat(D("5", "W") + kA + kB + kC + D("4", "V"), "5"), Cat(kC + kA + kB),
                 MC::KeepTheirs, "", "C,A,B,W,V"},
        // What reading a disc leaves behind (empty attributes and containers) is no change.
        DiscCase{"ReadingIsNoChange", kBase,
                 Cat(kA +
                     "<Disc Title=\"B\" Memo=\"\" Vendor=\"\"><Root ID=\"2\" Name=\"\">"
                     "<Directories/><Filenames/></Root></Disc>" +
                     kC),
                 Cat(kA + kBTheirs + kC), MC::KeepMine, "", "A,B-theirs,C"},
        DiscCase{"FileNameChangedOnBoth",
                 Cat(D("1", "A",
                       "<Filenames><Filename Text=\"a\"/>"
                       "</Filenames>")),
                 Cat(D("1", "A", "<Filenames><Filename Text=\"m\"/></Filenames>")),
                 Cat(D("1", "A", "<Filenames><Filename Text=\"t\"/></Filenames>")), MC::KeepMine,
                 "ChangedOnBoth:1", "A"},
        // No common version: what both hold alike is one disc, the rest is added.
        DiscCase{"NoBase", "", Cat(kA + kBMine), Cat(kA + kBTheirs), MC::KeepTheirs, "",
                 "A,B-theirs,B-mine"}),
    [](const testing::TestParamInfo<DiscCase>& row) { return std::string(row.param.name); });

// The window and the tool both added a disc after "First": neither disc is lost, and the
// window's gets IDs after everything either side handed out, its directories included.
TEST(MergeIDs, DiscsMineAddedAreRenumberedAfterBothCounters) {
    // Base: First with Root 1 and directory 2, counter 2. Mine adds FromWindow using IDs 3 to 5,
    // and theirs adds FromCLI using IDs 3 and 4.
    const std::string first = D("1", "First",
                                "<Directories><Directory Name=\"d\" ID=\"2\"/>"
                                "</Directories>");
    const std::string fromWindow =
        D("3", "FromWindow",
          "<Directories><Directory Name=\"x\" ID=\"4\"><Directories>"
          "<Directory Name=\"y\" ID=\"5\"/></Directories></Directory></Directories>");
    const std::string fromCli =
        D("3", "FromCLI", "<Directories><Directory Name=\"z\" ID=\"4\"/></Directories>");
    // The counters are 2 for the base, 5 for mine and 4 for theirs.
    Outcome out = Merge(Cat(first, "2"), Cat(first + fromWindow, "5"), Cat(first + fromCli, "4"));
    ASSERT_TRUE(out.result);
    const CatalogueView& doc = out.result->document;
    EXPECT_EQ(Titles(doc), "First,FromCLI,FromWindow");
    // Theirs' discs keep 1 to 4; the counters give 5 as the largest ID handed out, so FromWindow's
    // three IDs become 6, 7 and 8 in order, Root first.
    EXPECT_EQ(IDs(doc), (std::vector<unsigned long>{1, 2, 3, 4, 6, 7, 8}));
    EXPECT_EQ(doc.LastDirectoryID(), "8");
    // All three IDs of the one disc mine added are counted as renumbered.
    EXPECT_EQ(out.result->report.renumbered, 3u);
    EXPECT_EQ(out.result->report.addedMine, 1u);
}

// A disc mine changed keeps its IDs, except a new directory's ID that theirs handed out too.
TEST(MergeIDs, ChangedDiscKeepsItsIDsButThoseTheirsHolds) {
    // Base has discs 1 and 2 with a counter of 2; mine gives B a new directory with ID 3, and
    // theirs adds disc T with Root 3.
    const std::string base = Cat(D("1", "A") + D("2", "B"), "2");
    const std::string mine = Cat(D("1", "A") + D("2", "B",
                                                 "<Directories><Directory Name=\"new\" "
                                                 "ID=\"3\"/></Directories>"),
                                 "3");
    const std::string theirs = Cat(D("1", "A") + D("2", "B") + D("3", "T"), "3");
    Outcome out = Merge(base, mine, theirs);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(Titles(out.result->document), "A,B,T");
    // B keeps Root 2 (its identity); its new directory moves from 3 to 4.
    EXPECT_EQ(IDs(out.result->document), (std::vector<unsigned long>{1, 2, 4, 3}));
    EXPECT_EQ(out.result->document.LastDirectoryID(), "4");
}

// A disc changed on their side holds an ID that a disc mine changed holds too: mine's gives it
// up, whether theirs' discs were walked or found in its text, where a disc the same as mine's
// (C) is known by mine's walk and one that differs (A) is walked.
TEST(MergeIDs, TheirsChangedDiscKeepsAnIDMineGaveToo) {
    // ID 3 is unused in the base, whose discs are 1, 2 and 4, so both sides can take it for a new
    // directory: mine in B, theirs in A.
    const std::string dir3 = "<Directories><Directory Name=\"new\" ID=\"3\"/></Directories>";
    const std::string base = Cat(D("1", "A") + D("2", "B") + D("4", "C"), "4");
    const std::string mine = Cat(D("1", "A") + D("2", "B", dir3) + D("4", "C"), "4");
    // Theirs is loaded and saved again so that its text has the layout the text scan reads.
    const std::string theirs =
        Xml(LoadCatalogueFromBuffer(Cat(D("1", "A", dir3) + D("2", "B") + D("4", "C"), "4")));
    // Both the walked and the text-scanned forms of theirs are checked.
    for (const bool byText : {false, true}) {
        Outcome out = Merge(base, mine, theirs, MergeChoice::KeepTheirs, byText, byText);
        ASSERT_TRUE(out.result);
        EXPECT_EQ(Titles(out.result->document), "A,B,C");
        // A keeps directory 3; B's new directory gives 3 up and takes 5, which is one past the
        // counter of 4; C keeps 4.
        EXPECT_EQ(IDs(out.result->document), (std::vector<unsigned long>{1, 3, 2, 5, 4}))
            << (byText ? "found in the text" : "walked");
        EXPECT_EQ(out.result->document.LastDirectoryID(), "5");
    }
}

// A "<" inside a quoted value of their text (which the parser takes) can hide a directory from
// the largest ID found in that text: the IDs mine gives anew still pass over it.
TEST(MergeIDs, NewIDsPassOverAnIDHiddenInTheirText) {
    // Mine renames B and adds C, which uses IDs 3 to 7 with a counter of 7.
    const std::string base = Cat(D("1", "A") + D("2", "B"), "2");
    std::string dirs;
    for (int id = 4; id <= 7; ++id)
        dirs += "<Directory Name=\"d\" ID=\"" + std::to_string(id) + "\"/>";
    const std::string mine = Cat(
        D("1", "A") + D("2", "B2") + D("3", "C", "<Directories>" + dirs + "</Directories>"), "7");
    // In theirs, a quoted "<Root '" and a later "'>" surround the directory with ID 9, and theirs'
    // counter says 2, so only the parsed document shows the 9.
    const std::string theirs =
        Cat(D("1", "A",
              "<Filenames><Filename Text=\"<Root '\"/></Filenames><Directories>"
              "<Directory Name=\"d\" ID=\"9\"/></Directories>"
              "<Filenames><Filename Text=\"'>\"/></Filenames>") +
                D("2", "B"),
            "2");
    // The base is merged by its outline and theirs by its text, the form in which the hidden ID
    // can be missed.
    Outcome out = Merge(base, mine, theirs, MergeChoice::KeepTheirs, true, true);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(Titles(out.result->document), "A,B2,C");
    // No ID may occur twice, and the counter must reach the largest ID, which is at least 9.
    ExpectSoundIDs(out.result->document);
}

// A hand-edited counter below the IDs in use: new IDs still come after the largest in use.
TEST(MergeIDs, NewIDsComeAfterTheLargestInUseWhateverTheCountersSay) {
    // Base has disc 1 and a counter of 1; mine adds W as 2, and theirs adds T as 40 while leaving
    // its counter at 1.
    const std::string base = Cat(D("1", "A"), "1");
    Outcome out =
        Merge(base, Cat(D("1", "A") + D("2", "W"), "2"), Cat(D("1", "A") + D("40", "T"), "1"));
    ASSERT_TRUE(out.result);
    // W does not keep 2: it is numbered after 40, the largest ID in use, even though both counters
    // stay below it.
    EXPECT_EQ(IDs(out.result->document), (std::vector<unsigned long>{1, 40, 41}));
    EXPECT_EQ(out.result->document.LastDirectoryID(), "41");
}

// Both sides add 10000 discs with the same IDs, Root 4 + 2i and directory 5 + 2i, so disc i of
// mine and disc i of theirs share an ID but differ in title.
TEST(Merge, TenThousandDiscsAddedOnEachSide) {
    std::string mineDiscs, theirsDiscs;
    for (int i = 0; i < 10000; ++i) {
        const std::string id = std::to_string(4 + 2 * i), sub = std::to_string(5 + 2 * i);
        const std::string inside =
            "<Directories><Directory Name=\"d\" ID=\"" + sub + "\"/></Directories>";
        mineDiscs += D(id, "M" + std::to_string(i), inside);
        theirsDiscs += D(id, "T" + std::to_string(i), inside);
    }
    // The last ID used is 5 + 2 × 9999 = 20003.
    const std::string last = std::to_string(3 + 2 * 10000);
    Outcome out =
        Merge(kBase, Cat(kA + kB + kC + mineDiscs, last), Cat(kA + kB + kC + theirsDiscs, last));
    ASSERT_TRUE(out.result);
    const CatalogueView& doc = out.result->document;
    // Differing discs that share an ID are kept side by side, as in BothAddWithOneID, and raise no
    // conflict.
    EXPECT_EQ(out.conflicts, "");
    // 3 base discs plus 10000 from each side give 20003 discs.
    EXPECT_EQ(out.result->report.discs, 20003u);
    const std::string titles = Titles(doc);
    // Theirs' additions come first, in their order, right after the three base discs;
    // "A,B,C,T0,T1," is exactly the first 12 characters.
    EXPECT_EQ(titles.substr(0, 12), "A,B,C,T0,T1,");
    // Mine's additions follow straight after theirs' last disc, and end the list.
    EXPECT_NE(titles.find(",T9999,M0,M1,"), std::string::npos);
    EXPECT_EQ(titles.substr(titles.size() - 6), ",M9999");
    ExpectSoundIDs(doc);
    // Mine's 20000 IDs are renumbered from 20004, so the last is 20003 + 20000 = 40003.
    EXPECT_EQ(doc.LastDirectoryID(), std::to_string(3 + 4 * 10000));
}

// The resolver sees every conflict at once, with what each side holds; cancelling leaves all
// three versions as they were; base and mine are never changed.
TEST(Merge, ResolverSeesAllConflictsOnceAndCanCancel) {
    // The catalogue Title differs on each side while Memo stays "m"; B changes on both sides, and
    // C is changed by mine and removed by theirs.
    const std::string base = Cat(kA + kB + kC, "3", "Title=\"Shelf\" Memo=\"m\"");
    const std::string mine =
        Cat(kA + D("2", "B-mine") + D("3", "C-mine"), "3", "Title=\"Mine\" Memo=\"m\"");
    const std::string theirs =
        Cat(kA + "<Disc Title=\"B-theirs\" ReadDate=\"2026-12-17\" DirCount=\"4\">"
                 "<Root ID=\"2\"/></Disc>",
            "3", "Title=\"Theirs\" Memo=\"m\"");
    const CatalogueView b = LoadCatalogueFromBuffer(base);
    const CatalogueView m = LoadCatalogueFromBuffer(mine);
    const CatalogueView t = LoadCatalogueFromBuffer(theirs);
    const std::string bText = Xml(b), mText = Xml(m), tText = Xml(t);
    std::vector<MergeConflict> seen;
    int calls = 0;
    // The resolver returns false, so the merge is cancelled and gives no result.
    EXPECT_FALSE(MergeCatalogues(b, m, t, [&](std::vector<MergeConflict>& conflicts) {
        ++calls;
        seen = conflicts;
        return false;
    }));
    // The three conflicts come in one list to a single call: the property conflict first, then the
    // discs in order.
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, ConflictKind::IndexProperties);
    // Only Title is listed, since Memo is the same in all three versions.
    ASSERT_EQ(seen[0].properties.size(), 1u);
    EXPECT_EQ(seen[0].properties[0].name, "Title");
    EXPECT_EQ(seen[0].properties[0].mine, "Mine");
    EXPECT_EQ(seen[0].properties[0].theirs, "Theirs");
    EXPECT_EQ(seen[1].kind, ConflictKind::ChangedOnBoth);
    ASSERT_EQ(seen[1].mine.size(), 1u);
    ASSERT_EQ(seen[1].theirs.size(), 1u);
    EXPECT_EQ(seen[1].mine[0].title, "B-mine");
    EXPECT_EQ(seen[1].theirs[0].title, "B-theirs");
    EXPECT_EQ(seen[1].theirs[0].readDate, "2026-12-17");
    EXPECT_EQ(seen[1].theirs[0].dirCount, "4");
    // The position is B's zero-based place among theirs' discs, after A.
    EXPECT_EQ(seen[1].theirs[0].position, 1u);
    EXPECT_EQ(seen[2].kind, ConflictKind::ChangedMineRemovedTheirs);
    EXPECT_EQ(seen[2].rootID, "3");
    // The side that removed the disc holds nothing for it.
    EXPECT_TRUE(seen[2].theirs.empty());
    EXPECT_EQ(Xml(b), bText);
    EXPECT_EQ(Xml(m), mText);
    EXPECT_EQ(Xml(t), tText);
    // An empty resolver counts as a cancel.
    EXPECT_FALSE(MergeCatalogues(b, m, t, {})); // no resolver: cancelled too
    EXPECT_EQ(Xml(t), tText);

    // A resolver that accepts without setting any choice still completes the merge, and the base
    // and mine documents stay as they were.
    std::optional<MergeResult> r =
        MergeCatalogues(b, m, t, [](std::vector<MergeConflict>&) { return true; });
    ASSERT_TRUE(r);
    EXPECT_EQ(Xml(b), bText);
    EXPECT_EQ(Xml(m), mText);
}

// One case for the catalogue's own attributes: the three attribute lists, the choice, whether a
// conflict is expected, and the expected Title and Memo.
struct PropertyCase {
    const char* name;
    const char* base;
    const char* mine;
    const char* theirs;
    MergeChoice choice;
    bool conflict;
    const char* title; // the result's
    const char* memo;
};

class PropertyMerge : public testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyMerge, Result) {
    const PropertyCase& c = GetParam();
    // Every version holds only disc A, with a counter of 1, so any conflict comes from the
    // attributes alone.
    const auto cat = [](const char* attributes) { return Cat(kA, "1", attributes); };
    Outcome out = Merge(cat(c.base), cat(c.mine), cat(c.theirs), c.choice);
    ASSERT_TRUE(out.result);
    // A property conflict carries no root ID, hence the bare "IndexProperties:".
    EXPECT_EQ(out.conflicts, c.conflict ? "IndexProperties:" : "");
    EXPECT_EQ(out.result->document.DomNode().attribute("Title").value(), std::string(c.title));
    // An absent Memo reads as "" through pugixml, which is how the cases expect no memo.
    EXPECT_EQ(out.result->document.DomNode().attribute("Memo").value(), std::string(c.memo));
}

// Each attribute is merged by itself: mine's Memo and theirs' Title can both be taken without a
// conflict. A Memo changed only by mine wins under KeepMine, and KeepBoth keeps theirs' value for
// a property.
INSTANTIATE_TEST_SUITE_P(
    IndexProperties, PropertyMerge,
    testing::Values(PropertyCase{"MineRetitles", "Title=\"S\"", "Title=\"M\"", "Title=\"S\"",
                                 MC::KeepTheirs, false, "M", ""},
                    PropertyCase{"TheirsRetitlesMineWritesMemo", "Title=\"S\"",
                                 "Title=\"S\" Memo=\"x\"", "Title=\"T\"", MC::KeepTheirs, false,
                                 "T", "x"},
                    PropertyCase{"BothRetitleKeepMine", "Title=\"S\" Memo=\"b\"",
                                 "Title=\"M\" Memo=\"m\"", "Title=\"T\" Memo=\"b\"", MC::KeepMine,
                                 true, "M", "m"},
                    PropertyCase{"BothRetitleKeepTheirs", "Title=\"S\"", "Title=\"M\"",
                                 "Title=\"T\"", MC::KeepTheirs, true, "T", ""},
                    PropertyCase{"BothRetitleKeepBothIsTheirs", "Title=\"S\"", "Title=\"M\"",
                                 "Title=\"T\"", MC::KeepBoth, true, "T", ""}),
    [](const testing::TestParamInfo<PropertyCase>& row) { return std::string(row.param.name); });

} // namespace
