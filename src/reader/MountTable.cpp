#include "reader/MountTable.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace shelvarium {

namespace {

// mountinfo writes blank, tab, line feed and backslash in paths as \ and three octal digits.
std::string Unescape(std::string_view field) {
    std::string r;
    r.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i >= 4) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                r.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        r.push_back(field[i]);
    }
    return r;
}

template <typename T> bool Number(std::string_view s, T& out) {
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    return error == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

} // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        // id parent major:minor root mount-point options [optional fields...] - type source ...
        const std::vector<std::string_view> f = Fields(line);
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (dash + 1 >= f.size())
            continue;
        MountEntry e;
        const std::size_t colon = f[2].find(':');
        if (!Number(f[0], e.MountId) || !Number(f[1], e.ParentId) ||
            colon == std::string_view::npos || !Number(f[2].substr(0, colon), e.Major) ||
            !Number(f[2].substr(colon + 1), e.Minor))
            continue;
        e.Root = Unescape(f[3]);
        e.MountPoint = Unescape(f[4]);
        e.FileSystemType = Unescape(f[dash + 1]);
        if (dash + 2 < f.size())
            e.Source = Unescape(f[dash + 2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string ReadMountInfoText() {
    std::string text;
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return text;
}

bool IsMountPoint(const std::string& path) {
    struct statx self {};
    if (path.empty() || ::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID, &self) != 0)
        return false;
    if (self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (self.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Older kernels: a mount root differs from its parent folder in mount or device, or is
    // its own parent ("/").
    struct statx parent {};
    if (::statx(AT_FDCWD, (path + "/..").c_str(), 0, STATX_INO | STATX_MNT_ID, &parent) != 0)
        return false;
    if ((self.stx_mask & STATX_MNT_ID) && (parent.stx_mask & STATX_MNT_ID) &&
        self.stx_mnt_id != parent.stx_mnt_id)
        return true;
    return self.stx_dev_major != parent.stx_dev_major ||
           self.stx_dev_minor != parent.stx_dev_minor || (self.stx_ino == parent.stx_ino);
}

namespace {

std::string RealPathOf(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// udev writes unsafe bytes of a label (a blank, a slash) as \x and two hex digits.
std::string DecodeUdevName(std::string_view name) {
    std::string r;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned code = 0;
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::from_chars(name.data() + i + 2, name.data() + i + 4, code, 16).ptr ==
                name.data() + i + 4) {
            r.push_back(static_cast<char>(code));
            i += 3;
            continue;
        }
        r.push_back(name[i]);
    }
    return r;
}

// The name in folder whose link leads to the device (by number when byNumber), or to the node
// devicePath; "" for none.
std::string LinkTo(const std::string& folder, dev_t device, const std::string& devicePath,
                   bool byNumber = true) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if ((byNumber && S_ISBLK(st.st_mode) && st.st_rdev == device) ||
            (!devicePath.empty() && RealPathOf(path) == devicePath)) {
            found = DecodeUdevName(name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

VolumeIdentity IdentifyVolume(const std::string& mountPoint, std::string_view mountInfo,
                              const std::string& diskFolder) {
    VolumeIdentity identity;
    const std::string point = RealPathOf(mountPoint);
    if (point.empty())
        return identity;
    // The last mount on the folder is the one seen there.
    const MountEntry* mount = nullptr;
    const std::vector<MountEntry> entries = ParseMountInfo(mountInfo);
    for (const MountEntry& e : entries)
        if (e.MountPoint == point)
            mount = &e;
    if (!mount || mount->Major == 0)
        return identity; // no block device behind it (FUSE, tmpfs, network)
    const dev_t device = makedev(mount->Major, mount->Minor);
    const std::string devicePath =
        mount->Source.rfind('/', 0) == 0 ? RealPathOf(mount->Source) : std::string();
    identity.Label = LinkTo(diskFolder + "/by-label", device, devicePath);
    identity.UUID = LinkTo(diskFolder + "/by-uuid", device, devicePath);
    return identity;
}

namespace {

// The file systems that are nobody's volume, in one list. Walked: false for the kernel's
// interfaces, which a walk leaves empty; true for those that hold files (tmpfs, overlay, ...),
// which a walk below a chosen folder reads like any other but which are offered as no volume.
struct SystemFileSystem {
    std::string_view type;
    bool walked;
};
constexpr SystemFileSystem kSystemFileSystems[] = {
    {"proc", false},
    {"sysfs", false},
    {"devtmpfs", false},
    {"devpts", false},
    {"cgroup", false},
    {"cgroup2", false},
    {"securityfs", false},
    {"debugfs", false},
    {"tracefs", false},
    {"bpf", false},
    {"pstore", false},
    {"configfs", false},
    {"fusectl", false},
    {"mqueue", false},
    {"hugetlbfs", false},
    {"autofs", false},
    {"binfmt_misc", false},
    {"efivarfs", false},
    // Kernel interfaces too, but a walk has always entered them; what it records of them stays.
    {"nsfs", true},
    {"rpc_pipefs", true},
    {"selinuxfs", true},
    {"nfsd", true},
    {"devfs", true},
    {"tmpfs", true},
    {"ramfs", true},
    {"rootfs", true},
    {"overlay", true},
    {"squashfs", true},
    {"swap", true},
    {"none", true},
    {"fuse.gvfsd-fuse", true},
    {"fuse.portal", true},
    {"fuse.lxcfs", true},
    {"fuse.snapfuse", true},
    {"fuse.xdg-document-portal", true},
};

const SystemFileSystem* FindSystemFileSystem(std::string_view type) {
    for (const SystemFileSystem& fs : kSystemFileSystems)
        if (fs.type == type)
            return &fs;
    return nullptr;
}

} // namespace

bool IsPseudoFileSystemType(std::string_view type) {
    const SystemFileSystem* fs = FindSystemFileSystem(type);
    return fs && !fs->walked;
}

bool IsSystemFileSystemType(std::string_view type) {
    return FindSystemFileSystem(type) != nullptr;
}

bool IsPseudoFileSystemMagic(std::int64_t magic) {
    // configfs, fusectl and mqueue have no name in <linux/magic.h>.
    static constexpr std::int64_t kPseudo[] = {
        PROC_SUPER_MAGIC,    SYSFS_MAGIC,      DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC,
        CGROUP2_SUPER_MAGIC, SECURITYFS_MAGIC, DEBUGFS_MAGIC,      TRACEFS_MAGIC,
        BPF_FS_MAGIC,        PSTOREFS_MAGIC,   0x62656570,         0x65735543,
        0x19800202,          HUGETLBFS_MAGIC,  AUTOFS_SUPER_MAGIC, BINFMTFS_MAGIC,
        EFIVARFS_MAGIC,
    };
    // Some magic numbers have the top bit of 32 set; statfs may give them sign-extended.
    for (std::int64_t pseudo : kPseudo)
        if (static_cast<std::uint32_t>(magic) == static_cast<std::uint32_t>(pseudo))
            return true;
    return false;
}

std::string DeviceLabel(const std::string& device, const std::string& diskFolder) {
    if (device.rfind("/dev/", 0) != 0)
        return {};
    const std::string node = RealPathOf(device);
    if (node.empty())
        return {};
    // No device number: the label whose link leads to the same node, as the list always found it.
    return LinkTo(diskFolder + "/by-label", makedev(0, 0), node, false);
}

bool IsRemovableDevice(const std::string& device, const std::string& blockFolder) {
    if (device.rfind("/dev/", 0) != 0)
        return false;
    const std::string node = RealPathOf(device);
    if (node.empty())
        return false;
    // blockFolder/<name> leads to the device's folder; a partition's folder sits inside its
    // disk's, which carries the flag.
    const std::string folder = RealPathOf(blockFolder + "/" + node.substr(node.rfind('/') + 1));
    if (folder.empty())
        return false;
    for (const std::string& flag : {folder + "/removable", folder + "/../removable"}) {
        // The first flag that exists decides, also when it cannot be read.
        if (::access(flag.c_str(), F_OK) != 0)
            continue;
        char text[16];
        const int fd = ::open(flag.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text);
        if (fd >= 0)
            ::close(fd);
        std::string_view value(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.remove_suffix(1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.remove_prefix(1);
        return value == "1";
    }
    return false;
}

namespace {

// Mount points below which only the system's own file systems live.
bool UnderSystemDirectory(std::string_view mountPoint) {
    static constexpr std::string_view kSystemDirectories[] = {
        "/proc",
        "/sys",
        "/dev",
        "/run",
        "/boot",
        "/efi",
        "/etc",
        "/snap",
        "/var/snap",
        "/var/lib/docker",
        "/var/lib/containers",
        "/var/lib/lxcfs",
        "/tmp",
        "/var/tmp",
    };
    auto below = [&](std::string_view folder) {
        return mountPoint == folder ||
               (mountPoint.size() > folder.size() &&
                mountPoint.substr(0, folder.size()) == folder && mountPoint[folder.size()] == '/');
    };
    // Removable media are mounted below /run/media on some systems.
    if (below("/run/media"))
        return false;
    for (std::string_view folder : kSystemDirectories)
        if (below(folder))
            return true;
    return false;
}

bool BelowMediaFolder(std::string_view mountPoint) {
    for (std::string_view folder : {"/media/", "/run/media/"})
        if (mountPoint.substr(0, folder.size()) == folder)
            return true;
    return false;
}

} // namespace

bool IsUserVolume(std::string_view mountPoint, std::string_view type) {
    if (mountPoint == "/")
        return true; // the system disk, whatever the container or live system mounts there
    if (mountPoint.empty() || IsSystemFileSystemType(type))
        return false;
    return !UnderSystemDirectory(mountPoint);
}

std::vector<VolumeEntry> MountedVolumes(const VolumeSources& sources) {
    const std::string text = sources.MountInfo ? sources.MountInfo() : ReadMountInfoText();
    std::vector<VolumeEntry> volumes;
    for (MountEntry& mount : ParseMountInfo(text)) {
        if (!IsUserVolume(mount.MountPoint, mount.FileSystemType))
            continue;
        // A file bind-mounted into place (as containers do with /etc/hosts) is no volume.
        struct stat st {};
        if (::stat(mount.MountPoint.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            continue;
        VolumeEntry volume;
        volume.MountPoint = std::move(mount.MountPoint);
        volume.FileSystemType = std::move(mount.FileSystemType);
        volume.Source = std::move(mount.Source);
        volume.Label = sources.Label ? sources.Label(volume.Source) : DeviceLabel(volume.Source);
        volume.Removable = BelowMediaFolder(volume.MountPoint) ||
                           (sources.IsRemovable ? sources.IsRemovable(volume.Source)
                                                : IsRemovableDevice(volume.Source));
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

} // namespace shelvarium
