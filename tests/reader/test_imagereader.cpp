// The directory reader walking a disc image: the same events in the same order rules as for a
// folder, Stop and the mask acting alike. The image is made with xorriso at test time.
#include "catalogue/ShelvariumData.h"
#include "reader/DiscImage.h"
#include "reader/ZepDirectoryReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
    std::vector<std::string> Walk(TDirReader& reader) {
        std::vector<std::string> events;
        const std::string start = image_ + "/";
        reader.OnDirectoryFound = [&](TDirReader&, const std::string& p) {
            EXPECT_EQ(p.rfind(start, 0), 0u) << p;
            events.push_back("D " + p.substr(start.size()));
        };
        reader.OnFileFound = [&](TDirReader& r, const std::string& p) {
            events.push_back("F " + p.substr(start.size()));
            if (stopAtFile_ && ++files_ == stopAtFile_)
                r.Stop();
        };
        reader.OnFinished = [&](TDirReader& r) {
            EXPECT_FALSE(r.Active());
            ++finished_;
        };
        reader.SetStartImage(image_, TDiscImage::Read(image_));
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
    TDirReader reader;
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
    TDirReader reader;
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
    TDirReader reader;
    reader.Recurse = false;
    reader.Mask = "*.TXT";
    EXPECT_EQ(Walk(reader), (std::vector<std::string>{"D ", "F readme.txt"}));
}

TEST_F(ImageReader, StartOnSomethingElseIsRefused) {
    TDirReader reader;
    EXPECT_THROW(reader.SetStartImage((top_ / "src").string(), TDiscImage::Read(image_)),
                 AssertionFailure);
    EXPECT_THROW(reader.SetStartImage("", TDiscImage::Read(image_)), AssertionFailure);
    EXPECT_THROW(TDiscImage::Read((top_ / "src" / "readme.txt").string()), CatalogueError);
}

} // namespace
