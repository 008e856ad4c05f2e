// Process control of the simulated iOS device peer.
#include "SimulatedDevice.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <usbmuxd.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace harbex::test {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the peer as a child process and talks to it over two pipes, one JSON line each way. Start
// spawns the child and waits for its ready line before anything is sent; after that Request writes
// a line and ReadLine takes the reply, and the device operations are built on Request. Bytes read
// past a line wait in pending_ for the next call. RunCommand uses the same Spawn and Reap for
// programs that run once and end. Limits are turned into one deadline, so repeated polls share the
// time instead of each starting afresh.
int Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for a child to end; kills it at the deadline.
int Reap(pid_t pid, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        // Polled rather than blocking, so that the deadline can be checked. With a limit of 0 the
        // child gets this single check and is then killed.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends, and it collects the child so
            // that no zombie stays behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
}

// fork + exec with stdin/stdout on pipes; the child dies with the parent.
pid_t Spawn(const std::vector<std::string>& argv, int* to_child, int* from_child) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Everything the child needs is made before fork: other threads may hold
    // the allocator's lock.
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which outlive the exec call; exec does not write
    // to them.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Close-on-exec keeps the pipe ends out of the programs started here. A stray copy of a write
    // end would keep the reader from ever seeing end of file. The copies made by dup2 below do not
    // inherit the flag, so the child keeps its stdin and stdout.
    if ((to_child && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0)
        return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl call sends no signal any more; the changed parent id
        // shows that case.
        if (getppid() != parent)
            _exit(127);
        if (to_child)
            dup2(in[0], 0);
        else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        dup2(out[1], 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (to_child)
        close(in[0]);
    // With the parent's copy of the write end closed, read returns 0 once the child ends.
    close(out[1]);
    if (pid < 0) {
        if (to_child)
            close(in[1]);
        close(out[0]);
        return -1;
    }
    if (to_child)
        *to_child = in[1];
    *from_child = out[0];
    return pid;
}

}  // namespace

SimulatedDevice::SimulatedDevice() {
    char pattern[] = "/tmp/hbxsim-XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "cannot make the socket folder";
        return;
    }
    dir_ = pattern;
    socket_ = dir_ + "/mux";
    if (!Start())
        return;
    setenv("USBMUXD_SOCKET_ADDRESS", address().c_str(), 1);
    libusbmuxd_set_use_inotify(0);
}

SimulatedDevice::SimulatedDevice(const std::string& socket) : socket_(socket) {
    Start();
}

bool SimulatedDevice::Start() {
    // Without this, writing to a peer that has ended would kill the test process; now write fails
    // and Request returns "".
    signal(SIGPIPE, SIG_IGN);
    pid_ = Spawn({HARBEX_PYTHON, SourcePath("tests/peers/simulated_device.py"), "--socket", socket_}, &to_peer_,
                 &from_peer_);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start the simulated device";
        return false;
    }
    std::string ready;
    if (!ReadLine(&ready, 15000) || ready.find("\"ready\": true") == std::string::npos) {
        ADD_FAILURE() << "the simulated device did not come up: " << ready;
        close(to_peer_);
        close(from_peer_);
        to_peer_ = from_peer_ = -1;
        // The limit of 0 kills a peer that is still running. Setting pid_ to -1 afterwards makes
        // ok() false and lets Request and the destructor skip the peer.
        Reap(pid_, 0);
        pid_ = -1;
        return false;
    }
    return true;
}

SimulatedDevice::~SimulatedDevice() {
    if (pid_ > 0) {
        // The request has to come before the pipes are closed. Whatever the answer, Reap then
        // waits for the end and kills the peer if it does not come.
        Request("{\"op\": \"quit\"}", 1000);
        close(to_peer_);
        close(from_peer_);
        Reap(pid_, Scaled(2000));
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool SimulatedDevice::ReadLine(std::string* line, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    for (;;) {
        // A buffered line is served before the pipe is polled. With "a\nb" pending, the call
        // returns "a" and leaves "b" as the start of the next line.
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            *line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        struct pollfd p = {from_peer_, POLLIN, 0};
        int r = poll(&p, 1, Remaining(deadline));
        if (r <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(from_peer_, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string SimulatedDevice::Request(const std::string& json, int timeout_ms) {
    if (pid_ <= 0)
        return "";
    // One request per line: JSON needs no line breaks outside strings.
    std::string line = json;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += "\n";
    size_t done = 0;
    // A pipe may take only part of a long line, so the rest is written from where the last write
    // stopped.
    while (done < line.size()) {
        ssize_t n = write(to_peer_, line.data() + done, line.size() - done);
        if (n <= 0)
            return "";
        done += static_cast<size_t>(n);
    }
    std::string reply;
    if (!ReadLine(&reply, timeout_ms))
        return "";
    return reply;
}

bool SimulatedDevice::Do(const std::string& op, const std::string& udid, const std::string& fields) {
    // Do("detach", "abc") sends {"op": "detach", "udid": "abc"}. The fields text is pasted in
    // unquoted, so it must already be valid JSON.
    std::string json = "{\"op\": " + Quote(op) + ", \"udid\": " + Quote(udid);
    if (!fields.empty())
        json += ", " + fields;
    json += "}";
    std::string reply = Request(json);
    if (!ReplyOk(reply)) {
        ADD_FAILURE() << "simulated device refused " << json << ": " << reply;
        return false;
    }
    return true;
}

bool SimulatedDevice::Attach(const std::string& udid, const std::string& root, const std::string& fields) {
    std::string all = "\"root\": " + Quote(root);
    if (!fields.empty())
        all += ", " + fields;
    return Do("attach", udid, all);
}

bool SimulatedDevice::Detach(const std::string& udid) {
    return Do("detach", udid);
}

bool SimulatedDevice::WaitForListeners(int count, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    do {
        std::string reply = Request("{\"op\": \"listeners\"}");
        size_t at = reply.find("\"count\": ");
        // The 9 skips the searched text itself, so a reply holding "count": 2 is read from the
        // digit on.
        if (at != std::string::npos && atoi(reply.c_str() + at + 9) >= count)
            return true;
        usleep(20000);
    } while (Clock::now() < deadline);
    return false;
}

std::string SimulatedDevice::Quote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that bytes of 0x80 and above are not taken for control characters; UTF-8 text
    // passes through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool SimulatedDevice::ReplyOk(const std::string& reply) {
    // A plain text match, so the peer must write exactly one space after the colon.
    return reply.find("\"ok\": true") != std::string::npos;
}

Watchdog::Watchdog(int seconds) {
    seconds = Scaled(seconds);
    thread_ = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a scope left before this thread starts waiting, as well as spurious
        // wake-ups.
        if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            fprintf(stderr, "watchdog: the test did not finish within %d s\n", seconds);
            fflush(stderr);
            // Skips destructors and exit handlers, which could block on the very call that is
            // stuck.
            _exit(124);
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
    // The thread uses the mutex, the condition variable and the flag, so it must end before they
    // are destroyed.
    thread_.join();
}

SimulatedDevice& SharedSimulatedDevice() {
    static std::unique_ptr<SimulatedDevice> peer;
    // A peer that failed to start is kept too and not started again; its ok() stays false.
    if (!peer)
        peer = std::make_unique<SimulatedDevice>();
    return *peer;
}

int RunCommand(const std::vector<std::string>& argv, std::string* output, int timeout_ms) {
    int from = -1;
    pid_t pid = Spawn(argv, nullptr, &from);
    if (pid < 0)
        return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeout_ms));
    std::string text;
    bool timed_out = false;
    for (;;) {
        struct pollfd p = {from, POLLIN, 0};
        int r = poll(&p, 1, Remaining(deadline));
        if (r == 0) {
            timed_out = true;
            break;
        }
        if (r < 0)
            break;
        char buf[4096];
        ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(from);
    // A program that closed its output may still be exiting, so it gets 100 ms beyond the time
    // left; after a timeout it is killed without waiting.
    int status = Reap(pid, timed_out ? 0 : Remaining(deadline) + 100);
    if (output)
        *output = text;
    return timed_out ? -1 : status;
}

}  // namespace harbex::test
