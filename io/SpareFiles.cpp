// The spares' thread: it fills the ready spares up to kMost whenever they
// fall to kLow, in the folder of the latest base asked for, and ends with
// its owner.
#include "SpareFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace harbex::io {

namespace {

constexpr size_t kMost = 16;
constexpr size_t kLow = 8;

}  // namespace

struct SpareFiles::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<size_t>* held = nullptr;
    size_t budget = 0;
    std::deque<int> ready;   // made in base, each counted in held
    std::vector<int> gone;   // spares of an earlier base, for the thread to close
    TreeBase base;
    mode_t mode = 0;
    unsigned generation = 0;  // of base and mode: a new one drops the ready spares
    bool asked = false;       // a base has been asked for
    bool filling = false;     // making until kMost are ready
    bool failed = false;      // the base refused a spare: none more there
    bool stop = false;        // the owner is gone
    bool started = false;
};

namespace {

void CloseSpares(SpareFiles::Shared& shared, std::vector<int>& fds) {
    for (const int fd : fds)
        close(fd);
    *shared.held -= fds.size();
    fds.clear();
}

// The base's folder, when it is still the one the tree was made in.
int OpenBase(const TreeBase& base) {
    const int fd = open(base.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != base.device || st.st_ino != base.inode) {
        close(fd);
        return -1;
    }
    return fd;
}

void Make(std::shared_ptr<SpareFiles::Shared> shared) {
    int folder = -1;
    unsigned opened = 0;  // the generation folder belongs to
    for (;;) {
        std::vector<int> gone;
        TreeBase base;
        mode_t mode = 0;
        unsigned generation = 0;
        bool fill = false;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->cv.wait(lock, [&] {
                return shared->stop || !shared->gone.empty() || (shared->filling && !shared->failed);
            });
            gone.swap(shared->gone);
            fill = shared->filling && !shared->failed;
            base = shared->base;
            mode = shared->mode;
            generation = shared->generation;
            if (shared->stop) {
                lock.unlock();
                CloseSpares(*shared, gone);
                if (folder >= 0)
                    close(folder);
                return;
            }
        }
        CloseSpares(*shared, gone);
        if (!fill)
            continue;
        if (folder < 0 || opened != generation) {
            if (folder >= 0)
                close(folder);
            folder = OpenBase(base);
            opened = generation;
        }
        // A spare is made only within the descriptors' budget.
        int fd = -1;
        bool full = false;
        if (folder >= 0) {
            full = shared->held->fetch_add(1) >= shared->budget;
            if (!full)
                fd = openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
            if (fd < 0)
                --*shared->held;
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stop || shared->generation != generation) {
            if (fd >= 0)
                shared->gone.push_back(fd);
            continue;
        }
        if (fd < 0) {
            // A full budget frees up with the next settle, and the next ask
            // that finds none fills again; a base that refused gets no more.
            shared->filling = false;
            shared->failed = !full;
            continue;
        }
        shared->ready.push_back(fd);
        if (shared->ready.size() >= kMost)
            shared->filling = false;
    }
}

bool SameBase(const TreeBase& a, const TreeBase& b) {
    return a.device == b.device && a.inode == b.inode && a.folder == b.folder;
}

}  // namespace

SpareFiles::SpareFiles(std::atomic<size_t>& held, size_t budget) : m_shared(std::make_shared<Shared>()) {
    m_shared->held = &held;
    m_shared->budget = budget;
}

SpareFiles::~SpareFiles() {
    std::vector<int> ready;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
        ready.assign(m_shared->ready.begin(), m_shared->ready.end());
        m_shared->ready.clear();
        if (!m_shared->started) {
            ready.insert(ready.end(), m_shared->gone.begin(), m_shared->gone.end());
            m_shared->gone.clear();
        }
    }
    m_shared->cv.notify_all();
    CloseSpares(*m_shared, ready);
}

int SpareFiles::Take(const TreeBase& base, mode_t mode) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    Shared& shared = *m_shared;
    if (!shared.asked || !SameBase(shared.base, base) || shared.mode != mode) {
        shared.gone.insert(shared.gone.end(), shared.ready.begin(), shared.ready.end());
        shared.ready.clear();
        shared.base = base;
        shared.mode = mode;
        shared.generation++;
        shared.asked = true;
        shared.failed = false;
        shared.filling = true;
        if (!shared.started) {
            try {
                std::thread(Make, m_shared).detach();
                shared.started = true;
            } catch (const std::system_error&) {
                shared.failed = true;  // no thread to spare: every file made in place
            }
        }
        lock.unlock();
        shared.cv.notify_all();
        return -1;
    }
    if (shared.ready.empty()) {
        if (!shared.filling && !shared.failed) {
            shared.filling = true;
            lock.unlock();
            shared.cv.notify_all();
        }
        return -1;
    }
    const int fd = shared.ready.front();
    shared.ready.pop_front();
    --*shared.held;
    const bool wake = !shared.filling && !shared.failed && shared.ready.size() <= kLow;
    if (wake)
        shared.filling = true;
    lock.unlock();
    if (wake)
        shared.cv.notify_all();
    return fd;
}

}  // namespace harbex::io
