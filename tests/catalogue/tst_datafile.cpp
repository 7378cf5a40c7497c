// The datafile container: the format against an independent tool, the temporary file, and
// what every failure leaves behind.
#include "ShelvariumDatafile.h"

#include "TestDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace shelvarium;
namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string RawDeflate(const std::string& text) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

IXMLShelvariumDataType Sample(int files = 3) {
    IXMLShelvariumDataType doc = CreateCatalogue();
    doc.SetTitle("Sample");
    doc.SetLastDirectoryID("2");
    IXMLDiscType disc = doc.Discs().Append();
    disc.SetTitle("Disc & <one>");
    disc.Root().SetID("1");
    IXMLDirectoryType dir = disc.Root().Directories().Append();
    dir.SetName("docs");
    dir.SetID("2");
    for (int i = 0; i < files; ++i)
        dir.Filenames().Append().SetText("file " + std::to_string(i) + ".txt");
    return doc;
}

struct ReadOutcome {
    IXMLShelvariumDataType doc;
    int inflateErrors = 0;
};

ReadOutcome Read(const std::string& path, std::uint64_t limit = kMaxInflatedSize) {
    ReadOutcome r;
    r.doc = ReadDatafile(
        path, [&] { ++r.inflateErrors; }, limit);
    return r;
}

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CatalogueError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Format, ReadsADatafileMadeByPython) {
    TestDirectory dir;
    ReadOutcome r = Read(TESTDATA_DIR "/python-made.shv");
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(r.doc.Title(), "Python fixture");
    EXPECT_EQ(UnescapeText(r.doc.Memo()), "first\r\nsecond");
    IXMLDiscType disc = r.doc.Discs().Disc(0);
    EXPECT_EQ(disc.Title(), "Holiday 2005");
    IXMLDirectoriesType dirs = disc.Root().Directories();
    ASSERT_EQ(dirs.ItemCount(), 2u);
    EXPECT_EQ(dirs.Directory(0).Filenames().Filename(0).Text(), "beach.jpg");
    EXPECT_EQ(dirs.Directory(1).Name(), "Caf\xC3\xA9 & <Bar>");
    EXPECT_FALSE(fs::exists(kTemporaryFileName));
}

TEST(Format, PythonReadsOurDatafile) {
    TestDirectory dir;
    IXMLShelvariumDataType doc = Sample(2);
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
        IXMLDirectoryType d = r.doc.Discs().Disc(0).Root().Directories().Directory(0);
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
    EXPECT_LE(fs::file_size(kTemporaryFileName), 64u * 1024);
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

namespace {

// Runs a save of a large catalogue over old.shv in a child process; returns its wait status.
int SaveInChild(const std::function<void()>& beforeSave, int killAfterMicroseconds = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
        beforeSave();
        try {
            WriteDatafile(Sample(20000), "old.shv");
        } catch (const CatalogueError&) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    if (killAfterMicroseconds >= 0) {
        ::usleep(static_cast<useconds_t>(killAfterMicroseconds));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(Datafile, FullDiskLeavesThePreviousDatafileIntact) {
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

// Killed at any moment, a save leaves either the old datafile or the complete new one.
TEST(Datafile, KilledSaveNeverBreaksTheDatafile) {
    TestDirectory dir;
    WriteDatafile(Sample(), "old.shv");
    const std::string before = ReadBytes("old.shv");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 30000);
    int oldSeen = 0, newSeen = 0;
    for (int trial = 0; trial < 100; ++trial) {
        WriteBytes("old.shv", before);
        SaveInChild([] {}, delay(random));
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
    std::printf("killed saves: %d left the old datafile, %d the new one\n", oldSeen, newSeen);
    EXPECT_EQ(oldSeen + newSeen, 100);
}
