// The deadline of calls on a device that may never answer: a watchdog
// thread runs the caller's cut (which makes the blocked read or write
// return) once the deadline passes without an answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace harbex::io {

// How long a device may take over one request before it counts as silent.
constexpr std::chrono::milliseconds kDeviceDeadline{10000};
// What the user is told of a device that stayed silent that long (the path
// follows on a line of its own).
constexpr char kNoAnswerText[] = "The device did not answer within 10 seconds.";

// Armed while it exists. The cut runs at most once, on the watchdog's
// thread, so it must be safe on any thread. The destructor disarms, and
// waits for a cut that is running at that moment.
class DeviceDeadline {
public:
    explicit DeviceDeadline(std::function<void()> cut, std::chrono::milliseconds limit = kDeviceDeadline);
    ~DeviceDeadline();
    DeviceDeadline(const DeviceDeadline&) = delete;
    DeviceDeadline& operator=(const DeviceDeadline&) = delete;

    // The device answered: the deadline starts again from now.
    void Renew();
    // The deadline passed and the cut has run.
    bool Expired() const;

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
};

}  // namespace harbex::io
