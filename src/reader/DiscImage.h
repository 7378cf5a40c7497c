// A disc image file (ISO 9660 with Joliet and Rock Ridge names, or UDF) read into memory as a
// tree of names, so that the directory reader can walk it like a folder and a damaged image is
// refused before anything is added to a catalogue.
//
//   std::shared_ptr<const DiscImage> image = DiscImage::Read("/archive/disc.iso");
//   reader.SetStartImage("/archive/disc.iso", image);  // then reader.Start() as for a folder
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium {

class DiscImage {
public:
    enum class Format { Iso9660, Udf };

    // One folder or file of the image. The root is node 0 and has no name.
    struct Node {
        std::string Name; // UTF-8; a "/" inside a name is shown as U+2215, a NUL as U+2400
        bool Directory = false;
        // Modification and last-access time as file-system stamps (100 ns ticks since
        // 1601-01-01 UTC); 0 where the image records none.
        std::int64_t Modified = 0;
        std::int64_t Accessed = 0;
        // A file's size in bytes (every extent of it) and the modification time in seconds since
        // 1970-01-01 UTC as the image records it (not limited like the stamps); none where the
        // image gives none or one that is no size or time.
        std::optional<std::uint64_t> Size;
        std::optional<std::int64_t> ModifiedSeconds;
        // Children in the order the image lists them.
        std::vector<std::uint32_t> Children;
    };

    // Reads the whole directory tree of the image at path. UDF is preferred when the image has
    // both UDF and ISO 9660 (as on install discs whose ISO 9660 tree holds only a README). Throws
    // CatalogueError with one line naming the file when it is no image, damaged, truncated,
    // holds a directory loop or a name longer than 255 bytes; no byte past the end of the file
    // is read. Entries a UDF writer marked deleted are left out.
    static std::shared_ptr<const DiscImage> Read(const std::string& path);

    // Whether the file at path starts like a disc image (an ISO 9660 or UDF volume descriptor
    // where one belongs). Reads at most a few sectors; false for anything that is no regular file.
    static bool LooksLikeImage(const std::string& path);

    // Whether path names a regular file that is to be read as an image: one named *.iso, *.img
    // or *.udf (any letter case), so that a damaged one is refused with the reason, or one that
    // LooksLikeImage.
    static bool IsImageFile(const std::string& path);

    Format ImageFormat() const { return format_; }
    // The volume identifier (UDF logical volume identifier, or the ISO 9660 one, taken from the
    // Joliet descriptor where there is one); may be empty.
    const std::string& VolumeIdentifier() const { return volumeIdentifier_; }
    const std::vector<Node>& Nodes() const { return nodes_; }

    // Reads from memory instead of a file, for the fuzzer; name stands for the file in errors.
    static std::shared_ptr<const DiscImage> ReadBuffer(const std::string& name,
                                                       std::string_view bytes);

private:
    Format format_ = Format::Iso9660;
    std::string volumeIdentifier_;
    std::vector<Node> nodes_;

    friend struct ImageBuilder;
};

} // namespace shelvarium
