// Starts and stops the simulated iOS device peer (simulated_device.py) for a
// test, and talks to its control interface. The real libimobiledevice of
// the test process reaches it through USBMUXD_SOCKET_ADDRESS.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harbex::test {

class SimulatedDevice {
public:
    // Starts the peer on a fresh unix socket under /tmp and points this
    // process's libusbmuxd at it (environment and inotify off). ok() tells
    // whether the peer came up.
    SimulatedDevice();
    // Starts the peer listening at socket, a place the client library looks
    // at by itself (its system path); the environment and the library's
    // settings are left as they are.
    explicit SimulatedDevice(const std::string& socket);
    // Stops the peer (kills it when it does not end at once).
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    bool ok() const { return pid_ > 0; }
    const std::string& socket_path() const { return socket_; }
    // The value for USBMUXD_SOCKET_ADDRESS: "UNIX:<socket>".
    std::string address() const { return "UNIX:" + socket_; }

    // Sends one JSON request line and returns the reply line, or "" when no
    // reply came within timeout_ms (every limit here is for a quiet machine,
    // stretched by Scaled()).
    std::string Request(const std::string& json, int timeout_ms = 5000);
    // {"op": op, "udid": udid, <fields>}; true when the peer answered ok.
    // fields is a JSON member list without braces, e.g. "\"on\": true".
    bool Do(const std::string& op, const std::string& udid, const std::string& fields = "");
    // Attaches a device serving root; fields as for Do (values, apps, ...).
    bool Attach(const std::string& udid, const std::string& root, const std::string& fields = "");
    bool Detach(const std::string& udid);
    // Waits until at least count clients listen for device events.
    bool WaitForListeners(int count, int timeout_ms = 3000);

    // A JSON string literal of text.
    static std::string Quote(const std::string& text);
    static bool ReplyOk(const std::string& reply);

private:
    bool ReadLine(std::string* line, int timeout_ms);
    // Starts the peer on socket_; false when it did not come up.
    bool Start();

    pid_t pid_ = -1;
    int to_peer_ = -1;
    int from_peer_ = -1;
    std::string dir_;
    std::string socket_;
    std::string pending_;
};

// One peer for all the tests of a program (starting one costs most of a
// second): started on first use, stopped at exit. Tests attach their own
// devices and detach them when they end.
SimulatedDevice& SharedSimulatedDevice();

// Ends the process with a message when the scope is not left within
// Scaled(seconds), so that a stuck device call fails the test instead of
// hanging.
class Watchdog {
public:
    explicit Watchdog(int seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Runs a program (argv[0] searched in PATH) with the process's environment,
// collects its standard output and returns its exit status; -1 when it could
// not start or did not end within Scaled(timeout_ms) (it is then killed).
int RunCommand(const std::vector<std::string>& argv, std::string* output, int timeout_ms = 5000);

}  // namespace harbex::test
