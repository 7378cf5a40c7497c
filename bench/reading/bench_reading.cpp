// Reading a generated tree of 20,020 directories and 200,200 files into a new disc with file
// names, through the real reader and import callbacks, against `find <tree> -printf '%p\n'`
// over the same warm tree in the same run; and with each file's size and time, against
// `find <tree> -printf '%s %T@ %p\n'`, which stats every entry as the reader then does.
//
// usage: bench_reading [--dir PARENT] [--runs N]
// The tree is made in a new folder below PARENT (default: the temporary directory) and removed
// at the end.
#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so that find runs with this process's environment, including the PATH it
// is looked up on.
extern char** environ;

namespace {

using namespace shelvarium;
using Seconds = std::chrono::duration<double>;

// Tree shape: 20 + 20×10 + 20×10×99 = 20,020 directories below the root; with the root, 20,021
// directories of 10 files each.
constexpr int kTop = 20, kMiddle = 10, kLeaf = 99, kFilesPerDirectory = 10;

// Reads errno, so it must be called right after the system call it checks, before anything else
// can change errno.
void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Ten empty files in the directory open at fd.
void MakeFiles(int fd) {
    char name[32];
    for (int f = 0; f < kFilesPerDirectory; ++f) {
        std::snprintf(name, sizeof name, "file-%02d.dat", f);
        // O_EXCL makes this fail if the file already exists, so generation needs the new empty
        // folder that mkdtemp gives.
        int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        Check(file >= 0, "create file");
        ::close(file);
    }
}

// Creates the directory, fills it with files and returns it still open; the caller owns the
// descriptor and must close it.
int MakeDirectory(int parent, const char* name) {
    Check(::mkdirat(parent, name, 0755) == 0, "mkdir");
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0, "open directory");
    MakeFiles(fd);
    return fd;
}

// 20 directories, 10 below each, 99 below each of those; ten files in each, the root included.
void Generate(const std::string& root) {
    // Directories are created relative to open descriptors, so at most the root, one top, one
    // middle and one leaf are open at a time.
    int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(rootFd >= 0, "open root");
    MakeFiles(rootFd);
    char name[32];
    for (int a = 0; a < kTop; ++a) {
        std::snprintf(name, sizeof name, "top-%02d", a);
        int fa = MakeDirectory(rootFd, name);
        for (int b = 0; b < kMiddle; ++b) {
            std::snprintf(name, sizeof name, "middle-%02d", b);
            int fb = MakeDirectory(fa, name);
            for (int c = 0; c < kLeaf; ++c) {
                std::snprintf(name, sizeof name, "leaf-%02d", c);
                ::close(MakeDirectory(fb, name));
            }
            ::close(fb);
        }
        ::close(fa);
    }
    ::close(rootFd);
}

// The time covers starting find, its whole walk and its exit, because the clock is read before the
// spawn and after waitpid. Output goes to /dev/null, so terminal or pipe writing is not charged.
double RunFind(const std::string& root, const char* format = "%p\n") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A copy, because argv needs writable char pointers and the format may be a string literal.
    std::string fmt = format;
    char* argv[] = {const_cast<char*>("find"), const_cast<char*>(root.c_str()),
                    const_cast<char*>("-printf"), fmt.data(), nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start find");
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto t1 = std::chrono::steady_clock::now();
    // Any abnormal end or nonzero exit status (for example an unreadable entry) aborts the whole
    // benchmark rather than recording a partial time.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("find failed");
    return Seconds(t1 - t0).count();
}

// A stand-in for the GUI's "process pending messages" without Qt: what an idle Qt event loop
// does per call (poll its wake-up, display and timer descriptors without waiting, and read the
// clock for its timers). Its cost per call is printed next to the results.
class MessagePump {
public:
    // Opens an eventfd, a timerfd and a pipe, all non-blocking; Check throws if any of them
    // failed.
    MessagePump()
        : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
        Check(wake_ >= 0 && timer_ >= 0 && ::pipe2(display_, O_NONBLOCK | O_CLOEXEC) == 0,
              "message pump");
    }
    ~MessagePump() {
        ::close(wake_);
        ::close(timer_);
        ::close(display_[0]);
        ::close(display_[1]);
    }
    // Each call counts itself, reads the monotonic clock twice and polls the three descriptors
    // with a zero timeout. Nothing ever writes to them, so any ready descriptor is treated as an
    // error.
    void operator()() {
        ++calls;
        timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        pollfd fds[3] = {{wake_, POLLIN, 0}, {display_[0], POLLIN, 0}, {timer_, POLLIN, 0}};
        if (::poll(fds, 3, 0) > 0)
            throw std::runtime_error("unexpected message");
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
    }
    // Read by RunRead after the read, to report how often the reader called back.
    long calls = 0;

private:
    int wake_, timer_;
    // Pipe ends: index 0 is polled for reading, index 1 is only held open.
    int display_[2];
};

struct ReadResult {
    double seconds;
    long messageCalls;
};

// WalkOnly runs the reader without importing; the Import modes fill a disc and differ only in
// message callbacks and in whether sizes and times are recorded.
enum class Mode {
    WalkOnly,
    ImportNoMessages,
    ImportEveryEntry,
    ImportThrottled,
    // With every file's size and time and every folder's time, messages every 10 ms.
    ImportSizes
};

// Each call builds a fresh catalogue, reader and pump, so runs never share discs or call counts.
ReadResult RunRead(const std::string& root, Mode mode) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Untitled");
    doc.SetLastDirectoryID("");
    DirectoryReader reader;
    reader.Recurse = true;
    reader.Mask = "*.*";
    DiscImport import;
    import.RecordSizesAndTimes = mode == Mode::ImportSizes;
    MessagePump pump;
    // Only these three modes install the callback; WalkOnly and ImportNoMessages leave
    // ProcessMessages unset, so pump.calls stays 0 for them.
    if (mode == Mode::ImportEveryEntry || mode == Mode::ImportThrottled ||
        mode == Mode::ImportSizes)
        reader.ProcessMessages = [&pump] { pump(); };
    // The throttled modes keep the reader's default.
    if (mode != Mode::ImportThrottled && mode != Mode::ImportSizes)
        reader.ProcessMessagesInterval = std::chrono::steady_clock::duration::zero();
    // The disc is appended before the clock starts, so only the reading is timed.
    DiscView disc = AppendDisc(doc);
    disc.SetTitle("Generated");

    auto t0 = std::chrono::steady_clock::now();
    reader.SetStartDirectory(root);
    if (mode == Mode::WalkOnly)
        reader.Start();
    else
        ReadIntoDisc(reader, import, doc, disc, root, true);
    auto t1 = std::chrono::steady_clock::now();

    if (mode != Mode::WalkOnly) {
        // Checks the imported counts against the generated shape: 20,020 directories and (20,020 +
        // 1) × 10 = 200,210 files. Any mismatch throws and shows the disc's own counter text.
        const unsigned long dirs = kTop + kTop * kMiddle + kTop * kMiddle * kLeaf;
        const unsigned long files = (dirs + 1) * kFilesPerDirectory;
        if (ReadCounter(disc.DirCount()) != dirs || ReadCounter(disc.FileCount()) != files)
            throw std::runtime_error("wrong counts: " + std::string(disc.DirCount()) + " " +
                                     std::string(disc.FileCount()));
        // The root's first file must carry a modification time in ImportSizes mode and must lack
        // one in every other import mode.
        if ((mode == Mode::ImportSizes) !=
            disc.Root().Filenames().Filename(0).Modified().has_value())
            throw std::runtime_error("sizes and times recorded in the wrong mode");
    }
    return {Seconds(t1 - t0).count(), pump.calls};
}

// Takes a copy to sort. For an even count it returns the upper middle, for example index 2 of 4.
// runs is at least 1, so the vector is never empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Average cost of one pump call over 200,000 calls, in microseconds, with a fresh pump whose
// descriptors are idle.
double PumpCostMicroseconds() {
    MessagePump pump;
    constexpr int n = 200'000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        pump();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
               .count() /
           n;
}

} // namespace

int main(int argc, char** argv) {
    std::string parent = std::filesystem::temp_directory_path().string();
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A flag given without a following value falls through to the usage message.
        if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--dir PARENT] [--runs N]\n", argv[0]);
            return 2;
        }
    }

    // mkdtemp replaces the XXXXXX in place, so root holds the real folder name afterwards.
    std::string root = parent + "/shv-bench-read-XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    int rc = 0;
    try {
        auto g0 = std::chrono::steady_clock::now();
        Generate(root);
        std::printf("generated %d directories, %d files in %s (%.1f s)\n",
                    kTop + kTop * kMiddle + kTop * kMiddle * kLeaf,
                    (1 + kTop + kTop * kMiddle + kTop * kMiddle * kLeaf) * kFilesPerDirectory,
                    root.c_str(), Seconds(std::chrono::steady_clock::now() - g0).count());

        // Warm the caches: both sides read a tree that is already in memory.
        RunFind(root);
        // A warm-up import whose result and time are discarded.
        RunRead(root, Mode::ImportEveryEntry);

        // Prints each entry's size, its modification time in seconds and its path, so find must
        // stat every entry.
        const char* const kStatFormat = "%s %T@ %p\n";
        RunFind(root, kStatFormat);
        std::vector<double> find, walk, noMessages, everyEntry, throttled, findStat, sizes;
        long everyCalls = 0, throttledCalls = 0;
        // Within each run the find and reader measurements alternate, so every side sees a similar
        // cache state.
        for (int r = 0; r < runs; ++r) {
            find.push_back(RunFind(root));
            walk.push_back(RunRead(root, Mode::WalkOnly).seconds);
            noMessages.push_back(RunRead(root, Mode::ImportNoMessages).seconds);
            ReadResult e = RunRead(root, Mode::ImportEveryEntry);
            everyEntry.push_back(e.seconds);
            // Only the last run's call counts are kept; the counts are printed, not the times.
            everyCalls = e.messageCalls;
            ReadResult t = RunRead(root, Mode::ImportThrottled);
            throttled.push_back(t.seconds);
            throttledCalls = t.messageCalls;
            findStat.push_back(RunFind(root, kStatFormat));
            sizes.push_back(RunRead(root, Mode::ImportSizes).seconds);
        }
        const double f = Median(find);
        // Prints a label, the time in milliseconds and its ratio to the median of plain find.
        auto line = [f](const char* what, double s, const char* note) {
            std::printf("%-50s %8.1f ms  %5.2fx find%s\n", what, s * 1e3, s / f, note);
        };
        std::printf("median of %d runs\n", runs);
        line("find -printf '%p\\n'", f, "");
        line("reader walk, no events", Median(walk), "");
        line("reader + import, no message processing", Median(noMessages), "");
        char note[96];
        std::snprintf(note, sizeof note, "  (%ld message calls)", everyCalls);
        line("reader + import, messages after every entry", Median(everyEntry), note);
        std::snprintf(note, sizeof note, "  (%ld message calls)", throttledCalls);
        line("reader + import, messages every 10 ms (default)", Median(throttled), note);
        const double fs = Median(findStat);
        // The stat-taking find is its own reference, so its ratio is printed as 1.0.
        std::printf("%-50s %8.1f ms  %5.2fx find -printf '%%s %%T@ %%p\\n'\n",
                    "find -printf '%s %T@ %p\\n'", fs * 1e3, 1.0);
        std::printf("%-50s %8.1f ms  %5.2fx find -printf '%%s %%T@ %%p\\n'\n",
                    "reader + import with sizes and times (default)", Median(sizes) * 1e3,
                    Median(sizes) / fs);
        std::printf("message stand-in: %.2f us per call\n", PumpCostMicroseconds());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        rc = 1;
    }
    // The error_code overload keeps a failed removal from throwing, so rc still reflects the
    // benchmark.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
