// Temporary-then-rename writes. The temporary name is short and independent
// of the destination's name, so a destination name of 255 bytes still has
// room for it.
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

bool SafeWriter::Open(const std::string& target) {
    Abandon();
    std::string temp;
    const int fd = CreateUniqueTemp(FolderOf(target), kSafeTempPrefix, "", 0, &temp);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_temp = temp;
    m_target = target;
    return true;
}

bool SafeWriter::OpenMakingFolders(const std::string& target) {
    return Open(target) || (MakeParentFolders(target) && Open(target));
}

bool SafeWriter::Write(const void* data, size_t size) {
    return m_fd >= 0 && WriteAll(m_fd, data, size);
}

bool SafeWriter::CloseForPath() {
    if (m_fd < 0)
        return !m_temp.empty();
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0;
}

bool SafeWriter::Commit() {
    if (m_temp.empty())
        return false;
    const bool closed = CloseForPath();
    if (!closed) {
        const int saved = errno;
        unlink(m_temp.c_str());
        errno = saved;
    }
    const bool ok = closed && (m_keepMode ? RenameIntoPlace(m_temp, m_target, m_mode)
                                          : RenameIntoPlace(m_temp, m_target));
    m_temp.clear();
    m_target.clear();
    m_keepMode = false;
    return ok;
}

void SafeWriter::Abandon() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    m_temp.clear();
    m_target.clear();
    m_keepMode = false;
}

UnnamedWriter::~UnnamedWriter() {
    Abandon();
}

bool UnnamedWriter::Open(const std::string& target) {
    Abandon();
    if (g_useUnnamed && ProcFdLinks()) {
        const std::string folder = FolderOf(target);
        // Nobody can open a file without a name, so it gets its final bits
        // at once.
        const int fd = open(folder.empty() ? "." : folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC,
                            NewFileMode());
        if (fd >= 0) {
            m_fd = fd;
            m_target = target;
            return true;
        }
        // A missing folder is the caller's to make; every other refusal
        // (a file system without unnamed files above all) is the named
        // writer's to settle.
        if (errno == ENOENT)
            return false;
    }
    return m_named.Open(target);
}

bool UnnamedWriter::OpenMakingFolders(const std::string& target) {
    return Open(target) || (MakeParentFolders(target) && Open(target));
}

bool UnnamedWriter::Commit(struct stat* written) {
    if (m_fd < 0) {
        if (written && (!m_named.IsOpen() || fstat(m_named.fd(), written) != 0)) {
            m_named.Abandon();
            return false;
        }
        return m_named.Commit();
    }
    const int fd = m_fd;
    m_fd = -1;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // A folder whose default permissions override the umask: the bits a
    // named temporary would get at its rename (refused bits change nothing).
    if (ok && (st.st_mode & 07777) != NewFileMode())
        fchmod(fd, NewFileMode());
    if (ok && written)
        *written = st;
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    bool linked = false;
    std::string temp;  // the name of a file that replaces an existing one
    if (ok) {
        linked = linkat(AT_FDCWD, self, AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!linked)
            ok = errno == EEXIST && LinkUnderTemporaryName(self, temp);
    }
    if (close(fd) != 0 && ok) {
        // A file that could not be finished loses the name it just got.
        const int saved = errno;
        struct stat now;
        if (!temp.empty())
            unlink(temp.c_str());
        else if (lstat(m_target.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            unlink(m_target.c_str());
        errno = saved;
        ok = false;
    }
    if (ok && !temp.empty() && rename(temp.c_str(), m_target.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        ok = false;
    }
    m_target.clear();
    return ok;
}

bool UnnamedWriter::LinkUnderTemporaryName(const char* self, std::string& temp) {
    const std::string folder = FolderOf(m_target);
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = folder + kSafeTempPrefix + std::to_string(getpid()) + "-" + RandomNamePart();
        if (linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    temp.clear();
    return false;
}

void UnnamedWriter::Abandon() {
    // An unnamed file goes with its last descriptor.
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_target.clear();
    m_named.Abandon();
}

bool SafeWriteFile(const std::string& target, const void* data, size_t size) {
    SafeWriter writer;
    return writer.Open(target) && writer.Write(data, size) && writer.Commit();
}

}  // namespace harbex::platform
