// Bounded reads of local regular files.
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScopedFd.h"

namespace harbex::platform {

bool ReadRegularFile(const std::string& path, off_t tooLarge, size_t want, std::string& out,
                     off_t* fileSize) {
    const ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= tooLarge)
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
