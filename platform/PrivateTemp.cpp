// Private temporary folder and whole-file writes.
#include "PrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

namespace harbex::platform {

std::string PrivateTempFolder() {
    const std::string folder =
        std::string(g_get_tmp_dir()) + "/harbex-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return std::string();
    if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0)
        return std::string();
    return folder;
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
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep the name unique; the target's own
    // name is only a hint and is cut, on a whole UTF-8 character, so that the
    // whole name stays within the file system's component limit.
    const std::string suffix =
        ".hbx" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".part";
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
    const std::string temp = SiblingTempName(target);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

}  // namespace harbex::platform
