// A child process for the built application: fork and exec with the
// environment of a fresh user, reaped without blocking or with a deadline.
#include "ProgramProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "TestSupport.h"

namespace harbex::test {

ProgramProcess::ProgramProcess(const std::string& binary, const std::string& home,
                               const std::string& errorFile)
    : m_errorFile(errorFile) {
    // Made before the fork, so that a failure is recorded in the test's own process and not lost
    // in the child.
    for (const char* folder : {"/.config", "/.cache", "/.local/share", "/tmp"})
        MakeDirs(home + folder);
    // fork copies unwritten stdio output into the child; flushing first leaves the child nothing
    // of the test's to write again.
    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = fork();
    if (m_pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("TMPDIR", (home + "/tmp").c_str(), 1);
        // The opened descriptors close at exec, while the copies dup2 puts on 0 to 2 do not carry
        // that flag and stay open.
        const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A failed redirection ends the child with 126 and a failed exec with 127. started() is
        // true in both cases, as the fork worked; the code shows in status().
        if (err < 0 || out < 0 || in < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0)
            _exit(126);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

ProgramProcess::~ProgramProcess() {
    Kill();
}

bool ProgramProcess::Running() {
    if (m_pid <= 0 || m_ended)
        return false;
    int status = 0;
    // Reaps the child if it has ended. m_ended then keeps later calls from using the pid, which
    // the system may give to another process.
    const pid_t got = waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
        m_ended = true;
        // An exit code of 3 gives 3; an end by signal 11 gives 139.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !m_ended;
}

bool ProgramProcess::WaitForEnd(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Running() is also false when the fork failed, and that must not count as an end.
    return m_pid > 0;
}

void ProgramProcess::Kill() {
    // Running() reaps a child that has already ended and keeps its real status; only an unreaped
    // child, whose pid cannot have been reused, gets the signal.
    if (!Running())
        return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_ended = true;
    m_status = 128 + SIGKILL;
}

std::string ProgramProcess::Errors() const {
    return ReadFile(m_errorFile);
}

}  // namespace harbex::test
