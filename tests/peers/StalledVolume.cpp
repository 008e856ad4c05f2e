// The stalling file system's process: started in the foreground, mounted
// when the mount point's device changes, unmounted lazily at the end (an
// abandoned read may still hold a file open).
#include "StalledVolume.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace harbex::test {

namespace {

// Runs the stalling file system in a child process and steers it with signals. The constructor
// forks, then polls the mount point until its device number differs from the one noted beforehand,
// which is the sign that the mount is in place. Arm and Release only send a signal and do nothing
// when the fork failed. The destructor releases held reads first, then unmounts and waits for the
// process to end, using force as a last resort.
dev_t DeviceOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(0);
}

bool WaitForExit(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

StalledVolume::StalledVolume(const std::string& backing, const std::string& prefix, long long after,
                             bool later) {
    // Taken before the fork; read later, it could already be the mounted device and no change
    // would be seen.
    const dev_t before = DeviceOf(mount_.path());
    const std::string offset = std::to_string(after);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        // Without later, the first null pointer ends the argument list, so the program gets four
        // arguments instead of five.
        execl(HARBEX_STALL_FS, HARBEX_STALL_FS, backing.c_str(), mount_.path().c_str(), prefix.c_str(),
              offset.c_str(), later ? "later" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int waited = 0; pid_ > 0 && waited < Scaled(5000); waited += 10) {
        if (DeviceOf(mount_.path()) != before) {
            mounted_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StalledVolume::~StalledVolume() {
    if (pid_ <= 0)
        return;
    Release();
    const std::string unmount = "fusermount3 -u -z '" + mount_.path() + "' 2>/dev/null";
    // The signal is sent only when the unmount command fails.
    if (mounted_ && std::system(unmount.c_str()) != 0)
        kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, Scaled(5000))) {
        kill(pid_, SIGKILL);
        WaitForExit(pid_, Scaled(5000));
    }
}

void StalledVolume::Arm() const {
    if (pid_ > 0)
        kill(pid_, SIGUSR2);
}

void StalledVolume::Release() {
    if (pid_ > 0)
        kill(pid_, SIGUSR1);
}

bool StalledVolume::Possible() {
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

}  // namespace harbex::test
