// Fuzzes the disk-mode iPod finder over the sysfs attributes a USB device
// supplies: a fixed tree of two disks (sdb with partition sdb1 below an
// Apple USB device, sdc below a second USB device) whose attribute files
// hold the input's fields, and the mount table. Fields are separated by
// zero bytes, in the order of kAttributes, the mount table last; a field
// the input does not reach is a missing file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>

#include "DiskFinder.h"
#include "fuzz_util.h"

namespace {

const char kUsbB[] = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
const char kUsbC[] = "devices/pci0000:00/0000:00:14.0/usb1/1-2";

// Relative to the scratch sysfs root.
const std::string kAttributes[] = {
    std::string(kUsbB) + "/1-1:1.0/host6/target6:0:0/6:0:0:0/vendor",
    std::string(kUsbB) + "/1-1:1.0/host6/target6:0:0/6:0:0:0/model",
    std::string(kUsbB) + "/idVendor",
    std::string(kUsbB) + "/serial",
    std::string(kUsbB) + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/dev",
    std::string(kUsbB) + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1/dev",
    std::string(kUsbB) + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1/partition",
    std::string(kUsbC) + "/1-2:1.0/host7/target7:0:0/7:0:0:0/vendor",
    std::string(kUsbC) + "/1-2:1.0/host7/target7:0:0/7:0:0:0/model",
    std::string(kUsbC) + "/idVendor",
    std::string(kUsbC) + "/serial",
    std::string(kUsbC) + "/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc/dev",
    "mountinfo",
};

constexpr std::size_t kFiles = sizeof kAttributes / sizeof kAttributes[0];
FuzzFile g_files[kFiles];
bool g_made;
harbex::platform::DiskFinderPaths g_paths;

void Link(const std::string& target, const std::string& relative) {
    const std::string path = g_paths.sysfsRoot + "/" + relative;
    if (symlink(target.c_str(), path.c_str()) != 0)
        abort();
}

// The tree with the kernel's links block/<disk> and <disk>/device.
void MakeTree() {
    fuzz_quiet();
    g_paths.sysfsRoot = fuzz_scratch_dir();
    g_paths.mountinfo = g_paths.sysfsRoot + "/mountinfo";
    g_made = true;
    for (std::size_t i = 0; i < kFiles; i++)
        fuzz_file_init(&g_files[i], kAttributes[i].c_str());
    if (g_mkdir_with_parents((g_paths.sysfsRoot + "/block").c_str(), 0700) != 0)
        abort();
    Link("../../../6:0:0:0", std::string(kUsbB) + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/device");
    Link("../../../7:0:0:0", std::string(kUsbC) + "/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc/device");
    Link(std::string("../") + kUsbB + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "block/sdb");
    Link(std::string("../") + kUsbC + "/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "block/sdc");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!g_made)
        MakeTree();
    std::size_t at = 0;
    for (std::size_t i = 0; i < kFiles; i++) {
        if (at > size) {
            fuzz_file_remove(&g_files[i]);
            continue;
        }
        const bool last = i + 1 == kFiles;
        const void* zero = last ? nullptr : std::memchr(data + at, 0, size - at);
        const std::size_t end = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - data) : size;
        fuzz_file_set(&g_files[i], data + at, end - at);
        at = end + 1;
    }
    const auto disks = harbex::platform::FindAppleDisks(g_paths);
    if (disks) {
        for (const harbex::platform::FoundDisk& disk : *disks) {
            // Only a short printable serial is taken as the device's id.
            if (disk.uid.empty() || disk.uid.size() > 511)
                __builtin_trap();
            for (char c : disk.uid)
                if (c < 0x20 || c > 0x7e)
                    __builtin_trap();
        }
    }
    return 0;
}
