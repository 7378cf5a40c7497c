#include "catalogue/ShelvariumDatafile.h"

#include "catalogue/CatalogueMerge.h"
#include "catalogue/FileIO.h"
#include "catalogue/FolderLock.h"
#include "catalogue/ParallelDeflate.h"
#include "catalogue/Termination.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace shelvarium {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kInflateStep = std::size_t(1) << 20;
constexpr int kRawDeflate = -15; // negative window bits: no zlib header or trailer
// A catalogue's XML inflates to about 10 to 15 times its datafile: the first guess of the text's
// size, so that it is rarely moved while it grows. Pages never written are never touched.
constexpr std::uint64_t kExpectedRatio = 16;
// The same for the bytes of a datafile held in memory, whose text no file trails: a guess well
// above what catalogues give (the big archive's is 16.5), so that the block is not copied while
// it grows (the merge reads the other side's text so).
constexpr std::uint64_t kExpectedRatioInMemory = 64;

enum class InflateResult { Complete, Broken, TooLarge };

// The inflated text, in a block from pugixml's allocator, so that the parse can take it over and
// work in it in place instead of reading it back from the temporary file.
class TextBlock {
public:
    TextBlock() = default;
    ~TextBlock() {
        if (data_)
            pugi::get_memory_deallocation_function()(data_);
    }
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    char* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    std::size_t Free() const { return capacity_ - size_; }
    void Added(std::size_t n) { size_ += n; }

    // Room for at least one more byte, up to capacity bytes in all; false when the memory is
    // not there.
    bool Grow(std::uint64_t capacity) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(capacity, std::numeric_limits<std::size_t>::max()));
        if (wanted <= capacity_)
            return false;
        char* bigger = static_cast<char*>(pugi::get_memory_allocation_function()(wanted));
        if (!bigger)
            return false;
        if (data_) {
            std::memcpy(bigger, data_, size_);
            pugi::get_memory_deallocation_function()(data_);
        }
        data_ = bigger;
        capacity_ = wanted;
        return true;
    }

    // Hands the block to the caller, who frees it with pugixml's deallocation function.
    void* Release() { return std::exchange(data_, nullptr); }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Copies the text to the temporary file on a thread of its own, trailing the inflate, so that
// the copy on disk adds next to nothing to a load.
class TrailingWriter {
public:
    explicit TrailingWriter(fileio::OutputFile& file) : file_(file), thread_([this] { Run(); }) {}
    // Writes what is still pending (the file keeps all the text a broken stream gave) unless an
    // exception is on its way, which abandons it.
    ~TrailingWriter() {
        {
            std::unique_lock lock(mutex_);
            if (std::uncaught_exceptions() == exceptions_)
                done_.wait(lock, [this] { return written_ == size_ || error_; });
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    TrailingWriter(const TrailingWriter&) = delete;
    TrailingWriter& operator=(const TrailingWriter&) = delete;

    // The text now has size bytes from base on: what has not been written yet is to be. base
    // changes only after Drain.
    void Extend(const char* base, std::size_t size) {
        {
            const std::lock_guard lock(mutex_);
            base_ = base;
            size_ = size;
        }
        wake_.notify_all();
    }

    // Waits until everything given has been written; throws the write's error.
    void Drain() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return written_ == size_ || error_; });
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || written_ < size_; });
            if (stop_)
                return;
            const char* from = base_ + written_;
            const std::size_t count = size_ - written_;
            lock.unlock();
            std::exception_ptr error;
            try {
                file_.Write(from, count);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error) {
                error_ = error;
                done_.notify_all();
                return;
            }
            written_ += count;
            done_.notify_all();
        }
    }

    fileio::OutputFile& file_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const char* base_ = nullptr;
    std::size_t size_ = 0, written_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
    const int exceptions_ = std::uncaught_exceptions();
    std::thread thread_; // last: it starts once the rest is ready
};

// Inflates the raw DEFLATE stream of in into text, each piece also going to out. Broken for a
// malformed or truncated stream or a read or write error; TooLarge for more than limit bytes of
// text, or more than the memory holds.
// When copy is given, every byte read from in is appended to it.
InflateResult Inflate(fileio::InputFile& in, fileio::OutputFile& out, TextBlock& text,
                      std::uint64_t limit, std::string* copy = nullptr) {
    z_stream zs{};
    if (inflateInit2(&zs, kRawDeflate) != Z_OK)
        return InflateResult::Broken;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    // Text one past the limit shows that the limit is passed.
    const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
    std::uint64_t guess = 0;
    if (struct stat st{}; ::fstat(in.Descriptor(), &st) == 0 && st.st_size > 0)
        guess = std::uint64_t(st.st_size) * kExpectedRatio;
    // Where the system will not promise the guess (strict overcommit), a small start serves.
    if (!text.Grow(std::min(most, std::max<std::uint64_t>(guess, kInflateStep))) &&
        !text.Grow(std::min<std::uint64_t>(most, kInflateStep)))
        return InflateResult::TooLarge;
    std::vector<unsigned char> input(kChunk);
    TrailingWriter writer(out); // outside the try: a read error still leaves all text written
    try {
        for (;;) {
            ThrowIfTerminationRequested();
            std::size_t n = in.Read(input.data(), input.size());
            if (n == 0)
                return InflateResult::Broken; // the stream ended before its final block
            if (copy)
                copy->append(reinterpret_cast<const char*>(input.data()), n);
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(n);
            do {
                if (text.Free() == 0) {
                    writer.Drain(); // the text moves
                    const std::uint64_t size = text.Size();
                    if (!text.Grow(size > most / 2 ? most : 2 * size))
                        return InflateResult::TooLarge;
                }
                const std::size_t room = std::min(text.Free(), kInflateStep);
                zs.next_out = reinterpret_cast<unsigned char*>(text.Data() + text.Size());
                zs.avail_out = static_cast<uInt>(room);
                int rc = inflate(&zs, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return InflateResult::Broken;
                text.Added(room - zs.avail_out);
                if (text.Size() > limit)
                    return InflateResult::TooLarge;
                writer.Extend(text.Data(), text.Size());
                if (rc == Z_STREAM_END) {
                    writer.Drain();
                    return InflateResult::Complete; // whatever follows the final block is ignored
                }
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

// Inflates a whole raw DEFLATE stream held in memory into text, as Inflate does without the
// copy on disk.
InflateResult InflateBytes(std::string_view bytes, TextBlock& text, std::uint64_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, kRawDeflate) != Z_OK)
        return InflateResult::Broken;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
    const std::uint64_t guess = std::uint64_t(bytes.size()) * kExpectedRatioInMemory;
    if (!text.Grow(std::min(most, std::max<std::uint64_t>(guess, kInflateStep))) &&
        !text.Grow(std::min<std::uint64_t>(most, kInflateStep)))
        return InflateResult::TooLarge;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    for (;;) {
        ThrowIfTerminationRequested();
        if (zs.avail_in == 0) {
            const std::size_t fed =
                static_cast<std::size_t>(reinterpret_cast<const char*>(zs.next_in) - bytes.data());
            if (fed == bytes.size())
                return InflateResult::Broken; // the stream ended before its final block
            zs.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size() - fed, 1u << 30));
        }
        if (text.Free() == 0) {
            const std::uint64_t size = text.Size();
            if (!text.Grow(size > most / 2 ? most : 2 * size))
                return InflateResult::TooLarge;
        }
        const std::size_t room = std::min<std::size_t>(text.Free(), 1u << 30);
        zs.next_out = reinterpret_cast<unsigned char*>(text.Data() + text.Size());
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        text.Added(room - zs.avail_out);
        if (text.Size() > limit)
            return InflateResult::TooLarge;
        if (rc == Z_STREAM_END)
            return InflateResult::Complete;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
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

void RefuseReadOnlyDatafile(const std::string& path) {
    fileio::RefuseReadOnly(path);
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
    // A datafile that does not exist yet, or a link that dangles, can still lead to where the
    // temporary file will be: its save would land there and be removed with it.
    const std::string target = fileio::ResolvedPath(path);
    if (BasePart(target) == kTemporaryFileName && DirectoryPart(target) == RealPath("."))
        throw CatalogueError(refusal);
}

namespace {

using DiscTexts = std::optional<std::vector<DiscText>>;

struct TextScan {
    DiscTexts discs;
    unsigned long largestID = 0; // of every Root and Directory in the text
};

// The discs' texts in the catalogue text of the temporary file, found on another thread while
// this one parses or compresses that text: a snapshot's outline for the cost of a glance.
std::future<TextScan> ScanTemporaryFile() {
    const int fd = ::open(kTemporaryFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    struct stat st {};
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return {};
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const auto scan = [map, size] {
        TextScan texts;
        try {
            texts.discs = ScanDiscTexts(std::string_view(static_cast<const char*>(map), size),
                                        &texts.largestID);
        } catch (const std::bad_alloc&) {
        }
        ::munmap(map, size);
        return texts;
    };
    try {
        return std::async(std::launch::async, scan);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, scan); // no thread to spare: run when asked
    }
}

// The outline of view's catalogue from the scan of its text (none when the scan failed or the
// text is not UTF-8, whose bytes alone would not tell two texts apart).
CatalogueOutline OutlineFromScan(const NodeView& view, const TextScan& texts, bool parsedFromText) {
    if (!texts.discs || !SavedAsUtf8(view))
        return {};
    return OutlineFromDiscTexts(view, *texts.discs, parsedFromText);
}

CatalogueOutline OutlineFromScan(const NodeView& view, std::future<TextScan>& scan,
                                 bool parsedFromText) {
    if (!scan.valid())
        return {};
    return OutlineFromScan(view, scan.get(), parsedFromText);
}

// ReadDatafile, which also fills *loaded (when given) once the catalogue is read.
CatalogueView ReadDatafileKeeping(const std::string& path,
                                  const std::function<void()>& onInflateError,
                                  std::uint64_t inflateLimit, DatafileSnapshot* loaded) {
    // Outermost, so that whatever the read made is gone before a deferred signal ends the
    // process.
    std::optional<TerminationDeferral> deferral(std::in_place);
    std::optional<FolderLocks> lock(std::in_place, std::vector<std::string>{"."});
    RefuseTemporaryFile(path);
    fileio::InputFile in(path);
    TemporaryFile tmp;
    TextBlock text;
    DatafileSnapshot read;
    const InflateResult inflated =
        Inflate(in, tmp.File(), text, std::min(inflateLimit, InflateBudget()),
                loaded ? &read.bytes : nullptr);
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
    if (loaded) {
        // The bytes after the stream's end belong to the file as well.
        std::vector<char> rest(kChunk);
        while (const std::size_t n = in.Read(rest.data(), rest.size()))
            read.bytes.append(rest.data(), n);
        RecordIdentity(read, path, in.Descriptor());
    }
    std::future<TextScan> scan;
    if (loaded)
        scan = ScanTemporaryFile();
    const std::size_t size = text.Size();
    CatalogueView root = LoadCatalogueInPlace(
        text.Release(), size, [] { return fileio::ReadWholeFile(kTemporaryFileName); });
    tmp.Remove();
    if (loaded) {
        const TextScan texts = scan.valid() ? scan.get() : TextScan();
        read.outline = OutlineFromScan(root, texts, true);
        // The IDs in the text read spare the first new directory a walk over the catalogue.
        if (texts.discs)
            root.NoteLargestDirectoryID(texts.largestID);
        *loaded = std::move(read);
    }
    return root;
}

} // namespace

CatalogueView ReadDatafile(const std::string& path, const std::function<void()>& onInflateError,
                           std::uint64_t inflateLimit) {
    return ReadDatafileKeeping(path, onInflateError, inflateLimit, nullptr);
}

CatalogueView ReadDatafile(const std::string& path, const std::function<void()>& onInflateError,
                           DatafileSnapshot& loaded, std::uint64_t inflateLimit) {
    return ReadDatafileKeeping(path, onInflateError, inflateLimit, &loaded);
}

namespace {

// WriteDatafile, which also fills *written (when given) once the datafile is in place. False,
// with nothing replaced, when mayReplace (asked the instant before the rename) said no.
bool WriteDatafileKeeping(const NodeView& view, const std::string& path, DatafileSnapshot* written,
                          const std::function<bool()>& mayReplace = {}) {
    const TerminationDeferral deferral;
    const FolderLocks lock({"."});
    RefuseTemporaryFile(path);
    fileio::RefuseReadOnly(path);
    TemporaryFile tmp;
    {
        fileio::FileWriter writer(tmp.File());
        SaveCatalogue(view, writer);
        writer.Finish();
        tmp.File().Close();
    }
    std::future<TextScan> scan;
    if (written)
        scan = ScanTemporaryFile();
    fileio::InputFile xml(kTemporaryFileName);
    fileio::OutputFile out(path, fileio::OutputFile::Mode::ReplaceAtomically);
    // On every core, streaming: a few chunks per thread are in memory at a time.
    DatafileSnapshot made;
    ParallelDeflate([&](void* data, std::size_t size) { return xml.Read(data, size); },
                    [&](const void* data, std::size_t size) {
                        out.Write(data, size);
                        if (written)
                            made.bytes.append(static_cast<const char*>(data), size);
                    });
    const bool replaced = out.Close(mayReplace);
    tmp.Remove();
    if (replaced && written) {
        made.outline = OutlineFromScan(view, scan, false);
        RecordIdentity(made, path);
        *written = std::move(made);
    }
    return replaced;
}

} // namespace

void WriteDatafile(const NodeView& view, const std::string& path) {
    WriteDatafileKeeping(view, path, nullptr);
}

void WriteDatafile(const NodeView& view, const std::string& path, DatafileSnapshot& written) {
    WriteDatafileKeeping(view, path, &written);
}

bool WriteDatafileIf(const NodeView& view, const std::string& path, DatafileSnapshot& written,
                     const std::function<bool()>& mayReplace) {
    return WriteDatafileKeeping(view, path, &written, mayReplace);
}

std::string AbsolutePath(const std::string& path) {
    return fileio::AbsolutePath(path);
}

void CheckNewDatafile(const std::string& path) {
    struct stat folder {};
    if (::stat(DirectoryPart(fileio::ResolvedPath(path)).c_str(), &folder) != 0)
        throw CatalogueError(fileio::CreateErrorText(path, errno));
    if (!S_ISDIR(folder.st_mode))
        throw CatalogueError(fileio::CreateErrorText(path, ENOTDIR));
    const FolderLocks lock({"."});
    fileio::OutputFile probe(kTemporaryFileName, fileio::OutputFile::Mode::NewPrivate);
    ::unlink(kTemporaryFileName);
}

namespace {

CatalogueView ParseBytes(std::string_view bytes, CatalogueOutline* outline,
                         std::uint64_t inflateLimit) {
    TextBlock text;
    if (InflateBytes(bytes, text, std::min(inflateLimit, InflateBudget())) !=
        InflateResult::Complete)
        return {};
    const std::size_t size = text.Size();
    // Before the parse, which works in the text.
    DiscTexts texts;
    if (outline && size > 0)
        texts = ScanDiscTexts(std::string_view(text.Data(), size));
    CatalogueView root = LoadCatalogueInPlace(text.Release(), size, [bytes, inflateLimit] {
        // The text again for the parse error's message, which quotes the offending line.
        TextBlock again;
        InflateBytes(bytes, again, inflateLimit);
        return std::string(again.Data() ? again.Data() : "", again.Size());
    });
    if (outline)
        *outline = texts && SavedAsUtf8(root) ? OutlineFromDiscTexts(root, *texts, true)
                                              : CatalogueOutline();
    return root;
}

} // namespace

CatalogueView ParseDatafileBytes(std::string_view bytes, std::uint64_t inflateLimit) {
    return ParseBytes(bytes, nullptr, inflateLimit);
}

CatalogueView ParseDatafileBytes(std::string_view bytes, CatalogueOutline& outline,
                                 std::uint64_t inflateLimit) {
    return ParseBytes(bytes, &outline, inflateLimit);
}

} // namespace shelvarium
