// The private temporary folder and the temporary files made in it.
#include "PrivateTemp.h"

#include "TempFile.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace harbex::io {

std::string PrivateTempFolder() {
    // Not cached: a caller may point TMPDIR elsewhere at any time.
    const char* base = std::getenv("TMPDIR");
    return PrivateFolderIn(base && *base ? base : "/tmp");
}

std::string CreatePrivateTempFile(const std::string& prefix) {
    const std::string folder = PrivateTempFolder();
    if (folder.empty())
        return std::string();
    std::string path;
    const int fd = CreateUniqueTemp(folder + "/", prefix.c_str(), "", 0, &path);
    if (fd < 0)
        return std::string();
    close(fd);
    return path;
}

}  // namespace harbex::io
