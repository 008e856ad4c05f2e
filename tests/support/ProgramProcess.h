// The built application run as a user runs it: its own process, its own
// home (settings, configuration and temporary folders in it), its error
// output kept in a file, and its end waited for with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace harbex::test {

class ProgramProcess {
public:
    // Starts binary with HOME, the XDG folders and TMPDIR inside home and
    // the rest of this process's environment; its standard error goes to
    // errorFile. started() tells whether it could.
    ProgramProcess(const std::string& binary, const std::string& home, const std::string& errorFile);
    // Kills it when it is still running.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Whether it has not ended yet (without waiting).
    bool Running();
    // Waits until it ends, at most timeout (not scaled: the caller's limit);
    // true when it ended.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // Ends it with SIGKILL and reaps it.
    void Kill();
    // Its exit status once ended: the exit code, or 128 + the signal.
    int status() const { return m_status; }
    // What it wrote to standard error.
    std::string Errors() const;

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = -1;
    std::string m_errorFile;
};

}  // namespace harbex::test
