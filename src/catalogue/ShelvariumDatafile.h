// The datafile: one raw DEFLATE stream of the catalogue's XML text. The XML passes through the
// temporary file "Shelvarium.tmp" in the current directory on every load and save, under a
// lock on that folder shared by every process of the program and of shelvarium-cli.
#pragma once

#include "catalogue/DatafileIdentity.h"
#include "catalogue/ShelvariumData.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace shelvarium {

inline constexpr const char* kTemporaryFileName = "Shelvarium.tmp";

// No real catalogue inflates to this much XML (tens of millions of file names stay well
// under 4 GiB); a datafile that does is taken as broken rather than left to fill the disk.
inline constexpr std::uint64_t kMaxInflatedSize = std::uint64_t(4) << 30;

// Reads the datafile at path. Returns the catalogue, or none after a decompression failure,
// which onInflateError has reported; "Shelvarium.tmp" is then left with what was written,
// except when the output outgrew the free space of the current directory's file system, the
// memory the machine has available or inflateLimit: it is removed then. Throws CatalogueError
// when a file cannot be opened or created, and the error of LoadCatalogue when the text is no
// catalogue. A termination signal during the read removes "Shelvarium.tmp", then ends the
// process.
CatalogueView ReadDatafile(const std::string& path, const std::function<void()>& onInflateError,
                           std::uint64_t inflateLimit = kMaxInflatedSize);

// As ReadDatafile, and once the catalogue is read, loaded becomes the datafile as read: its
// identity and every byte of it (the base of a later merge), without a second read of the file;
// and its outline, found in the text on another core while it is parsed (empty for a text that
// is not UTF-8 or that the quick scan does not follow: see ScanDiscTexts). loaded is left as it
// was when no catalogue is returned.
CatalogueView ReadDatafile(const std::string& path, const std::function<void()>& onInflateError,
                           DatafileSnapshot& loaded, std::uint64_t inflateLimit = kMaxInflatedSize);

// The catalogue held by a datafile's bytes in memory, inflated and parsed there, without
// "Shelvarium.tmp" (for the versions a merge compares, which are no load of the user's).
// Returns none when the stream cannot be inflated (malformed, cut short, or more than
// inflateLimit or the budget of InflateBudget); throws the error of LoadCatalogue when the text
// is no catalogue.
CatalogueView ParseDatafileBytes(std::string_view bytes,
                                 std::uint64_t inflateLimit = kMaxInflatedSize);

// As ParseDatafileBytes, and outline becomes the outline found in the text (not made where
// ReadDatafile's would not be).
CatalogueView ParseDatafileBytes(std::string_view bytes, CatalogueOutline& outline,
                                 std::uint64_t inflateLimit = kMaxInflatedSize);

// Writes the catalogue that owns view to the datafile at path: the XML to "Shelvarium.tmp",
// then compressed into an unnamed file beside the datafile that takes its place when complete,
// so a failure at any byte leaves the previous datafile as it was. Throws CatalogueError, and
// leaves "Shelvarium.tmp" behind after a failure. A termination signal during the save removes
// what the save made, then ends the process.
// A symbolic link at path stays: the file at its end is replaced (made, when the link dangles).
// A read-only datafile is refused before anything is written. The save replaces the name: other
// hard links of the old datafile keep the old catalogue.
void WriteDatafile(const NodeView& view, const std::string& path);

// As WriteDatafile, and once the datafile is in place, written becomes the datafile as written
// (its identity, bytes and outline, as ReadDatafile gives them); it is left as it was after a
// failure.
void WriteDatafile(const NodeView& view, const std::string& path, DatafileSnapshot& written);

// As WriteDatafile, but mayReplace runs once the new datafile is complete, the instant before it
// takes the old one's place: when it returns false the new file goes, the old one stays, and the
// result is false. For a save that must not replace a datafile another program has just written.
bool WriteDatafileIf(const NodeView& view, const std::string& path, DatafileSnapshot& written,
                     const std::function<bool()>& mayReplace);

// Throws CatalogueError when path is (or would replace, through links that dangle too)
// "Shelvarium.tmp" of the current directory, through which every load and save passes: reading
// or saving it would destroy it.
void RefuseTemporaryFile(const std::string& path);

// Throws CatalogueError "Cannot write file "<full path>". The file is read-only." when the
// datafile a save to path would replace exists and is read-only, so that a tool can refuse it
// before a long read rather than at the save.
void RefuseReadOnlyDatafile(const std::string& path);

// The absolute form of path as the catalogue's error texts name it: a relative path is taken
// from the current directory; links and "." or ".." stay as they are.
std::string AbsolutePath(const std::string& path);

// Throws the CatalogueError that a first save to path would end with because path's folder is
// missing or is no folder, or because "Shelvarium.tmp" cannot be made in the current directory;
// leaves nothing behind. A tool that creates a datafile calls it before any long work.
void CheckNewDatafile(const std::string& path);

// How much XML an inflate may write here: the free space of the current directory's file
// system and the memory the machine has available, whichever is smaller.
std::uint64_t InflateBudget();

} // namespace shelvarium
