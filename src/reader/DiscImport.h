// Turns a directory walk into a new disc entry of a catalogue, without any window, so that the
// main window's add command and other front ends build discs the same way.
//
// A front end without windows reads a source into a disc with one call:
//   DiscView disc = AppendDisc(document);  // the disc is part of the catalogue from here
//   ... store the user's fields into disc ...
//   ReadFolderIntoDisc(document, disc, folder, includeFilenames);
// or, for a disc image or a reader with settings of its own (OneFileSystem, ProcessMessages):
//   reader.SetStartImage(path, image);         // or SetStartDirectory
//   ReadIntoDisc(reader, import, document, disc, path, includeFilenames);
// The main window's add command calls ReadIntoDisc too, once its dialog has closed and its
// reading window is up (on a worker thread, into a disc of a scratch catalogue); a virtual disc
// (source "") is an AppendDisc alone. A stop command (from another thread, or reached through
// reader.ProcessMessages) calls reader.Stop(); what was read so far stays in the disc.
#pragma once

#include "catalogue/ShelvariumData.h"
#include "reader/DirectoryReader.h"
#include "reader/FileChecksum.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shelvarium {

// Allocates the next directory ID: LastDirectoryID read as a number (empty or non-numeric
// text counts as 0) plus one, stored back as decimal text and returned; when a hand-edited
// LastDirectoryID lies below an ID in use, one above the largest ID in use (see
// CatalogueView::AllocateDirectoryID).
unsigned long NextDirectoryID(const CatalogueView& document);

// Appends a new Disc at the end of document's Discs and gives its Root the next directory ID.
DiscView AppendDisc(const CatalogueView& document);

// The parent directory of a path, with its trailing "/": "/a/b/" and "/a/b" give "/a/", "/a"
// gives "/", "/" and "" give "". The result is a prefix of path.
std::string_view ParentPath(std::string_view path);

// The last component of a path, one trailing "/" ignored: "/a/b/" and "/a/b" give "b".
std::string_view LastComponent(std::string_view path);

// A file or directory name (or path) as the catalogue stores and windows show it. Valid UTF-8
// is kept, with tab, line feed and carriage return (the writer escapes those). Every byte that
// is not part of valid UTF-8 becomes the Latin-1 character of that code: such names come from
// file systems written in an 8-bit code page, and the result is valid text that every XML tool
// reads and that shows the intended letters in the common Latin-1 case. Other control
// characters, which XML 1.0 cannot hold at all, become their visible symbols U+2401..U+241F,
// and U+FFFE/U+FFFF become U+FFFD.
std::string CatalogueText(std::string_view name);

// The tree-building half of adding a disc: the reader's directory and file callbacks, the
// search for a new path's parent element and the counting. Single-threaded, like the reader.
class DiscImport {
public:
    // The directory element created last (at the start of a read: the disc's Root) and the
    // path it stands for.
    DirectoryView LastXMLDirectory;
    std::string LastDirectoryPath;

    // Called with each directory's path (in the form CatalogueText gives) as the walk enters
    // it; the reading window shows it. Unassigned: not called.
    std::function<void(const std::string& path)> OnDirectoryEntered;

    // True: each file name gets its Size and Modified, each folder (the Root too) its Modified,
    // from what the reader's Entry() gives (what it lacks is left out); ReadIntoDisc has the
    // reader stat every file for it and records the disc's totals. False: names only.
    bool RecordSizesAndTimes = true;
    // True: each regular file read from a folder (not from a disc image) gets its Checksum
    // (FileHasher); a file whose read fails gets a ReadError instead, and one that changed size
    // while it was read the Size actually read. Symbolic links and other special files get none.
    bool ComputeChecksums = false;
    // How the checksums read files; unassigned means pread. Tests make reads fail through it.
    FileHasher::ReadFunction ChecksumRead;
    // The bytes of the files recorded since BeginRead (those whose size is known).
    std::uint64_t TotalSize() const { return totalSize_; }

    // Prepares a read of source (exactly as the user gave it, a trailing "/" or not) into
    // disc, a disc of document that AppendDisc made.
    void BeginRead(const CatalogueView& document, const DiscView& disc, std::string_view source);
    // Releases the catalogue handles, so that a catalogue that is replaced can be freed.
    void Clear();

    const DiscView& CurrentDisc() const { return disc_; }

    // The reader's OnDirectoryFound: a Directory element with Name and the next ID under its
    // parent, and DirCount counted up; the start directory itself is the disc's Root.
    void DirectoryFoundHandler(DirectoryReader& reader, const std::string& path);
    // The reader's OnFileFound while file names are included: a Filename element under its
    // directory, and FileCount counted up.
    void FileFoundHandler(DirectoryReader& reader, const std::string& path);
    // The directory element under which the element for path belongs, found by climbing from
    // LastXMLDirectory; it relies on the reader's depth-first order and changes nothing.
    DirectoryView CheckParentDirectory(std::string_view path) const;

private:
    CatalogueView document_;
    DiscView disc_;
    std::string scratch_; // converted names, reused
    std::uint64_t totalSize_ = 0;
    std::unique_ptr<FileHasher> hasher_; // made at the first checksum, kept for the next
};

// Binds reader.OnDirectoryFound to import's handler, and reader.OnFileFound to import's when
// includeFilenames is true, else clears it. The import must outlive the binding.
void BindImport(DirectoryReader& reader, DiscImport& import, bool includeFilenames);

// Reads what reader was started at (SetStartDirectory or SetStartImage) into disc, a disc of
// document (from AppendDisc, or detached): recursively, every name, file names only when
// includeFilenames; source is the path as the user gave it. Binds import, runs the whole walk
// and clears import when the walk ends, by its end, a Stop or an exception (what was read so
// far stays in disc). The reader's other settings (OneFileSystem, ProcessMessages, OnFinished)
// and import's OnDirectoryEntered are the caller's. With import.RecordSizesAndTimes and
// includeFilenames, the disc gets TotalSize, and when the reader reads a folder that is a mount
// point (a whole volume) also the volume's Capacity and Free bytes (statvfs) after the read.
void ReadIntoDisc(DirectoryReader& reader, DiscImport& import, const CatalogueView& document,
                  const DiscView& disc, std::string_view source, bool includeFilenames);

// ReadIntoDisc of the folder with a reader and an import of its own, into the file systems
// mounted below it. Throws CatalogueError when the folder cannot be read.
void ReadFolderIntoDisc(const CatalogueView& document, const DiscView& disc,
                        const std::string& folder, bool includeFilenames,
                        bool recordSizesAndTimes = true);

// The volume's size and the bytes still free on it (statvfs, the free bytes as an unprivileged
// user may use them) of the file system holding path; none when it cannot be asked.
struct VolumeSpace {
    std::uint64_t Capacity = 0;
    std::uint64_t Free = 0;
};
std::optional<VolumeSpace> SpaceOfVolume(const std::string& path);

// Appends the UTF-8 form of the character cp, which must lie below U+10000.
void AppendUtf8(std::string& out, unsigned cp);

} // namespace shelvarium
