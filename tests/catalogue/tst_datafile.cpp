// The datafile container: the format against an independent tool, the temporary file, and
// what every failure leaves behind.
#include "catalogue/ShelvariumDatafile.h"

#include "TestDirectory.h"
#include "catalogue/FolderLock.h"
#include "support/FileBytes.h"
#include "support/RawDeflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace shelvarium;
using apptest::RawDeflate;
using apptest::ReadBytes;
using apptest::WriteBytes;
namespace fs = std::filesystem;

namespace {

CatalogueView Sample(int files = 3) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Sample");
    doc.SetLastDirectoryID("2");
    DiscView disc = doc.Discs().Append();
    disc.SetTitle("Disc & <one>");
    disc.Root().SetID("1");
    DirectoryView dir = disc.Root().Directories().Append();
    dir.SetName("docs");
    dir.SetID("2");
    for (int i = 0; i < files; ++i)
        dir.Filenames().Append().SetText("file " + std::to_string(i) + ".txt");
    return doc;
}

struct ReadOutcome {
    CatalogueView doc;
    int inflateErrors = 0;
};

ReadOutcome Read(const std::string& path, std::uint64_t limit = kMaxInflatedSize) {
    ReadOutcome r;
    r.doc = ReadDatafile(
        path, [&] { ++r.inflateErrors; }, limit);
    return r;
}

// A file system of size bytes (tmpfs) mounted at a new folder path while the object lives;
// Mounted() is false where the machine does not allow it.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, const std::string& size) : path_(path) {
        fs::create_directory(path);
        const std::string options = "size=" + size;
        mounted_ = ::mount("shelvarium-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Mounted() const { return mounted_; }
    std::string Why() const {
        return std::string("cannot mount a small file system here: ") + std::strerror(error_);
    }

private:
    std::string path_;
    bool mounted_ = false;
    int error_ = 0;
};

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CatalogueError& e) {
        return e.what();
    }
    return "(no error)";
}

// The number of file names in the first directory of a Sample() read from path.
std::size_t FilesIn(const std::string& path) {
    return ReadDatafile(path, {})
        .Discs()
        .Disc(0)
        .Root()
        .Directories()
        .Directory(0)
        .Filenames()
        .ItemCount();
}

} // namespace

TEST(Format, ReadsADatafileMadeByPython) {
    TestDirectory dir;
    ReadOutcome r = Read(TESTDATA_DIR "/python-made.shv");
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(r.doc.Title(), "Python fixture");
    EXPECT_EQ(UnescapeText(r.doc.Memo()), "first\r\nsecond");
    DiscView disc = r.doc.Discs().Disc(0);
    EXPECT_EQ(disc.Title(), "Holiday 2005");
    DirectoryListView dirs = disc.Root().Directories();
    ASSERT_EQ(dirs.ItemCount(), 2u);
    EXPECT_EQ(dirs.Directory(0).Filenames().Filename(0).Text(), "beach.jpg");
    EXPECT_EQ(dirs.Directory(1).Name(), "Caf\xC3\xA9 & <Bar>");
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
}

// A catalogue of before sizes and times were recorded: reading every size and time finds none
// and adds nothing, so a save writes what a save wrote before the reads, byte for byte.
TEST(Format, OldCatalogueReadForSizesSavesByteForByte) {
    TestDirectory dir;
    ReadOutcome r = Read(TESTDATA_DIR "/python-made.shv");
    ASSERT_TRUE(r.doc);
    SaveCatalogue(r.doc, "before.xml");
    std::size_t looked = 0;
    std::function<void(const DirectoryView&)> walk = [&](const DirectoryView& d) {
        EXPECT_FALSE(d.Modified());
        EXPECT_EQ(d.ModifiedText(), "");
        for (std::size_t i = 0; i < d.Filenames().ItemCount(); ++i, ++looked) {
            EXPECT_FALSE(d.Filenames().Filename(i).Size());
            EXPECT_FALSE(d.Filenames().Filename(i).Modified());
        }
        for (std::size_t i = 0; i < d.Directories().ItemCount(); ++i)
            walk(d.Directories().Directory(i));
    };
    for (std::size_t i = 0; i < r.doc.Discs().ItemCount(); ++i) {
        const DiscView disc = r.doc.Discs().Disc(i);
        EXPECT_FALSE(disc.TotalSize() || disc.Capacity() || disc.Free());
        walk(disc.Root());
    }
    EXPECT_GT(looked, 0u);
    WriteDatafile(r.doc, "after.shv");
    ReadOutcome again = Read("after.shv");
    ASSERT_TRUE(again.doc);
    SaveCatalogue(again.doc, "after.xml");
    EXPECT_EQ(ReadBytes("after.xml"), ReadBytes("before.xml"));
    EXPECT_EQ(ReadBytes("before.xml").find("Size"), std::string::npos);
}

TEST(Format, PythonReadsOurDatafile) {
    TestDirectory dir;
    CatalogueView doc = Sample(2);
    doc.Discs().Disc(0).Root().Directories().Directory(0).SetName("caf\xC3\xA9");
    WriteDatafile(doc, "out.shv");
    EXPECT_FALSE(fs::exists(kTemporaryFileName));

    std::string command =
        std::string(PYTHON_EXECUTABLE) + " " TESTDATA_DIR "/read_datafile.py out.shv";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        output += buf;
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(output, "catalogue Sample\ndisc Disc & <one>\ndir caf\xC3\xA9 2\n"
                      "file file 0.txt\nfile file 1.txt\n");
}

TEST(Format, RoundTripAndTrailingBytes) {
    TestDirectory dir;
    WriteDatafile(Sample(), "a.shv");
    std::string bytes = ReadBytes("a.shv");
    WriteBytes("tail.shv", bytes + "trailing garbage after the final block");
    for (const char* name : {"a.shv", "tail.shv"}) {
        ReadOutcome r = Read(name);
        ASSERT_TRUE(r.doc) << name;
        DirectoryView d = r.doc.Discs().Disc(0).Root().Directories().Directory(0);
        EXPECT_EQ(r.doc.Discs().Disc(0).Title(), "Disc & <one>");
        EXPECT_EQ(d.Filenames().ItemCount(), 3u);
        EXPECT_EQ(d.Filenames().Filename(2).Text(), "file 2.txt");
    }
}

struct BrokenCase {
    const char* name;
    std::string bytes;
};

class BrokenStreams : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenStreams, ReportDecompressionFailureAndLeaveTheTemporaryFile) {
    TestDirectory dir;
    WriteBytes("broken.shv", GetParam().bytes);
    ReadOutcome r = Read("broken.shv");
    EXPECT_FALSE(r.doc);
    EXPECT_EQ(r.inflateErrors, 1);
    ASSERT_TRUE(fs::is_regular_file(kTemporaryFileName));
    struct stat st {};
    ::stat(kTemporaryFileName, &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Datafile, BrokenStreams,
    ::testing::Values(BrokenCase{"empty", ""},
                      BrokenCase{
                          "truncated",
                          RawDeflate(std::string(5000, 'x') + "<ShelvariumData/>").substr(0, 10)},
                      BrokenCase{"garbage", "\xFF\xFF\xFF\xFF this is no deflate stream"},
                      BrokenCase{"zlib_wrapped",
                                 [] {
                                     std::string s(100, '\0');
                                     uLongf n = s.size();
                                     compress(reinterpret_cast<Bytef*>(s.data()), &n,
                                              reinterpret_cast<const Bytef*>("<ShelvariumData/>"),
                                              17);
                                     return s.substr(0, n);
                                 }()}),
    [](const auto& row) { return std::string(row.param.name); });

// A datafile's bytes held in memory (a merge's other side) whose text fits the inflate's first
// block, outgrows it, or passes the bound in the first block or after it grew.
struct InMemoryCase {
    const char* name;
    std::size_t titleSize; // of a catalogue whose Title is that many letters
    std::string trailing;  // after the final block
    std::uint64_t limit;
    bool whole;
};

void PrintTo(const InMemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class InMemoryInflate : public ::testing::TestWithParam<InMemoryCase> {};

TEST_P(InMemoryInflate, GivesTheWholeTextOrNone) {
    TestDirectory dir;
    const InMemoryCase& c = GetParam();
    const std::string title(c.titleSize, 't');
    const std::string bytes = RawDeflate("<ShelvariumData Title=\"" + title + "\"/>") + c.trailing;
    CatalogueOutline outline;
    const CatalogueView doc = ParseDatafileBytes(bytes, outline, c.limit);
    ASSERT_EQ(bool(doc), c.whole);
    if (c.whole) {
        EXPECT_TRUE(doc.Title() == title);
        EXPECT_TRUE(outline.made);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Datafile, InMemoryInflate,
    ::testing::Values(
        InMemoryCase{"fits", 1000, "", kMaxInflatedSize, true},
        InMemoryCase{"trailing_bytes", 1000, "not deflate", kMaxInflatedSize, true},
        InMemoryCase{"outgrows_the_first_block", 9u << 20, "", kMaxInflatedSize, true},
        InMemoryCase{"at_the_bound", 4000, "", 4000 + 26, true},
        InMemoryCase{"past_the_bound", 4000, "", 4000 + 25, false},
        InMemoryCase{"past_the_bound_after_the_first_block", 9u << 20, "", 4u << 20, false}),
    [](const auto& row) { return std::string(row.param.name); });

// What a broken stream did give stays in the temporary file, every byte of it.
TEST(Datafile, BrokenStreamLeavesAllItGaveInTheTemporaryFile) {
    TestDirectory dir;
    std::string text = "<ShelvariumData><Discs>";
    for (int i = 0; text.size() < (6u << 20); ++i)
        text += "<Disc Title=\"disc " + std::to_string(i * 7919 % 100003) + "\"/>";
    const std::string whole = RawDeflate(text);
    const std::string cut = whole.substr(0, whole.size() / 2);
    WriteBytes("cut.shv", cut);

    std::string given(text.size(), '\0');
    z_stream zs{};
    ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(cut.data()));
    zs.avail_in = static_cast<uInt>(cut.size());
    zs.next_out = reinterpret_cast<Bytef*>(given.data());
    zs.avail_out = static_cast<uInt>(given.size());
    EXPECT_EQ(inflate(&zs, Z_SYNC_FLUSH), Z_OK);
    given.resize(zs.total_out);
    inflateEnd(&zs);
    ASSERT_GT(given.size(), 2u << 20); // more than one step of the inflate

    ReadOutcome r = Read("cut.shv");
    EXPECT_FALSE(r.doc);
    EXPECT_EQ(r.inflateErrors, 1);
    EXPECT_EQ(ReadBytes(kTemporaryFileName), given);
}

// Text hundreds of times the datafile's size (far past the first guess of its size) loads whole.
TEST(Datafile, HighlyCompressedTextLoadsWhole) {
    TestDirectory dir;
    CatalogueView doc = Sample();
    const std::string longName(9u << 20, 'a');
    DirectoryView docs = doc.Discs().Disc(0).Root().Directories().Directory(0);
    docs.Filenames().Append().SetText(longName);
    docs.Filenames().Append().SetText("after");
    WriteDatafile(doc, "long.shv");
    ASSERT_LT(fs::file_size("long.shv"), 64u * 1024);

    ReadOutcome r = Read("long.shv");
    ASSERT_TRUE(r.doc);
    const FilenameListView names =
        r.doc.Discs().Disc(0).Root().Directories().Directory(0).Filenames();
    ASSERT_EQ(names.ItemCount(), 5u);
    EXPECT_TRUE(names.Filename(3).Text() == longName);
    EXPECT_EQ(names.Filename(4).Text(), "after");
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
}

// The first guess of the text's size is many times the datafile; where the system will not
// give that much address space (strict overcommit, a limit), the load starts small instead of
// failing. Checked in a child under an address-space limit well below the guess.
TEST(Datafile, LoadNeedsNoMoreMemoryThanTheText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
    TestDirectory dir;
    CatalogueView doc = Sample();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string name(16u << 20, ' ');
    for (char& c : name)
        c = static_cast<char>(letter(random));
    doc.Discs().Disc(0).Root().Directories().Directory(0).Filenames().Append().SetText(name);
    WriteDatafile(doc, "random.shv");
    const std::uintmax_t datafile = fs::file_size("random.shv");
    ASSERT_GT(datafile, 8u << 20); // the guess: over 128 MiB
    doc = CatalogueView();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        unsigned long long kib = 0;
        while (std::getline(status, line))
            if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kib) == 1)
                break;
        const rlim_t limit = rlim_t(kib) * 1024 + (96u << 20);
        const rlimit bound{limit, limit};
        if (kib == 0 || ::setrlimit(RLIMIT_AS, &bound) != 0)
            ::_exit(4);
        try {
            const CatalogueView loaded = ReadDatafile("random.shv", [] { ::_exit(3); });
            const FilenameListView names =
                loaded.Discs().Disc(0).Root().Directories().Directory(0).Filenames();
            ::_exit(names.ItemCount() == 4 && names.Filename(3).Text() == name ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the load failed to inflate; 1: wrong text";
}

TEST(Datafile, EmptyDatafileLeavesAnEmptyTemporaryFile) {
    TestDirectory dir;
    WriteBytes("empty.shv", "");
    EXPECT_FALSE(Read("empty.shv").doc);
    EXPECT_EQ(fs::file_size(kTemporaryFileName), 0u);
}

TEST(Datafile, InflatingPastTheBoundFails) {
    TestDirectory dir;
    WriteBytes("bomb.shv", RawDeflate(std::string(1 << 20, ' ')));
    ReadOutcome r = Read("bomb.shv", 64 * 1024);
    EXPECT_FALSE(r.doc);
    EXPECT_EQ(r.inflateErrors, 1);
    EXPECT_FALSE(fs::exists(kTemporaryFileName)); // it would only fill the disk
}

// A small datafile that inflates to more than the temporary file's file system holds stops as
// soon as its output passes the free space, not when the disk is full.
TEST(Datafile, InflatingPastTheFreeSpaceStopsEarly) {
    TestDirectory dir;
    WriteBytes("bomb.shv", RawDeflate(std::string(64 << 20, ' ')));
    ASSERT_LT(fs::file_size("bomb.shv"), 256u * 1024);
    const std::string small = dir.File("small");
    const SmallFileSystem mounted(small, "4m");
    if (!mounted.Mounted())
        GTEST_SKIP() << mounted.Why();
    const std::string bomb = dir.File("bomb.shv");
    fs::current_path(small);
    EXPECT_LE(InflateBudget(), 4u << 20);
    int errors = 0;
    EXPECT_FALSE(ReadDatafile(bomb, [&] { ++errors; }));
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
    fs::current_path(dir.Path());
}

// A datafile named "Shelvarium.tmp" in the current directory would be destroyed by its own load
// or save: both refuse it and leave it byte for byte.
TEST(Datafile, DatafileNamedLikeTheTemporaryFileIsRefused) {
    TestDirectory dir;
    WriteDatafile(Sample(), "a.shv");
    fs::rename("a.shv", kTemporaryFileName);
    const std::string before = ReadBytes(kTemporaryFileName);
    ASSERT_FALSE(before.empty());
    for (const std::string& name :
         {std::string(kTemporaryFileName), "./" + std::string(kTemporaryFileName),
          dir.File(kTemporaryFileName)}) {
        EXPECT_NE(ErrorOf([&] { Read(name); }).find("is the temporary file"), std::string::npos)
            << name;
        EXPECT_NE(ErrorOf([&] { WriteDatafile(Sample(7), name); }).find("is the temporary file"),
                  std::string::npos)
            << name;
        EXPECT_EQ(ReadBytes(kTemporaryFileName), before) << name;
    }
    fs::create_hard_link(kTemporaryFileName, "hard.shv");
    EXPECT_NE(ErrorOf([] { Read("hard.shv"); }).find("is the temporary file"), std::string::npos);
    EXPECT_EQ(ReadBytes(kTemporaryFileName), before);
}

TEST(Datafile, LoadErrorsNameThePathAndTheReason) {
    TestDirectory dir;
    EXPECT_EQ(ErrorOf([] { Read("missing.shv"); }),
              "Cannot open file \"" + dir.File("missing.shv") + "\". No such file or directory");
    EXPECT_FALSE(fs::exists(kTemporaryFileName));

    WriteBytes("other.shv", RawDeflate("<?xml version=\"1.0\"?><Other/>"));
    EXPECT_EQ(ErrorOf([] { Read("other.shv"); }), "Interface not supported");
    EXPECT_TRUE(fs::exists(kTemporaryFileName));

    WriteBytes("bad.shv", RawDeflate("<ShelvariumData>\n<Discs>"));
    EXPECT_EQ(ErrorOf([] { Read("bad.shv"); }), "Start-end tags mismatch\nLine: 2\n<Discs>");
    EXPECT_EQ(ReadBytes(kTemporaryFileName), "<ShelvariumData>\n<Discs>");

    WriteBytes("nothing.shv", RawDeflate(""));
    EXPECT_EQ(ErrorOf([] { Read("nothing.shv"); }).rfind("No document element found", 0), 0u);
}

TEST(Datafile, StaleTemporaryFileIsReplacedAndRemoved) {
    TestDirectory dir;
    WriteBytes(kTemporaryFileName, std::string(100000, 'z'));
    WriteDatafile(Sample(), "a.shv");
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
    WriteBytes(kTemporaryFileName, "left by an earlier failure");
    EXPECT_TRUE(Read("a.shv").doc);
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
}

// A link or a directory planted at the temporary name is never followed or destroyed.
TEST(Datafile, PlantedTemporaryNameIsNeverFollowed) {
    TestDirectory dir;
    WriteDatafile(Sample(), "a.shv");
    WriteBytes("victim", "precious");
    const std::string tmpPath = dir.File(kTemporaryFileName);

    fs::create_symlink("victim", kTemporaryFileName);
    EXPECT_EQ(ErrorOf([] {
                  WriteDatafile(Sample(), "b.shv");
              }).rfind("Cannot create file \"" + tmpPath + "\".", 0),
              0u);
    EXPECT_EQ(ErrorOf([] { Read("a.shv"); }).rfind("Cannot create file \"" + tmpPath + "\".", 0),
              0u);
    EXPECT_EQ(ReadBytes("victim"), "precious");
    EXPECT_TRUE(fs::is_symlink(kTemporaryFileName));
    EXPECT_FALSE(fs::exists("b.shv"));

    fs::remove(kTemporaryFileName);
    fs::create_directory(kTemporaryFileName);
    WriteBytes(std::string(kTemporaryFileName) + "/inside", "kept");
    EXPECT_EQ(ErrorOf([] { WriteDatafile(Sample(), "b.shv"); }),
              "Cannot create file \"" + tmpPath + "\". Is a directory");
    EXPECT_NE(ErrorOf([] { Read("a.shv"); }), "(no error)");
    EXPECT_EQ(ReadBytes(std::string(kTemporaryFileName) + "/inside"), "kept");
}

TEST(Datafile, SaveIntoAFolderThatCannotExist) {
    TestDirectory dir;
    WriteBytes("plain", "a regular file");
    std::string error = ErrorOf([] { WriteDatafile(Sample(), "plain/sub/x.shv"); });
    EXPECT_EQ(error, "Cannot create file \"" + dir.File("plain/sub/x.shv") + "\". Not a directory");
    EXPECT_TRUE(fs::exists(kTemporaryFileName)); // the XML was written before the failure
}

TEST(Datafile, SaveKeepsModeAndLinks) {
    TestDirectory dir;
    WriteDatafile(Sample(1), "real.shv");
    ::chmod("real.shv", 0640);
    fs::create_symlink("real.shv", "link.shv");
    WriteDatafile(Sample(5), "link.shv");
    EXPECT_TRUE(fs::is_symlink("link.shv"));
    struct stat st {};
    ::stat("real.shv", &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Read("real.shv")
                  .doc.Discs()
                  .Disc(0)
                  .Root()
                  .Directories()
                  .Directory(0)
                  .Filenames()
                  .ItemCount(),
              5u);
    // Nothing but the datafile and its link remain.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 2);
}

// A link named like a datafile that leads to "Shelvarium.tmp", which is not there between
// operations: a save would land on the temporary file and be removed with it.
TEST(Datafile, LinksToTheTemporaryNameAreRefusedBeforeAnythingIsWritten) {
    TestDirectory dir;
    fs::create_directory("sub");
    const std::vector<std::pair<std::string, std::string>> links = {
        {"cat.shv", kTemporaryFileName},
        {"absolute.shv", dir.File(kTemporaryFileName)},
        {"sub/up.shv", std::string("../") + kTemporaryFileName},
        {"chain.shv", "cat.shv"},
    };
    for (const auto& [link, target] : links)
        fs::create_symlink(target, link);
    for (const auto& [link, target] : links) {
        EXPECT_NE(ErrorOf([&] { WriteDatafile(Sample(), link); }).find("is the temporary file"),
                  std::string::npos)
            << link;
        EXPECT_NE(ErrorOf([&] { Read(link); }).find("is the temporary file"), std::string::npos)
            << link;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_FALSE(fs::exists(fs::symlink_status(kTemporaryFileName))) << link;
    }
}

// A link that dangles stays a link: the save makes the file it names.
TEST(Datafile, SaveThroughADanglingLinkMakesItsTarget) {
    TestDirectory dir;
    fs::create_directory("sub");
    fs::create_symlink("four.shv", "sub/middle.shv");
    struct Row {
        std::string link, target, made;
    };
    const std::vector<Row> rows = {
        {"relative.shv", "sub/one.shv", "sub/one.shv"},
        {"absolute.shv", dir.File("sub/two.shv"), "sub/two.shv"},
        {"sub/up.shv", "../three.shv", "three.shv"},
        {"chain.shv", "sub/middle.shv", "sub/four.shv"},
    };
    for (const Row& row : rows) {
        fs::create_symlink(row.target, row.link);
        EXPECT_EQ(ErrorOf([&] { WriteDatafile(Sample(5), row.link); }), "(no error)") << row.link;
        EXPECT_TRUE(fs::is_symlink(row.link)) << row.link;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(row.made))) << row.link;
        EXPECT_EQ(FilesIn(row.link), 5u) << row.link;
    }
    // Where the link leads nowhere a save can go, the save fails and the link stays.
    fs::create_symlink("gone/x.shv", "nowhere.shv");
    fs::create_symlink("circle-b.shv", "circle-a.shv");
    fs::create_symlink("circle-a.shv", "circle-b.shv");
    EXPECT_EQ(ErrorOf([] { WriteDatafile(Sample(), "nowhere.shv"); }),
              "Cannot create file \"" + dir.File("nowhere.shv") + "\". No such file or directory");
    EXPECT_EQ(ErrorOf([] { WriteDatafile(Sample(), "circle-a.shv"); }),
              "Cannot create file \"" + dir.File("circle-a.shv") +
                  "\". Too many levels of symbolic links");
    for (const char* link : {"nowhere.shv", "circle-a.shv", "circle-b.shv"})
        EXPECT_TRUE(fs::is_symlink(link)) << link;
}

// A save replaces the name it is given: another hard link of the old datafile keeps the old
// catalogue.
TEST(Datafile, SaveReplacesTheNameItIsGiven) {
    TestDirectory dir;
    WriteDatafile(Sample(1), "a.shv");
    fs::create_hard_link("a.shv", "b.shv");
    WriteDatafile(Sample(5), "a.shv");
    EXPECT_EQ(FilesIn("a.shv"), 5u);
    EXPECT_EQ(FilesIn("b.shv"), 1u);
    EXPECT_EQ(fs::hard_link_count("b.shv"), 1u);
}

namespace {

// Runs a save of a large catalogue over old.shv in a child process; returns its wait status
// (-1 when no child could be started).
int SaveInChild(const std::function<void()>& beforeSave, int signalAfterMicroseconds = -1,
                int signal = SIGKILL) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        beforeSave();
        try {
            WriteDatafile(Sample(20000), "old.shv");
        } catch (const CatalogueError&) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    if (signalAfterMicroseconds >= 0) {
        ::usleep(static_cast<useconds_t>(signalAfterMicroseconds));
        ::kill(pid, signal);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The names in the current directory besides the ones given.
std::vector<std::string> Others(std::initializer_list<std::string> expected) {
    std::vector<std::string> others;
    for (const auto& e : fs::directory_iterator("."))
        if (std::find(expected.begin(), expected.end(), e.path().filename().string()) ==
            expected.end())
            others.push_back(e.path().filename().string());
    return others;
}

} // namespace

// A datafile name as long as a name can be still leaves room for the hidden name of its save.
TEST(Datafile, LongestNamesSave) {
    TestDirectory dir;
    std::string utf8 = "x";
    while (utf8.size() + 2 + 4 <= 255)
        utf8 += "\xc3\xa9"; // é: the hidden name is cut between characters, not inside one
    for (const std::string& name : {std::string(251, 'n') + ".shv", utf8 + ".shv"}) {
        ASSERT_EQ(name.size(), 255u);
        EXPECT_EQ(ErrorOf([&] { WriteDatafile(Sample(1), name); }), "(no error)");
        EXPECT_EQ(ErrorOf([&] { WriteDatafile(Sample(5), name); }), "(no error)");
        EXPECT_EQ(FilesIn(name), 5u);
        EXPECT_EQ(Others({name}), std::vector<std::string>());
        fs::remove(name);
    }
}

// A save whose XML text cannot be written reports it and leaves the datafile alone.
TEST(Datafile, FileSizeLimitLeavesThePreviousDatafileIntact) {
    TestDirectory dir;
    WriteDatafile(Sample(), "old.shv");
    const std::string before = ReadBytes("old.shv");
    int status = SaveInChild([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3); // the child saw the error
    EXPECT_EQ(ReadBytes("old.shv"), before);
}

// The datafile's file system full while the new datafile is written, after the XML text is
// complete: the save fails, the old datafile stays as it was and no partial one stays beside it.
TEST(Datafile, FullDiskLeavesThePreviousDatafileIntact) {
    TestDirectory dir;
    const std::string small = dir.File("small");
    const SmallFileSystem mounted(small, "1m");
    if (!mounted.Mounted())
        GTEST_SKIP() << mounted.Why();
    const std::string datafile = small + "/old.shv";
    WriteDatafile(Sample(), datafile);
    const std::string before = ReadBytes(datafile);
    {
        // Every block left is taken.
        std::ofstream filler(small + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    struct statvfs st {};
    ASSERT_EQ(::statvfs(small.c_str(), &st), 0);
    ASSERT_EQ(st.f_bavail, 0u);

    // The XML text goes to the current directory, which has room for it.
    const std::string error = ErrorOf([&] { WriteDatafile(Sample(20000), datafile); });
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(datafile), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(small))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "old.shv"}));
}

// Killed at any moment, a save leaves either the old datafile or the complete new one, and no
// partial datafile beside it: the new one has no name until it is complete. (Only
// "Shelvarium.tmp" can stay, which the next load or save replaces.)
TEST(Datafile, KilledSaveNeverBreaksTheDatafile) {
    TestDirectory dir;
    WriteDatafile(Sample(), "old.shv");
    const std::string before = ReadBytes("old.shv");
    // Spread the kills over a whole save, as long as it takes on this machine now.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GE(SaveInChild([] {}), 0);
    const auto perSave = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, perSave.count() * 3 / 2);
    int oldSeen = 0, newSeen = 0, copiesSeen = 0;
    for (int trial = 0; trial < 100; ++trial) {
        WriteBytes("old.shv", before);
        ASSERT_GE(SaveInChild([] {}, static_cast<int>(delay(random))), 0);
        for (const std::string& other : Others({"old.shv", kTemporaryFileName})) {
            // Killed in the instant between the new datafile's naming and its rename: the
            // complete new datafile stays under its hidden name, and nothing partial.
            EXPECT_EQ(other.rfind(".old.shv.shelvarium-", 0), 0u) << other << ", trial " << trial;
            ReadOutcome copy = Read(other);
            ASSERT_TRUE(copy.doc) << other << ", trial " << trial;
            EXPECT_EQ(
                copy.doc.Discs().Disc(0).Root().Directories().Directory(0).Filenames().ItemCount(),
                20000u);
            fs::remove(other);
            ++copiesSeen;
        }
        std::string after = ReadBytes("old.shv");
        if (after == before) {
            ++oldSeen;
            continue;
        }
        ++newSeen;
        ReadOutcome r = Read("old.shv");
        ASSERT_TRUE(r.doc) << "trial " << trial;
        ASSERT_EQ(r.doc.Discs().Disc(0).Root().Directories().Directory(0).Filenames().ItemCount(),
                  20000u);
    }
    std::printf("killed saves (one save %lld us): %d left the old datafile, %d the new one, %d "
                "a complete hidden copy\n",
                static_cast<long long>(perSave.count()), oldSeen, newSeen, copiesSeen);
}

// What such a kill leaves goes with a later save of the same datafile once it is clearly no
// save in progress; nothing else beside the datafile is touched, whatever its name looks like.
TEST(Datafile, StaleHiddenCopiesGoWithTheNextSave) {
    TestDirectory dir;
    WriteDatafile(Sample(), "old.shv");
    const auto age = [](const std::string& name, long seconds) {
        const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    const std::string saves = ".old.shv.shelvarium-"; // the hidden names a save gives
    const std::vector<std::string> stale = {saves + "Stale001", saves + "st4le002"};
    // Two hours old, regular files of this user, but no hidden name a save gives.
    const std::vector<std::string> others = {
        ".old.shv.backup",               // the user's own
        ".old.shv.before",               // shaped as hidden names once were
        ".old.shv.Stale1",               //
        saves + "TooLong01",             // one letter too many
        saves + "Short01",               // one too few
        saves + "ab-cd!ef",              // not letters and digits
        ".new.shv.shelvarium-Stale001",  // another datafile's
        "old.shv.shelvarium-Stale001",   // not hidden
        ".old.shv.shelvarium-Stale001~", // an editor's copy
    };
    const std::string fresh = saves + "Fresh001";   // a save in progress may be about to rename it
    const std::string foreign = saves + "Other001"; // another user's
    const std::string folder = saves + "Folder01";  // not a regular file
    const std::string linked = saves + "Linked01";  // a symbolic link
    for (const std::vector<std::string>& names :
         std::vector<std::vector<std::string>>{stale, others, {fresh, foreign}})
        for (const std::string& name : names)
            fs::copy_file("old.shv", name);
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    fs::create_directory(folder);
    fs::create_symlink("old.shv", linked);
    for (const std::vector<std::string>& names :
         std::vector<std::vector<std::string>>{stale, others, {foreign, folder, linked}})
        for (const std::string& name : names)
            age(name, 7200);

    WriteDatafile(Sample(5), "old.shv");
    std::vector<std::string> left = Others({"old.shv"});
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {fresh, foreign, folder, linked});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// A session's end or Ctrl+C during a save or a load: the operation is finished or abandoned,
// everything it made is removed, and the process then ends by the signal.
class TerminatedOperations : public ::testing::TestWithParam<int> {};

TEST_P(TerminatedOperations, LeaveNothingBehind) {
    const int signal = GetParam();
    TestDirectory dir;
    WriteDatafile(Sample(20000), "old.shv");
    const std::string before = ReadBytes("old.shv");
    std::mt19937 random(99 + signal);
    std::uniform_int_distribution<int> delay(0, 60000);
    for (int trial = 0; trial < 30; ++trial) {
        const bool load = trial % 2 == 1;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                for (;;) { // until the signal comes
                    if (load)
                        ReadDatafile("old.shv", {});
                    else
                        WriteDatafile(Sample(20000), "old.shv");
                }
            } catch (...) {
                ::_exit(3);
            }
        }
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(pid, signal);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "trial " << trial << ": status " << status;
        EXPECT_EQ(Others({"old.shv"}), std::vector<std::string>()) << "trial " << trial;
        ASSERT_TRUE(Read("old.shv").doc) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Datafile, TerminatedOperations, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

// Two processes that load and save different catalogues in one current directory never mix
// them up through their common "Shelvarium.tmp".
TEST(Datafile, ProcessesSharingTheCurrentDirectoryKeepTheirCatalogues) {
    TestDirectory dir;
    auto catalogue = [](const std::string& title) {
        CatalogueView doc = Sample(20000);
        doc.SetTitle(title);
        return doc;
    };
    WriteDatafile(catalogue("A"), "a.shv");
    WriteDatafile(catalogue("B"), "b.shv");
    std::vector<pid_t> children;
    for (const char* name : {"A", "B"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string title = name;
            const std::string file = title == "A" ? "a.shv" : "b.shv";
            try {
                for (int round = 1; round <= 20; ++round) {
                    const std::string expected = title + " " + std::to_string(round);
                    WriteDatafile(catalogue(expected), file);
                    CatalogueView loaded = ReadDatafile(file, {});
                    if (!loaded || loaded.Title() != expected)
                        ::_exit(4);
                }
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(Read("a.shv").doc.Title(), "A 20");
    EXPECT_EQ(Read("b.shv").doc.Title(), "B 20");
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
}

namespace {

// A child process that works in the folder cwd and holds the locks of a datafile spelled so
// until Release() (or the object's end).
class LockHolder {
public:
    LockHolder(const std::string& cwd, const std::string& datafile) {
        if (::pipe(held_) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(held_[0]);
            ::close(release_[1]);
            int rc = 3;
            try {
                char c = 'L';
                if (::chdir(cwd.c_str()) == 0) {
                    const DatafileLocks locks(datafile);
                    // Held until the parent closes its end.
                    if (::write(held_[1], &c, 1) == 1 && ::read(release_[0], &c, 1) == 0)
                        rc = 0;
                }
            } catch (...) {
            }
            ::_exit(rc);
        }
        ::close(held_[1]);
        ::close(release_[0]);
        held_[1] = release_[0] = -1;
        char c = 0;
        holding_ = pid_ > 0 && ::read(held_[0], &c, 1) == 1;
    }
    ~LockHolder() { Wait(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Holding() const { return holding_; }
    void Release() {
        if (release_[1] >= 0)
            ::close(release_[1]);
        release_[1] = -1;
    }
    // Releases and returns the child's wait status (-1 when there was no child).
    int Wait() {
        Release();
        if (pid_ > 0) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            for (int fd : {held_[0], held_[1], release_[0]})
                if (fd >= 0)
                    ::close(fd);
            held_[0] = -1;
        }
        return status_;
    }

private:
    int held_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    int status_ = -1;
    bool holding_ = false;
};

// Sets the process's lock wait handler for the object's life.
class WaitHandlerScope {
public:
    explicit WaitHandlerScope(LockWaitHandler handler) { SetLockWaitHandler(std::move(handler)); }
    ~WaitHandlerScope() { SetLockWaitHandler({}); }
    WaitHandlerScope(const WaitHandlerScope&) = delete;
    WaitHandlerScope& operator=(const WaitHandlerScope&) = delete;
};

// True when another process holds the lock of folder now.
bool HeldElsewhere(const std::string& folder) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// data/cat.shv with links to it from other/, a linked folder, and folders a and b to work in.
void MakeSpellings() {
    for (const char* folder : {"data", "other", "a", "b"})
        fs::create_directory(folder);
    WriteDatafile(Sample(), "data/cat.shv");
    fs::create_symlink("../data/cat.shv", "other/link.shv");
    fs::create_symlink("link.shv", "other/chain.shv");
    fs::create_directory_symlink("data", "datalink");
    fs::create_symlink("../data/new.shv", "other/new-link.shv"); // a first save makes it
}

} // namespace

// Two processes working in different folders, each naming one datafile its own way: the second
// waits for the first's lock on the folder the save writes to.
struct SpellingCase {
    const char* name;
    const char* held;
    const char* waiting;
};

void PrintTo(const SpellingCase& row, std::ostream* out) {
    *out << row.waiting << " while " << row.held << " is locked";
}

class DatafileSpellings : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(DatafileSpellings, ShareOneLock) {
    TestDirectory dir;
    MakeSpellings();
    LockHolder holder(dir.File("a"), GetParam().held);
    ASSERT_TRUE(holder.Holding());
    fs::current_path(dir.File("b"));
    std::vector<std::string> waitedFor;
    {
        const WaitHandlerScope scope([&](const std::string& folder) {
            waitedFor.push_back(folder);
            holder.Release();
            ::usleep(5000);
        });
        const DatafileLocks locks(GetParam().waiting);
    }
    ASSERT_FALSE(waitedFor.empty()) << "no wait for " << GetParam().held;
    EXPECT_EQ(waitedFor.front(), fs::canonical(dir.File("data")).string());
    const int status = holder.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(
    Datafile, DatafileSpellings,
    ::testing::Values(SpellingCase{"LinkToTheFile", "../data/cat.shv", "../other/link.shv"},
                      SpellingCase{"FileBehindALink", "../other/link.shv", "../data/cat.shv"},
                      SpellingCase{"ChainOfLinks", "../data/cat.shv", "../other/chain.shv"},
                      SpellingCase{"LinkedFolder", "../data/cat.shv", "../datalink/cat.shv"},
                      SpellingCase{"DanglingLinkToANewDatafile", "../data/new.shv",
                                   "../other/new-link.shv"}),
    [](const auto& row) { return std::string(row.param.name); });

// A link moved to another folder while its process waits: once locked, the process finds that
// its save would now go elsewhere, and holds that folder instead.
TEST(Datafile, ALinkMovedWhileWaitingIsFollowed) {
    TestDirectory dir;
    MakeSpellings();
    fs::create_directory("data2");
    LockHolder holder(dir.File("a"), "../data/cat.shv");
    ASSERT_TRUE(holder.Holding());
    fs::current_path(dir.File("b"));
    int waits = 0;
    {
        const WaitHandlerScope scope([&](const std::string&) {
            if (waits++ == 0) {
                fs::remove("../other/link.shv");
                fs::create_symlink("../data2/cat.shv", "../other/link.shv");
                holder.Release();
            }
            ::usleep(5000);
        });
        const DatafileLocks locks("../other/link.shv");
        EXPECT_GT(waits, 0);
        EXPECT_TRUE(HeldElsewhere(dir.File("data2")));
        EXPECT_EQ(holder.Wait(), 0);
        EXPECT_FALSE(HeldElsewhere(dir.File("data")));
    }
    EXPECT_FALSE(HeldElsewhere(dir.File("data2")));
}

namespace {

constexpr uid_t kPlanter = 65534; // nobody
constexpr uid_t kUser = 65533;

// Runs step in a child process as the unprivileged user uid; the text it returns comes back.
std::string AsUser(uid_t uid, const std::function<std::string()>& step) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "(no pipe)";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return "(no child)";
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string result;
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            result = "(cannot become the user)";
        else
            result = step();
        ::ssize_t ignored = ::write(pipeFds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

} // namespace

// Another user's "Shelvarium.tmp" in a shared folder (readable and writable by everybody) is
// never written into nor removed: the load or save fails with the creation error, and neither
// that file nor the datafile changes.
class PlantedByAnotherUser : public ::testing::TestWithParam<mode_t> {};

TEST_P(PlantedByAnotherUser, IsNeverReused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    TestDirectory dir;
    const std::string shared = dir.File("shared");
    const std::string own = dir.File("own");
    fs::create_directory(shared);
    fs::create_directory(own);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), GetParam()), 0);
    ASSERT_EQ(::chown(own.c_str(), kUser, kUser), 0);
    const std::string planted = shared + "/" + kTemporaryFileName;
    ASSERT_EQ(AsUser(kPlanter,
                     [&] {
                         ::umask(0);
                         const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT, 0666);
                         if (fd < 0)
                             return std::string("cannot plant: ") + std::strerror(errno);
                         ::close(fd);
                         return std::string();
                     }),
              "");
    const std::string datafile = own + "/mine.shv";
    WriteDatafile(Sample(), datafile);
    ASSERT_EQ(::chown(datafile.c_str(), kUser, kUser), 0);
    const std::string before = ReadBytes(datafile);

    const std::string refusal = "Cannot create file \"" + planted + "\".";
    auto inShared = [&](const std::function<void()>& step) {
        return AsUser(kUser, [&] {
            if (::chdir(shared.c_str()) != 0)
                return std::string("cannot enter the folder");
            return ErrorOf(step);
        });
    };
    EXPECT_EQ(inShared([&] { WriteDatafile(Sample(9), datafile); }).rfind(refusal, 0), 0u);
    EXPECT_EQ(inShared([&] { Read(datafile); }).rfind(refusal, 0), 0u);
    EXPECT_EQ(ReadBytes(planted), "");
    EXPECT_EQ(ReadBytes(datafile), before);
    struct stat st {};
    ASSERT_EQ(::stat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kPlanter);
}

INSTANTIATE_TEST_SUITE_P(Datafile, PlantedByAnotherUser,
                         ::testing::Values(mode_t(01777), mode_t(0777)), [](const auto& row) {
                             return std::string(row.param & 01000 ? "sticky" : "open");
                         });

// A read-only datafile is refused before anything is written, root or not: root ignores the
// permission bits, a save must not.
struct ReadOnlyCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    uid_t saver;
    bool refused;
};

void PrintTo(const ReadOnlyCase& row, std::ostream* out) {
    *out << row.name;
}

class ReadOnlyDatafiles : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyDatafiles, AreRefused) {
    const ReadOnlyCase& row = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    TestDirectory dir;
    const std::string own = dir.File("own");
    fs::create_directory(own);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(own.c_str(), kUser, kUser), 0);
    const std::string datafile = own + "/cat.shv";
    WriteDatafile(Sample(1), datafile);
    ASSERT_EQ(::chown(datafile.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(::chmod(datafile.c_str(), row.mode), 0);
    const std::string before = ReadBytes(datafile);

    const auto save = [&] {
        if (::chdir(own.c_str()) != 0)
            return std::string("cannot enter the folder");
        return ErrorOf([] { WriteDatafile(Sample(9), "cat.shv"); });
    };
    const std::string error = row.saver == 0 ? save() : AsUser(row.saver, save);
    fs::current_path(dir.Path());
    struct stat st {};
    ASSERT_EQ(::stat(datafile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    if (row.refused) {
        EXPECT_EQ(error, "Cannot write file \"" + datafile + "\". The file is read-only.");
        EXPECT_TRUE(ReadBytes(datafile) == before);
        EXPECT_EQ(st.st_uid, row.owner);
        EXPECT_FALSE(fs::exists(own + "/" + kTemporaryFileName));
    } else {
        EXPECT_EQ(error, "(no error)");
        EXPECT_EQ(FilesIn(datafile), 9u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Datafile, ReadOnlyDatafiles,
    ::testing::Values(ReadOnlyCase{"ReadOnlyAsRoot", 0444, 0, 0, true},
                      ReadOnlyCase{"ReadOnlyAsItsOwner", 0444, kUser, kUser, true},
                      ReadOnlyCase{"AnotherUsersAsAUser", 0644, 0, kUser, true},
                      ReadOnlyCase{"WritableAsItsOwner", 0600, kUser, kUser, false},
                      ReadOnlyCase{"AnotherUsersAsRoot", 0600, kUser, 0, false}),
    [](const auto& row) { return std::string(row.param.name); });
