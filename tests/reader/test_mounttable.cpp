// The mount table as the kernel writes it, the pseudo file systems a walk never enters, and
// the mount-point test the command-line tool decides by.
#include "reader/MountTable.h"

#include "TempTree.h"

#include <gtest/gtest.h>

namespace shelvarium {
namespace {

TEST(MountTable, ParsesFieldsOptionalFieldsAndEscapes) {
    const std::string text =
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "45 27 0:40 / /media/u/MY\\040DISC rw,nosuid - fuse.fuseiso fuseiso rw,user_id=0\n"
        "61 27 8:17 /sub /mnt/bind\\134x rw master:3 shared:7 - vfat /dev/sdb1 rw\n"
        "not a mount line\n"
        "70 27 0:41 / /proc rw - proc proc rw"; // no final line feed
    const std::vector<TMountEntry> m = ParseMountInfo(text);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].MountId, 27u);
    EXPECT_EQ(m[0].ParentId, 1u);
    EXPECT_EQ(m[0].Major, 254u);
    EXPECT_EQ(m[0].MountPoint, "/");
    EXPECT_EQ(m[0].FileSystemType, "ext4");
    EXPECT_EQ(m[0].Source, "/dev/vda");
    EXPECT_EQ(m[1].MountPoint, "/media/u/MY DISC");
    EXPECT_EQ(m[1].FileSystemType, "fuse.fuseiso");
    EXPECT_EQ(m[2].Root, "/sub");
    EXPECT_EQ(m[2].MountPoint, "/mnt/bind\\x");
    EXPECT_EQ(m[2].Minor, 17u);
    EXPECT_EQ(m[2].FileSystemType, "vfat");
    EXPECT_EQ(m[3].FileSystemType, "proc");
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
    EXPECT_TRUE(IsPseudoFileSystemMagic(0x9fa0));                   // proc
    EXPECT_TRUE(IsPseudoFileSystemMagic(std::int64_t(0xde5e81e4))); // efivarfs
    EXPECT_TRUE(IsPseudoFileSystemMagic(std::int32_t(0xde5e81e4))); // sign-extended
    EXPECT_FALSE(IsPseudoFileSystemMagic(0xEF53));                  // ext4
}

TEST(MountTable, MountPoints) {
    test::TempTree t;
    t.Dir("sub");
    t.Link("/", "to-root");
    EXPECT_TRUE(IsMountPoint("/"));
    EXPECT_TRUE(IsMountPoint("/proc"));
    EXPECT_TRUE(IsMountPoint(t.Path("to-root"))); // links are followed
    EXPECT_FALSE(IsMountPoint(t.Path("sub")));
    EXPECT_FALSE(IsMountPoint(t.Path("missing")));
    EXPECT_FALSE(IsMountPoint(""));
}

} // namespace
} // namespace shelvarium
