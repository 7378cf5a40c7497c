// The mount table as the kernel writes it, the pseudo file systems a walk never enters, the
// mount-point test the command-line tool decides by, and the volumes the add-disc dialog offers
// with their labels and removability.
#include "reader/MountTable.h"

#include "TempTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace shelvarium {
namespace {

// Each mountinfo line holds the mount and parent ids, major:minor, the root, the mount point and
// options, then optional fields ended by a lone "-", and after it the type, source and super
// options. The kernel escapes space as \040 and backslash as \134, both octal.
TEST(MountTable, ParsesFieldsOptionalFieldsAndEscapes) {
    const std::string text =
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "45 27 0:40 / /media/u/MY\\040DISC rw,nosuid - fuse.fuseiso fuseiso rw,user_id=0\n"
        "61 27 8:17 /sub /mnt/bind\\134x rw master:3 shared:7 - vfat /dev/sdb1 rw\n"
        "not a mount line\n"
        "70 27 0:41 / /proc rw - proc proc rw"; // no final line feed
    // Five lines give four entries: the line that is not in the format is skipped, and the last
    // line counts even without a line feed.
    const std::vector<MountEntry> m = ParseMountInfo(text);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].MountId, 27u);
    EXPECT_EQ(m[0].ParentId, 1u);
    EXPECT_EQ(m[0].Major, 254u);
    EXPECT_EQ(m[0].MountPoint, "/");
    EXPECT_EQ(m[0].FileSystemType, "ext4");
    EXPECT_EQ(m[0].Source, "/dev/vda");
    EXPECT_EQ(m[1].MountPoint, "/media/u/MY DISC");
    EXPECT_EQ(m[1].FileSystemType, "fuse.fuseiso");
    // Root is the path inside the source file system that a bind mount shows, here "/sub" rather
    // than "/".
    EXPECT_EQ(m[2].Root, "/sub");
    // In the C++ literal "\\x" is one backslash then x, so \134 decodes to a single backslash.
    EXPECT_EQ(m[2].MountPoint, "/mnt/bind\\x");
    // "8:17" splits at the colon into Major 8 and Minor 17. Two optional fields sit before the "-"
    // on this line, yet the type is still read after it.
    EXPECT_EQ(m[2].Minor, 17u);
    EXPECT_EQ(m[2].FileSystemType, "vfat");
    EXPECT_EQ(m[3].FileSystemType, "proc");
    // Empty input yields an empty list, not one blank entry.
    EXPECT_TRUE(ParseMountInfo("").empty());
}

TEST(MountTable, PseudoFileSystems) {
    for (const char* pseudo :
         {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
          "tracefs", "bpf", "pstore", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",
          "binfmt_misc", "efivarfs"})
        EXPECT_TRUE(IsPseudoFileSystemType(pseudo)) << pseudo;
    for (const char* real :
         {"ext4", "iso9660", "udf", "vfat", "tmpfs", "nfs4", "fuse.fuseiso", "overlay", ""})
        EXPECT_FALSE(IsPseudoFileSystemType(real)) << real;
    // These are file-system magic numbers such as a statfs f_type holds. A signed 32-bit field
    // widens 0xde5e81e4 to a negative value, and that value must still match.
    EXPECT_TRUE(IsPseudoFileSystemMagic(0x9fa0));                   // proc
    EXPECT_TRUE(IsPseudoFileSystemMagic(std::int64_t(0xde5e81e4))); // efivarfs
    EXPECT_TRUE(IsPseudoFileSystemMagic(std::int32_t(0xde5e81e4))); // sign-extended
    EXPECT_FALSE(IsPseudoFileSystemMagic(0xEF53));                  // ext4
}

// The system types are every pseudo type plus types backed by no volume: tmpfs, overlay, squashfs,
// swap and desktop FUSE helpers. The empty string is neither kind.
TEST(MountTable, SystemFileSystemsAreThePseudoOnesAndThoseOfNoVolume) {
    for (const char* system : {"proc",
                               "sysfs",
                               "devtmpfs",
                               "devpts",
                               "cgroup",
                               "cgroup2",
                               "securityfs",
                               "debugfs",
                               "tracefs",
                               "bpf",
                               "pstore",
                               "configfs",
                               "fusectl",
                               "mqueue",
                               "hugetlbfs",
                               "autofs",
                               "binfmt_misc",
                               "efivarfs",
                               "nsfs",
                               "rpc_pipefs",
                               "selinuxfs",
                               "nfsd",
                               "devfs",
                               "tmpfs",
                               "ramfs",
                               "rootfs",
                               "overlay",
                               "squashfs",
                               "swap",
                               "none",
                               "fuse.gvfsd-fuse",
                               "fuse.portal",
                               "fuse.lxcfs",
                               "fuse.snapfuse",
                               "fuse.xdg-document-portal"})
        EXPECT_TRUE(IsSystemFileSystemType(system)) << system;
    for (const char* volume : {"ext4", "iso9660", "udf", "vfat", "exfat", "nfs4", "cifs",
                               "fuse.fuseiso", "fuse.sshfs", "btrfs", ""})
        EXPECT_FALSE(IsSystemFileSystemType(volume)) << volume;
}

// Which mounts a user is offered as volumes.
TEST(MountTable, UserVolumes) {
    struct Row {
        const char* name;
        const char* mountPoint;
        const char* type;
        bool offered;
    };
    // Type alone does not decide. Root on overlay is offered although overlay is a system type,
    // and /boot/efi on vfat is refused for its place. "/devices" is kept, so prefixes are matched
    // on whole path components.
    const Row rows[] = {
        {"root", "/", "ext4", true},
        {"root of a container", "/", "overlay", true},
        {"cd by type", "/media/u/CD", "iso9660", true},
        {"dvd by type", "/media/u/DVD", "udf", true},
        {"cd by device", "/mnt/cd", "hfsplus", true},
        {"usb stick", "/media/u/STICK", "vfat", true},
        {"removable below /run/media", "/run/media/u/STICK", "exfat", true},
        {"home partition", "/home", "ext4", true},
        {"network share", "/srv/share", "nfs4", true},
        {"proc", "/proc", "proc", false},
        {"sysfs", "/sys", "sysfs", false},
        {"tmpfs anywhere", "/mnt/ram", "tmpfs", false},
        {"cgroup", "/sys/fs/cgroup", "cgroup2", false},
        {"user runtime", "/run/user/1000", "tmpfs", false},
        {"snap image", "/snap/core/1", "squashfs", false},
        {"boot partition", "/boot/efi", "vfat", false},
        {"bind-mounted file", "/etc/hosts", "ext4", false},
        {"gvfs", "/media/gvfs", "fuse.gvfsd-fuse", false},
        {"name that only starts like /dev", "/devices", "ext4", true},
        {"no mount point", "", "ext4", false},
    };
    // The row name is printed when a row fails, so the broken case can be seen.
    for (const Row& row : rows)
        EXPECT_EQ(IsUserVolume(row.mountPoint, row.type), row.offered) << row.name;
}

// The result depends on the host's mounts and may be empty. Each entry must pass IsUserVolume, and
// stat must see a directory at its mount point.
TEST(MountTable, MountedVolumesOfThisMachineAreUserVolumes) {
    // Whatever this machine mounts, the list holds only what a user would pick.
    for (const VolumeEntry& volume : MountedVolumes()) {
        EXPECT_TRUE(IsUserVolume(volume.MountPoint, volume.FileSystemType)) << volume.MountPoint;
        struct stat st {};
        EXPECT_TRUE(::stat(volume.MountPoint.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            << volume.MountPoint;
    }
}

// VolumeSources swaps in the mount table, removability and label lookups, so the test does not
// depend on the machine.
TEST(MountTable, MountedVolumesFromTheirSources) {
    // A file bind-mounted into place outside the system's folders; the other mount points need
    // not exist.
    const std::string file = "/usr/bin/env";
    struct stat st {};
    // The bind-mounted entry has to name an existing regular file. It is dropped because its mount
    // point is not a directory, while /mnt/disc is kept although it need not exist.
    ASSERT_TRUE(::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    const std::string mountInfo = "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                  "21 27 0:20 / /proc rw - proc proc rw\n"
                                  "30 27 254:0 /bin/env " +
                                  file +
                                  " rw - ext4 /dev/vda rw\n"
                                  "50 27 7:3 / /mnt/disc rw - iso9660 /dev/loop3 ro\n"
                                  "40 27 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n";
    VolumeSources sources;
    sources.MountInfo = [&] { return mountInfo; };
    sources.IsRemovable = [](const std::string& device) { return device == "/dev/loop3"; };
    sources.Label = [](const std::string& device) {
        return device == "/dev/loop3" ? std::string("MY_DISC") : std::string();
    };
    // Five lines in, proc and the file dropped, three out. Entries keep the table's line order, so
    // id 50 comes before id 40.
    const std::vector<VolumeEntry> volumes = MountedVolumes(sources);
    // proc is no volume; a file bind-mounted into place neither.
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].MountPoint, "/");
    EXPECT_EQ(volumes[0].Source, "/dev/vda");
    // The callback says /dev/vda is not removable, and "/" lies outside /media, so the flag stays
    // false.
    EXPECT_FALSE(volumes[0].Removable);
    EXPECT_EQ(volumes[1].MountPoint, "/mnt/disc");
    EXPECT_EQ(volumes[1].FileSystemType, "iso9660");
    EXPECT_EQ(volumes[1].Label, "MY_DISC");
    EXPECT_TRUE(volumes[1].Removable); // by its device
    EXPECT_EQ(volumes[2].MountPoint, "/media/u/STICK");
    EXPECT_EQ(volumes[2].Label, "");
    EXPECT_TRUE(volumes[2].Removable); // below /media
}

// DeviceLabel looks in the given folder's by-label links for one that resolves to the device and
// returns the link's name. It returns "" when no link resolves to the device, for a network source
// and for a missing device.
TEST(MountTable, DeviceLabelAndRemovability) {
    // /dev/null stands for a device: the links and flags around it are the test's own.
    test::TempTree t;
    t.Dir("disk");
    t.Dir("disk/by-label");
    // The link name holds a literal "\x20", which DeviceLabel decodes to a space.
    t.Link("/dev/null", "disk/by-label/MY\\x20DISC");
    t.Link("/dev/zero", "disk/by-label/OTHER");
    EXPECT_EQ(DeviceLabel("/dev/null", t.Path("disk")), "MY DISC");
    EXPECT_EQ(DeviceLabel("/dev/full", t.Path("disk")), "");
    EXPECT_EQ(DeviceLabel("server:/export", t.Path("disk")), "");
    EXPECT_EQ(DeviceLabel("/dev/no-such-device", t.Path("disk")), "");

    auto write = [&](const std::string& relative, const char* text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the next check reads it.
        std::ofstream(t.Path(relative)) << text;
    };
    t.Dir("devices");
    t.Dir("devices/sdb");
    t.Dir("devices/sdb/sdb1");
    t.Dir("block");
    write("devices/sdb/removable", "1\n");
    // sdb1 has no removable file yet, so the flag comes from the parent folder sdb: "1".
    t.Link(t.Path("devices/sdb/sdb1"), "block/null"); // a partition: the flag is its disk's
    EXPECT_TRUE(IsRemovableDevice("/dev/null", t.Path("block")));
    // Once the partition has its own flag, it wins over the disk's. The leading space is tolerated
    // and reads as 0.
    write("devices/sdb/sdb1/removable", " 0\n"); // the partition's own flag comes first
    EXPECT_FALSE(IsRemovableDevice("/dev/null", t.Path("block")));
    // This link points straight at the disk folder, whose flag is 1.
    t.Link(t.Path("devices/sdb"), "block/zero");
    EXPECT_TRUE(IsRemovableDevice("/dev/zero", t.Path("block")));
    EXPECT_FALSE(IsRemovableDevice("/dev/full", t.Path("block"))); // not in the folder
    // A source that is not a device path is never removable.
    EXPECT_FALSE(IsRemovableDevice("nas:/share", t.Path("block")));
}

TEST(MountTable, MountPoints) {
    test::TempTree t;
    t.Dir("sub");
    t.Link("/", "to-root");
    EXPECT_TRUE(IsMountPoint("/"));
    EXPECT_TRUE(IsMountPoint("/proc"));
    // The link is followed, so the test sees "/" and not the link itself.
    EXPECT_TRUE(IsMountPoint(t.Path("to-root"))); // links are followed
    // A plain folder inside the temporary tree is not a mount point.
    EXPECT_FALSE(IsMountPoint(t.Path("sub")));
    EXPECT_FALSE(IsMountPoint(t.Path("missing")));
    // Both a missing path and an empty one give false rather than an error.
    EXPECT_FALSE(IsMountPoint(""));
}

} // namespace
} // namespace shelvarium
