// Temporary files and the rename that finishes them.
#include "TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace harbex::io {

// Creates files under unused names, fills them and renames them over their targets.
// CreateUniqueTemp builds a name beside the target from the prefix FolderOf yields, WriteAll fills
// the descriptor, and RenameIntoPlace takes the path once the content is complete; these three
// report failure with errno set. PrivateFolderIn stands apart: it accepts an existing folder only
// when this user owns it, and narrows its bits to 0700.
std::string PrivateFolderIn(const std::string& base) {
    const std::string folder = base + "/harbex-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    // Checked through the opened folder, so a link swapped in meanwhile is
    // never the one tightened or used.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
    if (ok && (st.st_mode & 0777) != 0700)
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok ? folder : std::string();
}

// Keeps the trailing slash so a file name can be appended directly: "a/b.txt" gives "a/", "/x"
// gives "/", and a bare "x" gives an empty string, the current folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

int CreateExclusive(const std::string& path, int extraFlags) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
}

std::string RandomNamePart() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) {
        // Without kernel randomness, the counter keeps names apart for calls of one process within
        // the same second.
        static std::atomic<std::uint64_t> fallback{0};
        value = (std::uint64_t(getpid()) << 32) ^ std::uint64_t(time(nullptr)) ^
                (fallback.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    // Sixteen hex digits, zero-padded, and the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Read from the process status: umask() itself would change it meanwhile.
mode_t NewFileMode() {
    // Read once per process, so a later umask change goes unseen. A mask of 022 gives 0644, which
    // also holds when the status has no Umask line.
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[128];
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "Umask: %o", &mask) == 1)
                    break;
            std::fclose(status);
        }
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

int CreateUniqueTemp(const std::string& folder, const char* prefix, const char* suffix, int extraFlags,
                     std::string* path) {
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string candidate =
            folder + prefix + std::to_string(getpid()) + "-" + RandomNamePart() + suffix;
        const int fd = CreateExclusive(candidate, extraFlags);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        // Only a taken name is worth another draw; after 100 of them the caller sees EEXIST. path
        // is set on success alone.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        // A short write is continued from where it stopped.
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool RenameIntoPlace(const std::string& temp, const std::string& target) {
    return RenameIntoPlace(temp, target, NewFileMode());
}

bool RenameIntoPlace(const std::string& temp, const std::string& target, mode_t mode) {
    // Private while written; the finished file gets its final bits (a file
    // system without them refuses, which changes nothing).
    fchmodat(AT_FDCWD, temp.c_str(), mode & 07777, AT_SYMLINK_NOFOLLOW);
    if (rename(temp.c_str(), target.c_str()) == 0)
        return true;
    // unlink may overwrite errno, and the caller needs the rename's reason.
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
}

}  // namespace harbex::io
