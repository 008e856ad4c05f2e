// Mounting and unmounting the tests' FUSE disk.
#include "FuseDisk.h"

#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace harbex::test {

namespace {
constexpr long kFuseMagic = 0x65735546;
}

FuseDisk::FuseDisk(const std::string& program, long readDelayMs, long fsyncDelayMs, const std::string& failBelow) {
    const std::string delay = "--read-delay-ms=" + std::to_string(readDelayMs);
    const std::string flush = "--fsync-delay-ms=" + std::to_string(fsyncDelayMs);
    const std::string below = "--fail-below=" + failBelow;
    m_pid = fork();
    if (m_pid == 0) {
        execl(program.c_str(), program.c_str(), delay.c_str(), flush.c_str(), below.c_str(), m_backing.path().c_str(),
              m_mount.path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(10000));
    while (std::chrono::steady_clock::now() < until) {
        struct statfs fs;
        if (statfs(m_mount.path().c_str(), &fs) == 0 && long(fs.f_type) == kFuseMagic) {
            m_mounted = true;
            return;
        }
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FuseDisk::~FuseDisk() {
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
