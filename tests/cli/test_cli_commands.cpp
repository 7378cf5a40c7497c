// The command-line tool's small rules: the title proposed for a folder, the memo's stored form,
// fields made safe for one line, and the refusal of the temporary file as a datafile.
#include "cli/CliCommands.h"

#include "catalogue/ShelvariumData.h"
#include "catalogue/ShelvariumDatafile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shelvarium::cli {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The proposed title is the folder's last name with underscores turned to spaces. A trailing "/"
// or "/." is ignored, and the root folder gets "File System". The folder really exists under a
// fresh temporary directory, which is removed at the end.
TEST(CliCommands, ProposedTitleOfAFolder) {
    char pattern[] = "/tmp/cli-title-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string folder = base + "/MY_DISC";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(ProposedTitle(folder), "MY DISC");
    EXPECT_EQ(ProposedTitle(folder + "/"), "MY DISC");
    EXPECT_EQ(ProposedTitle(folder + "/."), "MY DISC");
    EXPECT_EQ(ProposedTitle("/"), "File System");
    ::rmdir(folder.c_str());
    ::rmdir(base.c_str());
}

// Line ends are stored as escaped CR LF, whether typed as LF or CR LF. Other characters are
// escaped as EscapeText does, and input that is not valid UTF-8 is read as Latin-1, so E9 becomes
// C3 A9.
TEST(CliCommands, StoredMemo) {
    struct Row {
        std::string typed, stored, shown; // shown: what the program's panel gets back
    };
    const std::vector<Row> rows = {
        {"first\nsecond", "first\\r\\nsecond", "first\r\nsecond"}, // stored with CR LF
        {"first\r\nsecond", "first\\r\\nsecond", "first\r\nsecond"},
        {"\n", "\\r\\n", "\r\n"},
        {"tab\there \"quoted\" back\\slash", "tab\\there \\\"quoted\\\" back\\\\slash",
         "tab\there \"quoted\" back\\slash"},
        {"bell\a", "bell\\a", "bell\a"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"latin \xE9", "latin \xC3\xA9", "latin \xC3\xA9"}, // no UTF-8: taken as Latin-1
        {"", "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StoredMemo(row.typed), row.stored) << row.typed;
        EXPECT_EQ(UnescapeText(StoredMemo(row.typed)), row.shown) << row.typed;
    }
}

// Tabs, line ends, NUL, ESC and DEL are shown as escapes so that a field stays on one line. A
// backslash is left as it is, unlike in EscapeText, and UTF-8 passes through.
TEST(CliCommands, LineField) {
    const Rows rows = {
        {"plain text", "plain text"},   {"a\tb", "a\\tb"},
        {"a\nb\r", "a\\nb\\r"},         {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1B[31m", "\\x1B[31m"}, // no terminal escapes reach the screen
        {"del\x7F", "del\\x7F"},        {"back\\slash", "back\\slash"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [text, shown] : rows)
        EXPECT_EQ(LineField(text), shown) << text;
}

TEST(CliCommands, NewCatalogueIsThePrograms) {
    CatalogueView catalogue = NewCatalogue();
    std::string xml;
    // Collects each chunk the save hands over into one string.
    struct Writer : pugi::xml_writer {
        std::string& out;
        explicit Writer(std::string& o) : out(o) {}
        void write(const void* data, size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } writer(xml);
    SaveCatalogue(catalogue, writer);
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\"?><ShelvariumData Title=\"Untitled\" LastDirectoryID=\"\"/>");
}

// Works in a fresh current directory. The temporary file's name is refused whether relative or
// absolute and even before the file exists, but the same name in another folder is accepted.
TEST(CliCommands, RefusesTheTemporaryFileAsDatafile) {
    char pattern[] = "/tmp/cli-tmp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);

    EXPECT_THROW(RefuseTemporaryFile(kTemporaryFileName), CatalogueError); // not there yet
    EXPECT_THROW(RefuseTemporaryFile(dir + "/" + kTemporaryFileName), CatalogueError);
    EXPECT_NO_THROW(RefuseTemporaryFile("other.shv"));
    EXPECT_NO_THROW(RefuseTemporaryFile("/nonexistent-folder/Shelvarium.tmp"));
    std::FILE* f = std::fopen(kTemporaryFileName, "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A hard link shares the file, so the check must compare the file itself and not only the
    // name. The message then gives the link's full path.
    ASSERT_EQ(::link(kTemporaryFileName, "hard.shv"), 0);
    EXPECT_THROW(RefuseTemporaryFile("hard.shv"), CatalogueError); // the same file
    try {
        RefuseTemporaryFile("hard.shv");
    } catch (const CatalogueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The datafile \"" + dir +
                      "/hard.shv\" is the temporary file Shelvarium.tmp "
                      "of the current directory; choose another name or folder.");
    }
    ::unlink("hard.shv");
    ::unlink(kTemporaryFileName);
    // Restores the original working directory so later tests are not run inside the removed
    // folder.
    ASSERT_EQ(::chdir(cwd), 0);
    ::rmdir(dir.c_str());
}

} // namespace
} // namespace shelvarium::cli
