// Bounded reads of local regular files.
#include "RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "SafePath.h"
#include "ScopedFd.h"

namespace harbex::platform {

bool ReadRegularFile(const std::string& path, off_t tooLarge, size_t want, std::string& out,
                     off_t* fileSize) {
    // Opened without blocking and kept only as a regular file: a FIFO at
    // the path never holds the caller.
    struct stat st;
    const ScopedFd fd(OpenRegularFile(path, true, &st));
    if (fd.get() < 0 || st.st_size >= tooLarge)
        return false;
    if (size_t(st.st_size) < want)
        want = size_t(st.st_size);
    out.resize(want);
    size_t done = 0;
    while (done < want) {
        const ssize_t n = read(fd.get(), out.data() + done, want - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    out.resize(done);
    if (fileSize)
        *fileSize = st.st_size;
    return true;
}

}  // namespace harbex::platform
