// The catalogue document: vocabulary, access rules, load and save, memo text conversions.
#include "catalogue/ShelvariumData.h"
#include "support/DocumentXml.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

using namespace shelvarium;
using apptest::Xml;

namespace {

// Builds the starting catalogue that most tests begin from. The empty LastDirectoryID is still
// written as an attribute, as the saved text in NewCatalogueText shows.
CatalogueView NewCatalogue() {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Untitled");
    doc.SetLastDirectoryID("");
    return doc;
}

// Turns ASCII text into UTF-16 little-endian bytes behind the FF FE byte order mark, so "<"
// becomes "<" then a zero byte. It only works for ASCII, where each byte is a whole code unit.
std::string Utf16LE(const std::string& ascii) {
    std::string r = "\xFF\xFE";
    for (char c : ascii) {
        r += c;
        r += '\0';
    }
    return r;
}

// The big-endian twin of Utf16LE: after the FE FF mark, each ASCII byte is preceded by its zero
// byte.
std::string Utf16BE(const std::string& ascii) {
    std::string r = "\xFE\xFF";
    for (char c : ascii) {
        r += '\0';
        r += c;
    }
    return r;
}

} // namespace

// A fresh catalogue saves with a declaration and its two root attributes, and with no Discs
// element.
TEST(Document, NewCatalogueText) {
    CatalogueView doc = NewCatalogue();
    EXPECT_EQ(Xml(doc), "<?xml version=\"1.0\"?><ShelvariumData Title=\"Untitled\" "
                        "LastDirectoryID=\"\"/>");
}

// Views over absent elements read as empty and must not add anything to the saved text; only
// setters and Append make elements.
TEST(Document, ReadingCreatesNothingWritingCreatesWhatItNeeds) {
    CatalogueView doc = NewCatalogue();
    const std::string empty = Xml(doc);
    DiscListView discs = doc.Discs();
    EXPECT_TRUE(discs);
    EXPECT_EQ(discs.ItemCount(), 0u);
    // Removing an empty disc view reports -1, the same value as a disc that is no longer in the
    // list.
    EXPECT_EQ(discs.Remove(DiscView()), -1);
    EXPECT_EQ(doc.Memo(), "");
    EXPECT_EQ(Xml(doc), empty);

    // Appending makes the container, then the item.
    DiscView disc = discs.Append();
    EXPECT_EQ(Xml(doc), "<?xml version=\"1.0\"?><ShelvariumData Title=\"Untitled\" "
                        "LastDirectoryID=\"\"><Discs><Disc/></Discs></ShelvariumData>");
    EXPECT_EQ(doc.Discs().ItemCount(), 1u);

    // An absent Root and its containers read as empty; a write through them makes them all.
    DirectoryView root = disc.Root();
    // Root does not exist yet, yet its view is truthy, names itself "Root" and compares equal to a
    // later disc.Root(). Equality therefore cannot rest on an element having been made.
    DirectoryListView dirs = root.Directories();
    EXPECT_TRUE(root);
    EXPECT_EQ(root.NodeName(), "Root");
    EXPECT_EQ(root.ID(), "");
    EXPECT_EQ(dirs.ItemCount(), 0u);
    EXPECT_EQ(root.Filenames().ItemCount(), 0u);
    EXPECT_EQ(root, disc.Root());
    EXPECT_EQ(root.Parent(), disc);
    EXPECT_EQ(disc.Title(), "");
    EXPECT_EQ(disc.Memo(), "");
    EXPECT_NE(Xml(doc).find("<Disc/>"), std::string::npos) << Xml(doc);

    // One Append through the list of an absent Root creates Root, Directories and the Directory
    // together, in document order.
    DirectoryView dir = dirs.Append();
    dir.SetName("docs");
    EXPECT_NE(Xml(doc).find("<Disc><Root><Directories><Directory Name=\"docs\"/></Directories>"
                            "</Root></Disc>"),
              std::string::npos)
        << Xml(doc);
    // A view taken while the element was absent sees it once another has made it.
    EXPECT_EQ(root.Directories().ItemCount(), 1u);
    EXPECT_EQ(root, disc.Root());
    // A directory's Parent is its list, and the list's Parent is the directory that holds it.
    EXPECT_EQ(dir.Parent().Parent(), root);
    // The root view was taken before Root existed; its setter must reach the element that Append
    // made since.
    root.SetID("1");
    EXPECT_NE(Xml(doc).find("<Root ID=\"1\"><Directories>"), std::string::npos) << Xml(doc);

    // A leaf directory's containers: absent until written, or made empty on purpose.
    EXPECT_EQ(dir.Directories().ItemCount(), 0u);
    EXPECT_NE(Xml(doc).find("<Directory Name=\"docs\"/>"), std::string::npos) << Xml(doc);
    // Create writes an empty container with no item. This is the only way shown to get an empty
    // Filenames element.
    dir.Filenames().Create();
    EXPECT_NE(Xml(doc).find("<Directory Name=\"docs\"><Filenames/></Directory>"), std::string::npos)
        << Xml(doc);
}

// The source has no declaration and puts LastDirectoryID first. Setting Title changes it where it
// stands, a new attribute goes to the end, and no declaration is added on save.
TEST(Document, SettingReplacesInPlaceAndKeepsOrder) {
    CatalogueView doc =
        LoadCatalogueFromBuffer("<ShelvariumData LastDirectoryID=\"7\" Title=\"A\"/>");
    doc.SetTitle("B");
    doc.SetMemo("m");
    EXPECT_EQ(Xml(doc), "<ShelvariumData LastDirectoryID=\"7\" Title=\"B\" Memo=\"m\"/>");
}

// Views hold the document, so disc and root work after doc has gone out of scope. Views compare by
// the element they point at, not by the view object.
TEST(Document, ViewsCompareByElementAndKeepTheDocumentAlive) {
    DiscView disc;
    DirectoryView root;
    {
        CatalogueView doc = NewCatalogue();
        doc.Discs().Append().SetTitle("one");
        disc = doc.Discs().Disc(0);
        EXPECT_TRUE(disc == doc.Discs().Disc(0));
        root = disc.Root();
        EXPECT_TRUE(root == doc.Discs().Disc(0).Root());
    }
    EXPECT_EQ(disc.Title(), "one"); // the document outlives its root view
    EXPECT_TRUE(root.Parent() == disc);
    // AsDirectory is truthy for a Root or Directory and falsy for a Disc; a default NodeView is
    // falsy.
    EXPECT_TRUE(root.AsDirectory());
    EXPECT_FALSE(disc.AsDirectory());
    DirectoryView sub = root.Directories().Append();
    EXPECT_TRUE(sub.Parent().Parent().AsDirectory() == root);
    EXPECT_FALSE(NodeView());
}

// Elements other than Disc inside Discs, comments and unknown children are skipped by ItemCount
// and Disc(i): Disc(1) is the second Disc, not the second child. They are still saved exactly as
// read.
TEST(Document, ForeignChildrenAreIgnoredAndKept) {
    const std::string source =
        "<?xml version=\"1.0\"?><!-- hand made --><ShelvariumData Title=\"T\">"
        "<Discs><Disc Title=\"a\"/><Note x=\"1\">text</Note><!--c-->"
        "<Disc Title=\"b\"/></Discs><Extra/></ShelvariumData>";
    CatalogueView doc = LoadCatalogueFromBuffer(source);
    DiscListView discs = doc.Discs();
    ASSERT_EQ(discs.ItemCount(), 2u);
    EXPECT_EQ(discs.Disc(1).Title(), "b");
    EXPECT_EQ(Xml(doc), source);
}

// Append after a foreign child must still leave a fresh list view counting the new disc as the
// second item.
TEST(Document, AppendKeepsTheItemListCurrent) {
    CatalogueView doc = LoadCatalogueFromBuffer(
        "<ShelvariumData><Discs><Disc Title=\"a\"/><x/></Discs></ShelvariumData>");
    DiscListView discs = doc.Discs();
    EXPECT_EQ(discs.ItemCount(), 1u);
    discs.Append().SetTitle("b");
    EXPECT_EQ(doc.Discs().ItemCount(), 2u);
    EXPECT_EQ(doc.Discs().Disc(1).Title(), "b");
}

// Remove returns the removed item's index, here 1, and -1 once the disc is gone. The detached
// element stays readable and writable, but its Parent is empty and nothing written to it is saved.
TEST(Document, RemovedElementsStayValidButLeaveTheCatalogue) {
    CatalogueView doc = NewCatalogue();
    DiscListView discs = doc.Discs();
    for (const char* t : {"a", "b", "c"})
        discs.Append().SetTitle(t);
    DiscView b = discs.Disc(1);
    DirectoryView dir = b.Root().Directories().Append();
    dir.SetName("inside");

    EXPECT_EQ(discs.Remove(b), 1);
    EXPECT_EQ(discs.Remove(b), -1);
    ASSERT_EQ(doc.Discs().ItemCount(), 2u);
    EXPECT_EQ(doc.Discs().Disc(1).Title(), "c");
    // The handles still work on the detached element, which no longer belongs anywhere.
    EXPECT_EQ(b.Title(), "b");
    b.SetTitle("changed");
    EXPECT_FALSE(b.Parent());
    EXPECT_TRUE(dir.Parent().Parent() == b.Root());
    EXPECT_EQ(Xml(doc).find("inside"), std::string::npos);
    EXPECT_EQ(Xml(doc).find("changed"), std::string::npos);

    discs.Append().SetTitle("d");
    EXPECT_EQ(Xml(doc), "<?xml version=\"1.0\"?><ShelvariumData Title=\"Untitled\" "
                        "LastDirectoryID=\"\"><Discs><Disc Title=\"a\"/><Disc Title=\"c\"/>"
                        "<Disc Title=\"d\"/></Discs></ShelvariumData>");
}

// A detached disc is never saved; its tree moves into a disc of the same catalogue, a tree of
// another catalogue is copied; the old Root leaves the catalogue, its handles stay valid.
TEST(Document, DetachedDiscAndReplaceRoot) {
    // The disc's first root has ID 1 and one child named "old"; its saved text is kept to prove
    // the detached disc changes nothing.
    CatalogueView doc = NewCatalogue();
    DiscView disc = doc.Discs().Append();
    disc.SetTitle("t");
    DirectoryView oldRoot = disc.Root();
    oldRoot.SetID("1");
    oldRoot.Directories().Append().SetName("old");
    const std::string before = Xml(doc);

    // NewDetachedDisc makes a disc that belongs to no list, so writes through it leave the saved
    // text and the disc count unchanged.
    DiscView detached = doc.NewDetachedDisc();
    detached.Root().Directories().Append().SetName("new");
    detached.Root().SetID("9");
    EXPECT_EQ(Xml(doc), before);
    EXPECT_EQ(doc.Discs().ItemCount(), 1u);

    // The detached root comes from the same catalogue, so it is moved in. The old root's handle
    // still reads "old" but is gone from the save.
    DirectoryView moved = disc.ReplaceRoot(detached.Root());
    EXPECT_EQ(moved.Directories().Directory(0).Name(), "new");
    EXPECT_TRUE(disc.Root() == moved);
    EXPECT_EQ(oldRoot.Directories().Directory(0).Name(), "old");
    EXPECT_EQ(Xml(doc), "<?xml version=\"1.0\"?><ShelvariumData Title=\"Untitled\" "
                        "LastDirectoryID=\"\"><Discs><Disc Title=\"t\"><Root ID=\"9\">"
                        "<Directories><Directory Name=\"new\"/></Directories></Root></Disc>"
                        "</Discs></ShelvariumData>");

    CatalogueView other = NewCatalogue();
    DiscView source = other.Discs().Append();
    source.Root().SetID("5");
    source.Root().Directories().Append().SetName("copied");
    // This root belongs to another catalogue, so it is copied: the disc gets ID 5 and "copied",
    // and the source keeps its own tree.
    disc.ReplaceRoot(source.Root());
    EXPECT_EQ(disc.Root().ID(), "5");
    EXPECT_EQ(disc.Root().Directories().Directory(0).Name(), "copied");
    EXPECT_EQ(source.Root().Directories().Directory(0).Name(), "copied"); // the source stays
    // The second ReplaceRoot pushed out the moved "new" tree as well.
    EXPECT_EQ(Xml(doc).find("new"), std::string::npos);
}

// Every byte a Linux file name can hold survives a save and a load.
TEST(Document, NamesFromTheWildRoundTrip) {
    // Collects the 254 byte values from 1 to 255 other than '/'. Zero is left out because stored
    // text ends at NUL.
    std::string everything;
    for (int c = 1; c < 256; ++c)
        if (c != '/')
            everything += static_cast<char>(c);
    // The names cover control bytes, line ends, outer blanks, the XML special characters and the
    // CDATA end marker, bytes that are not valid UTF-8, multi-byte UTF-8, and a 5000-byte name.
    const std::string names[] = {
        everything,
        "ends in a newline\n",
        "\r\n\t leading and trailing blanks ",
        "quotes \" ' & <tag> ]]>",
        "invalid \xC3 utf-8 \xFF\xFE and overlong \xC0\xAF",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        std::string(5000, 'n'),
    };
    CatalogueView doc = NewCatalogue();
    FilenameListView files = doc.Discs().Append().Root().Filenames();
    for (const std::string& n : names)
        files.Append().SetText(n);

    // Saves, loads the text again, and compares each name byte for byte, in order.
    CatalogueView back = LoadCatalogueFromBuffer(Xml(doc));
    FilenameListView read = back.Discs().Disc(0).Root().Filenames();
    ASSERT_EQ(read.ItemCount(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(read.Filename(i).Text(), names[i]) << "name " << i;
}

// Setting text with an embedded NUL keeps only what comes before it, so "a\0b" reads back as "a".
TEST(Document, TextEndsAtNul) {
    CatalogueView doc = NewCatalogue();
    doc.SetMemo(std::string("a\0b", 3));
    EXPECT_EQ(doc.Memo(), "a");
}

struct EncodingCase {
    const char* name;
    std::string source;
    std::string expectedTitle;
    std::string savedPrefix; // what a save writes first
};

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

// Checks that the title arrives as UTF-8 and that the save starts in the source's encoding. A euro
// sign is then stored, saved and reloaded.
TEST_P(Encodings, LoadAndWriteBackInTheDeclaredEncoding) {
    const EncodingCase& c = GetParam();
    CatalogueView doc = LoadCatalogueFromBuffer(c.source);
    EXPECT_EQ(doc.Title(), c.expectedTitle);
    std::string saved = Xml(doc);
    EXPECT_EQ(saved.substr(0, c.savedPrefix.size()), c.savedPrefix);
    // A character the encoding cannot hold is kept as a character reference, not lost.
    doc.SetMemo("\xE2\x82\xAC"); // the euro sign
    // The reload must still give the title and the euro sign in UTF-8, whatever encoding the save
    // used.
    CatalogueView back = LoadCatalogueFromBuffer(Xml(doc));
    EXPECT_EQ(back.Title(), c.expectedTitle);
    EXPECT_EQ(back.Memo(), "\xE2\x82\xAC");
}

// The UTF-8 byte order mark is not written back, since the expected prefix starts at "<?xml". The
// Latin-1 title reads as C3 A9 but saves as E9. A UTF-16 save keeps its mark only when the
// declaration names UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Encodings,
    ::testing::Values(
        EncodingCase{"utf8_bom",
                     "\xEF\xBB\xBF<?xml version=\"1.0\"?><ShelvariumData Title=\"caf\xC3\xA9\"/>",
                     "caf\xC3\xA9", "<?xml version=\"1.0\"?><ShelvariumData Title=\"caf\xC3\xA9\""},
        EncodingCase{"utf8_plain", "<ShelvariumData Title=\"caf\xC3\xA9\"/>", "caf\xC3\xA9",
                     "<ShelvariumData Title=\"caf\xC3\xA9\""},
        EncodingCase{
            "utf16_bom",
            Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?><ShelvariumData Title=\"x\"/>"),
            "x", Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?><ShelvariumData")},
        // A UTF-16 document whose declaration names no encoding, or that has no declaration,
        // is written back in UTF-8.
        EncodingCase{"utf16_declaration_without_encoding",
                     Utf16LE("<?xml version=\"1.0\"?><ShelvariumData Title=\"x\"/>"), "x",
                     "<?xml version=\"1.0\"?><ShelvariumData Title=\"x\"/>"},
        EncodingCase{"utf16be_declaration_without_encoding",
                     Utf16BE("<?xml version=\"1.0\"?><ShelvariumData Title=\"x\"/>"), "x",
                     "<?xml version=\"1.0\"?><ShelvariumData Title=\"x\"/>"},
        EncodingCase{"utf16_without_declaration", Utf16LE("<ShelvariumData Title=\"x\"/>"), "x",
                     "<ShelvariumData Title=\"x\"/>"},
        EncodingCase{
            "utf16_declaration_naming_utf8",
            Utf16LE("<?xml version=\"1.0\" encoding=\"utf-8\"?><ShelvariumData Title=\"x\"/>"), "x",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><ShelvariumData Title=\"x\"/>"},
        EncodingCase{
            "latin1",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ShelvariumData Title=\"caf\xE9\"/>",
            "caf\xC3\xA9",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ShelvariumData Title=\"caf\xE9\""},
        EncodingCase{
            "ascii", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><ShelvariumData Title=\"a\"/>",
            "a", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><ShelvariumData Title=\"a\""}),
    [](const auto& row) { return std::string(row.param.name); });

// The message names the encoding exactly as the declaration spells it.
TEST(Document, UnsupportedEncodingFailsClearly) {
    try {
        LoadCatalogueFromBuffer("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><ShelvariumData/>");
        FAIL() << "no error";
    } catch (const CatalogueError& e) {
        EXPECT_STREQ(e.what(), "Unsupported encoding: Shift_JIS");
    }
}

TEST(Document, LoadErrors) {
    try {
        LoadCatalogueFromBuffer("<?xml version=\"1.0\"?>\n<ShelvariumData>\n"
                                "  <Discs><Disc Title=\"this line is rather longer than forty "
                                "characters\"></Discs>\n</ShelvariumData>");
        FAIL() << "no error";
    } catch (const CatalogueError& e) {
        EXPECT_STREQ(e.what(), "Start-end tags mismatch\nLine: 3\n"
                               "  <Discs><Disc Title=\"this line is rathe");
    }
    try {
        // A well-formed document whose root is not ShelvariumData is refused with its own message.
        LoadCatalogueFromBuffer("<Catalogue/>");
        FAIL() << "no error";
    } catch (const CatalogueError& e) {
        EXPECT_STREQ(e.what(), "Interface not supported");
    }
    // An empty buffer and a file that cannot be opened both give CatalogueError.
    EXPECT_THROW(LoadCatalogueFromBuffer(""), CatalogueError);
    EXPECT_THROW(LoadCatalogue("/proc/no/such/catalogue.xml"), CatalogueError);
}

// Only a run of decimal digits that fits the result gives a number. Empty text, signs, trailing
// letters and overflow all give 0.
TEST(Counters, EmptyOrNonNumericIsZero) {
    EXPECT_EQ(ReadCounter(""), 0u);
    EXPECT_EQ(ReadCounter("12"), 12u);
    EXPECT_EQ(ReadCounter("12a"), 0u);
    EXPECT_EQ(ReadCounter("-3"), 0u);
    EXPECT_EQ(ReadCounter("99999999999999999999999"), 0u);
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string stored;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

// EscapeText and UnescapeText must invert each other on each row. The named control codes get
// their letter, other codes below 32 get \x and two upper-case hex digits, backslash and double
// quote are escaped, and apostrophes and bytes above 127 pass through.
TEST_P(Escape, BothWays) {
    EXPECT_EQ(EscapeText(GetParam().text), GetParam().stored);
    EXPECT_EQ(UnescapeText(GetParam().stored), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Memo, Escape,
    ::testing::Values(EscapeCase{"crlf", "\r\n", "\\r\\n"}, EscapeCase{"backslash", "\\", "\\\\"},
                      EscapeCase{"code31", "\x1F", "\\x1F"}, EscapeCase{"code1", "\x01", "\\x01"},
                      EscapeCase{"apostrophe", "'", "'"}, EscapeCase{"quote", "\"", "\\\""},
                      EscapeCase{"named", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
                      EscapeCase{"plain", "caf\xC3\xA9 ?", "caf\xC3\xA9 ?"}),
    [](const auto& row) { return std::string(row.param.name); });

struct UnescapeCase {
    const char* name;
    std::string stored;
    std::string text;
};

class Unescape : public ::testing::TestWithParam<UnescapeCase> {};

// Unescaping accepts forms EscapeText never writes.
TEST_P(Unescape, Reads) {
    EXPECT_EQ(UnescapeText(GetParam().stored), GetParam().text);
}

// An octal escape takes one to three digits, so \101 is 65, "A", and \1012 stops before the 2.
// Unknown escapes, a final backslash and \x without a hex digit stay literal. A single hex digit
// is enough, and \xE9 gives that code point in UTF-8, C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Memo, Unescape,
    ::testing::Values(
        UnescapeCase{"octal", "\\101", "A"}, UnescapeCase{"octal_short", "\\7x", "\ax"},
        UnescapeCase{"octal_stops_at_three", "\\1012", "A2"}, UnescapeCase{"unknown", "\\q", "\\q"},
        UnescapeCase{"final_backslash", "a\\", "a\\"}, UnescapeCase{"x_at_end", "\\x", "\\x"},
        UnescapeCase{"x_not_hex", "\\xZ", "\\xZ"},
        UnescapeCase{"x_one_digit", "\\x4G", std::string("\x04G")},
        UnescapeCase{"x_lower", "\\x1f", "\x1F"}, UnescapeCase{"x_high", "\\xE9", "\xC3\xA9"},
        UnescapeCase{"apostrophe", "\\'", "'"}, UnescapeCase{"question", "\\?", "?"}),
    [](const auto& row) { return std::string(row.param.name); });

// \777 is octal 511, above a byte's 255, so it fails instead of being cut down.
TEST(Memo, OctalAbove255Fails) {
    try {
        UnescapeText("\\777");
        FAIL() << "no error";
    } catch (const CatalogueError& e) {
        EXPECT_STREQ(e.what(), "Numeric constant too large.");
    }
}

// The only raw-byte round trip tried, over all 255 nonzero byte values at once.
TEST(Memo, EveryByteStringRoundTrips) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    EXPECT_EQ(UnescapeText(EscapeText(all)), all);
}

// The message is followed by the other two arguments in parentheses, as "text (name, line N)".
TEST(Assertion, Format) {
    AssertionFailure a("Directory not exists", "ZepDirectoryReader", 196);
    EXPECT_STREQ(a.what(), "Directory not exists (ZepDirectoryReader, line 196)");
}

// A declaration that is not at the start must not make a save that cannot be read again.
TEST(Document, LateDeclarationMustAgreeWithTheEncodingRead) {
    // Here the declaration comes after a leading "x". If it names an encoding other than the one
    // the text was read in, the load fails. If it names utf-8, the save must load again.
    EXPECT_THROW(LoadCatalogueFromBuffer("x<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                         "<ShelvariumData/>"),
                 CatalogueError);
    CatalogueView doc =
        LoadCatalogueFromBuffer("x<?xml version=\"1.0\" encoding=\"utf-8\"?><ShelvariumData/>");
    EXPECT_NO_THROW(LoadCatalogueFromBuffer(Xml(doc)));
    // A processing instruction whose target begins with "xml" is no declaration, also when a
    // save puts it first.
    CatalogueView pi = LoadCatalogueFromBuffer(
        "x<?xml\x8c version=\"1.0\" encoding=\"bogus\"?><ShelvariumData Title=\"a\"/>");
    // A target of "xml" followed by another byte is a plain processing instruction, so its "bogus"
    // encoding is never applied, not even after the save.
    EXPECT_EQ(LoadCatalogueFromBuffer(Xml(pi)).Title(), "a");
    // A declaration that the save makes longer (control characters written as references)
    // still names the encoding the text is read in.
    CatalogueView longDeclaration =
        LoadCatalogueFromBuffer("<?xml version=\"" + std::string(300, '\x11') +
                                "\" encoding=\"ISO-8859-1\"?><ShelvariumData Title=\"caf\xE9\"/>");
    // The 300 0x11 bytes are written as references, which makes the declaration much longer. A
    // reload must still read Latin-1 and turn E9 into C3 A9.
    EXPECT_EQ(LoadCatalogueFromBuffer(Xml(longDeclaration)).Title(), "caf\xC3\xA9");
}

// ---- sizes and times ----

struct TimeCase {
    const char* name;
    std::int64_t seconds;
    const char* text; // nullptr: no text can hold it
};

class Times : public ::testing::TestWithParam<TimeCase> {};

// FormatModified gives no text for times outside what the text form can hold. For the others,
// formatting and ParseModified must invert each other.
TEST_P(Times, FormatAndParseBothWays) {
    const TimeCase& c = GetParam();
    const std::optional<std::string> text = FormatModified(c.seconds);
    if (!c.text) {
        EXPECT_FALSE(text) << *text;
        return;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(ParseModified(c.text), c.seconds);
}

// The range runs from 0000-01-01 to 9999-12-31 UTC, and negative seconds count back from 1970, so
// -1 is 23:59:59 on 1969-12-31. One second past the last of 9999 (253'402'300'800) already fails.
INSTANTIATE_TEST_SUITE_P(
    Modified, Times,
    ::testing::Values(TimeCase{"Epoch", 0, "1970-01-01T00:00:00Z"},
                      TimeCase{"Example", 1'714'566'896, "2024-05-01T12:34:56Z"},
                      TimeCase{"LastSecondBefore1970", -1, "1969-12-31T23:59:59Z"},
                      TimeCase{"Year1960", -310'157'633, "1960-03-04T05:06:07Z"},
                      TimeCase{"LeapDay2000", 951'782'400, "2000-02-29T00:00:00Z"},
                      TimeCase{"FirstOfYear0000", -62'167'219'200, "0000-01-01T00:00:00Z"},
                      TimeCase{"BeforeYear0000", -62'167'219'201, nullptr},
                      TimeCase{"LastOf9999", 253'402'300'799, "9999-12-31T23:59:59Z"},
                      TimeCase{"Beyond9999", 253'402'300'800, nullptr},
                      TimeCase{"FarFuture", INT64_MAX, nullptr},
                      TimeCase{"FarPast", INT64_MIN, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// Only the exact form YYYY-MM-DDTHH:MM:SSZ parses. Each text here breaks it: a wrong separator, a
// missing or extra zone, a month 13, February 29 in 2023, April 31, hour 24, minute or second 60,
// a sign, trailing bytes, or bare seconds.
TEST(Times, TextThatIsNoTimeIsUnknown) {
    for (const char* text :
         {"", "yesterday", "2024-05-01 12:34:56Z", "2024-05-01T12:34:56",
          "2024-05-01T12:34:56+01:00", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
          "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z",
          "2024-05-01T12:34:60Z", "+024-05-01T12:34:56Z", "2024-05-01T12:34:56Zx", "1714566896"})
        EXPECT_FALSE(ParseModified(text)) << text;
}

// Only plain decimal digits up to 2^63-1 parse. One more (9223372036854775808) fails, as do signs,
// blanks, fractions and hex.
TEST(Sizes, DecimalUpTo2To63Minus1) {
    EXPECT_EQ(ParseSize("0"), 0u);
    EXPECT_EQ(ParseSize("123456"), 123456u);
    EXPECT_EQ(ParseSize("9223372036854775807"), 9223372036854775807u);
    for (const char* text :
         {"", "-1", "+1", " 1", "1 ", "1.5", "12a", "0x10", "9223372036854775808",
          "18446744073709551615", "99999999999999999999999"})
        EXPECT_FALSE(ParseSize(text)) << text;
}

// A hand-edited catalogue: what is no number or date reads as unknown, nothing is created by
// reading, and the text is saved byte for byte.
TEST(Sizes, HandEditedValuesReadAsUnknownAndAreKept) {
    // Each size and date is broken in its own way, and the last file has neither attribute.
    const std::string xml =
        "<?xml version=\"1.0\"?><ShelvariumData Title=\"t\"><Discs>"
        "<Disc Title=\"d\" TotalSize=\"lots\" Capacity=\"-5\" Free=\"1e9\">"
        "<Root ID=\"1\" Modified=\"2024-02-30T00:00:00Z\"><Filenames>"
        "<Filename Text=\"a\" Size=\"12 bytes\" Modified=\"yesterday\"/>"
        "<Filename Text=\"b\" Size=\"99999999999999999999\" Modified=\"2024-05-01T12:34:56Z\"/>"
        "<Filename Text=\"c\" Size=\"7\" Modified=\"\"/><Filename Text=\"old\"/>"
        "</Filenames></Root></Disc></Discs></ShelvariumData>";
    CatalogueView doc = LoadCatalogueFromBuffer(xml);
    const DiscView disc = doc.Discs().Disc(0);
    // A size that is not plain digits reads as unknown; the text is not turned into zero.
    EXPECT_FALSE(disc.TotalSize());
    EXPECT_FALSE(disc.Capacity());
    EXPECT_FALSE(disc.Free());
    EXPECT_FALSE(disc.Root().Modified());
    // ModifiedText returns the stored text even when Modified cannot read it as a time.
    EXPECT_EQ(disc.Root().ModifiedText(), "2024-02-30T00:00:00Z");
    const FilenameListView files = disc.Root().Filenames();
    EXPECT_FALSE(files.Filename(0).Size());
    EXPECT_FALSE(files.Filename(0).Modified());
    EXPECT_EQ(files.Filename(0).ModifiedText(), "yesterday");
    EXPECT_FALSE(files.Filename(1).Size());
    EXPECT_EQ(files.Filename(1).Modified(), 1'714'566'896);
    EXPECT_EQ(files.Filename(2).Size(), 7u);
    EXPECT_FALSE(files.Filename(2).Modified());
    // A missing Size or Modified also reads as unknown.
    EXPECT_FALSE(files.Filename(3).Size());
    EXPECT_FALSE(files.Filename(3).Modified());
    // None of these reads may rewrite or normalize the stored text.
    EXPECT_EQ(Xml(doc), xml);
}

// Setters write sizes in decimal and times in the ISO form. A time past 9999, which has no text,
// writes no Modified attribute at all, as file "g" shows.
TEST(Sizes, SettersWriteTheStoredFormsAndLeaveOutTimesWithoutText) {
    CatalogueView doc = NewCatalogue();
    const DiscView disc = doc.Discs().Append();
    const FilenameView file = disc.Root().Filenames().Append();
    file.SetText("f");
    file.SetSize(9'223'372'036'854'775'807u);
    file.SetModified(-310'157'633);
    const FilenameView far = disc.Root().Filenames().Append();
    far.SetText("g");
    far.SetModified(253'402'300'800); // year 10000
    disc.Root().SetModified(0);
    disc.SetTotalSize(5);
    disc.SetCapacity(700);
    disc.SetFree(0);
    // Xml of a disc view gives the whole catalogue's text, not just the disc.
    EXPECT_EQ(Xml(disc),
              "<?xml version=\"1.0\"?><ShelvariumData Title=\"Untitled\" "
              "LastDirectoryID=\"\"><Discs><Disc TotalSize=\"5\" Capacity=\"700\" Free=\"0\"><Root "
              "Modified=\"1970-01-01T00:00:00Z\"><Filenames><Filename Text=\"f\" "
              "Size=\"9223372036854775807\" Modified=\"1960-03-04T05:06:07Z\"/>"
              "<Filename Text=\"g\"/></Filenames></Root></Disc></Discs></ShelvariumData>");
    EXPECT_EQ(disc.TotalSize(), 5u);
    EXPECT_EQ(disc.Capacity(), 700u);
    EXPECT_EQ(disc.Free(), 0u);
}
