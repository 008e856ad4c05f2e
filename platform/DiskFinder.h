// Finds USB disks that an iPod in disk mode presents, with their identity
// and mounted volume, from sysfs and the mount table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbex::platform {

struct DiskFinderPaths {
    std::string sysfsRoot = "/sys";                  // holds block/ and devices/
    std::string mountinfo = "/proc/self/mountinfo";  // the mount table to read
};

struct FoundDisk {
    std::string name;  // kernel name of the whole disk, e.g. "sdb"
    std::string uid;   // serial of the Apple USB device above it
    // Decoded mount point of the disk or of one of its partitions;
    // nullopt when neither is mounted.
    std::optional<std::string> mountPoint;
};

// Every disk under <sysfsRoot>/block named sd* whose device/vendor is "Apple"
// and device/model starts "iPod", and whose nearest USB device ancestor has
// idVendor 05ac and a non-empty ASCII serial; ordered by kernel name
// (sda .. sdz, sdaa ..). Returns nullopt when the block folder or the mount
// table cannot be read.
std::optional<std::vector<FoundDisk>> FindAppleDisks(const DiskFinderPaths& paths);

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // folder of the file system mounted here, decoded
    std::string mountPoint;  // decoded
};

// The entries of a mountinfo text, in order; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Undoes the kernel's octal escapes (\040 space, \011 tab, \012 newline,
// \134 backslash, ...) in one mountinfo field.
std::string DecodeMountField(std::string_view field);

}  // namespace harbex::platform
