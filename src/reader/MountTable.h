// The mounted file systems as the kernel lists them in /proc/self/mountinfo, and which of them
// are pseudo file systems (kernel interfaces such as proc or sysfs, never anybody's files). No Qt:
// the directory reader, the command-line tool and the add-disc dialog share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium {

// One line of mountinfo; the escaped characters of paths (\040 for a blank) are decoded.
struct TMountEntry {
    std::uint64_t MountId = 0;
    std::uint64_t ParentId = 0;
    unsigned Major = 0;
    unsigned Minor = 0;
    std::string Root;           // the folder of the file system mounted here ("/" for all of it)
    std::string MountPoint;     // "/media/user/MY_DISC"
    std::string FileSystemType; // "iso9660", "ext4", "fuse.fuseiso", ...
    std::string Source;         // "/dev/sr0", "fuseiso", "server:/export", ...
};

// The entries of a mountinfo text, in its order; lines that do not parse are left out.
std::vector<TMountEntry> ParseMountInfo(std::string_view text);

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string ReadMountInfoText();

// True when path (links followed) is the root of a mount, such as "/" or "/media/cdrom".
bool IsMountPoint(const std::string& path);

// What names a file system apart from where it is mounted.
struct TVolumeIdentity {
    std::string Label; // as /dev/disk/by-label names it, udev's \x escapes decoded; may be empty
    std::string UUID;  // as /dev/disk/by-uuid names it; may be empty
};

// The label and UUID of the file system mounted at mountPoint (links followed): the names in
// diskFolder's by-label and by-uuid whose link leads to the mount's device, found by device
// number or by the device path that mountInfo (the text of /proc/self/mountinfo) gives as the
// mount's source. Empty fields when the mount has no device (FUSE, network) or no such link.
TVolumeIdentity IdentifyVolume(const std::string& mountPoint, std::string_view mountInfo,
                               const std::string& diskFolder = "/dev/disk");

// True for the pseudo file systems a walk never enters: proc, sysfs, devtmpfs, devpts, cgroup
// (and cgroup2), securityfs, debugfs, tracefs, bpf, pstore, configfs, fusectl, mqueue,
// hugetlbfs, autofs, binfmt_misc, efivarfs.
bool IsPseudoFileSystemType(std::string_view type);

// The same test by the magic number statfs reports, for a mount missing from the table.
// devtmpfs reports the magic of tmpfs and cannot be told apart this way.
bool IsPseudoFileSystemMagic(std::int64_t magic);

} // namespace shelvarium
