// Fuzzes the readers of the device's AFC information answers: a file's
// (size, kind, times) as the mount and the connection read it, and the
// device's (capacity, free space, block size). The input is the answer as
// it comes over the wire: strings ended by zero bytes, key, value, key,
// value, ..., which the AFC client hands over as a null-ended list.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AmdConnection.h"
#include "CiFuse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < size) {
        const void* zero = std::memchr(data + at, 0, size - at);
        const std::size_t end = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - data) : size;
        strings.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
    }
    std::vector<char*> list;
    for (std::string& s : strings)
        list.push_back(&s[0]);
    list.push_back(nullptr);

    struct stat st;
    StatFromFileInfo(list.data(), &st);
    if (st.st_mode != 0 && st.st_mode != S_IFDIR)
        __builtin_trap();
    long size_ = 0;
    const CAmdConnection::EntryKind kind = CAmdConnection::KindFromFileInfo(list.data(), &size_);
    if (kind == CAmdConnection::kEntryMissing)
        __builtin_trap();  // an answer always names something
    struct statvfs sv;
    StatfsFromDeviceInfo(list.data(), &sv);
    if (sv.f_bsize == 0 && (sv.f_blocks != 0 || sv.f_bfree != 0))
        __builtin_trap();  // nothing divided by a missing block size
    return 0;
}
