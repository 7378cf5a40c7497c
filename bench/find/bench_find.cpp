// The find window's name index and shelvarium-cli find, each against a reference measured in
// the same run on the same names:
//
//   count     every hit of one word over the index (FindQuery::Run, counting) against
//             `grep -c -i -F WORD` over a file of the same names, one a line (warm cache)
//   memory    the index's bytes against the document's memory (DocumentMemory's regions)
//   build     NameIndex::Build against the load of the datafile (ReadDatafile)
//   typing    30 keystrokes of real-looking words, once of words most names hold and once of
//             words none holds; for each prefix the time from the text to the first 100 hits
//             resolved (disc, path, name): p95 and worst, in milliseconds
//   cli       `shelvarium-cli find FILE WORD` (which reads the names without an index) against
//   `grep -i -F WORD` over the names file plus
//             `shelvarium-cli list FILE` (the tool's own load)
//
// Usage: bench_find [--names N] [--runs R] [FOLDER]   (default 2,000,000 names in the big
// archive's shape, 3 runs, FOLDER /tmp/shelvarium-bench-find; the best run of each side counts)
#include "CatalogueGenerator.h"
#include "catalogue/DocumentMemory.h"
#include "catalogue/ShelvariumDatafile.h"
#include "search/FindQuery.h"
#include "search/NameIndex.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace shelvarium;

namespace {

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(int runs, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, Seconds(f));
    return best;
}

// Runs argv in folder with standard output to /dev/null, or to a pipe whose text is returned in
// out; fails the benchmark on a non-zero exit unless allowed. Returns the processor time (user
// and system) the child used, which a busy machine disturbs less than the wall time.
double Run(const std::vector<std::string>& argv, const std::string& folder,
           std::string* out = nullptr, int allowed = 0) {
    int pipeFds[2] = {-1, -1};
    if (out && ::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            _exit(127);
        const int to = out ? pipeFds[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(to, STDOUT_FILENO);
        if (out)
            ::close(pipeFds[0]);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    if (out) {
        ::close(pipeFds[1]);
        out->clear();
        char buf[65536];
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
            out->append(buf, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != allowed)) {
        std::fprintf(stderr, "bench_find: %s failed (status %d)\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::size_t CountHits(const NameIndex& index, const std::string& word, unsigned threads = 0) {
    std::size_t hits = 0;
    FindQuery(word).Run(
        index,
        [&](NameIndex::Entry) {
            ++hits;
            return true;
        },
        {}, 0, threads);
    return hits;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t names = 2000000;
    int runs = 3;
    std::string folder = "/tmp/shelvarium-bench-find";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--names") == 0 && i + 1 < argc)
            names = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (argv[i][0] != '-')
            folder = argv[i];
        else {
            std::fprintf(stderr, "usage: bench_find [--names N] [--runs R] [FOLDER]\n");
            return 2;
        }
    }
    ::mkdir(folder.c_str(), 0755);
    if (::chdir(folder.c_str()) != 0) { // Shelvarium.tmp goes here
        std::perror(folder.c_str());
        return 1;
    }
    const std::string datafile = folder + "/find.shv";
    const std::string namesFile = folder + "/names.txt";

    std::printf("generating %zu names...\n", names);
    std::fflush(stdout);
    {
        CatalogueView generated = bench::GenerateCatalogue(bench::ArchiveOfNames(names));
        WriteDatafile(generated, datafile);
    }

    // ---- load, build, memory ----
    CatalogueView document;
    const double load = Best(runs, [&] {
        document = CatalogueView();
        document = ReadDatafile(datafile, {});
    });
    const std::size_t documentBytes = CurrentDocumentMemory().mappedBytes;
    NameIndex index;
    const double build = Best(runs, [&] {
        index = NameIndex();
        index = NameIndex::Build(document);
    });
    const std::size_t indexBytes = index.MemoryBytes();
    const double buildOneThread = Best(runs, [&] { NameIndex::Build(document, 1); });
    {
        std::string text;
        for (NameIndex::Entry e = 0; e < index.EntryCount(); ++e)
            (text += index.Name(e)) += '\n';
        std::FILE* f = std::fopen(namesFile.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f)) {
            std::perror(namesFile.c_str());
            return 1;
        }
    }
    std::printf("%zu names (%zu entries with the folders), %zu discs\n", names, index.EntryCount(),
                index.DiscCount());
    std::printf("build   %8.1f ms   load  %8.1f ms   ratio %.3f (target <= 0.30)\n", build * 1e3,
                load * 1e3, build / load);
    std::printf("build on one thread %8.1f ms    ratio %.3f\n", buildOneThread * 1e3,
                buildOneThread / load);
    std::printf("memory  %8.1f MB   document %6.1f MB   ratio %.3f (target <= 0.25)\n",
                double(indexBytes) / 1e6, double(documentBytes) / 1e6,
                double(indexBytes) / double(documentBytes));

    // ---- count against grep -c ----
    for (const std::string word : {"zephyr", "take_07", "session_0012", "recording"}) {
        std::size_t hits = 0;
        const double ours = Best(runs, [&] { hits = CountHits(index, word); });
        std::string out;
        Run({"grep", "-c", "-i", "-F", word, namesFile}, folder, &out, 1); // warms the cache
        const double grep = Best(runs, [&] {
            Run({"grep", "-c", "-i", "-F", word, namesFile}, folder, &out, 1);
        });
        const std::size_t grepHits = std::strtoull(out.c_str(), nullptr, 10);
        const double oneThread = Best(runs, [&] { CountHits(index, word, 1); });
        std::printf("count %-13s %9zu hits %7.1f ms   grep -c -i -F %9zu hits %7.1f ms   ratio "
                    "%.3f (target <= 0.5)%s\n",
                    word.c_str(), hits, ours * 1e3, grepHits, grep * 1e3, ours / grep,
                    hits == grepHits ? "" : "   COUNTS DIFFER");
        std::printf("      on one thread %22.1f ms   ratio %.3f\n", oneThread * 1e3,
                    oneThread / grep);
    }

    // ---- typing ----
    // Words most names hold (the first 100 hits come at once), and words no name holds (every
    // keystroke scans the whole index, the worst case).
    for (unsigned threads : {0u, 1u})
        for (const std::string typed :
             {"recording take 05 session 0012", "sunset beach holiday photos 19"}) {
            std::vector<double> times;
            for (std::size_t n = 1; n <= typed.size(); ++n) {
                const std::string text = typed.substr(0, n);
                double best = 1e9;
                std::size_t found = 0;
                for (int r = 0; r < runs; ++r) {
                    std::vector<FoundName> shown;
                    best = std::min(best, Seconds([&] {
                                        FindQuery query(text);
                                        query.Run(
                                            index,
                                            [&](NameIndex::Entry e) {
                                                shown.push_back(index.Resolve(e));
                                                return shown.size() < 100;
                                            },
                                            {}, 0, threads);
                                    }));
                    found = shown.size();
                }
                times.push_back(best);
                if (n == typed.size() || n % 10 == 0)
                    std::printf("  typed %-32s %3zu hits  %7.2f ms\n", ("\"" + text + "\"").c_str(),
                                found, best * 1e3);
            }
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t p95 = (sorted.size() * 95 + 99) / 100 - 1; // nearest rank
            std::printf("typing  \"%s\" (%zu keystrokes, %s): first 100 hits p95 %.2f ms, worst "
                        "%.2f ms, median %.2f ms\n",
                        typed.c_str(), sorted.size(), threads ? "one thread" : "every processor",
                        sorted[p95] * 1e3, sorted.back() * 1e3, sorted[sorted.size() / 2] * 1e3);
        }
    std::fflush(stdout);

    // ---- the tool ----
    document = CatalogueView();
    index = NameIndex();
    // Both outputs go to a pipe read by this process: grep stops at its first hit when it
    // writes to /dev/null.
    for (const std::string word : {"take_07", "zephyr"}) {
        std::string ours, theirs;
        double findCpu = 1e9, grepCpu = 1e9, listCpu = 1e9;
        const double find = Best(runs, [&] {
            findCpu =
                std::min(findCpu, Run({SHELVARIUM_CLI, "find", datafile, word}, folder, &ours, 1));
        });
        const double grep = Best(runs, [&] {
            grepCpu =
                std::min(grepCpu, Run({"grep", "-i", "-F", word, namesFile}, folder, &theirs, 1));
        });
        const double list = Best(runs, [&] {
            listCpu = std::min(listCpu, Run({SHELVARIUM_CLI, "list", datafile}, folder));
        });
        const auto lines = [](const std::string& t) {
            return std::count(t.begin(), t.end(), '\n');
        };
        std::printf("cli find %-9s %7.1f ms   grep -i -F %7.1f ms + list %7.1f ms   ratio %.3f "
                    "(target <= 1.0)   %ld lines, grep %ld\n",
                    word.c_str(), find * 1e3, grep * 1e3, list * 1e3, find / (grep + list),
                    static_cast<long>(lines(ours)), static_cast<long>(lines(theirs)));
        std::printf("    processor time %7.1f ms   grep %7.1f ms + list %7.1f ms   ratio %.3f\n",
                    findCpu * 1e3, grepCpu * 1e3, listCpu * 1e3, findCpu / (grepCpu + listCpu));
    }
    return 0;
}
