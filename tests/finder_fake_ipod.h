// Builds a fake sysfs tree and mount table that the disk-mode iPod finder
// reads in place of the running system's, plus an inquiry function that
// answers VPD pages from a given description. Used by the finder's tests
// and by tests that need a registered disk-mode iPod.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CiPodsMac.h"
#include "ScsiInquiry.h"
#include "TestSupport.h"

namespace finder_test {

struct FakePartition {
    std::string name;  // "sdb2"
    unsigned minor;
};

struct FakeDisk {
    std::string name;              // "sdb"
    unsigned major = 8;
    unsigned minor = 16;
    std::string vendor = "Apple";  // written padded to 8 as the kernel does
    std::string model = "iPod";    // written padded to 16
    std::string usbVendor = "05ac";          // empty: no USB device above it
    std::optional<std::string> serial;       // nullopt: the USB device has none
    std::vector<FakePartition> partitions;
};

inline std::string Padded(const std::string& text, std::size_t width) {
    std::string padded = text;
    if (padded.size() < width)
        padded.append(width - padded.size(), ' ');
    return padded + "\n";
}

// Lays out <sysfsRoot>/devices/.../usbN/<port>/<port>:1.0/hostN/targetN:0:0/N:0:0:0/block/<disk>
// with the kernel's links block/<disk> and <disk>/device.
inline void AddFakeDisk(const std::string& sysfsRoot, const FakeDisk& disk) {
    namespace fs = std::filesystem;
    using harbex::test::MakeDirs;
    using harbex::test::WriteFile;
    const std::string port = "1-" + disk.name;
    const std::string scsi = "6:0:0:" + std::to_string(disk.minor);
    fs::path usb = fs::path(sysfsRoot) / "devices/pci0000:00/0000:00:14.0/usb1" / port;
    fs::path scsiDevice = usb / (port + ":1.0") / "host6" / "target6:0:0" / scsi;
    fs::path block = scsiDevice / "block" / disk.name;
    MakeDirs(block.string());
    MakeDirs((fs::path(sysfsRoot) / "block").string());

    if (!disk.usbVendor.empty())
        WriteFile((usb / "idVendor").string(), disk.usbVendor + "\n");
    if (disk.serial)
        WriteFile((usb / "serial").string(), *disk.serial + "\n");
    WriteFile((scsiDevice / "vendor").string(), Padded(disk.vendor, 8));
    WriteFile((scsiDevice / "model").string(), Padded(disk.model, 16));
    WriteFile((block / "dev").string(),
              std::to_string(disk.major) + ":" + std::to_string(disk.minor) + "\n");
    for (const FakePartition& part : disk.partitions) {
        MakeDirs((block / part.name).string());
        WriteFile((block / part.name / "dev").string(),
                  std::to_string(disk.major) + ":" + std::to_string(part.minor) + "\n");
        WriteFile((block / part.name / "partition").string(),
                  std::to_string(part.minor - disk.minor) + "\n");
    }
    fs::create_directory_symlink("../../../" + scsi, block / "device");
    fs::create_directory_symlink(fs::relative(block, fs::path(sysfsRoot) / "block"),
                                 fs::path(sysfsRoot) / "block" / disk.name);
}

// One mountinfo line; `mountPoint` and `root` are written as given, so they
// must already carry the kernel's escapes (\040 for a space, ...).
inline std::string MountLine(unsigned major, unsigned minor, const std::string& mountPoint,
                             const std::string& source = "/dev/sdx",
                             const std::string& root = "/") {
    return "41 29 " + std::to_string(major) + ":" + std::to_string(minor) + " " + root + " " +
           mountPoint + " rw,nosuid,nodev,relatime shared:210 - vfat " + source +
           " rw,fmask=0022\n";
}

// The kernel's escaping of a mountinfo field.
inline std::string EscapeMountField(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case ' ': escaped += "\\040"; break;
        case '\t': escaped += "\\011"; break;
        case '\n': escaped += "\\012"; break;
        case '\\': escaped += "\\134"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Answers page 0xC0 and the pages it lists from one description per device
// node ("/dev/sdb"), cut into pieces of at most 251 bytes on pages 0xC1 ..
// 0xFF, then 0x01 ..; at most 251 pages (63,001 bytes) fit one list.
inline std::uint8_t DescriptionPageCode(std::size_t index) {
    return static_cast<std::uint8_t>(index < 63 ? 0xC1 + index : index - 62);
}

inline harbex::platform::VpdInquiryFn DescriptionInquiry(
    std::map<std::string, std::string> descriptions) {
    return [descriptions = std::move(descriptions)](const std::string& device, std::uint8_t page,
                                                    harbex::platform::VpdAnswer& answer) {
        answer.fill(0);
        const auto found = descriptions.find(device);
        if (found == descriptions.end())
            return false;
        const std::string& text = found->second;
        const std::size_t pages = (text.size() + 250) / 251;
        if (pages > 251)
            return false;
        answer[1] = page;
        if (page == 0xC0) {
            answer[3] = static_cast<std::uint8_t>(pages);
            for (std::size_t i = 0; i < pages; ++i)
                answer[4 + i] = DescriptionPageCode(i);
            return true;
        }
        const std::size_t index = page > 0xC0 ? page - 0xC1u : page + 62u;
        if (page == 0 || index >= pages)
            return false;
        const std::size_t length = std::min<std::size_t>(251, text.size() - index * 251);
        answer[3] = static_cast<std::uint8_t>(length);
        std::copy_n(text.data() + index * 251, length, answer.begin() + 4);
        return true;
    };
}

// A fake system with one mounted iPod: disk `name` ("sdb" .. "sdz"), whose
// single partition is mounted at `mountPoint`, carrying USB serial `serial`
// and answering `description`. Fill a registry with registry.Refresh(sources);
// the registry keeps copies, so the FakeSystem may go afterwards.
struct FakeSystem {
    harbex::test::TempDir dir;
    CiPodsMac::Sources sources;
};

inline void MakeFakeSystem(FakeSystem& system, const std::string& serial,
                           const std::string& mountPoint, const std::string& description,
                           const std::string& name = "sdb") {
    const unsigned minor = 16 * static_cast<unsigned>(name.back() - 'a');
    FakeDisk disk;
    disk.name = name;
    disk.minor = minor;
    disk.serial = serial;
    disk.partitions = {{name + "1", minor + 1}};
    AddFakeDisk(system.dir / "sys", disk);
    harbex::test::WriteFile(system.dir / "mountinfo",
                            MountLine(8, minor + 1, EscapeMountField(mountPoint), "/dev/" + name + "1"));
    system.sources.paths.sysfsRoot = system.dir / "sys";
    system.sources.paths.mountinfo = system.dir / "mountinfo";
    system.sources.inquire = DescriptionInquiry({{"/dev/" + name, description}});
}

}  // namespace finder_test
