// The open-file limit raised at program start, a walk 5,000 directories deep from a process
// that started with the usual desktop soft limit of 1024 descriptors, and walks 20,000 levels
// deep on a 1 MiB stack: complete where the descriptors suffice, ended with an error naming the
// folder where they run out. Every case runs in a forked child, since limits are per process.
#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"
#include "reader/ProcessLimits.h"

#include "WildTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <pthread.h>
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
    CatalogueView document = CreateCatalogue();
    DiscView disc = AppendDisc(document);
    ReadFolderIntoDisc(document, disc, root, true);
    int depth = 0;
    DirectoryView dir = disc.Root();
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

// Runs body on a thread whose whole stack is stackBytes, so that a walk needing stack per level
// overflows it (a crash the forked child reports as a signal).
std::string OnSmallStack(std::size_t stackBytes, const std::function<std::string()>& body) {
    struct Call {
        const std::function<std::string()>* body;
        std::string result;
    } call{&body, {}};
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, stackBytes) != 0)
        return "cannot set the stack size";
    pthread_t thread;
    const int error = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* c = static_cast<Call*>(arg);
            try {
                c->result = (*c->body)();
            } catch (const std::exception& e) {
                c->result = std::string("exception: ") + e.what();
            }
            return nullptr;
        },
        &call);
    ::pthread_attr_destroy(&attr);
    if (error != 0)
        return "cannot start the thread";
    ::pthread_join(thread, nullptr);
    return call.result;
}

int OpenDescriptorCount() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

constexpr int kDeepChain = 20'000;
constexpr std::size_t kSmallStack = std::size_t(1) << 20;

// Where the 20,000-level chains are made: a memory file system makes and removes them in
// seconds, where a disk file system shared with other work may take minutes.
std::filesystem::path FastBase() {
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
               ? std::filesystem::path("/dev/shm")
               : std::filesystem::path();
}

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

// 20,000 levels (or as many as the hard descriptor limit allows, at least 10,000) on a 1 MiB
// stack with a descriptor for each: the walk keeps its levels on the heap, so it reads the whole
// chain, where one call per level would overflow the stack.
TEST(OpenFileLimit, TwentyThousandLevelsOnAOneMegabyteStack) {
    const rlimit before = Current();
    const rlim_t spare = 64;
    const int levels = before.rlim_max == RLIM_INFINITY || before.rlim_max >= kDeepChain + spare
                           ? kDeepChain
                           : int(before.rlim_max - spare);
    if (levels < 10'000)
        GTEST_SKIP() << "hard limit " << before.rlim_max << " allows fewer than 10,000 levels";
    robustness::WildTree tree(FastBase());
    tree.Chain(levels, "d", "bottom.txt");
    EXPECT_EQ(InChild([&] {
                  if (std::string e = SetSoft(rlim_t(levels) + spare); !e.empty())
                      return e;
                  return OnSmallStack(kSmallStack, [&] {
                      const std::string read = ReadChain(tree.Root());
                      const std::string n = std::to_string(levels);
                      return read == "dirs " + n + ", files 1, depth " + n + ", file bottom.txt"
                                 ? std::string()
                                 : read;
                  });
              }),
              "");
}

// The same chain with the usual soft limit of 1024 descriptors and no raise: the read ends with
// an error that names the folder it could not open, and not with a disc that silently ends
// there. What was read before it stays, as after a stop: every level down to the error, each
// one counted, and the finish event once; every listing is closed again.
TEST(OpenFileLimit, OutOfDescriptorsEndsTheReadWithAnErrorNamingTheFolder) {
    robustness::WildTree tree(FastBase());
    tree.Chain(kDeepChain, "d", "bottom.txt");
    EXPECT_EQ(InChild([&] {
                  if (std::string e = SetSoft(1024); !e.empty())
                      return e;
                  return OnSmallStack(kSmallStack, [&]() -> std::string {
                      CatalogueView document = CreateCatalogue();
                      DiscView disc = AppendDisc(document);
                      DirectoryReader reader;
                      DiscImport import;
                      int finished = 0;
                      reader.OnFinished = [&](DirectoryReader&) { ++finished; };
                      reader.SetStartDirectory(tree.Root());
                      const int before = OpenDescriptorCount();
                      std::string error = "(no error)";
                      try {
                          ReadIntoDisc(reader, import, document, disc, tree.Root(), true);
                      } catch (const CatalogueError& e) {
                          error = e.what();
                      }
                      int depth = 0;
                      for (DirectoryView dir = disc.Root(); dir.Directories().ItemCount() == 1;
                           dir = dir.Directories().Directory(0))
                          ++depth;
                      const unsigned long counted = ReadCounter(disc.DirCount());
                      // The deepest folder reported is the last one opened; the next one below
                      // it is the one named, at depth + 1 levels below the start.
                      std::string wanted = "Cannot read the folder \"" + tree.Root().substr(0, 40);
                      std::string tail;
                      for (int i = 0; i < 60; ++i)
                          tail += "/d";
                      tail += "/\": too many open files.";
                      if (error.rfind(wanted, 0) != 0 || error.find(tail) == std::string::npos ||
                          error.find(" levels deep; the limit of open files is 1024. The read "
                                     "ended here.") == std::string::npos)
                          return "error text: " + error;
                      if (depth < 900 || depth > 1024 || counted != unsigned(depth))
                          return "depth " + std::to_string(depth) + ", DirCount " +
                                 std::to_string(counted);
                      if (disc.FileCount() != "")
                          return "files " + std::string(disc.FileCount());
                      if (finished != 1 || reader.Active())
                          return "finished " + std::to_string(finished);
                      if (OpenDescriptorCount() != before)
                          return "descriptors left open: " +
                                 std::to_string(OpenDescriptorCount() - before);
                      return std::string();
                  });
              }),
              "");
}

} // namespace
} // namespace shelvarium
