// Mounting and unmounting the tests' FUSE disk.
#include "FuseDisk.h"

#include <dirent.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace harbex::test {

namespace {
// Runs the disk program as a child process, with one temporary folder as its backing and another
// as its mount point, and takes both down again. The constructor returns once the mount shows, the
// child has ended or the time is up, so a test must check mounted() before using the disk.
// HeldHere looks at this process's descriptors, while AllReleased asks the disk itself.
constexpr long kFuseMagic = 0x65735546;
}

FuseDisk::FuseDisk(const std::string& program, long readDelayMs, long fsyncDelayMs, const std::string& failBelow) {
    const std::string delay = "--read-delay-ms=" + std::to_string(readDelayMs);
    const std::string flush = "--fsync-delay-ms=" + std::to_string(fsyncDelayMs);
    const std::string below = "--fail-below=" + failBelow;
    // The argument strings are built before the fork, so the child has little to do but exec.
    m_pid = fork();
    if (m_pid == 0) {
        execl(program.c_str(), program.c_str(), delay.c_str(), flush.c_str(), below.c_str(), m_backing.path().c_str(),
              m_mount.path().c_str(), static_cast<char*>(nullptr));
        // _exit leaves the parent's exit handlers and buffered output, copied by the fork, alone.
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(10000));
    while (std::chrono::steady_clock::now() < until) {
        struct statfs fs;
        // statfs also succeeds on the bare folder before the mount, so the file system type is
        // what tells that the disk is there.
        if (statfs(m_mount.path().c_str(), &fs) == 0 && long(fs.f_type) == kFuseMagic) {
            m_mounted = true;
            return;
        }
        int status;
        // The child ended before mounting, for example with 127 when exec failed. It is reaped
        // here, and -1 keeps the destructor from waiting for it.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> FuseDisk::HeldHere() const {
    std::vector<std::string> held;
    DIR* fds = opendir("/proc/self/fd");
    // An entry in the list rather than an empty one, so that a failed look does not pass for
    // "nothing held".
    if (!fds)
        return {"(no /proc/self/fd)"};
    const std::string below = m_mount.path() + "/";
    while (const dirent* entry = readdir(fds)) {
        char link[PATH_MAX];
        const std::string self = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
        // Skips "." and "..", which are not links.
        if (n <= 0)
            continue;
        const std::string target(link, size_t(n));
        if (target == m_mount.path() || target.compare(0, below.size(), below) == 0)
            held.push_back(target);
    }
    closedir(fds);
    return held;
}

bool FuseDisk::AllReleased() const {
    const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(10000));
    for (;;) {
        char value[32] = {};
        const ssize_t n = getxattr(m_mount.path().c_str(), "user.open-files", value, sizeof value - 1);
        // A failed query counts as not yet released and is tried again until the time is up.
        if (n > 0 && std::string(value, size_t(n)) == "0")
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FuseDisk::~FuseDisk() {
    // The lazy unmount (-z) detaches the folder even while files on it are open. The child then
    // gets time to end by itself; past it, it is killed and waited for, so that no zombie stays.
    if (m_mounted)
        std::system(("fusermount3 -u -z '" + m_mount.path() + "'").c_str());
    if (m_pid > 0) {
        const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(10000));
        int status;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace harbex::test
