// Temporary-then-rename writes. The temporary name is short and independent
// of the destination's name, so a destination name of 255 bytes still has
// room for it.
#include "SafeWriter.h"

#include "TempFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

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

bool SafeWriteFile(const std::string& target, const void* data, size_t size) {
    SafeWriter writer;
    return writer.Open(target) && writer.Write(data, size) && writer.Commit();
}

}  // namespace harbex::platform
