// Small POSIX file helpers of the catalogue core: whole-file reads, files that are never
// reached through a symbolic link, and buffered writers that remember the first error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <pugixml.hpp>

namespace shelvarium::fileio {

// The absolute form of a path (relative paths are taken from the current directory).
std::string AbsolutePath(const std::string& path);

// Where a write to path lands: the absolute path with every symbolic link followed, a dangling
// one too (to the target it names, which a save creates), and "." and ".." resolved. When a
// folder on the way cannot be resolved, the absolute form of path; after too many links, the
// last link reached.
std::string ResolvedPath(const std::string& path);

// The name of the lock file beside the datafile that path leads to (".<name>.shelvarium-lock",
// the datafile's name cut as its hidden copies' are, so that the longest names take one too).
std::string SiblingLockName(const std::string& path);

// Throws CatalogueError "Cannot write file "<full path>". The file is read-only." when the
// file a save to path would replace exists and is read-only: no write permission bit at all
// (which root would ignore), or none this process has.
void RefuseReadOnly(const std::string& path);

// "Cannot open file "<full path>". <reason>" and its siblings, from errno.
std::string OpenErrorText(const std::string& path, int error);
std::string CreateErrorText(const std::string& path, int error);
std::string WriteErrorText(const std::string& path, int error);
std::string ReadErrorText(const std::string& path, int error);

// The whole file in a buffer from allocate (released with deallocate on failure).
void* ReadWholeFile(const std::string& path, void* (*allocate)(size_t), void (*deallocate)(void*),
                    std::size_t& size);
std::string ReadWholeFile(const std::string& path);

// A file opened for reading; throws CatalogueError naming the path.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to size bytes; 0 at the end. Throws on a read error.
    std::size_t Read(void* data, std::size_t size);
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// A file opened for writing.
// NewPrivate always makes a new file, readable by its owner only: a regular file of ours left at
// the path is removed first; anything else there (a link, a folder, another user's file) makes
// the constructor throw rather than be followed, reused or destroyed.
// ReplaceAtomically writes an unnamed file in the target's folder (a hidden sibling where the
// file system has no unnamed files) and gives it the path on Close(), so that a failure or a
// kill at any byte leaves the old file as it was and, where unnamed files exist, nothing else.
// The target is the file at the end of the path's symbolic links (created when a link dangles);
// a read-only one is refused (RefuseReadOnly). A hidden sibling is named
// ".<name>.shelvarium-" and eight letters or digits; a later replacement of the same file removes
// such names of this user left for ten minutes, and no other.
class OutputFile {
public:
    enum class Mode { NewPrivate, ReplaceAtomically };

    OutputFile(const std::string& path, Mode mode);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes everything or throws CatalogueError naming the path.
    void Write(const void* data, std::size_t size);
    // Flushes to the disk and closes (and for ReplaceAtomically renames into place). For
    // ReplaceAtomically, mayReplace (when given) runs the instant before the rename: when it
    // returns false nothing is renamed, the new file goes, and Close returns false.
    bool Close(const std::function<bool()>& mayReplace = {});
    const std::string& Path() const { return path_; }

private:
    std::string path_;      // as the user knows it, absolute
    std::string target_;    // where the data ends up (symbolic links at the path resolved)
    std::string temporary_; // the named sibling written first, where there are no unnamed files
    Mode mode_;
    int fd_ = -1;
};

// An xml_writer into an OutputFile with a large buffer. pugixml cannot report errors from a
// writer, so the first error is kept and rethrown by Finish().
class FileWriter : public pugi::xml_writer {
public:
    explicit FileWriter(OutputFile& file) : file_(file) { buffer_.reserve(kBufferSize); }
    void write(const void* data, size_t size) override;
    void Finish();

private:
    static constexpr std::size_t kBufferSize = 1 << 20;
    void FlushBuffer();

    OutputFile& file_;
    std::string buffer_;
    std::string error_;
};

} // namespace shelvarium::fileio
