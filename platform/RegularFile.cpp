// Bounded reads of local regular files.
#include "RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SafePath.h"
#include "ScopedFd.h"

namespace harbex::platform {

int OpenRegularForRead(const std::string& path, off_t tooLarge, off_t* size) {
    // Opened without blocking and kept only as a regular file: a FIFO at
    // the path never holds the caller.
    struct stat st;
    const int fd = OpenRegularFile(path, true, &st);
    if (fd < 0)
        return -1;
    if (st.st_size >= tooLarge) {
        close(fd);
        errno = EFBIG;
        return -1;
    }
    if (size)
        *size = st.st_size;
    return fd;
}

bool ReadRegularFile(const std::string& path, off_t tooLarge, size_t want, std::string& out,
                     off_t* fileSize) {
    off_t size = 0;
    const ScopedFd fd(OpenRegularForRead(path, tooLarge, &size));
    if (fd.get() < 0)
        return false;
    if (size_t(size) < want)
        want = size_t(size);
    out.resize(want);
    size_t done = 0;
    while (done < want) {
        const ssize_t n = read(fd.get(), out.data() + done, want - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    out.resize(done);
    if (fileSize)
        *fileSize = size;
    return true;
}

}  // namespace harbex::platform
