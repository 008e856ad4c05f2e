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
    static std::atomic<unsigned> counter{0};
    return target + ".hbx" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".part";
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
