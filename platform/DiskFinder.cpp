// Disk-mode iPod discovery from sysfs: SCSI disks that say they are Apple
// iPods, the serial of the Apple USB device that carries them, and the mount
// table entry of the disk or one of its partitions, matched by device number.
#include "DiskFinder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

namespace harbex::platform {

namespace fs = std::filesystem;

namespace {

// Each search makes the sysfs root canonical, lists and sorts the disk names and reads the mount
// table once. A disk must then pass the vendor and model test and yield a USB serial before its
// mount is looked up, with the device number as the link between sysfs and the mount table. An
// unreadable root, block folder or mount table ends the search with nullopt, while an unreadable
// attribute leaves out just the disk or device number it belongs to. The helpers keep no state
// between calls.
constexpr std::size_t kAttributeMax = 4096;          // a sysfs attribute is one page
constexpr std::size_t kMountInfoMax = 64 * 1024 * 1024;
constexpr std::size_t kUidMax = 511;                 // the uid is kept as a C text of 512 bytes

using DeviceNumber = std::pair<unsigned, unsigned>;

// Whole contents of a file of at most `limit` bytes; nullopt when it cannot
// be read or is longer.
std::optional<std::string> ReadBounded(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    // The last read usually comes up short and fails, yet gcount() still reports the bytes it got,
    // so the second test keeps that tail. The read after it gets 0 bytes and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Tested after each chunk, so an oversized file is given up at most one chunk past the
        // limit instead of being read whole.
        if (text.size() > limit)
            return std::nullopt;
    }
    if (in.bad())
        return std::nullopt;
    return text;
}

std::string Trim(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

std::optional<std::string> ReadAttribute(const fs::path& path) {
    auto text = ReadBounded(path, kAttributeMax);
    if (!text)
        return std::nullopt;
    return Trim(std::move(*text));
}

bool ParseUnsigned(std::string_view text, unsigned& value) {
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the loop below needs
    // no overflow test.
    if (text.empty() || text.size() > 9)
        return false;
    unsigned result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    value = result;
    return true;
}

bool ParseDeviceNumber(std::string_view text, DeviceNumber& number) {
    const std::size_t colon = text.find(':');
    // The major number is already stored when the minor one fails to parse, so number may be used
    // only after a true result.
    return colon != std::string_view::npos && ParseUnsigned(text.substr(0, colon), number.first) &&
           ParseUnsigned(text.substr(colon + 1), number.second);
}

std::optional<DeviceNumber> ReadDeviceNumber(const fs::path& devFile) {
    const auto text = ReadAttribute(devFile);
    DeviceNumber number;
    if (!text || !ParseDeviceNumber(*text, number))
        return std::nullopt;
    return number;
}

bool IsPrintableAscii(const std::string& text) {
    // An empty text passes; an empty serial is turned away later, by the uid test in
    // FindAppleDisks. Bytes from 0x80 up fail whether char is signed or not.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

bool IsInside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    // Compares whole path components, so "/sys2/block" is not inside "/sys". A path equal to root
    // counts as inside.
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

// Serial of the nearest USB device above the disk's SCSI device, when that
// USB device is Apple's (idVendor 05ac); empty otherwise.
std::string AppleUsbSerial(const fs::path& scsiDevice, const fs::path& sysfsRoot) {
    std::error_code error;
    // Resolves the "device" link to its real place in the device tree; without this, parent_path()
    // would climb the block folder's path and not the chain of parent devices. The root passed in
    // must be canonical too, or IsInside would fail at once.
    fs::path node = fs::canonical(scsiDevice, error);
    if (error)
        return {};
    while (IsInside(node, sysfsRoot) && node != sysfsRoot) {
        if (fs::exists(node / "idVendor", error)) {
            const auto vendor = ReadAttribute(node / "idVendor");
            // The first ancestor with an idVendor settles the matter: when it is another maker's,
            // the climb ends here even if an Apple device sits higher up.
            if (!vendor || (*vendor != "05ac" && *vendor != "05AC"))
                return {};
            const auto serial = ReadAttribute(node / "serial");
            if (!serial || serial->size() > kUidMax || !IsPrintableAscii(*serial))
                return {};
            return *serial;
        }
        node = node.parent_path();
    }
    return {};
}

// Device numbers of the disk itself and of each partition below it.
std::set<DeviceNumber> DiskDeviceNumbers(const fs::path& disk) {
    std::set<DeviceNumber> numbers;
    if (const auto own = ReadDeviceNumber(disk / "dev"))
        numbers.insert(*own);
    std::error_code error;
    for (fs::directory_iterator it(disk, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        // The "partition" attribute tells a partition's folder from the disk's other sub-folders.
        // Errors here go to entryError, so one odd entry is passed over without ending the walk,
        // which stops on error.
        if (!it->is_directory(entryError) || !fs::exists(it->path() / "partition", entryError))
            continue;
        if (const auto part = ReadDeviceNumber(it->path() / "dev"))
            numbers.insert(*part);
    }
    return numbers;
}

// sda < sdb < ... < sdz < sdaa, as the kernel hands the names out.
bool KernelNameLess(const std::string& a, const std::string& b) {
    // Length decides first, because plain text order would put "sdaa" before "sdb".
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at, char high) {
            return at < field.size() && field[at] >= '0' && field[at] <= high;
        };
        // The first digit may be at most 3, which keeps the value within one byte (\377 is 255).
        // For "\040" the digits give 0 << 6 | 4 << 3 | 0 = 32, a space. A backslash without three
        // such digits is copied unchanged.
        if (field[i] == '\\' && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            decoded.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                                ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            // Steps past the digits so that decoded output is never read again: "\134040" becomes
            // a backslash followed by "040", not a space.
            i += 3;
        } else {
            decoded.push_back(field[i]);
        }
    }
    return decoded;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        // id parent major:minor root mount-point ...
        std::string_view fields[5];
        std::size_t count = 0;
        // The line is split while still encoded, since a space inside a mount point arrives as
        // "\040" and decoding first would cut the field in two. What follows the fifth field is
        // not looked at.
        while (count < 5 && !line.empty()) {
            const std::size_t start = line.find_first_not_of(' ');
            if (start == std::string_view::npos)
                break;
            line = line.substr(start);
            const std::size_t stop = line.find(' ');
            fields[count++] = line.substr(0, stop);
            line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
        }
        DeviceNumber number;
        if (count < 5 || !ParseDeviceNumber(fields[2], number))
            continue;
        MountEntry entry;
        entry.major = number.first;
        entry.minor = number.second;
        entry.root = DecodeMountField(fields[3]);
        entry.mountPoint = DecodeMountField(fields[4]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<FoundDisk>> FindAppleDisks(const DiskFinderPaths& paths) {
    std::error_code error;
    const fs::path root = fs::canonical(paths.sysfsRoot, error);
    if (error)
        return std::nullopt;
    const fs::path blockDir = root / "block";

    std::vector<std::string> names;
    for (fs::directory_iterator it(blockDir, error), end; it != end; it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        // Requires at least one character after "sd".
        if (name.size() > 2 && name.compare(0, 2, "sd") == 0)
            names.push_back(name);
    }
    // Catches both a folder that could not be opened and a listing that broke off: in either case
    // the iterator equals end and the loop is over, so a partial list is never taken as complete.
    if (error)
        return std::nullopt;
    std::sort(names.begin(), names.end(), KernelNameLess);

    const auto mountText = ReadBounded(paths.mountinfo, kMountInfoMax);
    if (!mountText)
        return std::nullopt;
    const std::vector<MountEntry> mounts = ParseMountInfo(*mountText);

    std::vector<FoundDisk> found;
    for (const std::string& name : names) {
        const fs::path disk = blockDir / name;
        const auto vendor = ReadAttribute(disk / "device" / "vendor");
        const auto model = ReadAttribute(disk / "device" / "model");
        // Works on trimmed attributes, so padding spaces and the final newline do not spoil the
        // exact vendor match. A model shorter than four characters simply compares unequal.
        if (!vendor || *vendor != "Apple" || !model || model->compare(0, 4, "iPod") != 0)
            continue;

        FoundDisk entry;
        entry.name = name;
        entry.uid = AppleUsbSerial(disk / "device", root);
        if (entry.uid.empty())
            continue;

        // The volume is the file system's root mounted from the disk or a
        // partition; a bind mount of a sub-folder is not the iPod's volume.
        const std::set<DeviceNumber> numbers = DiskDeviceNumbers(disk);
        // The first matching entry in table order wins when the disk is mounted more than once.
        for (const MountEntry& mount : mounts) {
            if (mount.root == "/" && !mount.mountPoint.empty() &&
                numbers.count({mount.major, mount.minor}) != 0) {
                entry.mountPoint = mount.mountPoint;
                break;
            }
        }
        // A disk without a matching mount is still reported, with mountPoint left as nullopt, so
        // callers must test it before use. An empty result means that no such disk was found,
        // unlike nullopt.
        found.push_back(std::move(entry));
    }
    return found;
}

}  // namespace harbex::platform
