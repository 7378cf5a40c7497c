// The directory reader walking a disc image: the same events in the same order rules as for a
// folder, Stop and the mask acting alike. The image is made with xorriso at test time.
#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace shelvarium;
namespace fs = std::filesystem;

namespace {

class ImageReader : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v xorriso > /dev/null") != 0)
            GTEST_SKIP() << "xorriso is not installed (tools/setup.sh installs it)";
        top_ = fs::temp_directory_path() / ("shv-image-" + std::to_string(::getpid()));
        for (const char* f : {"readme.txt", "docs/a.pdf", "docs/img/p.png", "setup.exe"}) {
            fs::create_directories((top_ / "src" / f).parent_path());
            std::ofstream(top_ / "src" / f) << "x";
        }
        fs::create_directories(top_ / "src" / "tools");
        image_ = (top_ / "disc.iso").string();
        const std::string make = "xorriso -as mkisofs -quiet -R -J -V EXAMPLE -o '" + image_ +
                                 "' '" + (top_ / "src").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    void TearDown() override {
        if (!top_.empty())
            fs::remove_all(top_);
    }

    // Every event as "D path" or "F path", relative to the image.
    std::vector<std::string> Walk(DirectoryReader& reader) {
        std::vector<std::string> events;
        const std::string start = image_ + "/";
        reader.OnDirectoryFound = [&](DirectoryReader&, const std::string& p) {
            EXPECT_EQ(p.rfind(start, 0), 0u) << p;
            events.push_back("D " + p.substr(start.size()));
        };
        reader.OnFileFound = [&](DirectoryReader& r, const std::string& p) {
            events.push_back("F " + p.substr(start.size()));
            if (stopAtFile_ && ++files_ == stopAtFile_)
                r.Stop();
        };
        reader.OnFinished = [&](DirectoryReader& r) {
            EXPECT_FALSE(r.Active());
            ++finished_;
        };
        reader.SetStartImage(image_, DiscImage::Read(image_));
        EXPECT_EQ(reader.StartDirectory(), start);
        reader.Start();
        return events;
    }

    fs::path top_;
    std::string image_;
    std::size_t stopAtFile_ = 0; // Stop inside this file event (counted from 1)
    std::size_t files_ = 0;
    int finished_ = 0;
};

// Directories before their contents, a subtree whole before its parent's next entry: whatever
// the image's order, each path's parent was the last directory entered or one above it.
TEST_F(ImageReader, EventsInTheReadersOrder) {
    DirectoryReader reader;
    reader.Recurse = true;
    reader.Mask = "*.*";
    const std::vector<std::string> events = Walk(reader);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "D ");
    std::vector<std::string> open{""}; // the directories entered and not yet left
    std::vector<std::string> sorted;
    for (const std::string& e : events) {
        const std::string path = e.substr(2);
        std::string parent = path;
        if (!parent.empty() && parent.back() == '/')
            parent.pop_back();
        parent = parent.substr(
            0, parent.find_last_of('/') == std::string::npos ? 0 : parent.find_last_of('/') + 1);
        if (e == "D ")
            continue;
        while (!open.empty() && open.back() != parent)
            open.pop_back();
        ASSERT_FALSE(open.empty()) << "parent of " << path << " already left";
        if (e[0] == 'D')
            open.push_back(path);
        sorted.push_back(e);
    }
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"D docs/", "D docs/img/", "D tools/", "F docs/a.pdf",
                                        "F docs/img/p.png", "F readme.txt", "F setup.exe"}));
    EXPECT_EQ(finished_, 1);
}

TEST_F(ImageReader, StopInsideAFileEventEndsTheWalk) {
    DirectoryReader reader;
    reader.Recurse = true;
    reader.Mask = "*.*";
    reader.ProcessMessagesInterval = {};
    stopAtFile_ = 2;
    const std::vector<std::string> events = Walk(reader);
    // Nothing after the stopping event: it is the last, and the second file.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()[0], 'F');
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e[0] == 'F'; }),
              2);
    EXPECT_EQ(finished_, 1);
    EXPECT_FALSE(reader.Active());
}

TEST_F(ImageReader, MaskAndRecurseActAsOnAFolder) {
    DirectoryReader reader;
    reader.Recurse = false;
    reader.Mask = "*.TXT";
    EXPECT_EQ(Walk(reader), (std::vector<std::string>{"D ", "F readme.txt"}));
}

TEST_F(ImageReader, StartOnSomethingElseIsRefused) {
    DirectoryReader reader;
    EXPECT_THROW(reader.SetStartImage((top_ / "src").string(), DiscImage::Read(image_)),
                 AssertionFailure);
    EXPECT_THROW(reader.SetStartImage("", DiscImage::Read(image_)), AssertionFailure);
    EXPECT_THROW(DiscImage::Read((top_ / "src" / "readme.txt").string()), CatalogueError);
}

} // namespace

// ---- Crafted images: each is read whole, or refused with one line; never a short tree ----

namespace {

struct Crafted {
    const char* name;  // a case of tests/reader/images/craft.py
    const char* error; // a part of the message, or null where the image is sound
    std::function<std::vector<std::string>()> tree; // "D path/" and "F path", sorted
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Every node as "D path/" or "F path", sorted.
std::vector<std::string> TreeOf(const DiscImage& image) {
    std::vector<std::string> out;
    std::vector<std::pair<std::uint32_t, std::string>> pending{{0, ""}};
    while (!pending.empty()) {
        const auto [index, path] = pending.back();
        pending.pop_back();
        for (const std::uint32_t child : image.Nodes()[index].Children) {
            const DiscImage::Node& n = image.Nodes()[child];
            out.push_back((n.Directory ? "D " : "F ") + path + n.Name + (n.Directory ? "/" : ""));
            if (n.Directory)
                pending.emplace_back(child, path + n.Name + "/");
        }
    }
    return Sorted(out);
}

// The tree of files and empty folders (ending in "/") given as paths, as TreeOf writes it.
std::vector<std::string> TreeOfPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        for (std::size_t slash = p.find('/'); slash != std::string::npos;
             slash = p.find('/', slash + 1))
            out.push_back("D " + p.substr(0, slash + 1));
        if (p.back() != '/')
            out.push_back("F " + p);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The tree of tests/reader/images/craft.py's ISO 9660 images, the first entry of each pair
// standing as the second.
std::function<std::vector<std::string>()>
IsoTree(std::vector<std::pair<std::string, std::string>> edits) {
    return [edits] {
        std::vector<std::string> paths{"a/b/e/f.txt",         "a/b/g.txt",  "a/c.txt",
                                       "keep/sub/secret.txt", "docs/x.txt", "top.txt"};
        for (const auto& [from, to] : edits)
            std::replace(paths.begin(), paths.end(), from, to);
        return TreeOfPaths(paths);
    };
}

const char* const kSlash = "\u2215";
const char* const kNul = "\u2400";

const Crafted kCrafted[] = {
    // Entries marked deleted are left out; a deleted folder is no error.
    {"udf-deleted", nullptr,
     [] {
         return TreeOfPaths({"dup1/one.txt", "dup2/two.txt", "keep.txt"});
     }},
    {"udf-slash", nullptr,
     [] {
         return TreeOfPaths({std::string("d") + kSlash + "p1/one.txt", "dup2/two.txt", "gone.txt",
                             "keep.txt", "olddir/inner.txt"});
     }},
    // A folder's entries in two extents: all 60 files.
    {"udf-fragmented", nullptr,
     [] {
         std::vector<std::string> paths{"other.txt"};
         for (int i = 0; i < 60; ++i) {
             char file[32];
             std::snprintf(file, sizeof file, "big/file%03d.txt", i);
             paths.push_back(file);
         }
         return TreeOfPaths(paths);
     }},
    // Folders in a UDF 2.50 metadata partition.
    {"udf-metadata", nullptr,
     [] {
         return TreeOfPaths(
             {"dup1/one.txt", "dup2/two.txt", "gone.txt", "keep.txt", "olddir/inner.txt"});
     }},
    // a/b's folder lies before its parent's: read all the same.
    {"iso-out-of-order", nullptr, IsoTree({})},
    // "/" and NUL in names stay inside the name.
    {"rr-slash", nullptr, IsoTree({{"top.txt", std::string("a") + kSlash + "c.txt"}})},
    {"rr-nul", nullptr, IsoTree({{"docs/x.txt", std::string("docs/x") + kNul + "txt"}})},
    {"joliet", nullptr, IsoTree({})},
    {"joliet-slash", nullptr, IsoTree({{"docs/x.txt", std::string("d") + kSlash + "cs/x.txt"}})},
    {"joliet-nul", nullptr,
     IsoTree({{"keep/sub/secret.txt", std::string("keep/") + kNul + "ub/secret.txt"}})},
    // The deepest folder stands where its CL entry says; rr_moved is not shown.
    {"rr-relocated", nullptr,
     [] {
         std::string path;
         for (int i = 0; i < 10; ++i)
             path += "deep" + std::to_string(i) + "/";
         return TreeOfPaths({path + "bottom.txt"});
     }},
    // "a/" 100,000 times through continuation areas: refused before anything is built.
    {"rr-long-name", "a name in it is longer than 255 bytes", nullptr},
    {"rr-300-bytes", "a name in it is longer than 255 bytes", nullptr},
    {"rr-255-bytes", nullptr, [] { return TreeOfPaths({std::string(255, 'y') + "/"}); }},
    {"tf-huge", nullptr, [] { return TreeOfPaths({"future.txt"}); }},
    {"tf-ok", nullptr, [] { return TreeOfPaths({"future.txt"}); }},
    {"many-folders", nullptr,
     [] {
         std::vector<std::string> paths;
         for (int i = 0; i < 500; ++i) {
             char folder[32];
             std::snprintf(folder, sizeof folder, "D%07d/", i);
             paths.push_back(folder);
         }
         return TreeOfPaths(paths);
     }},
};

class CraftedImage : public ::testing::TestWithParam<Crafted> {
protected:
    void SetUp() override {
        if (std::system("command -v xorriso > /dev/null") != 0 ||
            std::system("/usr/bin/python3 -c 'import pycdlib' 2> /dev/null") != 0)
            GTEST_SKIP() << "xorriso or python3-pycdlib is not installed (tools/setup.sh)";
        image_ = (fs::temp_directory_path() /
                  ("shv-crafted-" + std::to_string(::getpid()) + "-" + GetParam().name + ".iso"))
                     .string();
        const std::string make = std::string("/usr/bin/python3 '") + SHELVARIUM_CRAFT_SCRIPT +
                                 "' " + GetParam().name + " '" + image_ + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    void TearDown() override {
        if (!image_.empty())
            fs::remove(image_);
    }
    std::string image_;
};

TEST_P(CraftedImage, IsReadWholeOrRefusedInOneLine) {
    const Crafted& c = GetParam();
    if (c.error) {
        try {
            DiscImage::Read(image_);
            ADD_FAILURE() << c.name << " was read";
        } catch (const CatalogueError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Cannot read the disc image \"" + image_ + "\": ", 0), 0u) << text;
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        }
        return;
    }
    const auto image = DiscImage::Read(image_);
    EXPECT_EQ(TreeOf(*image), c.tree());
}

INSTANTIATE_TEST_SUITE_P(Images, CraftedImage, ::testing::ValuesIn(kCrafted),
                         [](const auto& param) {
                             std::string n = param.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// A Rock Ridge time that is no time (the year 229977, written with bytes that are no digits)
// leaves the record's own time (2026-01-01); a sound one is taken. A time past what a stamp
// holds is clamped to the last moment of 9999, one before 1601 reads as none.
TEST(CraftedImageTimes, TimesOutOfRangeAreLeftOrClamped) {
    if (std::system("/usr/bin/python3 -c 'import sys' 2> /dev/null") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const fs::path dir = fs::temp_directory_path() / ("shv-tf-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::int64_t> stamps;
    std::vector<std::optional<std::int64_t>> seconds;
    for (const char* name : {"tf-huge", "tf-ok"}) {
        const std::string image = (dir / name).string();
        ASSERT_EQ(std::system((std::string("/usr/bin/python3 '") + SHELVARIUM_CRAFT_SCRIPT + "' " +
                               name + " '" + image + "'")
                                  .c_str()),
                  0);
        const auto read = DiscImage::Read(image);
        ASSERT_EQ(read->Nodes().size(), 2u);
        stamps.push_back(read->Nodes()[1].Modified);
        seconds.push_back(read->Nodes()[1].ModifiedSeconds);
    }
    fs::remove_all(dir);
    EXPECT_EQ(stamps[0], 134'116'992'000'000'000); // 2026-01-01 00:00 UTC
    EXPECT_EQ(stamps[1], 132'223'104'000'000'000); // 2020-01-01 00:00 UTC
    // The recorded time in seconds is the same moment.
    EXPECT_EQ(seconds[0], 1'767'225'600);
    EXPECT_EQ(seconds[1], 1'577'836'800);
    const std::int64_t year229977 = 7'195'000'000'000;
    EXPECT_EQ(UnixTimeToFileTime(year229977, 0), 2'650'467'743'999'999'999);
    EXPECT_EQ(UnixTimeToFileTime(INT64_MAX / 2, 999'999'999), 2'650'467'743'999'999'999);
    EXPECT_EQ(UnixTimeToFileTime(-20'000'000'000, 0), 0);
    EXPECT_EQ(UnixTimeToFileTime(0, 0), 116'444'736'000'000'000);
}

// A file in several extents has the size of all of them (bsdtar lists BIG with 2,053 bytes); the
// extents of an associated file (a resource fork, left out) are counted nowhere.
TEST(CraftedImageSizes, FileInTwoExtentsCountsBoth) {
    if (std::system("/usr/bin/python3 -c 'import sys' 2> /dev/null") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const fs::path image = fs::temp_directory_path() / ("shv-me-" + std::to_string(::getpid()));
    ASSERT_EQ(std::system((std::string("/usr/bin/python3 '") + SHELVARIUM_CRAFT_SCRIPT +
                           "' iso-multi-extent '" + image.string() + "'")
                              .c_str()),
              0);
    const auto read = DiscImage::Read(image.string());
    fs::remove(image);
    std::map<std::string, std::optional<std::uint64_t>> sizes;
    for (std::uint32_t c : read->Nodes()[0].Children)
        sizes[read->Nodes()[c].Name] = read->Nodes()[c].Size;
    EXPECT_EQ(sizes,
              (std::map<std::string, std::optional<std::uint64_t>>{{"BIG", 2053}, {"SMALL", 3}}));
}

// The sizes and times of an ISO 9660 image, as its own listing (bsdtar, libarchive's reader)
// gives them, and as the files had them when the image was made; with Rock Ridge the times
// are the TF entries', with Joliet alone the directory records'.
class IsoSizes : public ::testing::TestWithParam<const char*> {};

TEST_P(IsoSizes, EqualTheImagesListingAndTheSourcesTimes) {
    if (std::system("command -v xorriso > /dev/null && command -v bsdtar > /dev/null") != 0)
        GTEST_SKIP() << "xorriso or bsdtar is not installed (tools/setup.sh installs them)";
    const fs::path top = fs::temp_directory_path() / ("shv-isosize-" + std::to_string(::getpid()));
    fs::remove_all(top);
    const fs::path src = top / "src";
    fs::create_directories(src / "sub");
    auto write = [](const fs::path& p, std::size_t n, std::int64_t mtime) {
        std::ofstream(p, std::ios::binary) << std::string(n, 'x');
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    write(src / "a.txt", 5, 1'714'566'896);
    write(src / "empty", 0, 1'600'000'000);
    write(src / "sub" / "big.bin", 300'000, 1'000'000'000);
    write(src / "sub" / "old", 9, -310'157'633); // 1960
    const timespec subTime[2] = {{0, UTIME_OMIT}, {1'234'567'890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "sub").c_str(), subTime, 0), 0);
    const std::string image = (top / "disc.iso").string();
    ASSERT_EQ(std::system(("xorriso -as mkisofs -quiet " + std::string(GetParam()) + " -o '" +
                           image + "' '" + src.string() + "' 2>/dev/null")
                              .c_str()),
              0);

    // "-rw-r--r--  1 0  0  300000 Sep  9  2001 sub/big.bin": the size is the fifth field.
    std::map<std::string, std::uint64_t> listed;
    std::FILE* pipe = ::popen(("bsdtar -tvf '" + image + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string mode, links, uid, gid, size, month, day, timeOrYear, name;
        in >> mode >> links >> uid >> gid >> size >> month >> day >> timeOrYear >> name;
        if (mode[0] == '-')
            listed[name] = std::stoull(size);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(listed.size(), 4u);

    const auto read = DiscImage::Read(image);
    const std::vector<DiscImage::Node>& nodes = read->Nodes();
    std::size_t files = 0;
    std::function<void(std::uint32_t, const std::string&)> walk = [&](std::uint32_t i,
                                                                      const std::string& path) {
        const DiscImage::Node& node = nodes[i];
        struct stat st {};
        ASSERT_EQ(::stat((src / path).c_str(), &st), 0) << path;
        EXPECT_EQ(node.ModifiedSeconds, st.st_mtim.tv_sec) << path;
        if (node.Directory) {
            EXPECT_FALSE(node.Size) << path;
            for (std::uint32_t c : node.Children)
                walk(c, path.empty() ? nodes[c].Name : path + "/" + nodes[c].Name);
            return;
        }
        ++files;
        ASSERT_EQ(listed.count(path), 1u) << path;
        EXPECT_EQ(node.Size, listed[path]) << path;
        EXPECT_EQ(node.Size, static_cast<std::uint64_t>(st.st_size)) << path;
    };
    walk(0, "");
    EXPECT_EQ(files, 4u);
    fs::remove_all(top);
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, IsoSizes, ::testing::Values("-R -J", "-J"),
                         [](const auto& param) {
                             return std::string(param.param[1] == 'R' ? "RockRidge" : "Joliet");
                         });

} // namespace
