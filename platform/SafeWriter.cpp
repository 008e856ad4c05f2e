// Temporary-then-rename writes, named or unnamed. The temporary name is
// short and independent of the destination's name, so a destination name of
// 255 bytes still has room for it.
#include "SafeWriter.h"

#include "TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace harbex::platform {

const char kSafeTempPrefix[] = ".hbx-part-";

namespace {

// Makes every missing folder above path; false when one cannot be made.
bool MakeParentFolders(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        const std::string part = path.substr(0, i);
        struct stat st;
        if (stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::atomic<bool> g_useUnnamed{true};

// An unnamed file is linked in through its /proc/self/fd entry (a link by
// the descriptor itself needs a privilege the program does not have).
bool ProcFdLinks() {
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

}  // namespace

void UseUnnamedFiles(bool use) {
    g_useUnnamed = use;
}

SafeWriter::~SafeWriter() {
    Abandon();
}

bool SafeWriter::Open(const std::string& target, Make make) {
    Abandon();
    if (make == Make::Unnamed && g_useUnnamed && ProcFdLinks()) {
        if (OpenUnnamed(target))
            return true;
        // A missing folder is the caller's to make; every other refusal
        // (a file system without unnamed files above all) is settled by a
        // named file.
        if (errno == ENOENT)
            return false;
    }
    return OpenNamed(target);
}

bool SafeWriter::OpenMakingFolders(const std::string& target, Make make) {
    return Open(target, make) || (MakeParentFolders(target) && Open(target, make));
}

bool SafeWriter::OpenNamed(const std::string& target) {
    std::string temp;
    const int fd = CreateUniqueTemp(FolderOf(target), kSafeTempPrefix, "", 0, &temp);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_temp = temp;
    m_target = target;
    return true;
}

bool SafeWriter::OpenUnnamed(const std::string& target) {
    const std::string folder = FolderOf(target);
    // Nobody can open a file without a name, so it gets a new file's bits
    // at once.
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, NewFileMode());
    if (fd < 0)
        return false;
    m_fd = fd;
    m_target = target;
    m_unnamed = true;
    return true;
}

bool SafeWriter::Write(const void* data, size_t size) {
    return m_fd >= 0 && WriteAll(m_fd, data, size);
}

bool SafeWriter::CloseForPath() {
    if (m_unnamed)
        return false;
    if (m_fd < 0)
        return !m_temp.empty();
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0;
}

bool SafeWriter::Commit(struct stat* written) {
    if (!IsOpen())
        return false;
    const mode_t mode = (m_keepMode ? m_mode : NewFileMode()) & 07777;
    struct stat st;
    bool ok = true;
    if (written || m_unnamed)
        ok = m_fd >= 0 && fstat(m_fd, &st) == 0;
    if (ok && written)
        *written = st;
    bool linked = false;  // an unnamed file that has the target's name already
    if (ok && m_unnamed) {
        // A folder whose default permissions override the umask: the bits a
        // named temporary would get at its rename (refused bits change
        // nothing).
        if ((st.st_mode & 07777) != mode)
            fchmod(m_fd, mode);
        ok = LinkUnnamed();
        linked = ok && m_temp.empty();
    }
    if (m_fd >= 0) {
        const int fd = m_fd;
        m_fd = -1;
        if (close(fd) != 0 && ok) {
            // A file that could not be finished loses the name it just got.
            const int saved = errno;
            struct stat now;
            if (linked && lstat(m_target.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
                now.st_ino == st.st_ino)
                unlink(m_target.c_str());
            errno = saved;
            ok = false;
        }
    }
    if (ok && !m_temp.empty()) {
        ok = RenameIntoPlace(m_temp, m_target, mode);  // removes the temporary when it fails
        m_temp.clear();
    }
    Abandon();
    return ok;
}

bool SafeWriter::LinkUnnamed() {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // Something stands at the target: the file is renamed over it, as a
    // named one is, once it has a temporary name beside it.
    const std::string folder = FolderOf(m_target);
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string temp = folder + kSafeTempPrefix + std::to_string(getpid()) + "-" + RandomNamePart();
        if (linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_temp = temp;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

void SafeWriter::Abandon() {
    const int saved = errno;
    // An unnamed file goes with its last descriptor.
    if (m_fd >= 0)
        close(m_fd);
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    Reset();
    errno = saved;
}

void SafeWriter::Reset() {
    m_fd = -1;
    m_temp.clear();
    m_target.clear();
    m_unnamed = false;
    m_keepMode = false;
}

bool SafeWriteFile(const std::string& target, const void* data, size_t size) {
    SafeWriter writer;
    return writer.Open(target) && writer.Write(data, size) && writer.Commit();
}

}  // namespace harbex::platform
