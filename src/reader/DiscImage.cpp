#include "reader/DiscImage.h"

#include "catalogue/ShelvariumData.h"
#include "reader/DiscImport.h"
#include "reader/ZepDirectoryReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <udfread/blockinput.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace shelvarium {

namespace {

constexpr std::uint64_t kSector = 2048;

// Where the bytes of an image come from: a file (read with pread, never past its size) or
// memory.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    std::uint64_t Size() const { return size_; }
    // Reads exactly n bytes at offset; false when they are not all there.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
        if (offset > size_ || n > size_ - offset)
            return false;
        return n == 0 || Read(offset, buffer, n); // an empty folder has no buffer to fill
    }

protected:
    virtual bool Read(std::uint64_t offset, void* buffer, std::size_t n) const = 0;
    std::uint64_t size_ = 0;
};

class FileSource : public ImageSource {
public:
    explicit FileSource(int fd, std::uint64_t size) : fd_(fd) { size_ = size; }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    int Fd() const { return fd_; }

protected:
    bool Read(std::uint64_t offset, void* buffer, std::size_t n) const override {
        auto* p = static_cast<char*>(buffer);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

class MemorySource : public ImageSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) { size_ = bytes.size(); }
    std::string_view Bytes() const { return bytes_; }

protected:
    bool Read(std::uint64_t offset, void* buffer, std::size_t n) const override {
        std::memcpy(buffer, bytes_.data() + offset, n);
        return true;
    }

private:
    std::string_view bytes_;
};

[[noreturn]] void Fail(const std::string& name, const std::string& reason) {
    throw CatalogueError("Cannot read the disc image \"" + CatalogueText(name) + "\": " + reason +
                         ".");
}

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// A UDF anchor volume descriptor pointer where every UDF volume has one: sector 256, its tag
// naming itself (identifier 2, location 256) with a correct tag checksum.
bool HasUdfAnchor(const ImageSource& source) {
    unsigned char tag[16];
    if (!source.ReadAt(256 * kSector, tag, sizeof tag))
        return false;
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum += tag[i];
    return tag[0] == 2 && tag[1] == 0 && (sum & 0xFF) == tag[4] && Le32(tag + 12) == 256;
}

bool HasIso9660(const ImageSource& source) {
    unsigned char head[6];
    return source.ReadAt(16 * kSector, head, sizeof head) && std::memcmp(head + 1, "CD001", 5) == 0;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// The ISO 9660 volume identifier: the Joliet one (UCS-2, so lower case and other scripts
// survive) when a Joliet descriptor exists, else the primary one. The descriptor set ends with
// a terminator (type 255); a damaged set is read no further than 64 descriptors.
std::string IsoVolumeIdentifier(const ImageSource& source) {
    std::string primary;
    for (std::uint64_t sector = 16; sector < 16 + 64; ++sector) {
        unsigned char d[128];
        if (!source.ReadAt(sector * kSector, d, sizeof d) || std::memcmp(d + 1, "CD001", 5) != 0)
            break;
        if (d[0] == 255)
            break;
        if (d[0] == 1 && primary.empty())
            primary = TrimRight(std::string(reinterpret_cast<const char*>(d + 40), 32));
        const bool joliet = d[0] == 2 && d[88] == 0x25 && d[89] == 0x2F &&
                            (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
        if (joliet) {
            std::string id;
            for (int i = 0; i < 32; i += 2) {
                const unsigned cp = unsigned{d[40 + i]} << 8 | d[41 + i];
                if (cp == 0)
                    break;
                // Surrogates are no characters of their own in UCS-2.
                AppendUtf8(id, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
            }
            return TrimRight(id);
        }
    }
    return primary;
}

// A name from the image as the tree holds it: "/" cannot stand inside a name of a path, and the
// modified UTF-8 of UDF writes a NUL character as C0 80.
std::string NodeName(std::string_view raw) {
    std::string name;
    name.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '/') {
            name += "\xE2\x88\x95"; // U+2215 DIVISION SLASH
        } else if (static_cast<unsigned char>(raw[i]) == 0xC0 && i + 1 < raw.size() &&
                   static_cast<unsigned char>(raw[i + 1]) == 0x80) {
            name += "\xE2\x90\x80"; // U+2400 SYMBOL FOR NULL
            ++i;
        } else {
            name.push_back(raw[i]);
        }
    }
    return CatalogueText(name);
}

// libudfread writes its own lines about every damage it meets to standard error; the reader
// reports one error of its own instead, so those lines are sent to /dev/null while it works.
// The reader runs on one thread, so nothing else writes there meanwhile.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStandardError() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

std::int64_t StampOfUnix(std::int64_t seconds, long nanoseconds) {
    return UnixTimeToFileTime(seconds, nanoseconds);
}

} // namespace

// Fills a TDiscImage from one source.
struct ImageBuilder {
    const std::string& name;
    const ImageSource& source;
    TDiscImage& image;
    // Keep libudfread's own messages off standard error (not for the fuzzer, whose sanitizer
    // reports go there).
    bool quiet = true;

    // A directory or file entry costs at least 34 bytes of the image (an ISO 9660 directory
    // record; a UDF file identifier takes 38), so more entries than that mean the walk is going
    // round a directory loop.
    std::uint64_t MaxNodes() const { return source.Size() / 34 + 16; }

    std::uint32_t AddNode(std::uint32_t parent, std::string nodeName, bool directory) {
        if (image.nodes_.size() >= MaxNodes())
            Fail(name, "it holds more entries than fit in its size (a directory loop?)");
        TDiscImage::Node node;
        node.Name = std::move(nodeName);
        node.Directory = directory;
        image.nodes_.push_back(std::move(node));
        const auto index = static_cast<std::uint32_t>(image.nodes_.size() - 1);
        image.nodes_[parent].Children.push_back(index);
        return index;
    }

    void Root() {
        TDiscImage::Node root;
        root.Directory = true;
        image.nodes_.push_back(std::move(root));
    }

    // ---- ISO 9660 through libarchive ----

    // libarchive lists what it can of a damaged image and says nothing about the rest: a cut
    // image, a folder whose extent lies past the end or that leads back to one of the folders
    // above it. So the directory hierarchies (the primary one and the Joliet one) are checked
    // here first: every folder's extent inside the file, its records well formed, no folder
    // reached twice.
    void CheckIso9660() {
        const std::uint64_t size = source.Size();
        bool terminated = false;
        for (std::uint64_t sector = 16; sector < 16 + 64; ++sector) {
            unsigned char d[190];
            if (!source.ReadAt(sector * kSector, d, sizeof d))
                Fail(name, "it is truncated: its volume descriptors are cut off");
            if (std::memcmp(d + 1, "CD001", 5) != 0)
                Fail(name, "its volume descriptors are damaged");
            if (d[0] == 255) {
                terminated = true;
                break;
            }
            if (d[0] != 1 && d[0] != 2)
                continue;
            const std::uint64_t blockSize = d[128] | d[129] << 8;
            const std::uint64_t blocks = Le32(d + 80);
            if (blockSize != kSector)
                Fail(name, "its logical block size is not 2048 bytes");
            if (blocks * blockSize > size)
                Fail(name, "it is truncated: the volume is " + std::to_string(blocks * blockSize) +
                               " bytes long, the file " + std::to_string(size));
            CheckHierarchy(d + 156);
        }
        if (!terminated)
            Fail(name, "its volume descriptors are damaged");
    }

    void CheckHierarchy(const unsigned char* rootRecord) {
        const std::uint64_t size = source.Size();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{
            {Le32(rootRecord + 2), Le32(rootRecord + 10)}};
        std::vector<std::uint32_t> seen;
        std::vector<unsigned char> buffer;
        std::uint64_t records = 0;
        while (!pending.empty()) {
            const auto [extent, length] = pending.back();
            pending.pop_back();
            if (std::find(seen.begin(), seen.end(), extent) != seen.end())
                Fail(name, "its folders lead round in a loop");
            seen.push_back(extent);
            if (std::uint64_t{extent} * kSector > size ||
                length > size - std::uint64_t{extent} * kSector)
                Fail(name, "a folder lies past the end of the file (truncated or damaged)");
            buffer.resize(length);
            if (!source.ReadAt(std::uint64_t{extent} * kSector, buffer.data(), length))
                Fail(name, "a folder cannot be read");
            std::size_t pos = 0;
            while (pos < length) {
                const std::size_t recordLength = buffer[pos];
                if (recordLength == 0) { // records do not cross a sector boundary
                    pos = (pos / kSector + 1) * kSector;
                    continue;
                }
                if (recordLength < 34 || pos + recordLength > length ||
                    33 + std::size_t{buffer[pos + 32]} > recordLength)
                    Fail(name, "a folder's records are damaged");
                if (++records > MaxNodes())
                    Fail(name, "its folders lead round in a loop");
                const unsigned char* r = buffer.data() + pos;
                const bool self = r[32] == 1 && (r[33] == 0 || r[33] == 1);
                if ((r[25] & 2) && !self)
                    pending.push_back({Le32(r + 2), Le32(r + 10)});
                pos += recordLength;
            }
        }
    }

    void ReadIso9660() {
        CheckIso9660();
        image.format_ = TDiscImage::Format::Iso9660;
        image.volumeIdentifier_ = NodeName(IsoVolumeIdentifier(source));
        Root();

        std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
        if (!a)
            throw std::bad_alloc();
        archive_read_support_format_iso9660(a.get());
        int r;
        if (const auto* file = dynamic_cast<const FileSource*>(&source))
            r = archive_read_open_fd(a.get(), file->Fd(), 64 * 1024);
        else {
            const std::string_view bytes = static_cast<const MemorySource&>(source).Bytes();
            r = archive_read_open_memory(a.get(), bytes.data(), bytes.size());
        }
        if (r != ARCHIVE_OK)
            FailArchive(a.get());

        // Folders by their path inside the image (no trailing "/"); "" is the root.
        std::unordered_map<std::string, std::uint32_t> folders{{"", 0}};
        archive_entry* entry = nullptr;
        for (;;) {
            r = archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN)
                FailArchive(a.get());
            const char* utf8 = archive_entry_pathname_utf8(entry);
            const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
            std::string path = raw ? raw : "";
            while (path.rfind("./", 0) == 0)
                path.erase(0, 2);
            while (!path.empty() && path.back() == '/')
                path.pop_back();
            if (path.empty() || path == ".")
                continue;
            const bool directory = archive_entry_filetype(entry) == AE_IFDIR;
            const std::uint32_t node = FolderOrFile(folders, path, directory);
            TDiscImage::Node& n = image.nodes_[node];
            if (archive_entry_mtime_is_set(entry))
                n.Modified =
                    StampOfUnix(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
            if (archive_entry_atime_is_set(entry))
                n.Accessed =
                    StampOfUnix(archive_entry_atime(entry), archive_entry_atime_nsec(entry));
        }
    }

    // The node for path, with the folders above it made where the image has not listed them yet
    // (the image lists entries in the order of their place on the disc).
    std::uint32_t FolderOrFile(std::unordered_map<std::string, std::uint32_t>& folders,
                               const std::string& path, bool directory) {
        if (directory) {
            auto it = folders.find(path);
            if (it != folders.end())
                return it->second;
        }
        const std::size_t slash = path.rfind('/');
        const std::string parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
        std::uint32_t parent;
        auto it = folders.find(parentPath);
        if (it != folders.end())
            parent = it->second;
        else
            parent = FolderOrFile(folders, parentPath, true);
        const std::uint32_t node =
            AddNode(parent, NodeName(slash == std::string::npos ? path : path.substr(slash + 1)),
                    directory);
        if (directory)
            folders.emplace(path, node);
        return node;
    }

    [[noreturn]] void FailArchive(archive* a) {
        const char* text = archive_error_string(a);
        std::string reason = text && *text ? text : "it is damaged";
        while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n'))
            reason.pop_back();
        Fail(name, reason);
    }

    // ---- UDF through libudfread ----

    // Reads blocks for libudfread from the source: never past its end, and no more than a walk
    // of a sound image needs, so that a directory loop ends the read instead of going on.
    struct BlockInput {
        udfread_block_input input{};
        const ImageSource* source = nullptr;
        std::uint64_t blocksRead = 0;
        std::uint64_t budget = 0;
        bool overBudget = false;
        bool pastEnd = false;

        static int Read(udfread_block_input* in, uint32_t lba, void* buf, uint32_t n, int) {
            auto* self = reinterpret_cast<BlockInput*>(in);
            self->blocksRead += n;
            if (self->blocksRead > self->budget) {
                self->overBudget = true;
                return -1;
            }
            const std::uint64_t blocks = self->source->Size() / kSector;
            if (lba >= blocks) {
                self->pastEnd = true;
                return -1;
            }
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(n, blocks - lba));
            if (count < n)
                self->pastEnd = true;
            if (!self->source->ReadAt(std::uint64_t{lba} * kSector, buf, count * kSector))
                return -1;
            return static_cast<int>(count);
        }
        static uint32_t Size(udfread_block_input* in) {
            auto* self = reinterpret_cast<BlockInput*>(in);
            const std::uint64_t blocks = self->source->Size() / kSector;
            return static_cast<uint32_t>(std::min<std::uint64_t>(blocks, UINT32_MAX));
        }
    };

    void ReadUdf() {
        std::optional<QuietStandardError> silence;
        if (quiet)
            silence.emplace();
        image.format_ = TDiscImage::Format::Udf;
        Root();
        BlockInput input;
        static_assert(offsetof(BlockInput, input) == 0);
        input.input.read = &BlockInput::Read;
        input.input.size = &BlockInput::Size;
        input.source = &source;
        // Each block of a sound image is read a few times at most (descriptors, the file entry
        // and the data of each directory).
        input.budget = 4 * (source.Size() / kSector) + 4096;

        std::unique_ptr<udfread, void (*)(udfread*)> udf(udfread_init(), udfread_close);
        if (!udf)
            throw std::bad_alloc();
        if (udfread_open_input(udf.get(), &input.input) < 0)
            FailUdf(input, "its UDF volume cannot be read");
        if (const char* id = udfread_get_volume_id(udf.get()))
            image.volumeIdentifier_ = NodeName(id);

        struct Open {
            UDFDIR* dir;
            std::uint32_t node;
        };
        std::vector<Open> stack;
        auto closeAll = [&] {
            while (!stack.empty()) {
                udfread_closedir(stack.back().dir);
                stack.pop_back();
            }
        };
        UDFDIR* root = udfread_opendir(udf.get(), "/");
        if (!root)
            FailUdf(input, "its root folder cannot be read");
        stack.push_back({root, 0});
        try {
            while (!stack.empty()) {
                udfread_dirent entry{};
                if (!udfread_readdir(stack.back().dir, &entry)) {
                    udfread_closedir(stack.back().dir);
                    stack.pop_back();
                    continue;
                }
                const std::string_view raw = entry.d_name ? entry.d_name : "";
                if (raw.empty() || raw == "." || raw == "..")
                    continue;
                const bool directory = entry.d_type == UDF_DT_DIR;
                const std::uint32_t node = AddNode(stack.back().node, NodeName(raw), directory);
                if (!directory)
                    continue;
                if (stack.size() > MaxNodes())
                    Fail(name, "its folders nest deeper than fit in its size (a directory loop?)");
                UDFDIR* child = udfread_opendir_at(stack.back().dir, std::string(raw).c_str());
                if (!child)
                    FailUdf(input, "the folder \"" + image.nodes_[node].Name + "\" cannot be read");
                stack.push_back({child, node});
            }
        } catch (...) {
            closeAll();
            throw;
        }
        if (input.overBudget || input.pastEnd)
            FailUdf(input, "it is damaged");
    }

    [[noreturn]] void FailUdf(const BlockInput& input, const std::string& reason) {
        if (input.overBudget)
            Fail(name, "its folders lead round in a loop");
        if (input.pastEnd)
            Fail(name, "it is truncated or damaged: it refers to data past its end");
        Fail(name, reason);
    }

    void Run() {
        if (source.Size() == 0)
            Fail(name, "the file is empty");
        if (HasUdfAnchor(source))
            ReadUdf();
        else if (HasIso9660(source))
            ReadIso9660();
        else
            Fail(name, "it holds no ISO 9660 or UDF file system");
    }
};

std::shared_ptr<const TDiscImage> TDiscImage::Read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        Fail(path, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        Fail(path, error == EISDIR ? "it is a folder" : "it is no regular file");
    }
    FileSource source(fd, static_cast<std::uint64_t>(st.st_size));
    auto image = std::make_shared<TDiscImage>();
    ImageBuilder{path, source, *image}.Run();
    return image;
}

std::shared_ptr<const TDiscImage> TDiscImage::ReadBuffer(const std::string& name,
                                                         std::string_view bytes) {
    MemorySource source(bytes);
    auto image = std::make_shared<TDiscImage>();
    ImageBuilder{name, source, *image, false}.Run();
    return image;
}

bool TDiscImage::IsImageFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        std::string extension = path.substr(dot + 1);
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (extension == "iso" || extension == "img" || extension == "udf")
            return true;
    }
    return LooksLikeImage(path);
}

bool TDiscImage::LooksLikeImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    FileSource source(fd, static_cast<std::uint64_t>(st.st_size));
    return HasUdfAnchor(source) || HasIso9660(source);
}

} // namespace shelvarium
