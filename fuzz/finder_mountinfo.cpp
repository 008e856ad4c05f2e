// Fuzzes the mount-table reader that finds a disk-mode iPod's volume.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DiskFinder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const harbex::platform::MountEntry& entry : harbex::platform::ParseMountInfo(text)) {
        if (entry.mountPoint.size() > size || entry.root.size() > size)
            __builtin_trap();  // decoding never lengthens a field
    }
    return 0;
}
