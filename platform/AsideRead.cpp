// The aside threads: each takes one call at a time and owns its file's
// descriptors with its caller until both have let go; a thread whose file
// was closed in time waits in a small pool for the next file.
#include "AsideRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CopyLoop.h"
#include "SafePath.h"

namespace harbex::platform {

struct AsideFile::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::function<void(Shared&)> call;  // set by the caller, run by the thread
    std::atomic<bool> busy{false};      // a call is set or running (set and cleared under mutex)
    bool release = false;               // the caller is done: close, then serve the pool
    bool quit = false;                  // the caller gave up on a call: close and end
    int fd = -1;
    int error = 0;   // errno of a failed open
    int out = -1;    // the thread's own duplicate of the copy's target
    int target = -1; // the caller's descriptor it duplicates
    struct stat status {};
    std::optional<LocalCopyStep> step;
    long long moved = 0;  // the last copy or read call's result
    std::vector<char> chunk;  // the last read call's bytes
};

namespace {

constexpr std::chrono::milliseconds kStopPoll{50};
// A volume that answers at once answers within moments: both sides look
// for the other's step this long before they sleep, which spares a copy of
// many small files two wake-ups per call.
constexpr std::chrono::microseconds kSpin{200};

template <typename Done>
void SpinFor(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}
// Idle threads kept for later files.
constexpr size_t kPoolSize = 4;

std::mutex& PoolLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Never destroyed: its threads outlive every static.
std::vector<std::shared_ptr<AsideFile::Shared>>& Pool() {
    static auto* pool = new std::vector<std::shared_ptr<AsideFile::Shared>>;
    return *pool;
}

void CloseFiles(AsideFile::Shared& shared) {
    shared.step.reset();
    std::vector<char>().swap(shared.chunk);
    if (shared.fd >= 0)
        close(shared.fd);
    if (shared.out >= 0)
        close(shared.out);
    shared.fd = shared.out = shared.target = -1;
}

void Serve(std::shared_ptr<AsideFile::Shared> shared) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        if (!shared->busy) {
            lock.unlock();
            SpinFor([&] { return shared->busy.load(); });
            lock.lock();
        }
        shared->cv.wait(lock, [&] { return shared->busy || shared->release || shared->quit; });
        if (shared->busy) {
            auto call = std::move(shared->call);
            lock.unlock();
            call(*shared);
            lock.lock();
            shared->busy = false;
            shared->cv.notify_all();
            continue;
        }
        lock.unlock();
        CloseFiles(*shared);
        lock.lock();
        if (shared->quit)
            return;
        shared->release = false;
        std::lock_guard<std::mutex> pool(PoolLock());
        if (Pool().size() >= kPoolSize)
            return;
        Pool().push_back(shared);
    }
}

std::shared_ptr<AsideFile::Shared> TakeThread() {
    {
        std::lock_guard<std::mutex> pool(PoolLock());
        if (!Pool().empty()) {
            std::shared_ptr<AsideFile::Shared> shared = std::move(Pool().back());
            Pool().pop_back();
            return shared;
        }
    }
    auto shared = std::make_shared<AsideFile::Shared>();
    std::thread(Serve, shared).detach();
    return shared;
}

}  // namespace

AsideFile::AsideFile(std::function<bool()> stop, std::chrono::milliseconds limit)
    : m_shared(TakeThread()), m_stop(std::move(stop)), m_limit(limit) {}

AsideFile::~AsideFile() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_abandoned)
            m_shared->quit = true;
        else
            m_shared->release = true;
    }
    m_shared->cv.notify_all();
}

AsideEnd AsideFile::Call(std::function<void(Shared&)> call) {
    if (m_abandoned)
        return AsideEnd::Failed;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->call = std::move(call);
    m_shared->busy = true;
    m_shared->cv.notify_all();
    lock.unlock();
    SpinFor([&] { return !m_shared->busy.load(); });
    lock.lock();
    const auto start = std::chrono::steady_clock::now();
    const auto due = start + m_limit;
    for (;;) {
        if (!m_shared->busy)
            return AsideEnd::Done;
        if (m_stop && std::chrono::steady_clock::now() - start >= kAsideStopGrace) {
            lock.unlock();
            const bool stopped = m_stop();
            lock.lock();
            if (stopped && m_shared->busy) {
                m_abandoned = true;
                return AsideEnd::Stopped;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) {
            if (!m_shared->busy)
                return AsideEnd::Done;
            m_abandoned = true;
            return AsideEnd::NoAnswer;
        }
        m_shared->cv.wait_until(lock, std::min(due, now + kStopPoll));
    }
}

AsideEnd AsideFile::Open(const std::string& root, const std::string& path, struct stat* st) {
    const AsideEnd end = Call([root, path](Shared& shared) {
        struct stat status {};
        const int fd = root.empty() ? OpenRegularFile(path, false, &status) : OpenFileUnder(root, path, &status);
        shared.fd = fd;
        shared.error = fd < 0 ? errno : 0;
        shared.status = status;
        if (fd >= 0)
            shared.step.emplace(fd);
    });
    if (end != AsideEnd::Done)
        return end;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->fd < 0) {
        m_openError = m_shared->error;
        return AsideEnd::Failed;
    }
    if (st)
        *st = m_shared->status;
    return AsideEnd::Done;
}

AsideEnd AsideFile::Copy(int out, size_t max, long long* moved) {
    *moved = kStepReadFailed;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->fd < 0 || m_abandoned)
            return AsideEnd::Failed;
        if (m_shared->target != out) {
            const int copy = fcntl(out, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                return AsideEnd::Failed;
            if (m_shared->out >= 0)
                close(m_shared->out);
            m_shared->out = copy;
            m_shared->target = out;
        }
    }
    const size_t ask = std::min(max, kAsideStepBytes);
    const AsideEnd end = Call([ask](Shared& shared) {
        const long long n = (*shared.step)(shared.out, ask);
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.moved = n;
    });
    if (end != AsideEnd::Done)
        return end;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    *moved = m_shared->moved;
    return AsideEnd::Done;
}

AsideEnd AsideFile::Read(char* to, size_t max, long long* got) {
    *got = -EIO;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->fd < 0 || m_abandoned)
            return AsideEnd::Failed;
    }
    const size_t ask = std::min(max, kAsideStepBytes);
    const AsideEnd end = Call([ask](Shared& shared) {
        if (shared.chunk.size() < ask)
            shared.chunk.resize(ask);
        ssize_t n;
        do
            n = read(shared.fd, shared.chunk.data(), ask);
        while (n < 0 && errno == EINTR);
        const long long result = n < 0 ? -(long long)errno : (long long)n;
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.moved = result;
    });
    if (end != AsideEnd::Done)
        return end;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->moved > 0)
        std::copy_n(m_shared->chunk.data(), size_t(m_shared->moved), to);
    *got = m_shared->moved;
    return AsideEnd::Done;
}

long long AsideCopyStep::operator()(int out, size_t max) {
    long long moved = 0;
    switch (m_file->Copy(out, max, &moved)) {
    case AsideEnd::Done:
        return moved;
    case AsideEnd::NoAnswer:
        return kStepNoAnswer;
    case AsideEnd::Stopped:
        return kStepStopped;
    case AsideEnd::Failed:
        break;
    }
    return kStepReadFailed;
}

}  // namespace harbex::platform
