/*
 * Builds a catalogue disc from a directory walk. ReadIntoDisc binds the reader's callbacks to a
 * DiscImport, has BeginRead make the disc's Root the current element, runs the walk and clears the
 * import however the walk ends. For each directory or file, the handlers climb from the last
 * created directory element to the parent of the new path (CheckParentDirectory), append an
 * element there with its name converted by ToCatalogueText, and count it in the disc's text
 * counters. Sizes, times, checksums and volume space are added only when the import's flags ask
 * for them.
 */
#include "reader/DiscImport.h"

#include "reader/MountTable.h"

#include <charconv>
#include <sys/statvfs.h>

namespace shelvarium {

namespace {

// The handlers below are, to users and bug reports, the main window's (TShelvariumForm in
// MainFormUnit): their consistency checks name that form, unit and line, not this file.
const char* const kUnit = "MainFormUnit";

// Decimal text of n in buf.
std::string_view Decimal(unsigned long n, char (&buf)[24]) {
    // An unsigned long has at most 20 decimal digits, so 24 bytes always suffice and r.ptr marks
    // the end of the digits.
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Length of the valid UTF-8 sequence at s[i] (lead byte >= 0x80), or 0 when it is not one.
// Overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    // Past the end of s this yields 0, which no continuation check accepts, so a sequence cut
    // short by the end of the name gives 0 instead of a read beyond it.
    auto at = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    auto cont = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return b >= lo && b <= hi;
    };
    const unsigned b = at(0);
    if (b >= 0xC2 && b <= 0xDF)
        return cont(at(1)) ? 2 : 0;
    // The narrowed second-byte ranges reject overlong forms (E0 below A0, F0 below 90), surrogates
    // (ED above 9F, so "\xED\xA0\x80" gives 0) and code points above U+10FFFF (F4 above 8F); lead
    // bytes C0, C1 and F5..FF fall through to 0.
    if (b == 0xE0)
        return cont(at(1), 0xA0) && cont(at(2)) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return cont(at(1)) && cont(at(2)) ? 3 : 0;
    if (b == 0xED)
        return cont(at(1), 0x80, 0x9F) && cont(at(2)) ? 3 : 0;
    if (b == 0xF0)
        return cont(at(1), 0x90) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return cont(at(1)) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    if (b == 0xF4)
        return cont(at(1), 0x80, 0x8F) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    return 0;
}

// Only called after a 3-byte sequence was found valid at i, so s[i + 2] lies inside s; EF BF BE
// and EF BF BF are U+FFFE and U+FFFF.
bool IsNonCharacterFFFx(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]) == 0xEF &&
           static_cast<unsigned char>(s[i + 1]) == 0xBF &&
           (static_cast<unsigned char>(s[i + 2]) == 0xBE ||
            static_cast<unsigned char>(s[i + 2]) == 0xBF);
}

// The stored form of name: name itself when it needs no change (the common case, no copy),
// otherwise the converted text in scratch.
std::string_view ToCatalogueText(std::string_view name, std::string& scratch) {
    std::size_t i = 0;
    // Fast path: find the first byte that needs a look.
    for (; i < name.size(); ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x20 || b >= 0x80)
            break;
    }
    // A name of printable ASCII only, such as "abc", is returned as it is, and scratch is not
    // touched.
    if (i == name.size())
        return name;

    bool changed = false;
    // The prefix already scanned needs no change, so it is copied whole.
    scratch.assign(name.substr(0, i));
    while (i < name.size()) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x20) {
            if (b == '\t' || b == '\n' || b == '\r') {
                scratch.push_back(static_cast<char>(b));
            } else {
                // The byte maps onto its visible symbol: 0x01 becomes U+2401, appended as E2 90
                // 81, and NUL becomes U+2400.
                AppendUtf8(scratch, 0x2400 + b);
                changed = true;
            }
            ++i;
        } else if (b < 0x80) {
            scratch.push_back(static_cast<char>(b));
            ++i;
        } else if (std::size_t n = Utf8SequenceLength(name, i)) {
            if (n == 3 && IsNonCharacterFFFx(name, i)) {
                AppendUtf8(scratch, 0xFFFD);
                changed = true;
            } else {
                scratch.append(name.substr(i, n));
            }
            i += n;
        } else {
            // Example: a lone 0xE9 from a Latin-1 name becomes U+00E9, appended as C3 A9.
            AppendUtf8(scratch, b); // the Latin-1 character of this byte
            changed = true;
            ++i;
        }
    }
    // When only tab, line feed, carriage return or valid UTF-8 followed, name is returned and the
    // copy is dropped; a view into scratch is good only until scratch is next used.
    return changed ? std::string_view(scratch) : name;
}

void CountUp(const DiscView& disc, bool files) {
    char buf[24];
    // The counters are stored as text: "41" is parsed, 42 is written back.
    if (files)
        disc.SetFileCount(Decimal(ReadCounter(disc.FileCount()) + 1, buf));
    else
        disc.SetDirCount(Decimal(ReadCounter(disc.DirCount()) + 1, buf));
}

} // namespace

unsigned long NextDirectoryID(const CatalogueView& document) {
    return document.AllocateDirectoryID();
}

DiscView AppendDisc(const CatalogueView& document) {
    DiscView disc = document.Discs().Append();
    char buf[24];
    disc.Root().SetID(Decimal(NextDirectoryID(document), buf));
    return disc;
}

// Trace: "/a/b/" loses its trailing "/", rfind finds 2, and substr(0, 3) gives "/a/"; "/" becomes
// "" and gives "".
std::string_view ParentPath(std::string_view path) {
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::size_t pos = path.rfind('/');
    return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos + 1);
}

std::string_view LastComponent(std::string_view path) {
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::size_t pos = path.rfind('/');
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string CatalogueText(std::string_view name) {
    std::string scratch;
    return std::string(ToCatalogueText(name, scratch));
}

void DiscImport::BeginRead(const CatalogueView& document, const DiscView& disc,
                           std::string_view source) {
    document_ = document;
    disc_ = disc;
    // The first climb starts from the start path exactly as given, trailing "/" or not.
    LastDirectoryPath.assign(source);
    totalSize_ = 0;
    // The Root stands for the start directory, so every read leaves one, even of an empty
    // folder into a detached disc that has none yet.
    LastXMLDirectory = disc.Root();
    LastXMLDirectory.Create();
}

void DiscImport::Clear() {
    LastXMLDirectory = {};
    LastDirectoryPath.clear();
    disc_ = {};
    document_ = {};
}

void DiscImport::DirectoryFoundHandler(DirectoryReader& reader, const std::string& path) {
    if (OnDirectoryEntered)
        OnDirectoryEntered(std::string(ToCatalogueText(path, scratch_)));
    // The start directory gets no element and is not counted; only its time may go on the Root.
    if (path == reader.StartDirectory()) {
        // The disc's Root stands for the start directory.
        if (RecordSizesAndTimes && reader.Entry().Modified)
            disc_.Root().SetModified(*reader.Entry().Modified);
        return;
    }
    if (!LastXMLDirectory)
        throw AssertionFailure(
            "TShelvariumForm.DirectoryFoundHandler -> LastXMLDirectory not Assigned", kUnit, 192);
    CountUp(disc_, false);
    DirectoryView parent = CheckParentDirectory(path);
    LastXMLDirectory = parent;
    // These steps leave LastXMLDirectory and LastDirectoryPath both naming the new directory,
    // where the next climb begins.
    LastDirectoryPath = path;
    DirectoryView dir = parent.Directories().Append();
    LastXMLDirectory = dir;
    // scratch_ is shared with the other conversions, so the view is used by SetName before the
    // next conversion.
    dir.SetName(ToCatalogueText(LastComponent(path), scratch_));
    char buf[24];
    dir.SetID(Decimal(NextDirectoryID(document_), buf));
    if (RecordSizesAndTimes && reader.Entry().Modified)
        dir.SetModified(*reader.Entry().Modified);
}

void DiscImport::FileFoundHandler(DirectoryReader& reader, const std::string& path) {
    if (!LastXMLDirectory)
        throw AssertionFailure(
            "TShelvariumForm.FileFoundHandler  ->  LastXMLDirectory not assigned", kUnit, 341);
    // A file does not become the climb's starting point; LastXMLDirectory stays the last
    // directory.
    CountUp(disc_, true);
    DirectoryView dir = CheckParentDirectory(path);
    const FilenameView file = dir.Filenames().Append();
    file.SetText(ToCatalogueText(LastComponent(path), scratch_));
    std::optional<FileChecksum> sum;
    // The hasher is made once and reused; its stop test turns true when the reader is no longer
    // active, so a Stop can cut a long checksum short.
    if (ComputeChecksums && !reader.Image()) {
        if (!hasher_)
            hasher_ = std::make_unique<FileHasher>(ChecksumRead);
        sum = hasher_->Checksum(
            path, [&reader] { return !reader.Active(); }, reader.Entry().RegularFile);
    }
    const EntryInfo& info = reader.Entry();
    std::optional<std::uint64_t> size = info.Size;
    // The checksum stands for the bytes read; a file that grew or shrank meanwhile is recorded
    // at the size that was read.
    if (sum && !sum->ReadErrorAt)
        size = sum->BytesRead;
    if (RecordSizesAndTimes) {
        if (size) {
            file.SetSize(*size);
            // Only files whose size is known add to the total.
            totalSize_ += *size;
        }
        if (info.Modified)
            file.SetModified(*info.Modified);
    }
    if (sum) {
        if (sum->ReadErrorAt)
            file.SetReadError(*sum->ReadErrorAt);
        else
            file.SetChecksum(sum->Hex);
    }
}

// Trace: start "/s", last directory "/s/a/b", new file "/s/a/c": parent is "/s/a/"; q "/s/a/b"
// becomes "/s/a/" and d the element above b, which matches. For "/s/x" straight after the start, q
// "/s" becomes "/" while d is the Root, whose climb yields no directory, so the Root is returned.
DirectoryView DiscImport::CheckParentDirectory(std::string_view path) const {
    if (!LastXMLDirectory)
        throw AssertionFailure(
            "TShelvariumForm.CheckParentDirectory -> LastXMLDirectory not Assigned", kUnit, 157);
    const std::string_view parent = ParentPath(path);
    std::string_view q = LastDirectoryPath;
    DirectoryView d = LastXMLDirectory;
    for (;;) {
        if (q == parent)
            return d;
        q = ParentPath(q);
        // d sits in a Directories collection; the element holding that collection is either
        // the directory above or, for the Root, the disc.
        DirectoryView above = d.Parent().Parent().AsDirectory();
        if (!above)
            return disc_.Root();
        d = above;
    }
}

void BindImport(DirectoryReader& reader, DiscImport& import, bool includeFilenames) {
    // The lambdas hold import by reference, hence the lifetime rule on the binding.
    reader.OnDirectoryFound = [&import](DirectoryReader& r, const std::string& path) {
        import.DirectoryFoundHandler(r, path);
    };
    if (includeFilenames)
        reader.OnFileFound = [&import](DirectoryReader& r, const std::string& path) {
            import.FileFoundHandler(r, path);
        };
    else
        reader.OnFileFound = nullptr;
}

void ReadIntoDisc(DirectoryReader& reader, DiscImport& import, const CatalogueView& document,
                  const DiscView& disc, std::string_view source, bool includeFilenames) {
    reader.Recurse = true;
    reader.Mask = "*.*";
    const bool totals = import.RecordSizesAndTimes && includeFilenames;
    // The reader fetches entry data for every file only when totals are recorded.
    reader.ReadEntryInfo = totals;
    BindImport(reader, import, includeFilenames);
    import.BeginRead(document, disc, source);
    // The import holds the catalogue; a catalogue replaced later must be freed.
    struct ClearAtEnd {
        DiscImport& import;
        // The destructor runs on a normal return and when Start throws, so the import never keeps
        // the catalogue handles.
        ~ClearAtEnd() { import.Clear(); }
    } clear{import};
    reader.Start();
    if (!totals)
        return;
    disc.SetTotalSize(import.TotalSize());
    // Capacity and Free are taken only for a real folder that is a whole volume, never for an
    // image.
    if (!reader.Image() && IsMountPoint(reader.StartDirectory()))
        if (const std::optional<VolumeSpace> space = SpaceOfVolume(reader.StartDirectory())) {
            disc.SetCapacity(space->Capacity);
            disc.SetFree(space->Free);
        }
}

void ReadFolderIntoDisc(const CatalogueView& document, const DiscView& disc,
                        const std::string& folder, bool includeFilenames,
                        bool recordSizesAndTimes) {
    DirectoryReader reader;
    reader.SetStartDirectory(folder);
    DiscImport import;
    import.RecordSizesAndTimes = recordSizesAndTimes;
    ReadIntoDisc(reader, import, document, disc, folder, includeFilenames);
}

std::optional<VolumeSpace> SpaceOfVolume(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    // f_blocks counts f_frsize units; a zero f_frsize falls back to f_bsize. Example: 1000 blocks
    // of 4096 bytes give 4096000, and f_bavail counts the blocks an unprivileged user may still
    // use.
    const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    return VolumeSpace{std::uint64_t{fs.f_blocks} * unit, std::uint64_t{fs.f_bavail} * unit};
}

// Three bytes at most: 0xFFFD gives EF BF BD.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace shelvarium
