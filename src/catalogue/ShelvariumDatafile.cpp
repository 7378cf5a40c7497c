#include "catalogue/ShelvariumDatafile.h"

#include "catalogue/FileIO.h"
#include "catalogue/FolderLock.h"
#include "catalogue/ParallelDeflate.h"
#include "catalogue/Termination.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace shelvarium {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr int kRawDeflate = -15; // negative window bits: no zlib header or trailer

enum class InflateResult { Complete, Broken, TooLarge };

// Streams the raw DEFLATE stream of in into out. Broken for a malformed or truncated stream
// or a read or write error; TooLarge for more than limit bytes of output.
InflateResult Inflate(fileio::InputFile& in, fileio::OutputFile& out, std::uint64_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, kRawDeflate) != Z_OK)
        return InflateResult::Broken;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    std::vector<unsigned char> input(kChunk), output(kChunk);
    std::uint64_t total = 0;
    try {
        for (;;) {
            ThrowIfTerminationRequested();
            std::size_t n = in.Read(input.data(), input.size());
            if (n == 0)
                return InflateResult::Broken; // the stream ended before its final block
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(n);
            do {
                zs.next_out = output.data();
                zs.avail_out = static_cast<uInt>(output.size());
                int rc = inflate(&zs, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return InflateResult::Broken;
                std::size_t produced = output.size() - zs.avail_out;
                total += produced;
                if (total > limit)
                    return InflateResult::TooLarge;
                out.Write(output.data(), produced);
                if (rc == Z_STREAM_END)
                    return InflateResult::Complete; // whatever follows the final block is ignored
                if (rc == Z_BUF_ERROR && zs.avail_in == 0)
                    break;
            } while (zs.avail_in > 0 || zs.avail_out == 0);
        }
    } catch (const OperationInterrupted&) {
        throw;
    } catch (const CatalogueError&) {
        return InflateResult::Broken;
    }
}

// "Shelvarium.tmp" made new for one load or save. It is removed when the operation succeeds or
// is abandoned for a termination signal; after any other failure it stays with what was
// written, for the user to look at.
class TemporaryFile {
public:
    TemporaryFile() : file_(kTemporaryFileName, fileio::OutputFile::Mode::NewPrivate) {}
    ~TemporaryFile() {
        if (TerminationRequested())
            Remove();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    fileio::OutputFile& File() { return file_; }
    void Remove() {
        if (!removed_)
            ::unlink(kTemporaryFileName); // a failure to delete is ignored
        removed_ = true;
    }

private:
    fileio::OutputFile file_;
    bool removed_ = false;
};

std::string DirectoryPart(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BasePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::optional<std::uint64_t> AvailableMemory() {
    std::unique_ptr<FILE, int (*)(FILE*)> meminfo(std::fopen("/proc/meminfo", "re"), std::fclose);
    if (!meminfo)
        return std::nullopt;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, meminfo.get()))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            return std::uint64_t(kib) * 1024;
    return std::nullopt;
}

} // namespace

std::uint64_t InflateBudget() {
    std::uint64_t budget = UINT64_MAX;
    struct statvfs fs {};
    if (::statvfs(".", &fs) == 0)
        budget = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    if (std::optional<std::uint64_t> memory = AvailableMemory())
        budget = std::min(budget, *memory);
    return budget;
}

void RefuseTemporaryFile(const std::string& path) {
    const std::string refusal = "The datafile \"" + fileio::AbsolutePath(path) +
                                "\" is the temporary file " + kTemporaryFileName +
                                " of the current directory; choose another name or folder.";
    struct stat datafile {
    }, temporary{};
    if (::stat(path.c_str(), &datafile) == 0 && ::lstat(kTemporaryFileName, &temporary) == 0 &&
        datafile.st_dev == temporary.st_dev && datafile.st_ino == temporary.st_ino)
        throw CatalogueError(refusal);
    // A datafile that does not exist yet can still be named so that its save lands there.
    if (BasePart(path) == kTemporaryFileName) {
        const std::string folder = RealPath(DirectoryPart(path));
        if (!folder.empty() && folder == RealPath("."))
            throw CatalogueError(refusal);
    }
}

IXMLShelvariumDataType ReadDatafile(const std::string& path,
                                    const std::function<void()>& onInflateError,
                                    std::uint64_t inflateLimit) {
    // Outermost, so that whatever the read made is gone before a deferred signal ends the
    // process.
    std::optional<TerminationDeferral> deferral(std::in_place);
    std::optional<FolderLocks> lock(std::in_place, std::vector<std::string>{"."});
    RefuseTemporaryFile(path);
    fileio::InputFile in(path);
    TemporaryFile tmp;
    const InflateResult inflated = Inflate(in, tmp.File(), std::min(inflateLimit, InflateBudget()));
    if (inflated != InflateResult::Complete) {
        ThrowIfTerminationRequested();
        if (inflated == InflateResult::TooLarge)
            tmp.Remove(); // it would fill the disk or the memory to no purpose
        // The message may stay up for long: meanwhile other processes may use the folder, and
        // a signal ends this one at once.
        lock.reset();
        deferral.reset();
        if (onInflateError)
            onInflateError();
        return {};
    }
    tmp.File().Close();
    IXMLShelvariumDataType root = LoadCatalogue(kTemporaryFileName);
    tmp.Remove();
    return root;
}

void WriteDatafile(const IXMLNode& view, const std::string& path) {
    const TerminationDeferral deferral;
    const FolderLocks lock({"."});
    RefuseTemporaryFile(path);
    TemporaryFile tmp;
    {
        fileio::FileWriter writer(tmp.File());
        SaveCatalogue(view, writer);
        writer.Finish();
        tmp.File().Close();
    }
    fileio::InputFile xml(kTemporaryFileName);
    fileio::OutputFile out(path, fileio::OutputFile::Mode::ReplaceAtomically);
    // On every core, streaming: a few chunks per thread are in memory at a time.
    ParallelDeflate([&](void* data, std::size_t size) { return xml.Read(data, size); },
                    [&](const void* data, std::size_t size) { out.Write(data, size); });
    out.Close();
    tmp.Remove();
}

std::string AbsolutePath(const std::string& path) {
    return fileio::AbsolutePath(path);
}

void CheckNewDatafile(const std::string& path) {
    struct stat folder {};
    if (::stat(DirectoryPart(path).c_str(), &folder) != 0)
        throw CatalogueError(fileio::CreateErrorText(path, errno));
    if (!S_ISDIR(folder.st_mode))
        throw CatalogueError(fileio::CreateErrorText(path, ENOTDIR));
    const FolderLocks lock({"."});
    fileio::OutputFile probe(kTemporaryFileName, fileio::OutputFile::Mode::NewPrivate);
    ::unlink(kTemporaryFileName);
}

} // namespace shelvarium
