// Bounded reads of local regular files.
#include "RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SafePath.h"
#include "ScopedFd.h"

namespace harbex::io {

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

namespace {

// Up to want bytes from the start of fd, whose size is size.
void ReadStart(int fd, off_t size, size_t want, std::string& out) {
    if (size_t(size) < want)
        want = size_t(size);
    out.resize(want);
    size_t done = 0;
    while (done < want) {
        const ssize_t n = pread(fd, out.data() + done, want - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    out.resize(done);
}

}  // namespace

bool ReadRegularFile(const std::string& path, off_t tooLarge, size_t want, std::string& out,
                     off_t* fileSize) {
    off_t size = 0;
    const ScopedFd fd(OpenRegularForRead(path, tooLarge, &size));
    if (fd.get() < 0)
        return false;
    ReadStart(fd.get(), size, want, out);
    if (fileSize)
        *fileSize = size;
    return true;
}

bool ReadOpenRegularFile(int fd, off_t tooLarge, size_t want, std::string& out, off_t* fileSize) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_size >= tooLarge) {
        errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        return false;
    }
    ReadStart(fd, st.st_size, want, out);
    if (fileSize)
        *fileSize = st.st_size;
    return true;
}

}  // namespace harbex::io
