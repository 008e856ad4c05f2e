// A file descriptor closed when it goes out of scope.
#pragma once

#include <unistd.h>

namespace harbex::platform {

class ScopedFd {
public:
    explicit ScopedFd(int fd) : m_fd(fd) {}
    ~ScopedFd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace harbex::platform
