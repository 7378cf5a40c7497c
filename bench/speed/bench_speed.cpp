// Load, pack and memory of a big archive against bare pugixml and zlib, each pair measured side
// by side in one run. Every step runs in a new process (as the program and the tool do), so it
// pays for first touching its memory and its peak memory is its own:
//
//   load    ReadDatafile of the datafile (inflate through Shelvarium.tmp, parse)
//           against reading the datafile, inflating it to memory and parsing that in place
//           with pugixml on malloc                                       target <= 0.45
//   pack    `shelvarium-cli pack bench.xml` (parse, write, compress, replace)
//           against pugixml parse + serialise to memory + one zlib level 6 stream to a file
//                                                                        target <= 0.60
//   memory  peak resident memory of the load above against pugixml's load_file of the XML,
//           both less that of a process that loads nothing
//   size    the datafile written by pack against the one zlib stream of the reference
//
// With --baseline-cli PATH (a shelvarium-cli built from an earlier revision), `list` and
// `pack` of that tool are timed against this one's as well.
//
// Usage: bench_speed [--names N] [--runs R] [--baseline-cli PATH] [work folder]
//   (default 1,000,000 names in the big-archive shape, 3 runs, /tmp/shelvarium-bench-speed;
//   the best run of each step is compared)
#include "BenchText.h"
#include "CatalogueGenerator.h"
#include "catalogue/ShelvariumDatafile.h"
#include "support/RawDeflate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

extern char** environ;

using namespace shelvarium;
using namespace shelvarium::bench;
namespace fs = std::filesystem;

namespace {

// The flags the catalogue parses with, so that the reference parses the same way.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration |
                                 pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_speed: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(2);
    }
}

// The peak resident memory of this process so far, from /proc/self/status, in KiB.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Prints the step's peak memory for the parent and ends as a process ends, the memory going
// with it.
[[noreturn]] void EndChild(bool ok) {
    std::printf("%ld\n", PeakKiB());
    std::fflush(stdout);
    ::_exit(ok ? 0 : 3);
}

// The steps run in new processes. The bare ones give pugixml plain malloc back first.
int ChildMain(const std::vector<std::string>& args) {
    const std::string& step = args.at(0);
    if (step == "nothing")
        EndChild(true);
    if (step == "load-ours") {
        CatalogueView doc = ReadDatafile(args.at(1), [] { std::exit(3); });
        EndChild(bool(doc));
    }
    pugi::set_memory_management_functions(std::malloc, std::free);
    auto* doc = new pugi::xml_document; // never freed: the process ends with it
    if (step == "load-bare") {
        std::string text = InflateToMemory(ReadFile(args.at(1)));
        EndChild(doc->load_buffer_inplace(text.data(), text.size(), kParseFlags));
    }
    if (step == "parse-bare")
        EndChild(doc->load_file(args.at(1).c_str(), kParseFlags));
    if (step == "pack-bare") {
        if (!doc->load_file(args.at(1).c_str(), kParseFlags))
            ::_exit(3);
        StringWriter w;
        doc->print(w, "", pugi::format_raw);
        const std::string out = apptest::RawDeflate(w.text);
        std::ofstream(args.at(2), std::ios::binary).write(out.data(), std::streamsize(out.size()));
        EndChild(true);
    }
    return 2;
}

struct Outcome {
    double seconds = 1e9; // the best wall time
    double cpu = 1e9;     // the least processor time (user and system, every thread)
    long peakKiB = 0;     // the peak resident memory the step printed (the least seen)
};

// Runs argv as a new process; adds its wall time and the peak memory it printed, if any.
void Run(const std::vector<std::string>& argv, Outcome& outcome) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "child.out",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    Check(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0,
          "start " + argv[0]);
    Check(::wait4(pid, &status, 0, &usage) == pid, "wait for " + argv[0]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_speed: %s %s failed (status %d)\n", argv[0].c_str(),
                     argv.size() > 1 ? argv[1].c_str() : "", status);
        std::exit(2);
    }
    outcome.seconds = std::min(outcome.seconds, seconds);
    outcome.cpu =
        std::min(outcome.cpu, double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6);
    if (const long peak = std::atol(ReadFile("child.out").c_str()); peak > 0)
        outcome.peakKiB = outcome.peakKiB ? std::min(outcome.peakKiB, peak) : peak;
}

void Ratio(const char* label, const Outcome& ours, const Outcome& reference, const char* target) {
    std::printf("%-8s %7.3f s  reference %7.3f s  ratio %.2f %s;  cpu %.3f s / %.3f s = %.2f\n",
                label, ours.seconds, reference.seconds, ours.seconds / reference.seconds, target,
                ours.cpu, reference.cpu, ours.cpu / reference.cpu);
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = fs::canonical("/proc/self/exe");
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(std::vector<std::string>(argv + 2, argv + argc));

    std::size_t names = 1000000;
    int runs = 3;
    std::string baseline, work = "/tmp/shelvarium-bench-speed";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--names") == 0 && i + 1 < argc)
            names = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--baseline-cli") == 0 && i + 1 < argc)
            baseline = fs::absolute(argv[++i]);
        else
            work = argv[i];
    }
    fs::create_directories(work);
    fs::current_path(work);
    const std::string xml = fs::absolute("bench.xml"), shv = fs::absolute("bench.shv");
    {
        CatalogueView doc = GenerateCatalogue(ArchiveOfNames(names));
        SaveCatalogue(doc, xml);
        WriteDatafile(doc, shv);
    }
    std::printf("%zu names in the big-archive shape: XML %.1f MB, datafile %.1f MB; "
                "%d processors, load average %s",
                names, double(fs::file_size(xml)) / 1e6, double(fs::file_size(shv)) / 1e6,
                int(::sysconf(_SC_NPROCESSORS_ONLN)), ReadFile("/proc/loadavg").c_str());

    Outcome nothing, loadOurs, loadBare, parseBare, packOurs, packBare, listOld, listNew, packOld;
    for (int run = 0; run < runs; ++run) {
        Run({self, "--child", "nothing"}, nothing);
        Run({self, "--child", "load-ours", shv}, loadOurs);
        Run({self, "--child", "load-bare", shv}, loadBare);
        Run({self, "--child", "parse-bare", xml}, parseBare);
        Run({SHELVARIUM_CLI, "pack", xml, "ours.shv"}, packOurs);
        Run({self, "--child", "pack-bare", xml, "bare.shv"}, packBare);
        if (!baseline.empty()) {
            Run({SHELVARIUM_CLI, "list", shv}, listNew);
            Run({baseline, "list", shv}, listOld);
            Run({baseline, "pack", xml, "old.shv"}, packOld);
        }
    }
    std::printf("best of %d runs, each step a new process\n", runs);
    Ratio("load", loadOurs, loadBare, "(target <= 0.45)");
    Ratio("pack", packOurs, packBare, "(target <= 0.60)");
    const long base = nothing.peakKiB;
    std::printf("memory   load peak %.1f MB, bare load_file peak %.1f MB, ratio %.2f "
                "(bare inflate + parse peak %.1f MB; an empty process %.1f MB)\n",
                double(loadOurs.peakKiB - base) / 1024, double(parseBare.peakKiB - base) / 1024,
                double(loadOurs.peakKiB - base) / double(parseBare.peakKiB - base),
                double(loadBare.peakKiB - base) / 1024, double(base) / 1024);
    const std::string ours = ReadFile("ours.shv"), bare = ReadFile("bare.shv");
    std::printf("size     pack %zu bytes, one zlib stream %zu bytes, ratio %.4f; %s\n", ours.size(),
                bare.size(), double(ours.size()) / double(bare.size()),
                InflateToMemory(ours) == InflateToMemory(bare) ? "same text" : "TEXT DIFFERS");
    if (!baseline.empty()) {
        Ratio("list", listNew, listOld, "(this tool against the baseline tool)");
        Ratio("pack", packOurs, packOld, "(this tool against the baseline tool)");
        std::printf("size     baseline pack %ju bytes\n", std::uintmax_t(fs::file_size("old.shv")));
    }
    for (const char* f : {"bench.xml", "bench.shv", "ours.shv", "bare.shv", "old.shv", "child.out"})
        fs::remove(f);
    return 0;
}
