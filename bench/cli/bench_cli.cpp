// shelvarium-cli's two costly commands against references measured in the same run.
//
// add: the read of a generated tree of 200,200 files in 20,020 directories into a new disc with
// file names, through the tool's own read function (the reader and the import callbacks, up to
// the save), against `find TREE -printf '%p\n' >/dev/null` over the same warm tree. The read
// runs in a new process of this program, as it does in the tool, and is timed there; the
// whole `shelvarium-cli add` process (save included) and the read in this warm process are
// shown as well.
//
// search: the search over the million-name catalogue, every field ticked, for the one unique
// last file name (so every text is read), against loading that catalogue alone. Compared in
// new processes timed from inside (load and search against load alone) and as whole tool
// processes (`shelvarium-cli search` against `shelvarium-cli list`, which loads and prints 20
// lines). The same pair in this warm process is shown too: a new process pays for first
// touching every page of the document, which a warm one has already mapped.
//
// Usage: bench_cli [runs] [tree folder]   (default 5 runs; the tree is made once and kept, by
// default in $TMPDIR or /tmp; the best run of each side is compared)
#include "CatalogueGenerator.h"
#include "catalogue/ShelvariumDatafile.h"
#include "cli/CliCommands.h"
#include "reader/DiscProposal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace shelvarium;

namespace {

constexpr int kTop = 20, kMiddle = 10, kLeaves = 99, kFilesPerDirectory = 10;

// Wall time and, in cpu, the processor time this process spent (user and system).
double Seconds(const std::function<void()>& f, double* cpu = nullptr) {
    timespec c0{}, c1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const auto start = std::chrono::steady_clock::now();
    f();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    if (cpu)
        *cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) +
               static_cast<double>(c1.tv_nsec - c0.tv_nsec) * 1e-9;
    return wall;
}

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The best (smallest) wall and processor times of several runs.
struct Best {
    double wall = 1e9;
    double cpu = 1e9;
    void Add(double w, double c) {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_cli: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(2);
    }
}

void MakeFiles(const std::string& dir) {
    Check(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + dir);
    for (int f = 0; f < kFilesPerDirectory; ++f) {
        const std::string file = dir + "/file-" + std::to_string(f) + ".dat";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        Check(fd >= 0, "create " + file);
        ::close(fd);
    }
}

// 20 folders of 10 folders of 99 folders, 10 files in every folder but the top one.
void MakeTree(const std::string& root) {
    const std::string marker = root + ".complete"; // beside the tree, not in it
    if (::access(marker.c_str(), F_OK) == 0)
        return;
    std::printf("making the tree in %s ...\n", root.c_str());
    std::fflush(stdout);
    Check(::mkdir(root.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + root);
    for (int a = 0; a < kTop; ++a) {
        const std::string da = root + "/volume-" + std::to_string(a);
        MakeFiles(da);
        for (int b = 0; b < kMiddle; ++b) {
            const std::string db = da + "/series-" + std::to_string(b);
            MakeFiles(db);
            for (int c = 0; c < kLeaves; ++c)
                MakeFiles(db + "/folder-" + std::to_string(c));
        }
    }
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    Check(fd >= 0, "create " + marker);
    ::close(fd);
}

// Runs a program with standard output to outPath and standard error to /dev/null; returns its
// exit status, the wall time and the processor time of the child.
int Run(const std::vector<std::string>& argv, const std::string& outPath, double& seconds,
        double* cpu = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    seconds = Seconds([&] {
        Check(posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0,
              "start " + argv[0]);
        Check(::wait4(pid, &status, 0, &usage) == pid, "wait for " + argv[0]);
    });
    if (cpu)
        *cpu = CpuSeconds(usage);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string Slurp(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Child mode: one timed step in a new process; prints "wall cpu" in seconds.
int ChildMain(const std::string& step, const std::string& path) {
    double wall = 0, cpu = 0;
    CatalogueView document;
    if (step == "read") {
        cli::DiscFields fields;
        fields.readDate = TodayReadDate();
        document = cli::NewCatalogue();
        DiscView disc;
        wall = Seconds([&] { disc = cli::ReadDisc(document, path, fields, true); }, &cpu);
        Check(ReadCounter(disc.FileCount()) > 0, "reading the tree");
    } else {
        std::size_t found = 0;
        SearchOptions every;
        every.inFilenames = true;
        wall = Seconds(
            [&] {
                document = cli::OpenDatafile(path);
                if (step == "search")
                    found = cli::SearchEveryHit(document, bench::kLastFileName, every,
                                                [](std::string_view, std::string_view) {});
            },
            &cpu);
        Check(step != "search" || found == 1, "searching the catalogue");
    }
    std::printf("%.9f %.9f\n", wall, cpu);
    std::fflush(stdout);
    std::_Exit(0); // the release of the document is not part of any step
}

// Runs ChildMain in a new process of this program and adds its times to best.
void RunChild(const std::string& self, const std::string& step, const std::string& path,
              const std::string& outPath, Best& best) {
    double unused = 0;
    Check(Run({self, "--child", step, path}, outPath, unused) == 0, "child " + step);
    double wall = 0, cpu = 0;
    Check(std::sscanf(Slurp(outPath).c_str(), "%lf %lf", &wall, &cpu) == 2, "child " + step);
    best.Add(wall, cpu);
}

void Print(const char* label, const Best& b) {
    std::printf("%-34s %8.1f ms  cpu %8.1f ms\n", label, b.wall * 1e3, b.cpu * 1e3);
}

void PrintRatio(const char* label, const Best& b, const Best& reference) {
    std::printf("%-34s %8.1f ms  cpu %8.1f ms  ratio %.2f (cpu %.2f)\n", label, b.wall * 1e3,
                b.cpu * 1e3, b.wall / reference.wall, b.cpu / reference.cpu);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child")
        return ChildMain(argv[2], argv[3]);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    const std::string tree = argc > 2 ? argv[2] : base + "/shelvarium-bench-cli-tree";
    const std::string cli = SHELVARIUM_CLI;
    char selfBuf[PATH_MAX] = {};
    Check(::readlink("/proc/self/exe", selfBuf, sizeof selfBuf - 1) > 0, "readlink");
    const std::string self = selfBuf;

    // Every load and save passes through Shelvarium.tmp in the current directory.
    std::string work = base + "/shelvarium-bench-cli-XXXXXX";
    Check(::mkdtemp(work.data()) != nullptr, "mkdtemp");
    Check(::chdir(work.c_str()) == 0, "chdir " + work);
    const std::string devNull = "/dev/null";
    const std::string childOut = work + "/child.txt";

    // ---- add ----
    MakeTree(tree);
    double unused = 0;
    Run({"find", tree, "-printf", "%p\\n"}, devNull, unused); // warm the caches

    Best find, read, warmRead, process;
    unsigned long directories = 0, files = 0;
    for (int i = 0; i < runs; ++i) {
        double t = 0, cpu = 0;
        Check(Run({"find", tree, "-printf", "%p\\n"}, devNull, t, &cpu) == 0, "find");
        find.Add(t, cpu);

        RunChild(self, "read", tree, childOut, read);

        cli::DiscFields fields;
        fields.readDate = TodayReadDate();
        CatalogueView document = cli::NewCatalogue();
        DiscView disc;
        t = Seconds([&] { disc = cli::ReadDisc(document, tree, fields, true); }, &cpu);
        warmRead.Add(t, cpu);
        directories = ReadCounter(disc.DirCount());
        files = ReadCounter(disc.FileCount());

        const std::string datafile = work + "/added.shv";
        ::unlink(datafile.c_str());
        Check(Run({cli, "add", datafile, tree}, devNull, t, &cpu) == 0, "shelvarium-cli add");
        process.Add(t, cpu);
    }
    const bool countsRight = directories == kTop * (1 + kMiddle * (1 + kLeaves)) &&
                             files == directories * kFilesPerDirectory;
    std::printf("tree: %lu directories, %lu files; best of %d runs, wall and processor time\n",
                directories, files, runs);
    Print("find -printf '%p\\n'", find);
    PrintRatio("add: read up to the save", read, find);
    PrintRatio("  the same read, warm process", warmRead, find);
    PrintRatio("  shelvarium-cli add, with save", process, find);

    // ---- search ----
    const std::string million = work + "/million.shv";
    {
        CatalogueView generated = bench::GenerateCatalogue();
        WriteDatafile(generated, million);
    }
    const std::string hitsFile = work + "/hits.txt";
    Best load, loadSearch, warmLoad, warmLoadSearch, list, search;
    int searchStatus = 0;
    for (int i = 0; i < runs; ++i) {
        RunChild(self, "load", million, childOut, load);
        RunChild(self, "search", million, childOut, loadSearch);

        double t = 0, cpu = 0;
        for (const bool withSearch : {false, true}) {
            // Measured without the release of the document, which happens after the block.
            CatalogueView loaded;
            std::size_t found = 0;
            SearchOptions every;
            every.inFilenames = true;
            t = Seconds(
                [&] {
                    loaded = cli::OpenDatafile(million);
                    if (withSearch)
                        found = cli::SearchEveryHit(loaded, bench::kLastFileName, every,
                                                    [](std::string_view, std::string_view) {});
                },
                &cpu);
            (withSearch ? warmLoadSearch : warmLoad).Add(t, cpu);
            Check(!withSearch || found == 1, "searching the catalogue");
        }

        Check(Run({cli, "list", million}, devNull, t, &cpu) == 0, "shelvarium-cli list");
        list.Add(t, cpu);
        searchStatus = Run(
            {cli, "search", million, bench::kLastFileName, "--in", "title,vendor,memo,dir,file"},
            hitsFile, t, &cpu);
        search.Add(t, cpu);
    }
    const std::string hits = Slurp(hitsFile);
    const bool oneHit = searchStatus == 0 && std::count(hits.begin(), hits.end(), '\n') == 1 &&
                        hits.find(bench::kLastFileName) != std::string::npos;
    std::printf("search hit: %s", hits.c_str());
    Print("load alone", load);
    PrintRatio("load and search", loadSearch, load);
    Print("shelvarium-cli list (load alone)", list);
    PrintRatio("shelvarium-cli search", search, list);
    Print("warm process: load alone", warmLoad);
    PrintRatio("warm process: load and search", warmLoadSearch, warmLoad);

    for (const std::string& f : {work + "/added.shv", million, hitsFile, childOut})
        ::unlink(f.c_str());
    ::rmdir(work.c_str());

    const bool readFast = read.wall <= 1.0 * find.wall;
    const bool searchFast = loadSearch.wall <= 1.3 * load.wall && search.wall <= 1.3 * list.wall;
    std::printf("%s\n", !countsRight || !oneHit ? "WRONG: counts or hits differ"
                        : readFast && searchFast
                            ? "OK: read within 1.0x of find, search within 1.3x of loading alone"
                            : "SLOW: a target was missed");
    return countsRight && oneHit && readFast && searchFast ? 0 : 1;
}
