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
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CopyLoop.h"
#include "SafePath.h"

namespace harbex::io {

struct AsideFile::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::function<void(Shared&)> call;  // set by the caller, run by the thread
    // A call is set or running. Set by the caller once call is in place,
    // cleared by the thread once it has run; whoever then finds the other
    // side asleep wakes it through the mutex and cv.
    std::atomic<bool> busy{false};
    std::atomic<bool> threadAsleep{false};  // set and cleared under mutex
    std::atomic<bool> callerAsleep{false};  // set and cleared under mutex
    // The caller is done: close, then serve the pool (set under mutex).
    std::atomic<bool> release{false};
    // The caller gave up on a call: close and end (set under mutex).
    std::atomic<bool> quit{false};
    int fd = -1;
    int root = -1;   // the volume root the open went through (the caller's kept one)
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

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <typename Done>
void SpinFor(const Done& done) {
    // The other side is usually done within a few microseconds: a short
    // busy wait first, then yields.
    for (int i = 0; i < 256; i++) {
        if (done())
            return;
        Pause();
    }
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

// Wakes the side that may sleep on the cv: the mutex orders the wake after
// its last look at the flags.
void Wake(AsideFile::Shared& shared, const std::atomic<bool>& asleep) {
    if (asleep) {
        std::lock_guard<std::mutex> lock(shared.mutex);
    }
    shared.cv.notify_all();
}

// Threads let go by their callers that are not back in the pool yet.
std::atomic<int> g_returning{0};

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
    if (shared.root >= 0)
        close(shared.root);
    shared.fd = shared.out = shared.target = shared.root = -1;
}

void Serve(std::shared_ptr<AsideFile::Shared> shared) {
    const auto ready = [&] { return shared->busy || shared->release || shared->quit; };
    for (;;) {
        // The release too: a thread back in the pool at once serves the
        // caller's next file while it still looks.
        SpinFor(ready);
        if (!ready()) {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->threadAsleep = true;
            shared->cv.wait(lock, ready);
            shared->threadAsleep = false;
        }
        if (shared->busy) {
            std::function<void(AsideFile::Shared&)> call;
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                call = std::move(shared->call);
            }
            call(*shared);
            shared->busy = false;
            Wake(*shared, shared->callerAsleep);
            continue;
        }
        CloseFiles(*shared);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->quit)
                return;
            shared->release = false;
        }
        std::lock_guard<std::mutex> pool(PoolLock());
        g_returning--;
        if (Pool().size() >= kPoolSize)
            return;
        Pool().push_back(shared);
    }
}

std::shared_ptr<AsideFile::Shared> TakeThread() {
    // A thread let go a moment ago is still awake: waiting the moment it
    // takes to close its file spares waking a sleeping one.
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        {
            std::lock_guard<std::mutex> pool(PoolLock());
            if (!Pool().empty()) {
                std::shared_ptr<AsideFile::Shared> shared = std::move(Pool().back());
                Pool().pop_back();
                return shared;
            }
            if (g_returning == 0)
                break;
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        Pause();
    }
    auto shared = std::make_shared<AsideFile::Shared>();
    std::thread(Serve, shared).detach();
    return shared;
}

}  // namespace

AsideFile::AsideFile(std::function<bool()> stop, std::chrono::milliseconds limit)
    : m_shared(TakeThread()), m_stop(std::move(stop)), m_limit(limit) {}

AsideFile::~AsideFile() {
    DropTarget();
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_abandoned) {
            m_shared->quit = true;
        } else {
            g_returning++;
            m_shared->release = true;
        }
    }
    m_shared->cv.notify_all();
}

AsideEnd AsideFile::Call(std::function<void(Shared&)> call) {
    if (m_abandoned)
        return AsideEnd::Failed;
    Begin(std::move(call));
    return Await();
}

void AsideFile::Begin(std::function<void(Shared&)> call) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->call = std::move(call);
    }
    m_shared->busy = true;
    Wake(*m_shared, m_shared->threadAsleep);
}

AsideEnd AsideFile::Await() {
    SpinFor([&] { return !m_shared->busy.load(); });
    if (!m_shared->busy)
        return AsideEnd::Done;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->callerAsleep = true;
    const auto end = [&](AsideEnd how) {
        m_shared->callerAsleep = false;
        return how;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto due = start + m_limit;
    for (;;) {
        if (!m_shared->busy)
            return end(AsideEnd::Done);
        if (m_stop && std::chrono::steady_clock::now() - start >= kAsideStopGrace) {
            lock.unlock();
            const bool stopped = m_stop();
            lock.lock();
            if (stopped && m_shared->busy) {
                m_abandoned = true;
                return end(AsideEnd::Stopped);
            }
            // Its wake may have come while the lock was let go.
            if (!m_shared->busy)
                return end(AsideEnd::Done);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) {
            if (!m_shared->busy)
                return end(AsideEnd::Done);
            m_abandoned = true;
            return end(AsideEnd::NoAnswer);
        }
        m_shared->cv.wait_until(lock, std::min(due, now + kStopPoll));
    }
}

namespace {

// Steps until ask bytes have moved (a volume may move less per call), the
// file ends or a step fails: what moved, or the first step's failure code
// (a later one comes again with the next call).
long long StepUpTo(AsideFile::Shared& shared, size_t ask) {
    long long total = 0;
    while (total < static_cast<long long>(ask)) {
        const long long n = (*shared.step)(shared.out, ask - size_t(total));
        if (n <= 0)
            return total > 0 ? total : n;
        total += n;
    }
    return total;
}

// The open of Open and BeginOpen, on the thread: below the root the caller
// keeps (its duplicate in shared.root), which then goes back to be kept.
void OpenOnThread(AsideFile::Shared& shared, const std::string& root, const std::string& path) {
    struct stat status {};
    int fd;
    if (root.empty()) {
        fd = OpenRegularFile(path, false, &status);
    } else {
        KeptRoots local;
        if (shared.root >= 0)
            local.Adopt(root, shared.root);
        fd = OpenFileUnder(root, path, &status);
        const int saved = errno;
        shared.root = local.Release();
        errno = saved;
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.fd = fd;
    shared.error = fd < 0 ? errno : 0;
    shared.status = status;
    if (fd >= 0)
        shared.step.emplace(fd);
}

}  // namespace

AsideEnd AsideFile::Open(const std::string& root, const std::string& path, struct stat* st) {
    BeginOpen(root, path);
    return EndOpen(st);
}

void AsideFile::BeginOpen(const std::string& root, const std::string& path) {
    if (m_abandoned)
        return;
    // The caller's kept root goes with the call, and a root the thread
    // opened comes back to be kept: the volume's root is opened once a run.
    m_openKept = root.empty() ? nullptr : KeptRoots::Current();
    const int fd = m_openKept ? m_openKept->Peek(root) : -1;
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->root < 0)
            m_shared->root = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    m_openRoot = root;
    m_opening = true;
    Begin([root, path](Shared& shared) { OpenOnThread(shared, root, path); });
}

AsideEnd AsideFile::EndOpen(struct stat* st) {
    if (!m_opening)
        return AsideEnd::Failed;
    m_opening = false;
    const AsideEnd end = Await();
    if (end != AsideEnd::Done)
        return end;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_openKept && m_shared->root >= 0 && m_openKept->Peek(m_openRoot) < 0) {
        m_openKept->Adopt(m_openRoot, m_shared->root);
        m_shared->root = -1;
    }
    if (m_shared->fd < 0) {
        m_openError = m_shared->error;
        return AsideEnd::Failed;
    }
    if (st)
        *st = m_shared->status;
    return AsideEnd::Done;
}

void AsideFile::Pace(size_t asked, long long moved, std::chrono::steady_clock::duration took) {
    if (took >= kAsideSlowStep)
        m_step = kAsideStepBytes;
    else if (took < kAsideQuickStep && moved == static_cast<long long>(asked) && asked >= m_step)
        m_step = std::min(m_step * 2, kAsideStepMaxBytes);
}

bool AsideFile::UseTarget(int out) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_abandoned)
        return false;
    if (m_shared->target != out) {
        const int copy = fcntl(out, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return false;
        if (m_shared->out >= 0)
            close(m_shared->out);
        m_shared->out = copy;
        m_shared->target = out;
    }
    return true;
}

void AsideFile::DropTarget() {
    // Only a call that was not abandoned has come back: the thread is idle
    // then, or opening, which never touches the target.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_abandoned || m_shared->out < 0)
        return;
    close(m_shared->out);
    m_shared->out = m_shared->target = -1;
}

AsideEnd AsideFile::Copy(int out, size_t max, long long* moved) {
    *moved = kStepReadFailed;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->fd < 0)
            return AsideEnd::Failed;
    }
    if (!UseTarget(out))
        return AsideEnd::Failed;
    const size_t ask = std::min(max, m_step);
    const auto start = std::chrono::steady_clock::now();
    const AsideEnd end = Call([ask](Shared& shared) {
        const long long n = StepUpTo(shared, ask);
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.moved = n;
    });
    if (end != AsideEnd::Done)
        return end;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    *moved = m_shared->moved;
    Pace(ask, *moved, std::chrono::steady_clock::now() - start);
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

}  // namespace harbex::io
