// Temporary-then-rename writes. The temporary name is short and independent
// of the destination's name, so a destination name of 255 bytes still has
// room for it.
#include "SafeWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace harbex::platform {

const char kSafeTempPrefix[] = ".hbx-part-";

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

}  // namespace

SafeWriter::~SafeWriter() {
    Abandon();
}

bool SafeWriter::Open(const std::string& target) {
    Abandon();
    static std::atomic<unsigned> counter{0};
    const std::string folder = FolderOf(target);
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string temp = folder + kSafeTempPrefix + std::to_string(getpid()) + "-" +
                                 std::to_string(counter++);
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temp = temp;
            m_target = target;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool SafeWriter::Write(const void* data, size_t size) {
    if (m_fd < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(m_fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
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
    bool ok = CloseForPath();
    if (ok && rename(m_temp.c_str(), m_target.c_str()) != 0)
        ok = false;
    if (!ok) {
        const int saved = errno;
        unlink(m_temp.c_str());
        errno = saved;
    }
    m_temp.clear();
    m_target.clear();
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
}

bool SafeWriteFile(const std::string& target, const void* data, size_t size) {
    SafeWriter writer;
    return writer.Open(target) && writer.Write(data, size) && writer.Commit();
}

}  // namespace harbex::platform
