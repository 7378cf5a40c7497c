#include "reader/DiscImage.h"

#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"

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
#include <vector>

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

protected:
    // Folders are read one small extent after another, most of them side by side: a window of
    // the file kept in memory saves a system call for each.
    bool Read(std::uint64_t offset, void* buffer, std::size_t n) const override {
        if (n > kWindow / 2)
            return ReadFully(offset, buffer, n);
        if (offset < windowStart_ || offset + n > windowStart_ + window_.size()) {
            windowStart_ = offset / 4096 * 4096;
            window_.resize(static_cast<std::size_t>(std::min(kWindow, size_ - windowStart_)));
            if (!ReadFully(windowStart_, window_.data(), window_.size())) {
                window_.clear();
                return false;
            }
        }
        std::memcpy(buffer, window_.data() + (offset - windowStart_), n);
        return true;
    }

private:
    static constexpr std::uint64_t kWindow = 64 * 1024;

    bool ReadFully(std::uint64_t offset, void* buffer, std::size_t n) const {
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

    int fd_;
    mutable std::vector<char> window_;
    mutable std::uint64_t windowStart_ = 0;
};

class MemorySource : public ImageSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) { size_ = bytes.size(); }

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

// An 8-bit name from the image (Rock Ridge, plain ISO 9660) as the tree holds it: "/" and NUL as
// U+2215 and U+2400, as for UDF names.
std::string NodeName(std::string_view raw) {
    std::string name;
    name.reserve(raw.size());
    for (const char c : raw) {
        if (c == '/')
            name += "\xE2\x88\x95"; // U+2215 DIVISION SLASH
        else if (c == '\0')
            name += "\xE2\x90\x80"; // U+2400 SYMBOL FOR NULL
        else
            name.push_back(c);
    }
    return CatalogueText(name);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// A recorded time: its seconds since 1970 UTC and its stamp (0, none, where it is no time at
// all). The offset from Greenwich counts quarter hours.
struct ImageTime {
    std::optional<std::int64_t> seconds;
    std::int64_t stamp = 0;
};

ImageTime IsoTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second, unsigned hundredths, int offset) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return {};
    if (offset < -48 || offset > 52)
        offset = 0;
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                 minute * 60 + second - std::int64_t{offset} * 15 * 60;
    return {seconds, UnixTimeToFileTime(seconds, static_cast<long>(hundredths % 100) * 10'000'000)};
}

// The 7-byte time of a directory record (and of a short Rock Ridge TF entry).
ImageTime IsoShortDate(const unsigned char* p) {
    return IsoTime(1900 + p[0], p[1], p[2], p[3], p[4], p[5], 0, static_cast<signed char>(p[6]));
}

// The 17-byte time of a long Rock Ridge TF entry: "YYYYMMDDhhmmsscc" and the offset.
ImageTime IsoLongDate(const unsigned char* p) {
    unsigned v[16];
    for (int i = 0; i < 16; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return {};
        v[i] = p[i] - '0';
    }
    auto two = [&](int i) { return v[i] * 10 + v[i + 1]; };
    return IsoTime(static_cast<int>(two(0) * 100 + two(2)), two(4), two(6), two(8), two(10),
                   two(12), two(14), static_cast<signed char>(p[16]));
}

// The 12-byte UDF timestamp of a file entry: its type and zone, year, month, day, hour, minute,
// second, centi-, hundreds of micro- and microseconds. Type 1 is local time at the zone's offset
// in minutes (-2047: none given, read as UTC); type 0 is UTC. Other types are no time.
ImageTime UdfTime(const unsigned char* p) {
    const unsigned typeAndZone = p[0] | p[1] << 8;
    const unsigned type = typeAndZone >> 12;
    if (type > 1)
        return {};
    int zone = static_cast<int>(typeAndZone & 0x0FFF);
    if (zone & 0x0800)
        zone -= 0x1000;
    if (type == 0 || zone == -2047 || zone < -1440 || zone > 1440)
        zone = 0;
    const int year = static_cast<std::int16_t>(p[2] | p[3] << 8);
    ImageTime t = IsoTime(year, p[4], p[5], p[6], p[7], p[8], p[9], 0);
    if (t.seconds) {
        *t.seconds -= std::int64_t{zone} * 60;
        t.stamp = UnixTimeToFileTime(*t.seconds, 0);
    }
    return t;
}

// A plain ISO 9660 or Joliet file identifier as a name: a file's without its version (";1"),
// a plain one without the dot of an empty extension.
std::string IsoIdentifier(const unsigned char* p, std::size_t n, bool joliet, bool directory) {
    std::string out;
    if (joliet) {
        std::size_t units = n / 2;
        auto unit = [&](std::size_t i) { return unsigned{p[2 * i]} << 8 | p[2 * i + 1]; };
        if (!directory) {
            std::size_t k = units;
            while (k > 0 && unit(k - 1) >= '0' && unit(k - 1) <= '9')
                --k;
            if (k > 0 && k < units && unit(k - 1) == ';')
                units = k - 1;
        }
        for (std::size_t i = 0; i < units; ++i) {
            std::uint32_t cp = unit(i);
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
                unit(i + 1) <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
                ++i;
            }
            AppendNameCharacter(out, cp);
        }
        return out;
    }
    std::size_t length = n;
    if (!directory) {
        std::size_t k = length;
        while (k > 0 && p[k - 1] >= '0' && p[k - 1] <= '9')
            --k;
        if (k > 0 && k < length && p[k - 1] == ';')
            length = k - 1;
        if (length > 1 && p[length - 1] == '.')
            --length;
    }
    return std::string(reinterpret_cast<const char*>(p), length);
}

} // namespace

// Fills a DiscImage from one source.
struct ImageBuilder {
    const std::string& name;
    const ImageSource& source;
    DiscImage& image;

    // A directory or file entry costs at least 34 bytes of the image (an ISO 9660 directory
    // record; a UDF file identifier takes 38), so more entries than that mean the walk is going
    // round a directory loop.
    std::uint64_t MaxNodes() const { return source.Size() / 34 + 16; }

    std::uint32_t AddNode(std::uint32_t parent, std::string nodeName, bool directory) {
        if (image.nodes_.size() >= MaxNodes())
            Fail(name, "it holds more entries than fit in its size (a directory loop?)");
        DiscImage::Node node;
        node.Name = std::move(nodeName);
        node.Directory = directory;
        image.nodes_.push_back(std::move(node));
        const auto index = static_cast<std::uint32_t>(image.nodes_.size() - 1);
        image.nodes_[parent].Children.push_back(index);
        return index;
    }

    void Root() {
        DiscImage::Node root;
        root.Directory = true;
        image.nodes_.push_back(std::move(root));
    }

    // ---- ISO 9660 ----
    //
    // Walked here record by record rather than listed through libarchive, which hands over
    // whole paths (a "/" inside a name moved the entry into another folder), leaves out with no
    // more than a warning a folder it meets out of order, and needed every folder read twice.

    struct IsoHierarchy {
        const unsigned char* root = nullptr; // the root's directory record
        bool joliet = false;
        bool rockRidge = false;
        std::size_t skip = 0; // bytes before each record's Rock Ridge entries
    };

    struct IsoRecord {
        std::string name;
        bool directory = false;
        std::uint32_t extent = 0, length = 0;
        std::uint64_t size = 0; // every extent of a file
        std::int64_t modified = 0, accessed = 0;
        std::optional<std::int64_t> modifiedSeconds;
        bool relocated = false; // Rock Ridge RE: shown where its CL placeholder stands
    };

    // A Linux file name holds at most 255 bytes; a longer Rock Ridge name (its continuation
    // areas could make it as long as the image) is refused before anything is built from it.
    static constexpr std::size_t kMaxNameBytes = 255;

    [[noreturn]] void FailRecords() { Fail(name, "a folder's records are damaged"); }

    // The Rock Ridge entries of a record that the tree needs: NM (the name, in parts), TF (times),
    // CL (where a relocated folder lies) and RE (the relocated folder itself), following CE
    // continuation areas.
    void ReadRockRidge(const unsigned char* area, std::size_t areaLength, IsoRecord& record,
                       bool& named) {
        std::vector<unsigned char> continuation;
        for (unsigned hops = 0;;) {
            bool more = false;
            std::uint32_t block = 0, offset = 0, length = 0;
            for (std::size_t pos = 0; pos + 4 <= areaLength;) {
                const unsigned char* e = area + pos;
                const std::size_t entryLength = e[2];
                if (entryLength < 4 || pos + entryLength > areaLength)
                    break;
                const unsigned signature = unsigned{e[0]} << 8 | e[1];
                if (signature == ('N' << 8 | 'M') && entryLength >= 5 && !(e[4] & 0x06)) {
                    if (!named)
                        record.name.clear();
                    named = true;
                    if (record.name.size() + entryLength - 5 > kMaxNameBytes)
                        Fail(name, "a name in it is longer than " + std::to_string(kMaxNameBytes) +
                                       " bytes");
                    record.name.append(reinterpret_cast<const char*>(e + 5), entryLength - 5);
                } else if (signature == ('T' << 8 | 'F') && entryLength >= 5) {
                    ReadRockRidgeTimes(e, entryLength, record);
                } else if (signature == ('C' << 8 | 'L') && entryLength >= 12) {
                    record.directory = true;
                    record.extent = Le32(e + 4);
                    record.length = 0; // taken from the folder's own "." record
                } else if (signature == ('R' << 8 | 'E')) {
                    record.relocated = true;
                } else if (signature == ('C' << 8 | 'E') && entryLength >= 28) {
                    more = true;
                    block = Le32(e + 4);
                    offset = Le32(e + 12);
                    length = Le32(e + 20);
                } else if (signature == ('S' << 8 | 'T')) {
                    break;
                }
                pos += entryLength;
            }
            if (!more)
                return;
            continuation.resize(length);
            if (++hops > 64 || length > kSector ||
                !source.ReadAt(std::uint64_t{block} * kSector + offset, continuation.data(),
                               length))
                FailRecords();
            area = continuation.data();
            areaLength = length;
        }
    }

    static void ReadRockRidgeTimes(const unsigned char* e, std::size_t entryLength,
                                   IsoRecord& record) {
        const unsigned flags = e[4];
        const std::size_t size = flags & 0x80 ? 17 : 7;
        std::size_t pos = 5;
        for (unsigned bit = 0; bit < 7; ++bit) {
            if (!(flags & (1u << bit)))
                continue;
            if (pos + size > entryLength)
                return;
            const ImageTime t = size == 17 ? IsoLongDate(e + pos) : IsoShortDate(e + pos);
            if (bit == 1 && t.stamp != 0) {
                record.modified = t.stamp;
                record.modifiedSeconds = t.seconds;
            }
            if (bit == 2 && t.stamp != 0)
                record.accessed = t.stamp;
            pos += size;
        }
    }

    // The records of one folder, "." and ".." left out, the parts of a file in several extents
    // counted once, associated files (resource forks) left out.
    std::vector<IsoRecord> ReadIsoFolder(std::uint32_t extent, std::uint32_t length,
                                         const IsoHierarchy& h,
                                         std::vector<unsigned char>& buffer) {
        const std::uint64_t size = source.Size();
        if (std::uint64_t{extent} * kSector > size ||
            length > size - std::uint64_t{extent} * kSector)
            Fail(name, "a folder lies past the end of the file (truncated or damaged)");
        buffer.resize(length);
        if (!source.ReadAt(std::uint64_t{extent} * kSector, buffer.data(), length))
            Fail(name, "a folder cannot be read");
        std::vector<IsoRecord> out;
        bool continued = false; // the previous record has more extents of the same file
        // The record in out whose file the following extents belong to, if it is listed.
        std::optional<std::size_t> head;
        for (std::size_t pos = 0; pos < length;) {
            const std::size_t recordLength = buffer[pos];
            if (recordLength == 0) { // records do not cross a sector boundary
                pos = (pos / kSector + 1) * kSector;
                continue;
            }
            if (recordLength < 34 || pos + recordLength > length ||
                33 + std::size_t{buffer[pos + 32]} > recordLength)
                FailRecords();
            const unsigned char* r = buffer.data() + pos;
            pos += recordLength;
            const std::size_t idLength = r[32];
            const unsigned flags = r[25];
            const bool wasContinued = continued;
            continued = flags & 0x80;
            if (wasContinued) {
                if (head)
                    out[*head].size += Le32(r + 10);
                if (!continued)
                    head.reset();
                continue;
            }
            head.reset();
            if ((idLength == 1 && (r[33] == 0 || r[33] == 1)) || (flags & 0x04))
                continue;
            IsoRecord record;
            record.directory = flags & 0x02;
            record.extent = Le32(r + 2);
            record.length = Le32(r + 10);
            record.size = record.length;
            const ImageTime recorded = IsoShortDate(r + 18);
            record.modified = record.accessed = recorded.stamp;
            record.modifiedSeconds = recorded.seconds;
            if (continued)
                head = out.size();
            record.name = IsoIdentifier(r + 33, idLength, h.joliet, record.directory);
            if (h.rockRidge) {
                const std::size_t start = 33 + idLength + (idLength % 2 == 0 ? 1 : 0) + h.skip;
                bool named = false;
                if (start < recordLength)
                    ReadRockRidge(r + start, recordLength - start, record, named);
            }
            out.push_back(std::move(record));
        }
        return out;
    }

    // Whether a folder holds nothing but folders relocated elsewhere (Rock Ridge RE): the
    // rr_moved folder of a deep tree, not shown once they stand in their places.
    bool OnlyRelocated(const IsoRecord& folder, const IsoHierarchy& h) {
        std::vector<unsigned char> buffer;
        const std::vector<IsoRecord> records =
            ReadIsoFolder(folder.extent, folder.length, h, buffer);
        return std::all_of(records.begin(), records.end(),
                           [](const IsoRecord& r) { return r.relocated; });
    }

    void ReadIso9660() {
        image.format_ = DiscImage::Format::Iso9660;
        image.volumeIdentifier_ = NodeName(IsoVolumeIdentifier(source));
        Root();

        // The volume descriptors: the primary one and a Joliet one, if any.
        const std::uint64_t size = source.Size();
        unsigned char primary[190], joliet[190];
        bool havePrimary = false, haveJoliet = false, terminated = false;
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
            const bool isJoliet = d[0] == 2 && d[88] == 0x25 && d[89] == 0x2F &&
                                  (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
            if (d[0] != 1 && !isJoliet)
                continue;
            const std::uint64_t blockSize = d[128] | d[129] << 8;
            const std::uint64_t blocks = Le32(d + 80);
            if (blockSize != kSector)
                Fail(name, "its logical block size is not 2048 bytes");
            if (blocks * blockSize > size)
                Fail(name, "it is truncated: the volume is " + std::to_string(blocks * blockSize) +
                               " bytes long, the file " + std::to_string(size));
            if (d[0] == 1 && !havePrimary) {
                std::memcpy(primary, d, sizeof d);
                havePrimary = true;
            } else if (isJoliet && !haveJoliet) {
                std::memcpy(joliet, d, sizeof d);
                haveJoliet = true;
            }
        }
        if (!terminated || !havePrimary)
            Fail(name, "its volume descriptors are damaged");

        // Rock Ridge names where the primary root's "." record says so (SUSP "SP"), else the
        // Joliet ones, else the plain ISO 9660 names.
        IsoHierarchy h;
        h.root = primary + 156;
        std::vector<unsigned char> buffer;
        {
            const std::uint64_t at = std::uint64_t{Le32(h.root + 2)} * kSector;
            unsigned char first[255];
            if (Le32(h.root + 10) >= 34 && source.ReadAt(at, first, 34) && first[0] >= 34 &&
                source.ReadAt(at, first, first[0])) {
                const std::size_t su = 33 + first[32] + (first[32] % 2 == 0 ? 1 : 0);
                if (su + 7 <= first[0] && first[su] == 'S' && first[su + 1] == 'P' &&
                    first[su + 4] == 0xBE && first[su + 5] == 0xEF) {
                    h.rockRidge = true;
                    h.skip = first[su + 6];
                }
            }
        }
        if (!h.rockRidge && haveJoliet) {
            h.root = joliet + 156;
            h.joliet = true;
        }

        struct Pending {
            std::uint32_t extent, length, node;
        };
        image.nodes_[0].ModifiedSeconds = IsoShortDate(h.root + 18).seconds;
        std::vector<Pending> pending{{Le32(h.root + 2), Le32(h.root + 10), 0}};
        std::unordered_set<std::uint32_t> seen;
        while (!pending.empty()) {
            const Pending folder = pending.back();
            pending.pop_back();
            if (!seen.insert(folder.extent).second)
                Fail(name, "its folders lead round in a loop");
            const std::size_t firstChild = pending.size();
            for (IsoRecord& record : ReadIsoFolder(folder.extent, folder.length, h, buffer)) {
                if (record.relocated) // shown where its CL placeholder stands
                    continue;
                if (record.directory && record.length == 0) {
                    // A relocated folder: its size is in its own "." record.
                    unsigned char self[34];
                    if (!source.ReadAt(std::uint64_t{record.extent} * kSector, self, sizeof self))
                        Fail(name, "a folder lies past the end of the file (truncated or damaged)");
                    record.length = Le32(self + 10);
                }
                // A name must be one step of a path.
                if (record.name.empty() || record.name == "." || record.name == "..")
                    Fail(name, "a name in it is damaged");
                if (folder.node == 0 && h.rockRidge && record.directory &&
                    (record.name == "rr_moved" || record.name == ".rr_moved") &&
                    OnlyRelocated(record, h))
                    continue;
                const std::uint32_t node = AddNode(
                    folder.node, h.joliet ? CatalogueText(record.name) : NodeName(record.name),
                    record.directory);
                DiscImage::Node& n = image.nodes_[node];
                n.Modified = record.modified;
                n.Accessed = record.accessed;
                n.ModifiedSeconds = record.modifiedSeconds;
                if (!record.directory)
                    n.Size = record.size;
                if (record.directory)
                    pending.push_back({record.extent, record.length, node});
            }
            // Subfolders in the order of the records (mostly that of their places on the disc).
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
        }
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
        std::optional<std::int64_t> modifiedSeconds;
    };

    // What a file's entry says of its size and time, or nothing where the entry cannot be
    // read: a file whose entry is damaged is still listed by its name, as before its size was
    // looked at.
    void ReadUdfFileInfo(std::uint16_t partition, std::uint32_t block, DiscImage::Node& node) {
        unsigned char d[kSector];
        try {
            ReadSector(UdfSector(partition, block), d);
        } catch (const CatalogueError&) {
            return;
        }
        const int tag = UdfTagId(d, sizeof d);
        if (tag != 261 && tag != 266)
            return;
        const std::uint64_t length = Le64(d + 56);
        if (length <= kLargestSize)
            node.Size = length;
        node.ModifiedSeconds = UdfTime(d + (tag == 261 ? 84 : 92)).seconds;
    }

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
        e.modifiedSeconds = UdfTime(d + (tag == 261 ? 84 : 92)).seconds;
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
        std::uint64_t recorded = 0;
        for (const UdfExtent& x : e.extents)
            recorded += x.bytes;
        if (e.length > source.Size())
            Fail(name, "a folder lies past the end of the file (truncated or damaged)");
        if (e.length > recorded) // before anything is allocated for it
            FailUdfEntries();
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
        image.format_ = DiscImage::Format::Udf;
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
            image.nodes_[folder.node].ModifiedSeconds = entry.modifiedSeconds;
            const std::vector<unsigned char> data = ReadUdfData(entry);
            const std::size_t firstChild = pending.size();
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
                if (nameLength == 0 || raw.empty() || raw == "." || raw == "..")
                    Fail(name, "a name in it is damaged");
                const bool directory = characteristics & kUdfDirectory;
                const std::uint32_t node = AddNode(folder.node, CatalogueText(raw), directory);
                const auto icbPartition = static_cast<std::uint16_t>(f[28] | f[29] << 8);
                if (directory)
                    pending.push_back({icbPartition, Le32(f + 24), node});
                else
                    ReadUdfFileInfo(icbPartition, Le32(f + 24), image.nodes_[node]);
            }
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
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

std::shared_ptr<const DiscImage> DiscImage::Read(const std::string& path) {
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
    auto image = std::make_shared<DiscImage>();
    ImageBuilder{path, source, *image, {}}.Run();
    return image;
}

std::shared_ptr<const DiscImage> DiscImage::ReadBuffer(const std::string& name,
                                                       std::string_view bytes) {
    MemorySource source(bytes);
    auto image = std::make_shared<DiscImage>();
    ImageBuilder{name, source, *image, {}}.Run();
    return image;
}

bool DiscImage::IsImageFile(const std::string& path) {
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

bool DiscImage::LooksLikeImage(const std::string& path) {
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
