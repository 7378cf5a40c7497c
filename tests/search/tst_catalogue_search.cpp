// The search core: the match rule and the order in which the walk reports hits. Qt Test is
// only the harness here; the library under test links no Qt.
#include "search/CatalogueSearch.h"
#include "support/DocumentXml.h"

#include <QTest>

#include <string>
#include <vector>

using namespace shelvarium;

namespace {

// Builds small catalogues through the views, handing out IDs in creation order.
struct Builder {
    // Every Disc and Dir call takes the next ID from lastId, starting at "1" for the first disc's
    // Root. Files get no ID of their own, and a file hit reports the ID of its directory.
    CatalogueView doc = CreateCatalogue();
    unsigned long lastId = 0;

    // The Root gets an empty name and the disc's own ID, so a hit in the disc's fields and a hit
    // in its Root show the same ID.
    DiscView Disc(const char* title, const char* vendor = "", const char* memo = "") {
        DiscView disc = doc.Discs().Append();
        disc.SetTitle(title);
        disc.SetVendor(vendor);
        disc.SetMemo(memo);
        disc.Root().SetName("");
        disc.Root().SetID(std::to_string(++lastId));
        return disc;
    }
    DirectoryView Dir(const DirectoryView& parent, const char* name) {
        DirectoryView dir = parent.Directories().Append();
        dir.SetName(name);
        dir.SetID(std::to_string(++lastId));
        return dir;
    }
    void Files(const DirectoryView& dir, std::initializer_list<const char*> names) {
        for (const char* name : names)
            dir.Filenames().Append().SetText(name);
    }
};

// These are the short field labels Describe writes into each hit. "?" is returned for a value that
// no case covers.
const char* FieldName(SearchField field) {
    switch (field) {
    case SearchField::Title:
        return "title";
    case SearchField::Vendor:
        return "vendor";
    case SearchField::Memo:
        return "memo";
    case SearchField::DirectoryName:
        return "name";
    case SearchField::Filename:
        return "file";
    }
    return "?";
}

// One hit, written so that a whole walk compares as a list of strings:
// "<disc title>|<field>|<node ID>|<path inside the disc>|<matched text>".
QString Describe(const SearchHit& hit) {
    std::string path = hit.directory ? DirectoryPath(hit.directory) : std::string("-");
    std::string s = std::string(hit.disc.Title()) + "|" + FieldName(hit.field) + "|" +
                    std::string(hit.NodeID()) + "|" + path + "|" + std::string(hit.text);
    return QString::fromStdString(s);
}

// Runs a whole search; stopAfter hits are answered Continue, the next one Stop.
struct Run {
    QStringList hits;
    bool completed = false;
};

// A stopAfter of -1 never equals a list size, so by default every hit is answered Continue.
// completed holds what SearchCatalogue returns, which is false once a Stop ended the walk.
Run Search(const CatalogueView& doc, const char* text, const SearchOptions& options,
           SearchScope scope = SearchScope::FirstDirectoryHitPerDisc, int stopAfter = -1) {
    Run run;
    run.completed = SearchCatalogue(
        doc, text, options,
        [&](const SearchHit& hit) {
            run.hits << Describe(hit);
            return run.hits.size() == stopAfter ? SearchStep::Stop : SearchStep::Continue;
        },
        scope);
    return run;
}

// Default options already search title, vendor, memo and directory names, as the hits in
// discFieldsThenDirectoriesPerDisc show. Adding file names here switches on all five fields.
SearchOptions All() {
    SearchOptions o;
    o.inFilenames = true;
    return o;
}

// All five flags start false, in the member order of SearchOptions, and exactly one is then set.
SearchOptions Only(SearchField field) {
    SearchOptions o{false, false, false, false, false};
    switch (field) {
    case SearchField::Title:
        o.inTitle = true;
        break;
    case SearchField::Vendor:
        o.inVendor = true;
        break;
    case SearchField::Memo:
        o.inMemo = true;
        break;
    case SearchField::DirectoryName:
        o.inDirectoryNames = true;
        break;
    case SearchField::Filename:
        o.inFilenames = true;
        break;
    }
    return o;
}

// Holiday 2005 / Backup, added in that order.
Builder HolidayAndBackup() {
    Builder b;
    DiscView holiday = b.Disc("Holiday 2005", "Kodak", "Photos of the beach");
    DirectoryView beach = b.Dir(holiday.Root(), "Beach");
    b.Files(beach, {"BEACH01.JPG", "beach02.jpg"});
    b.Dir(holiday.Root(), "Town");
    DiscView backup = b.Disc("Backup");
    DirectoryView docs = b.Dir(backup.Root(), "Docs");
    b.Dir(docs, "Beach house");
    return b;
}

} // namespace

// QTest runs the private slots in their declared order. Each slot with a _data partner runs once
// per row that the partner adds.
class TestCatalogueSearch : public QObject {
    Q_OBJECT
private slots:
    void matchRule_data();
    void matchRule();
    void foldTouchesOnlyLowerAsciiLetters();
    void workedExample();
    void workedExampleStoppedAtSecondHit();
    void workedExampleEveryHitWithPaths();
    void discFieldsThenDirectoriesPerDisc();
    void firstDirectoryHitIsPreOrder();
    void nameBeforeFilesBeforeSubdirectories();
    void rootFileSelectsDiscNode();
    void memoIsSearchedEscaped_data();
    void memoIsSearchedEscaped();
    void nothingToFind_data();
    void nothingToFind();
    void searchDirectoryReturnsFirstMatch();
    void deepTreeDoesNotExhaustTheStack();
    void walkSkipsOtherNodesAndLeavesTheDocument();
    void longWalkCallsIdle_data();
    void longWalkCallsIdle();
    void everyHitWithItsPath_data();
    void everyHitWithItsPath();
};

// The rule is a substring match that ignores case only for ASCII letters. An empty text matches
// nothing, and blanks and other bytes, accented letters included, must agree exactly. So "bär"
// finds "BäR", but "Bär" misses "BÄR", and "*" and "?" are ordinary characters.
void TestCatalogueSearch::matchRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("matches");

    QTest::newRow("lower finds upper") << "cd"
                                       << "CD-ROM backup" << true;
    QTest::newRow("upper finds lower") << "BEACH"
                                       << "the beach" << true;
    QTest::newRow("mixed case") << "bEaCh"
                                << "BeAcH" << true;
    QTest::newRow("whole field") << "x"
                                 << "x" << true;
    QTest::newRow("at the end") << "rom"
                                << "CD-ROM" << true;
    QTest::newRow("after a partial match") << "aab"
                                           << "aaab" << true;
    QTest::newRow("not contained") << "dvd"
                                   << "CD-ROM" << false;
    QTest::newRow("longer than field") << "beaches"
                                       << "beach" << false;
    QTest::newRow("empty text") << ""
                                << "anything" << false;
    QTest::newRow("empty text, empty field") << ""
                                             << "" << false;
    QTest::newRow("empty field") << "a"
                                 << "" << false;
    QTest::newRow("accent lower vs upper") << "é"
                                           << "É" << false;
    QTest::newRow("accent upper vs lower") << "É"
                                           << "é" << false;
    QTest::newRow("accent exact") << "é"
                                  << "café" << true;
    QTest::newRow("umlaut mixed") << "Bär"
                                  << "BÄR" << false;
    QTest::newRow("umlaut folded around") << "bär"
                                          << "BäR" << true;
    QTest::newRow("sharp s is no SS") << "ß"
                                      << "SS" << false;
    QTest::newRow("backquote is no at sign") << "`"
                                             << "@" << false;
    QTest::newRow("brace is no bracket") << "{"
                                         << "[" << false;
    QTest::newRow("digits exact") << "2005"
                                  << "Holiday 2005" << true;
    QTest::newRow("leading blank kept") << " beach"
                                        << "the beach" << true;
    QTest::newRow("trailing blank kept") << "beach "
                                         << "the beach" << false;
    QTest::newRow("star is no wildcard") << "b*h"
                                         << "beach" << false;
    QTest::newRow("star literal") << "b*h"
                                  << "ab*hc" << true;
    QTest::newRow("question mark literal") << "?"
                                           << "beach" << false;
    QTest::newRow("no word boundary") << "each"
                                      << "BEACH01.JPG" << true;
}

// The row is checked twice: first on SearchMatches directly, then through a whole search with the
// field stored as the only disc's title, which must give one hit or none accordingly.
void TestCatalogueSearch::matchRule() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(bool, matches);
    QCOMPARE(SearchMatches(text.toStdString(), field.toStdString()), matches);

    // The same rule through a whole search of a disc title.
    Builder b;
    b.Disc(field.toStdString().c_str());
    Run run = Search(b.doc, text.toStdString().c_str(), Only(SearchField::Title));
    QCOMPARE(run.hits.size(), matches ? 1 : 0);
    QVERIFY(run.completed);
}

// Every byte from 1 to 255 is folded. Only 'a' to 'z' change, to upper case (minus 32); every
// other byte is unchanged and the length stays the same. That is why '`' (96) stays apart from '@'
// (64), and '{' from '['.
void TestCatalogueSearch::foldTouchesOnlyLowerAsciiLetters() {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string folded = FoldSearchText(all);
    QCOMPARE(folded.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto c = static_cast<unsigned char>(all[i]);
        const auto expected = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        QCOMPARE(static_cast<unsigned char>(folded[i]), expected);
    }
}

// Disc fields are searched before the directories. In the default scope a disc reports only its
// first directory hit, and file names are not searched. So Holiday gives its memo and Beach, and
// Backup gives Beach house under Docs.
void TestCatalogueSearch::workedExample() {
    Builder b = HolidayAndBackup();
    Run run = Search(b.doc, "beach", SearchOptions{});
    const QStringList expected = {
        "Holiday 2005|memo|1|-|Photos of the beach",
        "Holiday 2005|name|2|Beach|Beach",
        "Backup|name|6|Docs/Beach house|Beach house",
    };
    QCOMPARE(run.hits, expected);
    QVERIFY(run.completed);
}

// The handler says Stop on the second hit. The walk must end there and report that it did not
// complete.
void TestCatalogueSearch::workedExampleStoppedAtSecondHit() {
    Builder b = HolidayAndBackup();
    Run run = Search(b.doc, "beach", SearchOptions{}, SearchScope::FirstDirectoryHitPerDisc, 2);
    QCOMPARE(run.hits.size(), 2);
    QCOMPARE(run.hits.last(), QStringLiteral("Holiday 2005|name|2|Beach|Beach"));
    QVERIFY(!run.completed);
}

// With every hit and file names on, a directory's name hit comes first and its files follow, each
// carrying the directory's ID 2. In the default scope that name is the first directory hit, so the
// files are dropped.
void TestCatalogueSearch::workedExampleEveryHitWithPaths() {
    Builder b = HolidayAndBackup();
    Run run = Search(b.doc, "beach", All(), SearchScope::EveryHit);
    const QStringList expected = {
        "Holiday 2005|memo|1|-|Photos of the beach",  "Holiday 2005|name|2|Beach|Beach",
        "Holiday 2005|file|2|Beach|BEACH01.JPG",      "Holiday 2005|file|2|Beach|beach02.jpg",
        "Backup|name|6|Docs/Beach house|Beach house",
    };
    QCOMPARE(run.hits, expected);
    QVERIFY(run.completed);

    // The main window's scope reports one directory hit per disc: the name comes first.
    Run first = Search(b.doc, "beach", All());
    QCOMPARE(first.hits, (QStringList{expected[0], expected[1], expected[4]}));
}

// The IDs are Red one's Root 1, Green's 2, Blue's 3 and Reds 4. The memo literal contains real
// backslashes, its stored form. Green matches nothing, since "Green Corp" holds no "red". The file
// in Red one's Root is that disc's first directory hit, with an empty path.
void TestCatalogueSearch::discFieldsThenDirectoriesPerDisc() {
    Builder b;
    DiscView first = b.Disc("Red one", "Red Corp", "red\\r\\nblue");
    b.Files(first.Root(), {"red.txt"});
    b.Disc("Green", "Green Corp");
    DiscView third = b.Disc("Blue", "Acme", "reddish");
    b.Dir(third.Root(), "Reds");

    Run run = Search(b.doc, "red", All());
    const QStringList expected = {
        "Red one|title|1|-|Red one",      "Red one|vendor|1|-|Red Corp",
        "Red one|memo|1|-|red\\r\\nblue", "Red one|file|1||red.txt",
        "Blue|memo|3|-|reddish",          "Blue|name|4|Reds|Reds",
    };
    QCOMPARE(run.hits, expected);

    // Unticked fields are passed over.
    SearchOptions noVendorNoMemo = All();
    noVendorNoMemo.inVendor = false;
    noVendorNoMemo.inMemo = false;
    Run fewer = Search(b.doc, "red", noVendorNoMemo);
    QCOMPARE(fewer.hits, (QStringList{"Red one|title|1|-|Red one", "Red one|file|1||red.txt",
                                      "Blue|name|4|Reds|Reds"}));

    // A stop ends the walk at once, also in the middle of one disc's fields.
    Run stopped = Search(b.doc, "red", All(), SearchScope::FirstDirectoryHitPerDisc, 2);
    QCOMPARE(stopped.hits, expected.mid(0, 2));
    QVERIFY(!stopped.completed);
}

// Alpha is 2, Plain 3, Inner 4, Match deep 5 and Match shallow 6. The walk is depth-first in
// document order, so the deeper match inside Alpha is found before its shallower sibling and is
// the disc's one hit in the default scope.
void TestCatalogueSearch::firstDirectoryHitIsPreOrder() {
    Builder b;
    DiscView disc = b.Disc("Disc");
    DirectoryView alpha = b.Dir(disc.Root(), "Alpha");
    b.Dir(alpha, "Plain");
    DirectoryView deep = b.Dir(alpha, "Inner");
    b.Dir(deep, "Match deep");
    b.Dir(disc.Root(), "Match shallow");

    Run run = Search(b.doc, "match", Only(SearchField::DirectoryName));
    QCOMPARE(run.hits, (QStringList{"Disc|name|5|Alpha/Inner/Match deep|Match deep"}));

    Run every = Search(b.doc, "match", Only(SearchField::DirectoryName), SearchScope::EveryHit);
    QCOMPARE(every.hits, (QStringList{"Disc|name|5|Alpha/Inner/Match deep|Match deep",
                                      "Disc|name|6|Match shallow|Match shallow"}));
}

// A directory's own name is checked before its files, and its files before its subdirectories.
// Searching file names alone reaches needle.txt, while plain.txt never matches.
void TestCatalogueSearch::nameBeforeFilesBeforeSubdirectories() {
    Builder b;
    DiscView disc = b.Disc("Disc");
    DirectoryView top = b.Dir(disc.Root(), "Needle top");
    b.Files(top, {"plain.txt", "needle.txt"});
    b.Dir(top, "needle below");

    Run both = Search(b.doc, "NEEDLE", All());
    QCOMPARE(both.hits, (QStringList{"Disc|name|2|Needle top|Needle top"}));

    Run files = Search(b.doc, "NEEDLE", Only(SearchField::Filename));
    QCOMPARE(files.hits, (QStringList{"Disc|file|2|Needle top|needle.txt"}));

    Run every = Search(b.doc, "NEEDLE", All(), SearchScope::EveryHit);
    QCOMPARE(every.hits,
             (QStringList{"Disc|name|2|Needle top|Needle top", "Disc|file|2|Needle top|needle.txt",
                          "Disc|name|3|Needle top/needle below|needle below"}));
}

// The file in Root and the directory "readme" both match. Only the file is reported, because
// Root's files come before its subdirectories and the default scope ends the disc at its first
// directory hit. A hit in Root points at the Root view with its ID "1" and an empty path.
void TestCatalogueSearch::rootFileSelectsDiscNode() {
    Builder b;
    DiscView disc = b.Disc("Disc");
    b.Files(disc.Root(), {"readme.txt"});
    b.Dir(disc.Root(), "readme");

    // The hit is copied out of the handler, so its views are inspected after SearchCatalogue has
    // returned.
    SearchHit seen;
    int calls = 0;
    SearchCatalogue(b.doc, "README", All(), [&](const SearchHit& hit) {
        seen = hit;
        ++calls;
        return SearchStep::Continue;
    });
    QCOMPARE(calls, 1);
    QCOMPARE(seen.field, SearchField::Filename);
    QVERIFY(seen.directory == disc.Root());
    QCOMPARE(seen.NodeID(), std::string_view("1"));
    QCOMPARE(seen.filename.Text(), std::string_view("readme.txt"));
    QCOMPARE(seen.discIndex, std::size_t(0));
    QCOMPARE(DirectoryPath(disc.Root()), std::string());
}

// The memo is stored through EscapeText, and the search sees that stored form. A CR LF reads as
// the four characters \r\n, a tab as \t, a backslash doubled and a quote as \". So "C:\dir" is
// found only by typing "c:\\DIR", case folded.
void TestCatalogueSearch::memoIsSearchedEscaped_data() {
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    QTest::newRow("two lines not joined by a blank") << "red\r\ncar"
                                                     << "red car" << false;
    QTest::newRow("line break typed as escapes") << "red\r\ncar"
                                                 << "red\\r\\ncar" << true;
    QTest::newRow("line break as real characters") << "red\r\ncar"
                                                   << "red\r\ncar" << false;
    QTest::newRow("backslash reads doubled") << "C:\\dir"
                                             << "C:\\dir" << false;
    QTest::newRow("backslash doubled") << "C:\\dir"
                                       << "c:\\\\DIR" << true;
    QTest::newRow("quote reads escaped") << "say \"hi\""
                                         << "\\\"HI\\\"" << true;
    QTest::newRow("tab reads as escape") << "a\tb"
                                         << "a\\tb" << true;
}

void TestCatalogueSearch::memoIsSearchedEscaped() {
    QFETCH(QString, memo);
    QFETCH(QString, text);
    QFETCH(bool, found);
    Builder b;
    // EscapeText puts the memo into the stored form that the rows expect the search to see.
    b.Disc("Disc", "", EscapeText(memo.toStdString()).c_str());
    Run run = Search(b.doc, text.toStdString().c_str(), Only(SearchField::Memo));
    QCOMPARE(run.hits.size(), found ? 1 : 0);
}

void TestCatalogueSearch::nothingToFind_data() {
    QTest::addColumn<bool>("emptyCatalogue");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("anyTicked");

    QTest::newRow("empty text") << false << "" << true;
    QTest::newRow("no box ticked") << false << "a" << false;
    QTest::newRow("empty catalogue") << true << "a" << true;
}

// Each of the three rows leaves nothing to find. The walk must still report that it completed,
// since no Stop was given.
void TestCatalogueSearch::nothingToFind() {
    QFETCH(bool, emptyCatalogue);
    QFETCH(QString, text);
    QFETCH(bool, anyTicked);
    // A default Builder holds a catalogue without a single disc.
    Builder b = emptyCatalogue ? Builder{} : HolidayAndBackup();
    SearchOptions options = anyTicked ? All() : SearchOptions{false, false, false, false, false};
    Run run = Search(b.doc, text.toStdString().c_str(), options, SearchScope::EveryHit);
    QVERIFY(run.hits.isEmpty());
    QVERIFY(run.completed);
}

// SearchDirectory takes text already folded with FoldSearchText and returns the first matching
// directory, or an empty view. With the last flag true, a file match returns the directory holding
// the file, here Beach, ID 2; with it false, "beach0" finds nothing. An empty text finds nothing
// either.
void TestCatalogueSearch::searchDirectoryReturnsFirstMatch() {
    Builder b = HolidayAndBackup();
    DiscView holiday = b.doc.Discs().Disc(0);
    QCOMPARE(SearchDirectory(FoldSearchText("beach0"), holiday.Root(), true, true).ID(),
             std::string_view("2"));
    QVERIFY(!SearchDirectory(FoldSearchText("beach0"), holiday.Root(), true, false));
    QCOMPARE(SearchDirectory(FoldSearchText("town"), holiday.Root(), true, false).Name(),
             std::string_view("Town"));
    QVERIFY(!SearchDirectory(FoldSearchText(""), holiday.Root(), true, true));
}

// The 200000 nested directories get IDs 2 to 200001, and the last is renamed, so 199999 "d" levels
// sit above "bottom". The walk must keep its own stack instead of recursing.
void TestCatalogueSearch::deepTreeDoesNotExhaustTheStack() {
    // Far deeper than any disc, as only a hand-edited file could be: the walk must not recurse.
    Builder b;
    DiscView disc = b.Disc("Deep");
    DirectoryView dir = disc.Root();
    for (int i = 0; i < 200000; ++i)
        dir = b.Dir(dir, "d");
    dir.SetName("bottom");
    Run run = Search(b.doc, "bottom", Only(SearchField::DirectoryName));
    QCOMPARE(run.hits.size(), 1);
    QVERIFY(run.hits[0].startsWith(QStringLiteral("Deep|name|200001|d/d/d/")));
    QVERIFY(run.hits[0].endsWith(QStringLiteral("/bottom|bottom")));

    // The path the walk keeps as it goes: 199999 times "/d", then "/bottom".
    std::string path;
    SearchCatalogue(
        b.doc, "bottom", Only(SearchField::DirectoryName),
        [&](const SearchHit& hit) {
            path = hit.path;
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    QCOMPARE(path.size(), std::size_t(199999 * 2 + 7));
    QCOMPARE(path.substr(0, 4), std::string("/d/d"));
    QCOMPARE(path.substr(path.size() - 9), std::string("/d/bottom"));
}

// The nameless directory with ID 2 never matches, but its child xa still does. In the second walk
// the Root's files x1 and x2 come before the subdirectories, and xb's name comes before its file
// bx. The Other and Note elements and the comments are never counted.
void TestCatalogueSearch::walkSkipsOtherNodesAndLeavesTheDocument() {
    // A hand-edited catalogue: comments and foreign elements among the items, a directory
    // without a Name, a directory without containers. The walk counts items as the collections
    // do and reads without adding the attributes and containers a view's reader would.
    const CatalogueView doc = LoadCatalogueFromBuffer(
        R"(<?xml version="1.0"?>)"
        R"(<ShelvariumData><Discs><Disc Title="D" Vendor="" Memo=""><Root Name="" ID="1">)"
        R"(<Filenames><Filename Text="x1"/><!-- c --><Other Text="x-skip"/>)"
        R"(<Filename Text="x2"/></Filenames>)"
        R"(<Directories><Directory ID="2"><Directories><Directory Name="xa" ID="3"/>)"
        R"(</Directories></Directory><!-- c --><Note Name="x-skip"/>)"
        R"(<Directory Name="xb" ID="4"><Filenames><Filename Text="bx"/></Filenames></Directory>)"
        R"(</Directories></Root></Disc></Discs></ShelvariumData>)");
    // This serialisation is taken before searching, so the comparison at the end catches any
    // attribute or container that the walk adds.
    const std::string before = apptest::Xml(doc);

    QStringList hits;
    SearchCatalogue(
        doc, "x", Only(SearchField::DirectoryName),
        [&](const SearchHit& hit) {
            // The ID is read from the raw pugixml node, not through the view.
            hits << QString::fromUtf8(hit.directory.DomNode().attribute("ID").value());
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    SearchOptions both = Only(SearchField::Filename);
    both.inDirectoryNames = true;
    SearchCatalogue(
        doc, "x", both,
        [&](const SearchHit& hit) {
            // A file hit is described by its Text attribute and a directory hit by its Name
            // attribute, both read from the raw node.
            hits << QString::fromUtf8(hit.field == SearchField::Filename
                                          ? hit.filename.DomNode().attribute("Text").value()
                                          : hit.directory.DomNode().attribute("Name").value());
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    QCOMPARE(hits, QStringList({"3", "4", "x1", "x2", "xa", "xb", "bx"}));
    QCOMPARE(apptest::Xml(doc), before);
}

void TestCatalogueSearch::longWalkCallsIdle_data() {
    QTest::addColumn<bool>("inFiles");
    QTest::addColumn<int>("calls");
    // The Root and 2 * interval file names: looked at 2 * interval + 1 times with file names.
    QTest::newRow("file names looked at") << true << 2;
    QTest::newRow("file names not looked at") << false << 0;
}

// The Stop handler is never reached, because nothing matches "nothing", so the walk completes. The
// idle callback is counted to show how many times the walk yielded: twice with file names looked
// at, never with only the Root to look at.
void TestCatalogueSearch::longWalkCallsIdle() {
    QFETCH(bool, inFiles);
    QFETCH(int, calls);
    Builder b;
    DiscView disc = b.Disc("Big");
    FilenameListView files = disc.Root().Filenames();
    for (std::size_t i = 0; i < 2 * kSearchIdleInterval; ++i)
        files.Append().SetText("f");
    SearchOptions options = Only(SearchField::DirectoryName);
    options.inFilenames = inFiles;
    int idle = 0;
    const bool all = SearchCatalogue(
        b.doc, "nothing", options, [](const SearchHit&) { return SearchStep::Stop; },
        SearchScope::EveryHit, [&] { ++idle; });
    QVERIFY(all);
    QCOMPARE(idle, calls);
}

namespace {

// A hand-edited catalogue: nodes that are no items, a second Filenames and Directories
// container, a named Root, a disc without Root, items outside their container, text among the
// items, a Filename without Text, a disc with two Roots, a second Discs container.
const char* const kOddCatalogue =
    R"(<?xml version="1.0"?><ShelvariumData>)"
    R"(<Discs><!-- note --><?Disc pi?>)"
    R"(<Disc Title="one" Memo="a\\b"><Root Name="rootname" ID="1">)"
    R"(<Filenames><?Filename x?><Filename Text="f1"/>text<Filename/></Filenames>)"
    R"(<Filenames><Filename Text="second container"/></Filenames>)"
    R"(<Directory Name="outside" ID="9"/>)"
    R"(<Directories><!-- c --><Directory Name="d1" ID="2"><Directories><Directory )"
    R"(Name="deep n" ID="3"><Filenames><Filename Text="n.txt"/></Filenames>)"
    R"(</Directory></Directories></Directory><Other Name="n"/>)"
    R"(<Directory Name="d2" ID="4"/></Directories>)"
    R"(<Directories><Directory Name="ignored n" ID="5"/></Directories>)"
    R"(</Root></Disc>)"
    R"(<Disc Title="no root" Vendor="n"/>)"
    R"(<Disc Title="n title"><Root ID="6"/><Root ID="7"><Filenames><Filename )"
    R"(Text="never"/></Filenames></Root></Disc>)"
    R"(</Discs><Discs><Disc Title="second Discs n"/></Discs></ShelvariumData>)";

// The fields as the command-line tool's --in names them.
SearchOptions Fields(const QString& list) {
    // Names are split on commas and unknown ones are ignored. All five flags are overwritten, so
    // the defaults of SearchOptions play no part.
    const QStringList names = list.split(QLatin1Char(','));
    SearchOptions o;
    o.inTitle = names.contains(QStringLiteral("title"));
    o.inVendor = names.contains(QStringLiteral("vendor"));
    o.inMemo = names.contains(QStringLiteral("memo"));
    o.inDirectoryNames = names.contains(QStringLiteral("dir"));
    o.inFilenames = names.contains(QStringLiteral("file"));
    return o;
}

} // namespace

void TestCatalogueSearch::everyHitWithItsPath_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fields");
    // hit.path is "/" both for disc fields and for the Root. A directory or file path starts with
    // a slash.
    QTest::addColumn<QStringList>("expected"); // "<disc title>\t<path>", in walk order

    const QString odd = QString::fromUtf8(kOddCatalogue);
    const QString all = QStringLiteral("title,vendor,memo,dir,file");
    // This trace relies on the odd catalogue. Disc one gives its title, its Root's name
    // "rootname", deep n and n.txt, while its second containers and the directory outside a
    // container give nothing. The disc without Root gives its title and vendor. Disc "n title"
    // gives its title and nothing from either Root.
    QTest::newRow("every field, named Root, disc without Root")
        << odd << "n" << all
        << QStringList{"one\t/",     "one\t/",     "one\t/d1/deep n", "one\t/d1/deep n/n.txt",
                       "no root\t/", "no root\t/", "n title\t/"};
    QTest::newRow("directory names only") << odd << "N"
                                          << "dir" << QStringList{"one\t/", "one\t/d1/deep n"};
    QTest::newRow("file names only") << odd << "n"
                                     << "file" << QStringList{"one\t/d1/deep n/n.txt"};
    QTest::newRow("vendor only") << odd << "n"
                                 << "vendor" << QStringList{"no root\t/"};
    QTest::newRow("title and memo")
        << odd << "n"
        << "title,memo" << QStringList{"one\t/", "no root\t/", "n title\t/"};
    QTest::newRow("file in the Root, other nodes among the items")
        << odd << "F"
        << "file" << QStringList{"one\t/f1"};
    // The C++ literal is two backslashes, which is the memo attribute exactly as stored, not its
    // unescaped single backslash.
    QTest::newRow("memo in its stored form") << odd << "\\\\"
                                             << "memo" << QStringList{"one\t/"};
    QTest::newRow("names only in the first Directories, foreign elements skipped")
        << odd << "d"
        << "dir" << QStringList{"one\t/d1", "one\t/d1/deep n", "one\t/d2"};
    QTest::newRow("second Filenames and second Discs passed over")
        << odd << "second" << all << QStringList{};
    QTest::newRow("second Root passed over") << odd << "never" << all << QStringList{};
    QTest::newRow("item outside its container passed over")
        << odd << "outside" << all << QStringList{};
    QTest::newRow("no Discs at all") << "<ShelvariumData Title=\"empty\"/>"
                                     << "e" << all << QStringList{};
    // A missing Title reads as the empty string, so the hit starts with the tab.
    QTest::newRow("disc without a title")
        << "<ShelvariumData><Discs><Disc Vendor=\"v\"/></Discs></ShelvariumData>"
        << "v" << all << QStringList{"\t/"};
    // A directory without a Name adds an empty segment to the path, hence the double slash before
    // xa.
    QTest::newRow("directory without a name")
        << "<ShelvariumData><Discs><Disc Title=\"D\"><Root ID=\"1\"><Directories>"
           "<Directory ID=\"2\"><Directories><Directory Name=\"xa\" ID=\"3\"/>"
           "</Directories></Directory></Directories></Root></Disc></Discs></ShelvariumData>"
        << "x" << all << QStringList{"D\t//xa"};
}

void TestCatalogueSearch::everyHitWithItsPath() {
    QFETCH(QString, xml);
    QFETCH(QString, text);
    QFETCH(QString, fields);
    QFETCH(QStringList, expected);
    // A fresh parse, as the command-line tool searches right after its load.
    const CatalogueView doc = LoadCatalogueFromBuffer(xml.toStdString());
    const std::string before = apptest::Xml(doc);
    QStringList hits;
    const bool completed = SearchCatalogue(
        doc, text.toStdString(), Fields(fields),
        [&](const SearchHit& hit) {
            // The title is read from the raw node, where a missing attribute gives an empty
            // string.
            hits << QString::fromUtf8(hit.disc.DomNode().attribute("Title").value()) +
                        QLatin1Char('\t') + QString::fromUtf8(hit.path);
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    QCOMPARE(hits, expected);
    QVERIFY(completed);
    // The walk reads without adding an absent attribute or container.
    QCOMPARE(apptest::Xml(doc), before);
}

// No QApplication is created. The moc include that follows is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_APPLESS_MAIN(TestCatalogueSearch)
#include "tst_catalogue_search.moc"
