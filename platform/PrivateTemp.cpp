// Private temporary folder and whole-file writes.
#include "PrivateTemp.h"

#include "TempFile.h"

#include <unistd.h>

#include <cerrno>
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
    constexpr size_t kNameMax = 255;  // bytes of one path component on Linux
    // A random part nobody can guess keeps the name unique; the target's own
    // name is only a hint and is cut, on a whole UTF-8 character, so that the
    // whole name stays within the file system's component limit.
    const std::string suffix = ".hbx" + std::to_string(getpid()) + "-" + RandomNamePart() + ".part";
    const size_t slash = target.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t keep = target.size() - nameStart;
    if (keep + suffix.size() > kNameMax) {
        keep = kNameMax - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(target[nameStart + keep]) & 0xC0) == 0x80)
            keep--;
    }
    return target.substr(0, nameStart + keep) + suffix;
}

bool WriteFileAtomically(const std::string& target, const void* data, size_t size) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
        temp = SiblingTempName(target);
        fd = CreateExclusive(temp);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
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
