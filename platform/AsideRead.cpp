// The aside thread of one file: it takes one call at a time, and owns the
// descriptor and the buffer with its caller until both have let go.
#include "AsideRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "CopyLoop.h"
#include "SafePath.h"
#include "TempFile.h"

namespace harbex::platform {

struct AsideFile::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    // The call: set by the caller, cleared by the thread when it is done.
    std::function<void(Shared&)> call;
    bool busy = false;
    bool quit = false;  // the caller has gone: close and end
    int fd = -1;
    struct stat status {};  // of the file, once open
    std::vector<char> buffer;
    ssize_t result = 0;
    int error = 0;
};

namespace {

constexpr std::chrono::milliseconds kStopPoll{50};

void Serve(std::shared_ptr<AsideFile::Shared> shared) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->cv.wait(lock, [&] { return shared->quit || shared->busy; });
        if (shared->busy) {
            auto call = std::move(shared->call);
            lock.unlock();
            call(*shared);
            lock.lock();
            shared->busy = false;
            shared->cv.notify_all();
            continue;
        }
        break;
    }
    if (shared->fd >= 0)
        close(shared->fd);
    shared->fd = -1;
}

}  // namespace

AsideFile::AsideFile(std::function<bool()> stop, std::chrono::milliseconds limit)
    : m_shared(std::make_shared<Shared>()), m_stop(std::move(stop)), m_limit(limit) {
    std::thread(Serve, m_shared).detach();
}

AsideFile::~AsideFile() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->quit = true;
    }
    m_shared->cv.notify_all();
}

AsideEnd AsideFile::Wait() {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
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
    if (m_abandoned)
        return AsideEnd::Failed;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->call = [root, path](Shared& shared) {
            struct stat status {};
            const int fd = root.empty() ? OpenRegularFile(path, false, &status)
                                        : OpenFileUnder(root, path, &status);
            const int error = errno;
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.fd = fd;
            shared.error = error;
            shared.status = status;
        };
        m_shared->busy = true;
    }
    m_shared->cv.notify_all();
    const AsideEnd end = Wait();
    if (end != AsideEnd::Done)
        return end;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->fd < 0) {
        m_error = m_shared->error;
        return AsideEnd::Failed;
    }
    if (st)
        *st = m_shared->status;
    return AsideEnd::Done;
}

AsideEnd AsideFile::Read(size_t max, const char** data, size_t* got) {
    *got = 0;
    *data = nullptr;
    if (m_abandoned)
        return AsideEnd::Failed;
    const size_t ask = std::min(max, kAsideReadBytes);
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->fd < 0)
            return AsideEnd::Failed;
        if (m_shared->buffer.size() < kAsideReadBytes)
            m_shared->buffer.resize(kAsideReadBytes);
        // The thread alone touches the buffer while the call runs.
        m_shared->call = [ask](Shared& shared) {
            ssize_t n;
            do
                n = read(shared.fd, shared.buffer.data(), ask);
            while (n < 0 && errno == EINTR);
            const int error = errno;
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.result = n;
            shared.error = error;
        };
        m_shared->busy = true;
    }
    m_shared->cv.notify_all();
    const AsideEnd end = Wait();
    if (end != AsideEnd::Done)
        return end;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->result < 0) {
        m_error = m_shared->error;
        return AsideEnd::Failed;
    }
    *got = size_t(m_shared->result);
    *data = m_shared->buffer.data();
    return AsideEnd::Done;
}

long long AsideCopyStep::operator()(int out, size_t max) {
    size_t moved = 0;
    while (moved < max) {
        const char* data = nullptr;
        size_t got = 0;
        switch (m_file->Read(max - moved, &data, &got)) {
        case AsideEnd::Done:
            break;
        case AsideEnd::NoAnswer:
            return kStepNoAnswer;
        case AsideEnd::Stopped:
            return kStepStopped;
        case AsideEnd::Failed:
            return kStepReadFailed;
        }
        if (got == 0)
            break;
        if (!WriteAll(out, data, got))
            return kStepWriteFailed;
        moved += got;
    }
    return static_cast<long long>(moved);
}

}  // namespace harbex::platform
