// The mounted file systems as the kernel lists them in /proc/self/mountinfo, which of them are
// pseudo file systems (kernel interfaces such as proc or sysfs, never anybody's files), and the
// volumes a user may pick with their labels and removability. No Qt: the directory reader, the
// command-line tool and the add-disc and rescan dialogs share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvarium {

// One line of mountinfo; the escaped characters of paths (\040 for a blank) are decoded.
struct MountEntry {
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
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string ReadMountInfoText();

// True when path (links followed) is the root of a mount, such as "/" or "/media/cdrom".
bool IsMountPoint(const std::string& path);

// What names a file system apart from where it is mounted.
struct VolumeIdentity {
    std::string Label; // as /dev/disk/by-label names it, udev's \x escapes decoded; may be empty
    std::string UUID;  // as /dev/disk/by-uuid names it; may be empty
};

// The label and UUID of the file system mounted at mountPoint (links followed): the names in
// diskFolder's by-label and by-uuid whose link leads to the mount's device, found by device
// number or by the device path that mountInfo (the text of /proc/self/mountinfo) gives as the
// mount's source. Empty fields when the mount has no device (FUSE, network) or no such link.
VolumeIdentity IdentifyVolume(const std::string& mountPoint, std::string_view mountInfo,
                              const std::string& diskFolder = "/dev/disk");

// True for the pseudo file systems a walk never enters: proc, sysfs, devtmpfs, devpts, cgroup
// (and cgroup2), securityfs, debugfs, tracefs, bpf, pstore, configfs, fusectl, mqueue,
// hugetlbfs, autofs, binfmt_misc, efivarfs.
bool IsPseudoFileSystemType(std::string_view type);

// True for every file system that is nobody's volume: the pseudo file systems above, the
// kernel's other interfaces (nsfs, rpc_pipefs, selinuxfs, nfsd, devfs) and those that hold
// files but belong to the system (tmpfs, ramfs, rootfs, overlay, squashfs, swap, none, and the
// FUSE mounts of gvfs, the desktop portals, lxcfs and snap). A walk still enters the latter.
bool IsSystemFileSystemType(std::string_view type);

// The same test by the magic number statfs reports, for a mount missing from the table.
// devtmpfs reports the magic of tmpfs and cannot be told apart this way.
bool IsPseudoFileSystemMagic(std::int64_t magic);

// The label of a block device ("/dev/sdb1", a link to one) as diskFolder's by-label names it,
// udev's \x escapes decoded; empty for a source that is no path below /dev or has no label.
std::string DeviceLabel(const std::string& device, const std::string& diskFolder = "/dev/disk");

// Whether a block device ("/dev/sdb1", a link to one) is marked removable in blockFolder
// (/sys/class/block), a partition through its disk.
bool IsRemovableDevice(const std::string& device,
                       const std::string& blockFolder = "/sys/class/block");

// Whether a mount is a volume a user would pick: "/" always (whatever a container or a live
// system mounts there); no system file system (IsSystemFileSystemType), nothing below the
// system's own folders (/proc, /sys, /dev, /run but /run/media, /boot, /efi, /etc, /snap,
// /var/snap, /var/lib/docker, /var/lib/containers, /var/lib/lxcfs, /tmp, /var/tmp).
bool IsUserVolume(std::string_view mountPoint, std::string_view type);

// One mounted volume a user may pick.
struct VolumeEntry {
    std::string MountPoint;     // "/media/user/MY_DISC"
    std::string FileSystemType; // "iso9660", "ext4", ...
    std::string Source;         // "/dev/sr0", "server:/export", ...
    std::string Label;          // DeviceLabel; may be empty
    // Removable media: mounted below /media or /run/media (a stick, a card, a disc image), or
    // its device marked removable.
    bool Removable = false;
};

// Where MountedVolumes looks; tests fill every part. An unassigned part means the system:
// ReadMountInfoText, IsRemovableDevice, DeviceLabel.
struct VolumeSources {
    std::function<std::string()> MountInfo;
    std::function<bool(const std::string& device)> IsRemovable;
    std::function<std::string(const std::string& device)> Label;
};

// The mounted volumes a user would pick (IsUserVolume), in the order the system lists them,
// also those that report no size (a disc image mounted through FUSE); a file bind-mounted into
// place (as containers do with /etc/hosts) is none.
std::vector<VolumeEntry> MountedVolumes(const VolumeSources& sources = {});

} // namespace shelvarium
