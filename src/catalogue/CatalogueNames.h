// The names of the catalogue's elements and attributes, in one place: every other file reaches
// the document through these, the views, or the cursors and walks of this layer.
#pragma once

namespace shelvarium::names {

// ---- Elements ----
inline constexpr const char* kCatalogue = "ShelvariumData"; // the root element
inline constexpr const char* kDiscs = "Discs";
inline constexpr const char* kDisc = "Disc";
inline constexpr const char* kRoot = "Root";
inline constexpr const char* kDirectories = "Directories";
inline constexpr const char* kDirectory = "Directory";
inline constexpr const char* kFilenames = "Filenames";
inline constexpr const char* kFilename = "Filename";

// ---- Attributes of the catalogue ----
inline constexpr const char* kTitle = "Title"; // also of a disc
inline constexpr const char* kMemo = "Memo";   // also of a disc
inline constexpr const char* kLastDirectoryID = "LastDirectoryID";

// ---- Attributes of a disc ----
inline constexpr const char* kVendor = "Vendor";
inline constexpr const char* kMediaType = "MediaType";
inline constexpr const char* kCreationDate = "CreationDate";
inline constexpr const char* kReadDate = "ReadDate";
inline constexpr const char* kDirCount = "DirCount";
inline constexpr const char* kFileCount = "FileCount";
// Where its contents were read from. They share the prefix "Source" so that they read as one
// group and cannot be taken for fields the user types (a bare "Label" would look like another
// title). Readers that do not know them keep them.
inline constexpr const char* kSourcePath = "SourcePath";   // the folder read, absolute
inline constexpr const char* kSourceLabel = "SourceLabel"; // its volume's label
inline constexpr const char* kSourceUUID = "SourceUUID";   // its file system's UUID

// ---- Attributes of a Root or Directory, and of a Filename ----
inline constexpr const char* kName = "Name";
inline constexpr const char* kID = "ID";
inline constexpr const char* kText = "Text";

// ---- What a read records beyond the names ----
// Extra attributes that a catalogue without them does without, and that readers knowing only
// the names ignore.
inline constexpr const char* kSize = "Size";           // Filename: bytes, decimal
inline constexpr const char* kModified = "Modified";   // Filename, Directory, Root
inline constexpr const char* kTotalSize = "TotalSize"; // Disc: bytes of its files
inline constexpr const char* kCapacity = "Capacity";   // Disc: its volume's bytes
inline constexpr const char* kFree = "Free";           // Disc: its volume's free bytes
// Filename: the XXH3 128-bit checksum of its contents, 32 hex digits as xxh128sum prints them.
inline constexpr const char* kChecksum = "Checksum";
// Filename: the byte offset at which reading it for its checksum failed (it has none then).
inline constexpr const char* kReadError = "ReadError";

} // namespace shelvarium::names
