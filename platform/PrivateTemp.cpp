// Private temporary folder and whole-file writes.
#include "PrivateTemp.h"

#include "TempFile.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

namespace harbex::platform {

std::string PrivateTempFolder() {
    return PrivateFolderIn(g_get_tmp_dir());
}

std::string CreatePrivateTempFile(const std::string& prefix) {
    const std::string folder = PrivateTempFolder();
    if (folder.empty())
        return std::string();
    std::string path = folder + "/" + prefix + "XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return std::string();
    close(fd);
    return path;
}

std::string SiblingTempName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return target + ".hbx" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".part";
}

bool WriteFileAtomically(const std::string& target, const void* data, size_t size) {
    const std::string temp = SiblingTempName(target);
    const int fd = CreateExclusive(temp);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data, size);
    ok = CloseFile(fd, false) && ok;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    return RenameIntoPlace(temp, target);
}

}  // namespace harbex::platform
