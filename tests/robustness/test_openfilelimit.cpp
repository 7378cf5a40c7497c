// The open-file limit raised at program start, and a walk 5,000 directories deep from a process
// that started with the usual desktop soft limit of 1024 descriptors. Every case runs in a
// forked child, since limits are per process.
#include "DiscImport.h"
#include "ProcessLimits.h"
#include "ShelvariumData.h"
#include "ZepDirectoryReader.h"

#include "WildTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shelvarium {
namespace {

// Runs body in a forked child; body returns an empty text when all went well, otherwise what
// went wrong, which the child passes back through a pipe.
std::string InChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(channel[0]);
        std::string complaint;
        try {
            complaint = body();
        } catch (const std::exception& e) {
            complaint = std::string("exception: ") + e.what();
        }
        if (!complaint.empty() && ::write(channel[1], complaint.data(), complaint.size()) < 0)
            ::_exit(3);
        ::_exit(complaint.empty() ? 0 : 1);
    }
    ::close(channel[1]);
    std::string complaint;
    char buf[512];
    for (ssize_t n; (n = ::read(channel[0], buf, sizeof buf)) > 0;)
        complaint.append(buf, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return "child ended by signal " + std::to_string(WTERMSIG(status)) + " " + complaint;
    if (WEXITSTATUS(status) != 0 && complaint.empty())
        return "child exit status " + std::to_string(WEXITSTATUS(status));
    return complaint;
}

rlimit Current() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}

std::string SetSoft(rlim_t soft) {
    rlimit limit = Current();
    limit.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? "" : "cannot set the soft limit";
}

// What the raise should arrive at from a given hard limit.
rlim_t Expected(rlim_t hard) {
    return hard == RLIM_INFINITY || hard > kOpenFileLimitCap ? rlim_t(kOpenFileLimitCap) : hard;
}

constexpr int kDepth = 5000;

// A full disc read of the chain below root with the real reader and import: the number of
// levels reached and where the one file was found, as text.
std::string ReadChain(const std::string& root) {
    IXMLShelvariumDataType document = CreateCatalogue();
    IXMLDiscType disc = AppendDisc(document);
    TDirReader reader;
    reader.Recurse = true;
    reader.Mask = "*.*";
    TDiscImport import;
    BindImport(reader, import, true);
    import.BeginRead(document, disc, root);
    reader.SetStartDirectory(root);
    reader.Start();
    import.Clear();
    int depth = 0;
    IXMLDirectoryType dir = disc.Root();
    while (dir.Directories().ItemCount() == 1) {
        dir = dir.Directories().Directory(0);
        ++depth;
    }
    std::string file = dir.Filenames().ItemCount() == 1
                           ? std::string(dir.Filenames().Filename(0).Text())
                           : std::string("(none)");
    return "dirs " + std::string(disc.DirCount()) + ", files " + std::string(disc.FileCount()) +
           ", depth " + std::to_string(depth) + ", file " + file;
}

const std::string kChainRead = "dirs 5000, files 1, depth 5000, file bottom.txt";

TEST(OpenFileLimit, RaisedFromTheDesktopDefaultToTheHardLimit) {
    const rlimit before = Current();
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 1024)
        GTEST_SKIP() << "hard limit " << before.rlim_max << " leaves nothing to raise";
    EXPECT_EQ(InChild([] {
                  if (std::string e = SetSoft(1024); !e.empty())
                      return e;
                  const std::uint64_t reported = RaiseOpenFileLimit();
                  const rlimit after = Current();
                  if (after.rlim_cur != Expected(after.rlim_max))
                      return "soft limit " + std::to_string(after.rlim_cur) + " of hard " +
                             std::to_string(after.rlim_max);
                  if (reported != after.rlim_cur)
                      return "reported " + std::to_string(reported);
                  return std::string();
              }),
              "");
}

TEST(OpenFileLimit, NeverLowered) {
    EXPECT_EQ(InChild([] {
                  // A hard limit just above the soft one, as a cautious administrator sets it.
                  rlimit limit{512, 600};
                  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                      return std::string("cannot set the limits");
                  if (RaiseOpenFileLimit() != 600 || Current().rlim_cur != 600)
                      return "not raised to 600: " + std::to_string(Current().rlim_cur);
                  if (RaiseOpenFileLimit() != 600 || Current().rlim_cur != 600)
                      return std::string("changed on the second call");
                  return std::string();
              }),
              "");
}

// The walk keeps one directory open per level: 5,000 levels do not fit into 1024 descriptors,
// and fit once the limit is raised at start.
TEST(OpenFileLimit, FiveThousandLevelsFromASoftLimitOf1024) {
    const rlimit before = Current();
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < kDepth + 64)
        GTEST_SKIP() << "hard limit " << before.rlim_max << " is below the depth";
    robustness::WildTree tree;
    tree.Chain(kDepth, "d", "bottom.txt");
    EXPECT_EQ(InChild([&] {
                  if (std::string e = SetSoft(1024); !e.empty())
                      return e;
                  RaiseOpenFileLimit();
                  return ReadChain(tree.Root()) == kChainRead ? std::string()
                                                              : ReadChain(tree.Root());
              }),
              "");
}

} // namespace
} // namespace shelvarium
