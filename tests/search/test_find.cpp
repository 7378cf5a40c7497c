// The find window's core: the name index built from a small catalogue and the query's match
// rule, filters, order, bad input and cancelling, as tables of cases.
#include "search/CatalogueFind.h"
#include "search/FindQuery.h"
#include "search/NameFolding.h"
#include "search/NameIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

using namespace shelvarium;

namespace {

// Discs Alpha and Beta; Beta holds a name that is not UTF-8 and names of folded forms that
// differ from ASCII lower case (Greek, a ligature). "cafe\xCC\x81" is "café" decomposed.
const char* const kCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<ShelvariumData Title="Fixture">
<Discs>
<Disc Title="Alpha"><Root ID="1"><Filenames>
<Filename Text="élan vital.txt" Size="100" Modified="2024-05-01T12:00:00Z"/>
<Filename Text="Straße.doc" Size="2000" Modified="2023-01-01T00:00:00Z"/>
<Filename Text="ÉLAN.TXT"/>
<Filename Text="Holiday Photos 2019.zip" Size="5000000" Modified="2019-08-01T10:00:00Z"/>
</Filenames><Directories>
<Directory Name="Music" ID="2" Modified="2022-02-02T00:00:00Z"><Filenames>
<Filename Text="cafe)"
                               "\xCC\x81"
                               R"( noir.mp3" Size="300"/>
<Filename Text="Café Society.MP3" Size="400"/>
</Filenames><Directories>
<Directory Name="Live" ID="3"><Filenames><Filename Text="track01.flac" Size="10"/></Filenames></Directory>
</Directories></Directory>
<Directory Name="Docs" ID="4"/>
</Directories></Root></Disc>
<Disc Title="Beta"><Root ID="5"><Filenames>
<Filename Text="readme.TXT" Size="50"/>
<Filename Text="bad)"
                               "\xFF"
                               R"( name.txt"/>
<Filename Text="a*b?.txt"/>
<Filename Text="Σίσυφος.pdf"/>
<Filename Text="ﬁnal.txt"/>
</Filenames><Directories>
<Directory Name="Photos" ID="6"><Filenames>
<Filename Text="IMG_0001.JPG" Size="3000000" Modified="2024-06-01T08:00:00Z"/>
</Filenames></Directory>
</Directories></Root></Disc>
<Disc Title="Empty"/>
</Discs>
</ShelvariumData>
)";

// Every name of the fixture in the catalogue's order, as "Disc:/path".
const std::vector<std::string> kAll = {
    "Alpha:/élan vital.txt",
    "Alpha:/Straße.doc",
    "Alpha:/ÉLAN.TXT",
    "Alpha:/Holiday Photos 2019.zip",
    "Alpha:/Music/",
    "Alpha:/Music/cafe\xCC\x81 noir.mp3",
    "Alpha:/Music/Café Society.MP3",
    "Alpha:/Music/Live/",
    "Alpha:/Music/Live/track01.flac",
    "Alpha:/Docs/",
    "Beta:/readme.TXT",
    "Beta:/bad\xFF name.txt",
    "Beta:/a*b?.txt",
    "Beta:/Σίσυφος.pdf",
    "Beta:/ﬁnal.txt",
    "Beta:/Photos/",
    "Beta:/Photos/IMG_0001.JPG",
};

// The fixture is parsed once, on first use, into a function-local static and then shared by every
// test below. Its static lifetime keeps the document alive for as long as the index built from it.
const CatalogueView& Document() {
    static const CatalogueView document = LoadCatalogueFromBuffer(kCatalogue);
    return document;
}

// The index is built once from the shared fixture. Every test that uses it sees the same entries,
// numbered in the order of kAll.
const NameIndex& Index() {
    static const NameIndex index = NameIndex::Build(Document());
    return index;
}

// The hits as "Disc:/path", the same on one thread and on several (which scan the discs in
// parallel and hand the hits out in order).
std::vector<std::string> Find(const NameIndex& index, std::string_view text,
                              const FindOptions& options = {}) {
    // Slot 0 collects the single-threaded run and slot 1 the three-threaded run. The expression
    // threads > 1 converts to 0 or 1 and so picks the slot.
    std::vector<std::string> found[2];
    for (unsigned threads : {1u, 3u}) {
        std::vector<std::string>& list = found[threads > 1];
        // The arguments after the handler are an empty cancel, start entry 0 and the thread count.
        // The handler always returns true, so nothing asks the scan to stop early.
        const FindStatus status = FindQuery(text, options)
                                      .Run(
                                          index,
                                          [&](NameIndex::Entry e) {
                                              // Resolve turns a bare entry number into its full
                                              // description. Path() gives the folder path plus the
                                              // name, with a trailing slash for a folder, as kAll
                                              // shows.
                                              const FoundName name = index.Resolve(e);
                                              list.push_back(name.discTitle + ":" + name.Path());
                                              return true;
                                          },
                                          {}, 0, threads);
        // With no cancel and a handler that never refuses, anything but Done would mean the scan
        // ended on its own account.
        EXPECT_EQ(status, FindStatus::Done);
    }
    // Parallel scanning must hand hits out in exactly the sequential order, not merely as the same
    // set. That is why the two lists are compared as vectors.
    EXPECT_EQ(found[0], found[1]);
    return found[0];
}

// These builders each set one group of options and leave the rest at their defaults, so a table
// row states only the filter it is about.
FindOptions Accentless() {
    FindOptions o;
    o.ignoreAccents = true;
    return o;
}
FindOptions Kinds(FindKinds k, std::optional<std::size_t> disc = {}) {
    FindOptions o;
    o.kinds = k;
    o.disc = disc;
    return o;
}
FindOptions Sizes(std::optional<std::uint64_t> min, std::optional<std::uint64_t> max) {
    FindOptions o;
    o.minSize = min;
    o.maxSize = max;
    return o;
}
// A null pointer leaves that bound unset, so one call gives an open-ended range on either side.
FindOptions Times(const char* from, const char* before) {
    FindOptions o;
    if (from)
        o.modifiedFrom = NameIndex::ParseTime(from);
    if (before)
        o.modifiedBefore = NameIndex::ParseTime(before);
    return o;
}

// The label names the generated test through the name generator at the end of the table, and it is
// what a failure prints.
struct Case {
    const char* label;
    std::string text;
    FindOptions options;
    std::vector<std::string> expected;
};

// Without this overload gtest would print a failing row as raw bytes; with it a failure shows the
// row's label.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.label;
}

class FindTable : public ::testing::TestWithParam<Case> {};

// Both the content and the order of the hits are checked, since vector equality compares element
// by element.
TEST_P(FindTable, FindsExactlyTheseNamesInOrder) {
    EXPECT_EQ(Find(Index(), GetParam().text, GetParam().options), GetParam().expected);
}

// FindInCatalogue walks the document itself instead of the prebuilt index. It must give exactly
// the list the indexed search gives for every row.
TEST_P(FindTable, FindsTheSameWithoutAnIndex) {
    // On one thread and on several (the discs are read in parallel, handed out in order).
    for (unsigned threads : {1u, 3u}) {
        std::vector<std::string> found;
        // This handler returns nothing, so this walk always runs to the end of the catalogue.
        FindInCatalogue(
            Document(), FindQuery(GetParam().text, GetParam().options),
            [&](const FoundName& name) { found.push_back(name.discTitle + ":" + name.Path()); },
            threads);
        // The thread count is streamed into the failure message so a mismatch says which of the
        // two runs broke.
        EXPECT_EQ(found, GetParam().expected) << threads << " threads";
    }
}

// The lambda turns each label into the test name, so labels must be unique and made of letters,
// digits and underscores. Some rows to note: "stars_only" yields every name, folders included.
// "before_is_strict" drops the zip modified exactly at the bound, while "modified_from" keeps élan
// modified exactly at its bound. Names without a Size, such as ÉLAN.TXT and the folders, never
// pass a size bound. Disc 2 is the empty disc, and disc 9 does not exist.
INSTANTIATE_TEST_SUITE_P(
    Rows, FindTable,
    ::testing::Values(
        // Case folding: full Unicode, not just A to Z.
        Case{"capitals_with_accent", "ÉLAN", {}, {"Alpha:/élan vital.txt", "Alpha:/ÉLAN.TXT"}},
        Case{"sharp_s_folds_to_ss", "STRASSE", {}, {"Alpha:/Straße.doc"}},
        Case{"sharp_s_typed", "straße", {}, {"Alpha:/Straße.doc"}},
        Case{"greek_final_sigma", "ΣΊΣΥΦΟΣ", {}, {"Beta:/Σίσυφος.pdf"}},
        Case{"ligature", "FINAL", {}, {"Beta:/ﬁnal.txt"}},
        Case{"ascii_any_case", "readme.txt", {}, {"Beta:/readme.TXT"}},
        // Accents count unless ignored; composed and decomposed forms are one.
        Case{"accent_must_agree", "elan", {}, {}},
        Case{"accent_ignored", "elan", Accentless(), {"Alpha:/élan vital.txt", "Alpha:/ÉLAN.TXT"}},
        Case{"decomposed_equals_composed",
             "CAFÉ",
             {},
             {"Alpha:/Music/cafe\xCC\x81 noir.mp3", "Alpha:/Music/Café Society.MP3"}},
        Case{"plain_e_misses_accent", "cafe", {}, {}},
        Case{"plain_e_ignoring_accents",
             "cafe",
             Accentless(),
             {"Alpha:/Music/cafe\xCC\x81 noir.mp3", "Alpha:/Music/Café Society.MP3"}},
        Case{"accent_typed_ignoring_accents",
             "ÉLAN",
             Accentless(),
             {"Alpha:/élan vital.txt", "Alpha:/ÉLAN.TXT"}},
        // Several words: all of them, any order.
        Case{"two_words_any_order", "society CAFÉ", {}, {"Alpha:/Music/Café Society.MP3"}},
        Case{"words_in_other_order", "2019 photos", {}, {"Alpha:/Holiday Photos 2019.zip"}},
        Case{"one_word_missing", "photos 2020", {}, {}},
        // Names lie side by side in the index: no match across two of them.
        Case{"not_across_two_names", "zipmusic", {}, {}},
        Case{"not_across_two_names_ignoring_accents", "zipmusic", Accentless(), {}},
        // Quotes: as it stands, blanks included.
        Case{"quoted_phrase", "\"photos 2019\"", {}, {"Alpha:/Holiday Photos 2019.zip"}},
        Case{"quoted_phrase_other_order", "\"2019 photos\"", {}, {}},
        Case{"quoted_wildcard_characters", "\"A*B?\"", {}, {"Beta:/a*b?.txt"}},
        // Wildcards: the whole name.
        Case{"star_suffix",
             "*.TXT",
             {},
             {"Alpha:/élan vital.txt", "Alpha:/ÉLAN.TXT", "Beta:/readme.TXT",
              "Beta:/bad\xFF name.txt", "Beta:/a*b?.txt", "Beta:/ﬁnal.txt"}},
        Case{"question_mark_is_one_character",
             "?lan*",
             {},
             {"Alpha:/élan vital.txt", "Alpha:/ÉLAN.TXT"}},
        Case{"pattern_is_the_whole_name", "track??.flac", {}, {"Alpha:/Music/Live/track01.flac"}},
        Case{"pattern_not_a_substring", "rack01*", {}, {}},
        Case{"pattern_and_word", "*.mp3 noir", {}, {"Alpha:/Music/cafe\xCC\x81 noir.mp3"}},
        // Filters.
        Case{"folders_only",
             "*",
             Kinds(FindKinds::Folders),
             {"Alpha:/Music/", "Alpha:/Music/Live/", "Alpha:/Docs/", "Beta:/Photos/"}},
        Case{"files_of_one_disc",
             "*",
             Kinds(FindKinds::Files, 1),
             {"Beta:/readme.TXT", "Beta:/bad\xFF name.txt", "Beta:/a*b?.txt", "Beta:/Σίσυφος.pdf",
              "Beta:/ﬁnal.txt", "Beta:/Photos/IMG_0001.JPG"}},
        Case{"disc_without_names", "*", Kinds(FindKinds::FilesAndFolders, 2), {}},
        Case{"disc_out_of_range", "*", Kinds(FindKinds::FilesAndFolders, 9), {}},
        Case{"size_at_least",
             "*",
             Sizes(2000, {}),
             {"Alpha:/Straße.doc", "Alpha:/Holiday Photos 2019.zip", "Beta:/Photos/IMG_0001.JPG"}},
        Case{"size_at_most",
             "*",
             Sizes({}, 100),
             {"Alpha:/élan vital.txt", "Alpha:/Music/Live/track01.flac", "Beta:/readme.TXT"}},
        Case{"size_between",
             "*",
             Sizes(300, 400),
             {"Alpha:/Music/cafe\xCC\x81 noir.mp3", "Alpha:/Music/Café Society.MP3"}},
        Case{"modified_from",
             "*",
             Times("2024-05-01T12:00:00Z", nullptr),
             {"Alpha:/élan vital.txt", "Beta:/Photos/IMG_0001.JPG"}},
        Case{"modified_before",
             "*",
             Times(nullptr, "2020-01-01T00:00:00Z"),
             {"Alpha:/Holiday Photos 2019.zip"}},
        Case{"modified_range_holds_a_folder",
             "*",
             Times("2022-01-01T00:00:00Z", "2023-01-01T00:00:00Z"),
             {"Alpha:/Music/"}},
        Case{"before_is_strict", "*", Times(nullptr, "2019-08-01T10:00:00Z"), {}},
        // A name that is not UTF-8: by its bytes.
        Case{"not_utf8_by_bytes", "BAD\xFF", {}, {"Beta:/bad\xFF name.txt"}},
        Case{"not_utf8_lone_byte", "\xFF", Accentless(), {"Beta:/bad\xFF name.txt"}},
        // Bad input.
        Case{"empty", "", {}, {}}, Case{"blank", " \t  ", {}, {}},
        Case{"empty_quotes", "\"\"", {}, {}},
        Case{"unmatched_quote_runs_to_the_end",
             "\"holiday photos",
             {},
             {"Alpha:/Holiday Photos 2019.zip"}},
        Case{"stars_only", "***", {}, kAll}, Case{"control_characters", "\x01\x02\x7f", {}, {}},
        Case{"ten_thousand_characters", std::string(10000, 'a'), {}, {}},
        Case{"ten_thousand_character_pattern",
             std::string(5000, 'a') + std::string(5000, '*'),
             {},
             {}},
        Case{"many_stars_and_letters",
             "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b",
             {},
             {}}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.label); });

// Entries run from 0 to EntryCount() - 1 in catalogue order, and within a folder the files come
// before the subfolders. For example, Root's four files are 0 to 3, Music is 4, its files 5 and 6,
// Live 7, track01.flac 8 and Docs 9.
TEST(NameIndex, ResolvesEveryNameFromTheIndexAlone) {
    std::vector<std::string> all;
    for (NameIndex::Entry e = 0; e < Index().EntryCount(); ++e) {
        const FoundName f = Index().Resolve(e);
        all.push_back(f.discTitle + ":" + f.Path());
    }
    EXPECT_EQ(all, kAll);

    // Entry 8 is track01.flac. Its folderPath is the path of the folder holding it, without a
    // trailing slash. It has no Modified attribute, so modified is empty.
    const FoundName track = Index().Resolve(8);
    EXPECT_EQ(track.name, "track01.flac");
    EXPECT_EQ(track.folderPath, "/Music/Live");
    EXPECT_EQ(track.folderID, "3");
    EXPECT_EQ(track.discIndex, 0u);
    EXPECT_FALSE(track.isFolder);
    EXPECT_EQ(track.size, 10u);
    EXPECT_FALSE(track.modified);

    // Entry 4 is the Music folder itself. It lies in Root, whose path is the empty string rather
    // than "/", and whose ID "1" becomes folderID. A folder carries no size here.
    const FoundName music = Index().Resolve(4);
    EXPECT_TRUE(music.isFolder);
    EXPECT_EQ(music.folderPath, "");
    EXPECT_EQ(music.folderID, "1"); // the Root holds it
    EXPECT_FALSE(music.size);
    ASSERT_TRUE(music.modified);
    EXPECT_EQ(NameIndex::FormatTime(*music.modified), "2022-02-02T00:00:00Z");

    // Entry 16 is the last name, on the second disc, so discIndex counts discs from 0.
    const FoundName img = Index().Resolve(16);
    EXPECT_EQ(img.discIndex, 1u);
    EXPECT_EQ(img.folderID, "6");
    EXPECT_EQ(img.modified, NameIndex::ParseTime("2024-06-01T08:00:00Z"));
}

// A "*" query reports every name in entry order. That lets direct[e] be paired with entry e, field
// by field.
TEST(FindInCatalogue, DescribesANameAsTheIndexDoes) {
    std::vector<FoundName> direct;
    FindInCatalogue(Document(), FindQuery("*"), [&](const FoundName& f) { direct.push_back(f); });
    // ASSERT rather than EXPECT, so a count mismatch ends the test before direct[e] is read out of
    // range.
    ASSERT_EQ(direct.size(), Index().EntryCount());
    for (NameIndex::Entry e = 0; e < Index().EntryCount(); ++e) {
        const FoundName indexed = Index().Resolve(e);
        // Each field failure is tagged with the name's path.
        SCOPED_TRACE(indexed.Path());
        EXPECT_EQ(direct[e].discIndex, indexed.discIndex);
        EXPECT_EQ(direct[e].discTitle, indexed.discTitle);
        EXPECT_EQ(direct[e].folderPath, indexed.folderPath);
        EXPECT_EQ(direct[e].name, indexed.name);
        EXPECT_EQ(direct[e].isFolder, indexed.isFolder);
        EXPECT_EQ(direct[e].size, indexed.size);
        EXPECT_EQ(direct[e].modified, indexed.modified);
        EXPECT_EQ(direct[e].folderID, indexed.folderID);
    }
}

// An exception from the handler must leave Run and reach the caller on both thread counts. A count
// of exactly 2 shows that no name is handed to the handler after the throw.
TEST(FindQuery, AHandlerThatThrowsEndsTheSearch) {
    for (unsigned threads : {1u, 3u}) {
        std::size_t calls = 0;
        EXPECT_THROW(FindQuery("*").Run(
                         Index(),
                         [&](NameIndex::Entry) -> bool {
                             if (++calls == 2)
                                 throw std::runtime_error("stop");
                             return true;
                         },
                         {}, 0, threads),
                     std::runtime_error);
        EXPECT_EQ(calls, 2u);
    }
}

// The same rule for the direct walk, here on two threads.
TEST(FindInCatalogue, AHandlerThatThrowsEndsTheSearch) {
    std::size_t calls = 0;
    EXPECT_THROW(FindInCatalogue(
                     Document(), FindQuery("*"),
                     [&](const FoundName&) {
                         if (++calls == 2)
                             throw std::runtime_error("stop");
                     },
                     2),
                 std::runtime_error);
    EXPECT_EQ(calls, 2u);
}

// This catalogue has a first disc without a Root and a second whose Root and Directory have no ID.
// Building must add no attribute or node, which the byte-for-byte comparison of the two saves
// checks. Only the directory becomes an entry, yet both discs are counted.
TEST(NameIndex, BuildingChangesNothingInTheDocument) {
    const CatalogueView doc = LoadCatalogueFromBuffer(
        "<ShelvariumData><Discs><Disc Title=\"a\"/><Disc><Root><Directories><Directory "
        "Name=\"d\"/></Directories></Root></Disc></Discs></ShelvariumData>");
    // This writer collects pugixml's output into a string so that two saves can be compared as
    // text.
    struct Text : pugi::xml_writer {
        std::string s;
        void write(const void* d, size_t n) override { s.append(static_cast<const char*>(d), n); }
    } before, after;
    SaveCatalogue(doc, before);
    const NameIndex index = NameIndex::Build(doc);
    SaveCatalogue(doc, after);
    EXPECT_EQ(before.s, after.s);
    EXPECT_EQ(index.EntryCount(), 1u);
    EXPECT_EQ(index.DiscCount(), 2u);
    // The one entry belongs to the second disc, which confirms that the first, Root-less disc
    // still holds its index position.
    EXPECT_EQ(index.Resolve(0).discIndex, 1u);
}

// ParseTime takes only the "YYYY-MM-DDTHH:MM:SSZ" form in UTC and gives seconds from 1970-01-01.
// For example, 2024-05-01T00:00:00Z is 1714521600, and adding 12:34:56 (45296 s) gives 1714566896.
// A time before 1970 is negative. A 29 February outside a leap year, a blank for the T, a missing
// Z, month 13 and the empty string all give no value.
TEST(NameIndex, TimesReadAndWrittenInTheAttributesForm) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    for (const Row& r :
         {Row{"1970-01-01T00:00:00Z", 0}, Row{"2024-05-01T12:34:56Z", 1714566896},
          Row{"2000-02-29T23:59:59Z", 951868799}, Row{"1969-12-31T23:59:59Z", -1},
          Row{"2023-02-29T00:00:00Z", {}}, Row{"2024-05-01 12:34:56Z", {}},
          Row{"2024-05-01T12:34:56", {}}, Row{"2024-13-01T00:00:00Z", {}}, Row{"", {}}}) {
        EXPECT_EQ(NameIndex::ParseTime(r.text), r.seconds) << r.text;
        // Only valid rows are formatted back, and FormatTime must reproduce the exact text that
        // was parsed.
        if (r.seconds) {
            EXPECT_EQ(NameIndex::FormatTime(*r.seconds), r.text);
        }
    }
}

// A handler returning false makes Run report Stopped. Entry 2 is still handed over, since the
// false comes from the third call.
TEST(FindQuery, StopsWhenTheHandlerSaysSoAndGoesOnFromAnEntry) {
    const FindQuery query("*");
    std::vector<NameIndex::Entry> first;
    EXPECT_EQ(query.Run(Index(),
                        [&](NameIndex::Entry e) {
                            first.push_back(e);
                            return first.size() < 3;
                        }),
              FindStatus::Stopped);
    EXPECT_EQ(first, (std::vector<NameIndex::Entry>{0, 1, 2}));
    std::vector<NameIndex::Entry> rest;
    // The fourth argument is the entry to start from. Passing one past the last hit resumes the
    // scan without repeating a name, so entries 3 to 16 follow.
    query.Run(
        Index(),
        [&](NameIndex::Entry e) {
            rest.push_back(e);
            return true;
        },
        {}, first.back() + 1);
    ASSERT_EQ(rest.size(), Index().EntryCount() - 3);
    EXPECT_EQ(rest.front(), 3u);
}

// A catalogue of n file names "file NNNNNN.txt", perDisc to a disc; the last is
// "last 000000.txt" instead, and the first and the last have a Size.
NameIndex ManyNames(std::size_t n, std::size_t perDisc) {
    // A new disc opens every perDisc names, and the disc before it is closed first, except at i ==
    // 0. Every disc has the same title "big".
    std::string xml = "<ShelvariumData><Discs>";
    char buf[80];
    for (std::size_t i = 0; i < n; ++i) {
        if (i % perDisc == 0)
            xml += (i ? "</Filenames></Root></Disc>" : "") +
                   std::string("<Disc Title=\"big\"><Root><Filenames>");
        // The first and the last name share the digits 000000 and are the only ones given a Size,
        // which the later test picks out by substring, by accent-blind merge and by a size filter.
        // When n is 1 the single name is the "file" one.
        if (i == 0 || i + 1 == n)
            std::snprintf(buf, sizeof buf, "<Filename Text=\"%s 000000.txt\" Size=\"1\"/>",
                          i ? "last" : "file");
        else
            std::snprintf(buf, sizeof buf, "<Filename Text=\"file %06zu.txt\"/>", i);
        xml += buf;
    }
    xml += "</Filenames></Root></Disc></Discs></ShelvariumData>";
    // The document is a temporary destroyed when this returns, so the tests that use this function
    // work from the index alone.
    return NameIndex::Build(LoadCatalogueFromBuffer(xml));
}

TEST(FindQuery, ANewerSearchStopsTheRunningOneEarly) {
    // With perDisc equal to the interval, this gives twenty discs, each exactly one interval long.
    const std::size_t n = 20 * kFindCancelInterval;
    const NameIndex index = ManyNames(n, kFindCancelInterval);
    // The generation counter stands for the latest search. A FindCancel built with an older value
    // tells a running scan that it has been overtaken.
    std::atomic<std::uint64_t> generation{1};
    struct Row {
        const char* text;
        FindOptions options;
    };
    // The plain scan, the accent-blind merge and the scan without an anchor.
    for (unsigned threads : {1u, 3u})
        for (const Row& row : {Row{"TXT", {}}, Row{"txt", Accentless()}, Row{"*.txt", {}}}) {
            // The trace names the query text and the thread count, so a failure says which of the
            // six runs broke.
            SCOPED_TRACE(std::string(row.text) + " on " + std::to_string(threads) + " threads");
            const FindQuery query(row.text, row.options);
            std::size_t all = 0;
            // A first run without a cancel establishes that every one of the n names matches all
            // three queries.
            EXPECT_EQ(query.Run(
                          index,
                          [&](NameIndex::Entry) {
                              ++all;
                              return true;
                          },
                          {}, 0, threads),
                      FindStatus::Done);
            EXPECT_EQ(all, n);

            // The user types on after the tenth hit: what is left of the scan is abandoned.
            const std::uint64_t mine = ++generation;
            // The handler moves the generation on at the tenth hit. The scan may go on for up to
            // one interval more before it notices, which the two bounds below allow.
            std::size_t hits = 0;
            EXPECT_EQ(query.Run(
                          index,
                          [&](NameIndex::Entry) {
                              if (++hits == 10)
                                  ++generation;
                              return true;
                          },
                          FindCancel(generation, mine), 0, threads),
                      FindStatus::Cancelled);
            EXPECT_GE(hits, 10u);
            EXPECT_LE(hits, 10 + kFindCancelInterval);

            // Already overtaken before it starts: nothing.
            hits = 0;
            // The generation already moved past mine in the run above, so the cancel is seen
            // before the first name and the handler is never called.
            EXPECT_EQ(query.Run(
                          index,
                          [&](NameIndex::Entry) {
                              ++hits;
                              return true;
                          },
                          FindCancel(generation, mine), 0, threads),
                      FindStatus::Cancelled);
            EXPECT_EQ(hits, 0u);
        }
}

TEST(FindQuery, ACancelledScanStopsBetweenHitsFarApart) {
    // Only the first and the last name of one big disc match: once the first hit is overtaken,
    // the scan over the names between must stop by itself, or it would reach the last one.
    const std::size_t n = 20 * kFindCancelInterval;
    // All n names go on one disc, so disc boundaries give the scan no chance to look at the
    // cancel.
    const NameIndex index = ManyNames(n, n);
    FindOptions sized;
    sized.minSize = 1;
    struct Row {
        const char* text;
        FindOptions options;
    };
    // The three rows cover the plain substring scan, the accent-blind merge and a "*" pattern
    // narrowed by minSize, where only the two sized names pass.
    for (const Row& row : {Row{"000000", {}}, Row{"000000.TXT", Accentless()}, Row{"*", sized}}) {
        SCOPED_TRACE(row.text);
        const FindQuery query(row.text, row.options);
        std::vector<NameIndex::Entry> hits;
        EXPECT_EQ(query.Run(index,
                            [&](NameIndex::Entry e) {
                                hits.push_back(e);
                                return true;
                            }),
                  FindStatus::Done);
        // The cast builds an Entry from the size_t count so that the initializer list has one
        // element type.
        EXPECT_EQ(hits, (std::vector<NameIndex::Entry>{0, NameIndex::Entry(n - 1)}));

        // The run is tied to generation 0. The first hit bumps the counter, so from then on the
        // scan is stale and must end with Cancelled without reaching entry n - 1.
        std::atomic<std::uint64_t> generation{0};
        hits.clear();
        EXPECT_EQ(query.Run(
                      index,
                      [&](NameIndex::Entry e) {
                          hits.push_back(e);
                          ++generation;
                          return true;
                      },
                      FindCancel(generation, 0)),
                  FindStatus::Cancelled);
        EXPECT_EQ(hits, std::vector<NameIndex::Entry>{0});
    }
}

// The alphabet holds '@', which is just below 'A', '[' just above 'Z', and '`' just below 'a', so
// a case test that is off by one at a range edge shows up. The multi-byte 'é' and 'É' must never
// fold.
TEST(NameFolding, FindIgnoringAsciiCaseAgreesWithAPlainSearch) {
    // Every length around the 16-byte steps, needles of one to five bytes from a small alphabet
    // that has capitals, a two-byte character and bytes next to letters ('@', '[', '`').
    const std::vector<std::string> alphabet = {"a", "A", "b", "B", "@", "`", "[", "é", "É", " "};
    // A fixed seed makes every run try the same 4000 cases, so a failure can be reproduced.
    std::mt19937 random(12345);
    // Characters are appended until the byte length reaches n. Because 'é' and 'É' take two bytes,
    // a string can end up one byte longer than n.
    auto text = [&](std::size_t n) {
        std::string s;
        while (s.size() < n)
            s += alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 4000; ++round) {
        const std::string haystack = text(random() % 70);
        // The needle is lowered before the call. The reference is std::string::find on the lowered
        // haystack, so no match must give std::string::npos here too.
        const std::string needle = AsciiLower(text(1 + random() % 5));
        const std::size_t expected = AsciiLower(haystack).find(needle);
        ASSERT_EQ(FindIgnoringAsciiCase(haystack, needle), expected)
            << "haystack \"" << haystack << "\" needle \"" << needle << "\"";
    }
}

} // namespace
