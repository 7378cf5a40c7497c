// The catalogue model: each operation against the notices it gives its listeners and the
// modified flag and current disc it leaves; what the disc operations write.
#include "catalogue/CatalogueModel.h"
#include "support/DocumentXml.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace shelvarium;
using Kind = CatalogueChange::Kind;

namespace {

// A notice as the tests compare it.
struct Notice {
    // The disc place is empty for notices about no particular disc.
    Kind kind;
    std::optional<std::size_t> disc;
    // Compared as false for any notice other than ModifiedSet, so rows need to give it only for
    // that kind.
    bool modified = false;
    bool operator==(const Notice&) const = default;
};

// Lets gtest print notices when an expected list differs.
std::ostream& operator<<(std::ostream& out, const Notice& notice) {
    out << "{kind " << int(notice.kind) << ", disc ";
    if (notice.disc)
        out << *notice.disc;
    else
        out << "none";
    return out << ", modified " << notice.modified << "}";
}

// Three discs "A", "B", "C" with Roots 1 to 3, opened: "A" is current.
struct Opened {
    CatalogueModel model;
    // The catalogue the model works on; the discs from Disc(i) belong to it, which the disc
    // operations require.
    CatalogueView doc = CreateCatalogue();
    std::vector<Notice> notices;

    Opened() {
        doc.SetTitle("Archive");
        // The counter 3 matches the Root IDs 1 to 3 given below.
        doc.SetLastDirectoryID("3");
        for (const char* title : {"A", "B", "C"}) {
            const DiscView disc = doc.Discs().Append();
            disc.SetTitle(title);
            // Each Root's ID is the disc count just after appending, so A, B and C get 1, 2 and 3.
            disc.Root().SetID(std::to_string(doc.Discs().ItemCount()));
        }
        // The document is opened before listening starts, so notices holds only what the test's
        // own operation causes.
        model.ReplaceDocument(doc, Replacement::Opened);
        model.Listen([this](const CatalogueChange& change) {
            // The modified value is taken only from ModifiedSet; for every other kind it stays
            // false.
            notices.push_back(
                {change.kind, change.disc, change.kind == Kind::ModifiedSet && change.modified});
        });
    }
    DiscView Disc(std::size_t i) const { return doc.Discs().Disc(i); }
};

// One operation with the notices it must give, in order, and the state the model must be left in.
struct Row {
    const char* name;
    std::function<void(Opened&)> operation;
    std::vector<Notice> notices;
    bool modified;                      // afterwards
    std::optional<std::size_t> current; // the current disc's place afterwards
    std::vector<std::string> titles;    // of Discs afterwards
};

const std::vector<std::string> kABC = {"A", "B", "C"};

std::vector<Row> Rows() {
    // Only Title is set, so AppendDisc and SetDiscFields rows can be seen by the title "D".
    DiscFields fields;
    fields.Title = "D";
    // The rows show that replacing with New or NewVersion leaves no current disc while Opened
    // makes the first current; that removing the current disc also tells of a cleared current
    // disc; and that setting the disc already current tells nobody. No disc operation here sets
    // the modified flag.
    return {
        {"ReplaceNew",
         [](Opened& o) { o.model.ReplaceDocument(CreateCatalogue(), Replacement::New); },
         {{Kind::DocumentReplaced, std::nullopt}},
         false,
         std::nullopt,
         {}},
        {"ReplaceOpened",
         [](Opened& o) { o.model.ReplaceDocument(o.doc, Replacement::Opened); },
         {{Kind::DocumentReplaced, 0}},
         false,
         0,
         kABC},
        {"ReplaceNewVersion",
         [](Opened& o) { o.model.ReplaceDocument(o.doc, Replacement::NewVersion); },
         {{Kind::DocumentReplaced, std::nullopt}},
         false,
         std::nullopt,
         kABC},
        {"AppendDisc",
         [fields](Opened& o) { o.model.AppendDisc(fields); },
         {{Kind::DiscAppended, 3}},
         false,
         0,
         {"A", "B", "C", "D"}},
        {"AttachDisc",
         [](Opened& o) {
             // A detached reading with Root ID 9 is attached to B, and the counter is given as
             // "9".
             const DiscView reading = o.doc.NewDetachedDisc();
             reading.Root().SetID("9");
             o.model.AttachDisc(o.Disc(1), reading, "9");
         },
         {{Kind::DiscAttached, 1}},
         false,
         0,
         kABC},
        {"ReplaceDiscTree",
         [](Opened& o) { o.model.ReplaceDiscTree(o.Disc(2), [&](const CatalogueView&) {}); },
         {{Kind::DiscTreeReplaced, 2}},
         false,
         0,
         kABC},
        {"SetDiscFields",
         [fields](Opened& o) { o.model.SetDiscFields(o.Disc(1), fields); },
         {{Kind::DiscFieldsSet, 1}},
         false,
         0,
         {"A", "D", "C"}},
        {"RemoveCurrentDisc",
         [](Opened& o) { EXPECT_EQ(o.model.RemoveDisc(o.Disc(0)), 0u); },
         {{Kind::DiscRemoved, 0}, {Kind::CurrentDiscSet, std::nullopt}},
         false,
         std::nullopt,
         {"B", "C"}},
        {"RemoveOtherDisc",
         [](Opened& o) { EXPECT_EQ(o.model.RemoveDisc(o.Disc(2)), 2u); },
         {{Kind::DiscRemoved, 2}},
         false,
         0,
         {"A", "B"}},
        {"SetIndexProperties",
         [](Opened& o) { o.model.SetIndexProperties("Music", "memo"); },
         {{Kind::IndexPropertiesSet, std::nullopt}},
         false,
         0,
         kABC},
        {"SetCurrentDisc",
         [](Opened& o) { o.model.SetCurrentDisc(o.Disc(2)); },
         {{Kind::CurrentDiscSet, 2}},
         false,
         2,
         kABC},
        {"SetSameCurrentDisc",
         [](Opened& o) { o.model.SetCurrentDisc(o.Disc(0)); },
         {},
         false,
         0,
         kABC},
        {"ClearCurrentDisc",
         [](Opened& o) { o.model.SetCurrentDisc(DiscView()); },
         {{Kind::CurrentDiscSet, std::nullopt}},
         false,
         std::nullopt,
         kABC},
        {"SetModified",
         [](Opened& o) { o.model.SetModified(true); },
         {{Kind::ModifiedSet, std::nullopt, true}},
         true,
         0,
         kABC},
        // Told also when the value does not change.
        {"SetModifiedAgain",
         [](Opened& o) { o.model.SetModified(false); },
         {{Kind::ModifiedSet, std::nullopt, false}},
         false,
         0,
         kABC},
    };
}

class Operations : public ::testing::TestWithParam<Row> {};

} // namespace

// Each row runs on a freshly opened model, so rows do not affect one another.
TEST_P(Operations, TellAndLeave) {
    const Row& row = GetParam();
    Opened o;
    row.operation(o);
    EXPECT_EQ(o.notices, row.notices);
    EXPECT_EQ(o.model.Modified(), row.modified);
    // PositionOf a null current disc must be empty, matching the rows that expect no current disc.
    EXPECT_EQ(o.model.PositionOf(o.model.CurrentDisc()), row.current);
    EXPECT_EQ(bool(o.model.CurrentDisc()), row.current.has_value());
    std::vector<std::string> titles;
    const DiscListView discs = o.model.Document().Discs();
    // Titles are read through the model's own document, so changes made by the operation are seen.
    for (std::size_t i = 0; i < discs.ItemCount(); ++i)
        titles.emplace_back(discs.Disc(i).Title());
    EXPECT_EQ(titles, row.titles);
}

// Each test is named after its row.
INSTANTIATE_TEST_SUITE_P(CatalogueModel, Operations, ::testing::ValuesIn(Rows()),
                         [](const auto& row) { return std::string(row.param.name); });

// A disc of another catalogue (or none) is refused by every disc operation: nothing changes
// and nobody is told.
TEST(CatalogueModel, DiscOfAnotherCatalogueIsRefused) {
    Opened o;
    const std::string before = apptest::Xml(o.doc);
    const CatalogueView other = CreateCatalogue();
    const DiscView stranger = other.Discs().Append();
    // A disc from another catalogue and a null DiscView must both be refused.
    for (const DiscView& disc : {stranger, DiscView()}) {
        EXPECT_THROW(o.model.RemoveDisc(disc), AssertionFailure);
        EXPECT_THROW(o.model.SetDiscFields(disc, {}), AssertionFailure);
        // The detached disc made here for AttachDisc does not appear in the saved text compared
        // below.
        EXPECT_THROW(o.model.AttachDisc(disc, o.doc.NewDetachedDisc(), "7"), AssertionFailure);
        EXPECT_THROW(o.model.ReplaceDiscTree(disc, [](const CatalogueView&) {}), AssertionFailure);
    }
    // The saved text is unchanged and no listener was told, so each refusal happens before any
    // write.
    EXPECT_EQ(apptest::Xml(o.doc), before);
    EXPECT_TRUE(o.notices.empty());
}

// The appended disc: the fields in their order, then the extra attributes, its Root numbered
// next; a document is made when there is none.
TEST(CatalogueModel, AppendDiscWritesFieldsExtraAndNextID) {
    CatalogueModel model;
    // The values follow the field order of DiscFields; "m\\n" holds a backslash and an n, not a
    // newline, and is written as such.
    DiscFields fields{"Kodak", "Holiday", "CD-R", "2005-08-01", "2006-01-02", "3", "4", "m\\n"};
    // The model starts with no document, so appending creates one.
    const DiscView disc = model.AppendDisc(fields, {{"SourcePath", "/media/cd"}});
    ASSERT_TRUE(model.Document());
    // The attributes come in field order, then the extra attribute; the first Root gets ID 1 and
    // the counter becomes 1.
    EXPECT_EQ(apptest::Xml(model.Document()),
              "<?xml version=\"1.0\"?><ShelvariumData LastDirectoryID=\"1\"><Discs><Disc "
              "Vendor=\"Kodak\" Title=\"Holiday\" MediaType=\"CD-R\" CreationDate=\"2005-08-01\" "
              "ReadDate=\"2006-01-02\" DirCount=\"3\" FileCount=\"4\" Memo=\"m\\n\" "
              "SourcePath=\"/media/cd\"><Root ID=\"1\"/></Disc></Discs></ShelvariumData>");
    EXPECT_EQ(model.PositionOf(disc), 0u);
    // Appending does not make the new disc current.
    EXPECT_FALSE(model.CurrentDisc());
}

// Attach moves the reading's tree in, takes the counts it has (an absent one leaves the disc's)
// and the last directory ID.
TEST(CatalogueModel, AttachTakesTreeCountsAndLastID) {
    Opened o;
    const DiscView disc = o.Disc(1);
    // B is given counts of its own first, so it can be seen which counts attach replaces.
    disc.SetDirCount("5");
    disc.SetFileCount("6");
    const DiscView reading = o.doc.NewDetachedDisc();
    // The reading has a directory and a FileCount but no DirCount.
    reading.Root().SetID("2");
    reading.Root().Directories().Append().SetName("sub");
    reading.SetFileCount("10");
    o.model.AttachDisc(disc, reading, "12");
    EXPECT_EQ(disc.Root().Directories().Directory(0).Name(), "sub");
    // The absent DirCount keeps B's 5, while FileCount takes the reading's 10, and the counter is
    // set from the argument "12".
    EXPECT_EQ(disc.DirCount(), "5");
    EXPECT_EQ(disc.FileCount(), "10");
    EXPECT_EQ(o.doc.LastDirectoryID(), "12");
}

// A listener that stops listening hears nothing more; the others still do.
TEST(CatalogueModel, StopListening) {
    Opened o;
    int heard = 0;
    // The id that Listen returns is what StopListening takes.
    const auto id = o.model.Listen([&](const CatalogueChange&) { ++heard; });
    o.model.SetModified(true);
    o.model.StopListening(id);
    o.model.SetModified(true);
    EXPECT_EQ(heard, 1);
    // The listener from Opened heard both changes, so stopping one listener leaves the others in
    // place.
    EXPECT_EQ(o.notices.size(), 2u);
}
