// Copy of a local file on a mounted iPod to the computer, in 8 KB blocks.
// The copy goes to a temporary name beside the target and is renamed into
// place only when complete, so a failed copy leaves no partial file and an
// old target stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <wx/filename.h>
#include <wx/log.h>

#include "PrivateTemp.h"
#include "ScopedFd.h"
#include "XiPod.h"

namespace {

using harbex::platform::ScopedFd;

// Creates every missing folder of the target's path, cutting at '/' or '\'.
void MakeParentFolders(const std::string& target) {
    for (size_t i = 1; i < target.size(); i++) {
        if (target[i] == '/' || target[i] == '\\')
            mkdir(target.substr(0, i).c_str(), 0777);
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

bool MyCopyFileEx2(const wchar_t* source, const wchar_t* target) {
    if (!source || !target)
        return false;
    wxLogNull noLog;
    const std::string from(wxString(source).utf8_str());
    const std::string to(wxString(target).utf8_str());

    ScopedFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (in.get() < 0 || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    const std::string temp = harbex::platform::SiblingTempName(to);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        MakeParentFolders(to);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
    }
    ScopedFd out(fd);

    bool ok = true;
    off_t copied = 0;
    char block[8192];
    while (copied < st.st_size) {
        const ssize_t n = read(in.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out.get(), block, size_t(n))) {
            ok = false;
            break;
        }
        copied += n;
    }
    if (close(out.release()) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), to.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}
