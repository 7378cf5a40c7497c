// Reading a folder of 1 GiB into a new disc with checksums, through the real reader and import,
// against `xxh128sum` over the same files (from the page cache both) in the same run: 64 files
// of 16 MiB, then 16,384 files of 64 KiB. Prints the median times and the throughput ratio
// (ours / xxh128sum; at least 0.9 is the aim).
//
// usage: bench_checksums [--dir PARENT] [--runs N]
// The files are made in a new folder below PARENT (default /dev/shm) and removed at the end.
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
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace shelvarium;
using Seconds = std::chrono::duration<double>;

void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<std::string> MakeFiles(const std::string& folder, std::size_t count, std::size_t size) {
    Check(::mkdir(folder.c_str(), 0755) == 0, "mkdir " + folder);
    std::string data(size, '\0');
    std::uint64_t x = 88172645463325252ull;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k + 8 <= size; k += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&data[k], &x, 8);
        }
        const std::string name = folder + "/f" + std::to_string(i);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Check(fd >= 0, "create " + name);
        Check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write " + name);
        ::close(fd);
        names.push_back(name);
    }
    return names;
}

double OurRead(const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    CatalogueView doc = CreateCatalogue();
    DiscView disc = AppendDisc(doc);
    DirectoryReader reader;
    reader.SetStartDirectory(folder);
    DiscImport import;
    import.ComputeChecksums = true;
    ReadIntoDisc(reader, import, doc, disc, folder, true);
    const double t = Seconds(std::chrono::steady_clock::now() - start).count();
    // Every file must have been hashed, or the time means nothing.
    const FilenameListView files = disc.Root().Filenames();
    for (std::size_t i = 0; i < files.ItemCount(); ++i)
        if (!files.Filename(i).Checksum())
            throw std::runtime_error("no checksum for " + std::string(files.Filename(i).Text()));
    return t;
}

double Xxh128sum(const std::vector<std::string>& files) {
    std::vector<char*> argv;
    std::string program = "xxh128sum";
    argv.push_back(program.data());
    std::vector<std::string> copies(files);
    for (std::string& f : copies)
        argv.push_back(f.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Check(::posix_spawnp(&pid, "xxh128sum", &actions, nullptr, argv.data(), environ) == 0,
          "xxh128sum");
    int status = 0;
    Check(::waitpid(pid, &status, 0) == pid, "waitpid");
    const double t = Seconds(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("xxh128sum failed");
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::string parent = "/dev/shm";
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            parent = argv[i + 1];
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::string root = parent + "/bench-checksums-XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    int rc = 0;
    try {
        struct Set {
            const char* name;
            std::size_t count, size;
        };
        for (const Set& set :
             {Set{"64 x 16 MiB", 64, 16u << 20}, Set{"16384 x 64 KiB", 16384, 64u << 10}}) {
            const std::string folder = root + "/" + std::to_string(set.count);
            const std::vector<std::string> files = MakeFiles(folder, set.count, set.size);
            OurRead(folder); // both from the page cache: a warm-up of each
            Xxh128sum(files);
            std::vector<double> ours, theirs;
            for (int r = 0; r < runs; ++r) { // alternated, so that a busy moment hits both
                ours.push_back(OurRead(folder));
                theirs.push_back(Xxh128sum(files));
            }
            const double gib = static_cast<double>(set.count * set.size) / (1u << 30);
            const double o = Median(ours), t = Median(theirs);
            std::printf("%-16s ours %.3f s (%.2f GiB/s)  xxh128sum %.3f s (%.2f GiB/s)  "
                        "throughput ratio %.2f\n",
                        set.name, o, gib / o, t, gib / t, t / o);
            std::filesystem::remove_all(folder);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_checksums: %s\n", e.what());
        rc = 2;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
