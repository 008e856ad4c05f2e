// Property lists of a device folder read below its root.
#include "PlistValue.h"

#include <unistd.h>

#include <cstdint>

#include "PlistXml.h"
#include "SafePath.h"
#include "ScopedFd.h"

namespace plist_value {

namespace {

// The property lists of a device folder are small; a larger file is no list
// (the bound the device link's mirror copies them under).
constexpr off_t kMaxListBytes = off_t(CPlistXml::kMaxFileSize);

}  // namespace

GValue* ParseFileBelow(const std::string& root, const std::string& relative) {
    struct stat st;
    const harbex::platform::ScopedFd fd(harbex::platform::OpenFileBelow(root, relative, &st));
    if (fd.get() < 0 || st.st_size > kMaxListBytes)
        return nullptr;
    std::string data(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = read(fd.get(), &data[done], data.size() - done);
        if (n <= 0)
            return nullptr;
        done += size_t(n);
    }
    GError* error = nullptr;
    GValue* value = itdb_plist_parse_from_memory(data.data(), data.size(), &error);
    if (error)
        g_error_free(error);
    return value;
}

}  // namespace plist_value
