#include "reader/DiscImage.h"

#include "catalogue/ShelvariumData.h"
#include "reader/DiscImport.h"
#include "reader/ZepDirectoryReader.h"

#include <archive.h>
#include <archive_entry.h>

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
#include <unordered_set>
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

std::uint64_t Le64(const unsigned char* p) {
    return std::uint64_t{Le32(p)} | std::uint64_t{Le32(p + 4)} << 32;
}

// The CRC of a UDF descriptor (CRC-ITU-T: polynomial 0x1021, starting from 0).
std::uint16_t UdfCrc(const unsigned char* p, std::size_t n) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= unsigned{p[i]} << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return static_cast<std::uint16_t>(crc);
}

// The identifier of the UDF descriptor at d when its tag checksum and its CRC (over at most the
// available bytes) are right; -1 otherwise.
int UdfTagId(const unsigned char* d, std::size_t available) {
    if (available < 16)
        return -1;
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum += d[i];
    const std::size_t crcLength = d[10] | d[11] << 8;
    if ((sum & 0xFF) != d[4] || crcLength > available - 16 ||
        UdfCrc(d + 16, crcLength) != (d[8] | d[9] << 8))
        return -1;
    return d[0] | d[1] << 8;
}

// File identifier characteristics.
constexpr unsigned kUdfDirectory = 0x02;
constexpr unsigned kUdfDeleted = 0x04;
constexpr unsigned kUdfParent = 0x08;

// A character of a name as the tree holds it: "/" cannot stand inside a name of a path and a
// NUL would end it, so they are shown as U+2215 and U+2400.
void AppendNameCharacter(std::string& out, std::uint32_t cp) {
    if (cp == '/')
        cp = 0x2215; // DIVISION SLASH
    else if (cp == 0)
        cp = 0x2400; // SYMBOL FOR NULL
    else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x10000) {
        AppendUtf8(out, cp);
        return;
    }
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// A UDF name (OSTA compressed Unicode: 8-bit characters or UTF-16 big-endian after a byte that
// says which) as UTF-8; empty for an unknown form.
std::string UdfString(const unsigned char* p, std::size_t n) {
    std::string out;
    if (n < 1 || (p[0] != 8 && p[0] != 16))
        return out;
    if (p[0] == 8) {
        for (std::size_t i = 1; i < n; ++i)
            AppendNameCharacter(out, p[i]);
        return out;
    }
    for (std::size_t i = 1; i + 1 < n; i += 2) {
        std::uint32_t cp = std::uint32_t{p[i]} << 8 | p[i + 1];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < n) {
            const std::uint32_t low = std::uint32_t{p[i + 2]} << 8 | p[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendNameCharacter(out, cp);
    }
    return out;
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

std::int64_t StampOfUnix(std::int64_t seconds, long nanoseconds) {
    return UnixTimeToFileTime(seconds, nanoseconds);
}

} // namespace

// Fills a TDiscImage from one source.
struct ImageBuilder {
    const std::string& name;
    const ImageSource& source;
    TDiscImage& image;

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
            const bool joliet = d[0] == 2 && d[88] == 0x25 && d[89] == 0x2F &&
                                (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
            CheckHierarchy(d + 156, joliet);
        }
        if (!terminated)
            Fail(name, "its volume descriptors are damaged");
    }

    void CheckHierarchy(const unsigned char* rootRecord, bool joliet) {
        const std::uint64_t size = source.Size();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{
            {Le32(rootRecord + 2), Le32(rootRecord + 10)}};
        std::unordered_set<std::uint32_t> seen;
        std::vector<unsigned char> buffer;
        std::uint64_t records = 0;
        while (!pending.empty()) {
            const auto [extent, length] = pending.back();
            pending.pop_back();
            if (!seen.insert(extent).second)
                Fail(name, "its folders lead round in a loop");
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
                if (!self)
                    CheckNames(r, recordLength, joliet);
                if ((r[25] & 2) && !self)
                    pending.push_back({Le32(r + 2), Le32(r + 10)});
                pos += recordLength;
            }
        }
    }

    // libarchive hands over whole paths, so a "/" inside a name would move the entry into
    // another folder and a NUL would cut its path short: an image with such a name is refused.
    // A Rock Ridge name longer than a Linux file name is refused before anything is built from
    // it (its continuation areas could make it as long as the image).
    static constexpr std::size_t kMaxNameBytes = 255;

    [[noreturn]] void FailName() { Fail(name, "a name in it holds a \"/\" or a NUL character"); }

    void CheckNames(const unsigned char* r, std::size_t recordLength, bool joliet) {
        const std::size_t idLength = r[32];
        if (joliet) {
            for (std::size_t i = 0; i + 1 < idLength; i += 2)
                if ((r[33 + i] == 0 && r[34 + i] == 0) || (r[33 + i] == 0 && r[34 + i] == '/'))
                    FailName();
            return;
        }
        for (std::size_t i = 0; i < idLength; ++i)
            if (r[33 + i] == 0 || r[33 + i] == '/')
                FailName();
        // The system use area: after the identifier and its padding byte.
        const std::size_t start = 33 + idLength + (idLength % 2 == 0 ? 1 : 0);
        const unsigned char* area = r + std::min(start, recordLength);
        std::size_t areaLength = recordLength - std::min(start, recordLength);
        std::vector<unsigned char> continuation;
        std::size_t nameLength = 0;
        for (unsigned hops = 0;;) {
            bool more = false;
            std::uint32_t block = 0, offset = 0, length = 0;
            for (std::size_t pos = 0; pos + 4 <= areaLength;) {
                const unsigned char* e = area + pos;
                const std::size_t entryLength = e[2];
                if (entryLength < 4 || pos + entryLength > areaLength)
                    break;
                if (e[0] == 'N' && e[1] == 'M' && entryLength >= 5 && !(e[4] & 0x06)) {
                    for (std::size_t i = 5; i < entryLength; ++i)
                        if (e[i] == 0 || e[i] == '/')
                            FailName();
                    nameLength += entryLength - 5;
                    if (nameLength > kMaxNameBytes)
                        Fail(name, "a name in it is longer than " + std::to_string(kMaxNameBytes) +
                                       " bytes");
                } else if (e[0] == 'C' && e[1] == 'E' && entryLength >= 28) {
                    more = true;
                    block = Le32(e + 4);
                    offset = Le32(e + 12);
                    length = Le32(e + 20);
                } else if (e[0] == 'S' && e[1] == 'T') {
                    break;
                }
                pos += entryLength;
            }
            if (!more)
                return;
            const std::uint64_t at = std::uint64_t{block} * kSector + offset;
            if (++hops > 64 || length > kSector ||
                !source.ReadAt(at, (continuation.resize(length), continuation.data()), length))
                Fail(name, "a folder's records are damaged");
            area = continuation.data();
            areaLength = length;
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
            // A warning is no success: libarchive warns where it leaves out part of the tree
            // ("Ignoring out-of-order directory").
            if (r != ARCHIVE_OK)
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
    // (the image lists entries in the order of their place on the disc). No recursion: a path
    // may have as many steps as the image has folders.
    std::uint32_t FolderOrFile(std::unordered_map<std::string, std::uint32_t>& folders,
                               const std::string& path, bool directory) {
        if (directory) {
            auto it = folders.find(path);
            if (it != folders.end())
                return it->second;
        }
        // The slashes after folders not made yet, deepest first, up to a known folder.
        std::vector<std::size_t> missing;
        std::uint32_t parent = 0;
        std::size_t begin = 0; // where the first name to make starts
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos;
             slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1)) {
            auto it = folders.find(path.substr(0, slash));
            if (it != folders.end()) {
                parent = it->second;
                begin = slash + 1;
                break;
            }
            missing.push_back(slash);
        }
        for (auto slash = missing.rbegin(); slash != missing.rend(); ++slash) {
            parent = AddNode(parent, NodeName(path.substr(begin, *slash - begin)), true);
            folders.emplace(path.substr(0, *slash), parent);
            begin = *slash + 1;
        }
        const std::uint32_t node = AddNode(parent, NodeName(path.substr(begin)), directory);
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

    // ---- UDF ----
    //
    // Read here rather than through libudfread, which lists entries marked deleted and reads
    // only the first extent of a folder whose entries lie in several.

    // A logical partition of the volume: a physical one (its first sector), or the metadata
    // partition of UDF 2.50 and later, a file inside a physical partition whose extents hold the
    // metadata blocks in order.
    struct UdfPartition {
        std::uint16_t physicalNumber = 0;
        std::uint64_t start = 0;
        bool metadata = false;
        std::uint32_t file = 0, mirror = 0; // metadata: its file entries, in the physical partition
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents; // (first sector, blocks)
    };
    struct UdfExtent {
        std::uint16_t partition;
        std::uint32_t block;
        std::uint32_t bytes;
        unsigned type; // 0 recorded, 1 allocated only, 2 neither (both read as zeros)
    };
    struct UdfEntry {
        unsigned fileType = 0;
        std::uint64_t length = 0;
        bool embedded = false;              // the data is inside the entry
        std::vector<unsigned char> content; // embedded data
        std::vector<UdfExtent> extents;
    };

    std::vector<UdfPartition> udfPartitions;

    std::uint64_t Blocks() const { return source.Size() / kSector; }

    void ReadSector(std::uint64_t sector, unsigned char* buffer) {
        if (sector >= Blocks() || !source.ReadAt(sector * kSector, buffer, kSector))
            Fail(name, "it is truncated or damaged: it refers to data past its end");
    }

    // The sector of a block of a logical partition.
    std::uint64_t UdfSector(std::uint16_t partition, std::uint64_t block) {
        if (partition >= udfPartitions.size())
            Fail(name, "it refers to a UDF partition it does not have");
        const UdfPartition& p = udfPartitions[partition];
        if (!p.metadata)
            return p.start + block;
        for (const auto& [first, count] : p.extents) {
            if (block < count)
                return first + block;
            block -= count;
        }
        Fail(name, "it is truncated or damaged: it refers to data past its end");
    }

    [[noreturn]] void FailUdfEntries() { Fail(name, "a folder's entries are damaged"); }

    // A file entry (or extended file entry): its type, length and where its data lies.
    UdfEntry ReadUdfEntry(std::uint16_t partition, std::uint32_t block) {
        unsigned char d[kSector];
        ReadSector(UdfSector(partition, block), d);
        const int tag = UdfTagId(d, sizeof d);
        if (tag != 261 && tag != 266)
            Fail(name, "a UDF file entry is damaged");
        UdfEntry e;
        e.fileType = d[27];
        e.length = Le64(d + 56);
        const std::size_t head = tag == 261 ? 176 : 216;
        const std::uint64_t eaLength = Le32(d + head - 8), adLength = Le32(d + head - 4);
        if (head + eaLength + adLength > kSector)
            Fail(name, "a UDF file entry is damaged");
        const unsigned char* ads = d + head + eaLength;
        const unsigned kind = (d[34] | d[35] << 8) & 7;
        if (kind == 3) {
            e.embedded = true;
            e.content.assign(ads, ads + adLength);
        } else {
            ReadAllocation(kind, ads, adLength, partition, e.extents);
        }
        return e;
    }

    // The allocation descriptors (short, long or extended) of an entry, with those continued in
    // allocation extent descriptors.
    void ReadAllocation(unsigned kind, const unsigned char* ads, std::size_t length,
                        std::uint16_t partition, std::vector<UdfExtent>& out) {
        const std::size_t size = kind == 0 ? 8 : kind == 1 ? 16 : kind == 2 ? 20 : 0;
        if (size == 0)
            Fail(name, "a UDF file entry is damaged");
        std::vector<unsigned char> list(ads, ads + length);
        unsigned char next[kSector];
        for (std::uint64_t hops = 0;;) {
            bool continued = false;
            for (std::size_t pos = 0; pos + size <= list.size(); pos += size) {
                const unsigned char* a = list.data() + pos;
                UdfExtent x{partition, Le32(a + 4), Le32(a) & 0x3FFFFFFF, Le32(a) >> 30};
                if (kind == 1)
                    x.partition = static_cast<std::uint16_t>(a[8] | a[9] << 8);
                if (kind == 2) {
                    x.block = Le32(a + 12);
                    x.partition = static_cast<std::uint16_t>(a[16] | a[17] << 8);
                }
                if (x.bytes == 0)
                    break;
                if (x.type == 3) {
                    if (++hops > Blocks())
                        Fail(name, "its folders lead round in a loop");
                    ReadSector(UdfSector(x.partition, x.block), next);
                    const std::uint32_t n = Le32(next + 20);
                    if (UdfTagId(next, sizeof next) != 258 || n > kSector - 24)
                        Fail(name, "a UDF file entry is damaged");
                    list.assign(next + 24, next + 24 + n);
                    continued = true;
                    break;
                }
                if (out.size() >= Blocks())
                    Fail(name, "a UDF file entry is damaged");
                out.push_back(x);
            }
            if (!continued)
                return;
        }
    }

    // The whole data of a folder, from every extent.
    std::vector<unsigned char> ReadUdfData(const UdfEntry& e) {
        if (e.embedded) {
            if (e.length > e.content.size())
                FailUdfEntries();
            return {e.content.begin(), e.content.begin() + static_cast<std::ptrdiff_t>(e.length)};
        }
        if (e.length > source.Size())
            Fail(name, "a folder lies past the end of the file (truncated or damaged)");
        std::vector<unsigned char> data;
        data.reserve(e.length);
        unsigned char block[kSector];
        for (const UdfExtent& x : e.extents) {
            if (data.size() >= e.length)
                break;
            if (x.type != 0) // a folder's entries are written
                FailUdfEntries();
            const std::uint64_t want = std::min<std::uint64_t>(x.bytes, e.length - data.size());
            for (std::uint64_t done = 0, k = 0; done < want; ++k) {
                ReadSector(UdfSector(x.partition, std::uint64_t{x.block} + k), block);
                const std::size_t n = static_cast<std::size_t>(std::min(kSector, want - done));
                data.insert(data.end(), block, block + n);
                done += n;
            }
        }
        if (data.size() < e.length)
            FailUdfEntries();
        return data;
    }

    struct UdfVolume {
        std::string identifier;
        bool primary = false;
        std::vector<std::pair<std::uint16_t, std::uint32_t>> partitions; // number, first sector
        std::vector<unsigned char> logical;                              // the descriptor
    };

    // One volume descriptor sequence, following its pointers to further extents.
    void ReadUdfSequence(std::uint32_t location, std::uint32_t length, UdfVolume& volume) {
        unsigned char d[kSector];
        for (unsigned hops = 0;;) {
            bool moved = false;
            for (std::uint64_t i = 0; i < length / kSector && i < 256 && !moved; ++i) {
                if (std::uint64_t{location} + i >= Blocks())
                    return;
                ReadSector(location + i, d);
                const int tag = UdfTagId(d, sizeof d);
                if (tag == 3) { // volume descriptor pointer
                    if (++hops > 16)
                        return;
                    length = Le32(d + 20);
                    location = Le32(d + 24);
                    moved = true;
                } else if (tag == 1 && !volume.primary) {
                    volume.primary = true;
                    volume.identifier = UdfString(d + 24, std::min<std::size_t>(d[24 + 31], 31));
                } else if (tag == 5) {
                    volume.partitions.emplace_back(d[22] | d[23] << 8, Le32(d + 188));
                } else if (tag == 6 && volume.logical.empty()) {
                    volume.logical.assign(d, d + kSector);
                } else if (tag == 8) {
                    return;
                }
            }
            if (!moved)
                return;
        }
    }

    void ReadUdfPartitions(const UdfVolume& volume) {
        const unsigned char* lvd = volume.logical.data();
        if (Le32(lvd + 212) != kSector)
            Fail(name, "its logical block size is not 2048 bytes");
        const std::uint64_t mapsEnd = 440 + std::uint64_t{Le32(lvd + 264)};
        const std::uint32_t count = Le32(lvd + 268);
        if (mapsEnd > kSector)
            Fail(name, "its UDF volume is damaged");
        std::size_t pos = 440;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (pos + 2 > mapsEnd || lvd[pos + 1] < 2 || pos + lvd[pos + 1] > mapsEnd)
                Fail(name, "its UDF volume is damaged");
            const unsigned char* m = lvd + pos;
            UdfPartition p;
            if (m[0] == 1 && m[1] == 6) {
                p.physicalNumber = static_cast<std::uint16_t>(m[4] | m[5] << 8);
            } else if (m[0] == 2 && m[1] == 64) {
                std::string kindName(reinterpret_cast<const char*>(m + 5), 23);
                kindName = TrimRight(kindName);
                p.physicalNumber = static_cast<std::uint16_t>(m[38] | m[39] << 8);
                if (kindName == "*UDF Metadata Partition") {
                    p.metadata = true;
                    p.file = Le32(m + 40);
                    p.mirror = Le32(m + 44);
                } else if (kindName != "*UDF Sparable Partition") {
                    // Spared packets are read where they were written: an image file has no
                    // defects. A virtual partition (CD-R) needs its allocation table.
                    Fail(name, "its UDF partition of type \"" + CatalogueText(kindName) +
                                   "\" is not supported");
                }
            } else {
                Fail(name, "its UDF volume is damaged");
            }
            const auto found =
                std::find_if(volume.partitions.begin(), volume.partitions.end(),
                             [&](const auto& d) { return d.first == p.physicalNumber; });
            if (found == volume.partitions.end())
                Fail(name, "its UDF partition is missing");
            p.start = found->second;
            udfPartitions.push_back(std::move(p));
            pos += m[1];
        }
        // The metadata file's extents, from its mirror where the file itself is damaged.
        for (std::size_t i = 0; i < udfPartitions.size(); ++i) {
            if (!udfPartitions[i].metadata)
                continue;
            std::uint16_t physical = 0;
            while (physical < udfPartitions.size() &&
                   (udfPartitions[physical].metadata ||
                    udfPartitions[physical].physicalNumber != udfPartitions[i].physicalNumber))
                ++physical;
            std::optional<UdfEntry> file;
            for (const std::uint32_t at : {udfPartitions[i].file, udfPartitions[i].mirror}) {
                try {
                    file = ReadUdfEntry(physical, at);
                    if (!file->embedded && (file->fileType == 250 || file->fileType == 251))
                        break;
                } catch (const CatalogueError&) {
                }
                file.reset();
            }
            if (!file)
                Fail(name, "its UDF metadata partition is damaged");
            for (const UdfExtent& x : file->extents) {
                if (x.partition != physical)
                    Fail(name, "its UDF metadata partition is damaged");
                udfPartitions[i].extents.emplace_back(udfPartitions[physical].start + x.block,
                                                      (std::uint64_t{x.bytes} + kSector - 1) /
                                                          kSector);
            }
        }
    }

    void ReadUdf() {
        image.format_ = TDiscImage::Format::Udf;
        Root();
        unsigned char d[kSector];
        ReadSector(256, d); // the anchor
        UdfVolume volume;
        ReadUdfSequence(Le32(d + 20), Le32(d + 16), volume);
        if (volume.partitions.empty() || volume.logical.empty())
            ReadUdfSequence(Le32(d + 28), Le32(d + 24), volume); // the reserve sequence
        if (volume.partitions.empty() || volume.logical.empty())
            Fail(name, "its UDF volume cannot be read");
        image.volumeIdentifier_ = CatalogueText(volume.identifier);
        ReadUdfPartitions(volume);

        // The file set descriptor, where the logical volume says, names the root folder.
        const unsigned char* lvd = volume.logical.data();
        const auto fsdPartition = static_cast<std::uint16_t>(lvd[256] | lvd[257] << 8);
        const std::uint64_t fsdBlocks =
            std::clamp<std::uint64_t>((Le32(lvd + 248) + kSector - 1) / kSector, 1, 16);
        int tag = -1;
        for (std::uint64_t i = 0; i < fsdBlocks; ++i) {
            ReadSector(UdfSector(fsdPartition, std::uint64_t{Le32(lvd + 252)} + i), d);
            tag = UdfTagId(d, sizeof d);
            if (tag == 256 || tag == 8)
                break;
        }
        if (tag != 256)
            Fail(name, "its UDF file set is damaged");

        struct Pending {
            std::uint16_t partition;
            std::uint32_t block;
            std::uint32_t node;
        };
        std::vector<Pending> pending{
            {static_cast<std::uint16_t>(d[408] | d[409] << 8), Le32(d + 404), 0}};
        std::unordered_set<std::uint64_t> seen;
        while (!pending.empty()) {
            const Pending folder = pending.back();
            pending.pop_back();
            if (!seen.insert(std::uint64_t{folder.partition} << 32 | folder.block).second)
                Fail(name, "its folders lead round in a loop");
            const UdfEntry entry = ReadUdfEntry(folder.partition, folder.block);
            if (entry.fileType != 4)
                Fail(name, "a folder's entry is damaged");
            const std::vector<unsigned char> data = ReadUdfData(entry);
            for (std::size_t pos = 0; pos < data.size();) {
                const unsigned char* f = data.data() + pos;
                const std::size_t left = data.size() - pos;
                if (left < 38 || UdfTagId(f, left) != 257)
                    FailUdfEntries();
                const unsigned characteristics = f[18];
                const std::size_t nameLength = f[19], useLength = f[36] | f[37] << 8;
                if (38 + useLength + nameLength > left)
                    FailUdfEntries();
                pos += (38 + useLength + nameLength + 3) & ~std::size_t{3};
                // The parent's entry, and entries a writer left marked deleted.
                if (characteristics & (kUdfParent | kUdfDeleted))
                    continue;
                const std::string raw = UdfString(f + 38 + useLength, nameLength);
                if (nameLength == 0 || raw.empty())
                    Fail(name, "a name in it is damaged");
                const bool directory = characteristics & kUdfDirectory;
                const std::uint32_t node = AddNode(folder.node, CatalogueText(raw), directory);
                if (directory)
                    pending.push_back(
                        {static_cast<std::uint16_t>(f[28] | f[29] << 8), Le32(f + 24), node});
            }
        }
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
    ImageBuilder{path, source, *image, {}}.Run();
    return image;
}

std::shared_ptr<const TDiscImage> TDiscImage::ReadBuffer(const std::string& name,
                                                         std::string_view bytes) {
    MemorySource source(bytes);
    auto image = std::make_shared<TDiscImage>();
    ImageBuilder{name, source, *image, {}}.Run();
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
