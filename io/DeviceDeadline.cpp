// The device watchdog: one thread for every armed deadline of the process.
#include "DeviceDeadline.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace harbex::io {

using Clock = std::chrono::steady_clock;

// Runs a caller's cut when its deadline passes, using one background thread for the whole process.
// Each DeviceDeadline owns an entry that its constructor lists with the watchdog, Renew pushes
// later and its destructor takes off. Once listed, an entry's changing fields are touched only
// under the watchdog's mutex. That mutex is released while a cut runs, and the cutting flag is
// what lets the destructor wait for it.
struct DeviceDeadline::Entry {
    std::function<void()> cut;
    std::chrono::milliseconds limit;
    Clock::time_point due;
    bool cutting = false;
    bool expired = false;
};

namespace {

class Watchdog {
public:
    // Never destroyed: a deadline may still be armed or disarmed on some
    // thread while the process ends.
    static Watchdog& Get() {
        static Watchdog* watchdog = new Watchdog;
        return *watchdog;
    }

    void Arm(const std::shared_ptr<DeviceDeadline::Entry>& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread starts with the first deadline and is detached, since it loops until the
        // process ends.
        if (!m_started) {
            m_started = true;
            std::thread([this] { Run(); }).detach();
        }
        m_entries.push_back(entry);
        // The new entry may be due sooner than the moment the thread sleeps until.
        m_wake.notify_all();
    }

    // Must not be reached from inside the entry's own cut: it would wait for a flag that only the
    // same thread can clear.
    void Disarm(const std::shared_ptr<DeviceDeadline::Entry>& entry) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A cut under way still uses what the caller owns.
        m_cutEnded.wait(lock, [&] { return !entry->cutting; });
        m_entries.remove(entry);
    }

    // No wake is needed, as due only moves later: the thread wakes at the old time, finds nothing
    // due and sleeps on. An expired entry stays expired.
    void Renew(DeviceDeadline::Entry& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!entry.expired)
            entry.due = Clock::now() + entry.limit;
    }

    bool Expired(const DeviceDeadline::Entry& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return entry.expired;
    }

private:
    Watchdog() = default;

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = now + std::chrono::hours(1);
            // A shared pointer of its own keeps the entry alive while the lock is released.
            std::shared_ptr<DeviceDeadline::Entry> due;
            for (const auto& entry : m_entries) {
                if (entry->expired)
                    continue;
                // One entry is cut per pass and the scan then starts over, since the list may
                // change while the cut runs unlocked.
                if (now >= entry->due) {
                    due = entry;
                    break;
                }
                next = std::min(next, entry->due);
            }
            if (!due) {
                m_wake.wait_until(lock, next);
                continue;
            }
            // Set before the cut, so a caller whose blocked call returns because of it already
            // sees Expired as true.
            due->expired = true;
            due->cutting = true;
            lock.unlock();
            if (due->cut)
                due->cut();
            lock.lock();
            due->cutting = false;
            m_cutEnded.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_cutEnded;
    std::list<std::shared_ptr<DeviceDeadline::Entry>> m_entries;
    bool m_started = false;
};

}  // namespace

DeviceDeadline::DeviceDeadline(std::function<void()> cut, std::chrono::milliseconds limit)
    : m_entry(std::make_shared<Entry>()) {
    m_entry->cut = std::move(cut);
    m_entry->limit = limit;
    m_entry->due = Clock::now() + limit;
    Watchdog::Get().Arm(m_entry);
}

DeviceDeadline::~DeviceDeadline() {
    Watchdog::Get().Disarm(m_entry);
}

void DeviceDeadline::Renew() {
    Watchdog::Get().Renew(*m_entry);
}

bool DeviceDeadline::Expired() const {
    return Watchdog::Get().Expired(*m_entry);
}

}  // namespace harbex::io
