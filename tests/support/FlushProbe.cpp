// The flush-order probe: system calls defined here pass through to the C
// library and are recorded while armed.
#include "FlushProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace harbex::test {

namespace {

// Stands in front of the C library's write, flush, link, rename and mkdir calls, and checks the
// order in which they happened. Each wrapper makes the real call first and, when that succeeded on
// an armed probe, pushes an event under g_lock; TakeFlushEvents hands the list over and empties
// it. FlushOrderFaults then works on such a list alone, matching files and folders by device and
// inode rather than by path. A test arms the probe, runs the program, takes the events and passes
// them on.
std::atomic<bool> g_armed{false};
std::mutex g_lock;
// A pointer filled at the first event and not freed, so that a call made while the program exits
// does not meet a destroyed vector.
std::vector<FlushEvent>* g_events = nullptr;
thread_local int t_depth = 0;  // a recorded call's own calls are not recorded

template <typename F>
F Next(const char* name) {
    // RTLD_NEXT looks past this executable's own definition; an ordinary lookup would find the
    // wrapper again and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Push(FlushEvent event) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_events)
        g_events = new std::vector<FlushEvent>;
    g_events->push_back(std::move(event));
}

// Counts the wrappers active on this thread. The outermost sees depth 1 and may record; a wrapper
// entered from within it sees 2 and only passes its call through.
struct Guard {
    Guard() { t_depth++; }
    ~Guard() { t_depth--; }
    bool Outer() const { return t_depth == 1 && g_armed; }
};

void RecordFd(FlushEvent::Kind kind, int fd) {
    // Recording makes system calls of its own, so errno is put back for the program that made the
    // recorded call.
    const int saved = errno;
    struct stat st;
    // Writes to pipes, sockets and terminals are dropped, as they have no bytes to flush. Flushes
    // are kept for folders too, since flushing a folder is what secures its entries.
    if (fstat(fd, &st) == 0 && (kind != FlushEvent::Write || S_ISREG(st.st_mode))) {
        FlushEvent e(kind);
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        Push(e);
    }
    errno = saved;
}

// "/a/b" gives "/a", "/a" gives "/" and "b" gives ".".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a path relative to a folder descriptor comparable with the root: with dirfd open on
// /tmp/a, "b" becomes "/tmp/a/b". A path relative to the working directory stays as it is, and so
// does one whose descriptor link can't be read.
std::string Absolute(int dirfd, const char* path) {
    if (path[0] == '/' || dirfd == AT_FDCWD)
        return path;
    char self[40], where[4096];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dirfd);
    // readlink writes no terminating zero, hence the byte kept free for it.
    const ssize_t n = readlink(self, where, sizeof where - 1);
    if (n <= 0)
        return path;
    where[n] = '\0';
    return std::string(where) + "/" + path;
}

void RecordName(FlushEvent::Kind kind, const struct stat& st, const std::string& path) {
    const int saved = errno;
    struct stat parent;
    // The parent's device and inode are stored so that a later flush of that folder matches
    // through whatever descriptor it was made.
    if (stat(ParentOf(path).c_str(), &parent) == 0) {
        FlushEvent e(kind);
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        e.pdev = parent.st_dev;
        e.pino = parent.st_ino;
        e.path = path;
        Push(e);
    }
    errno = saved;
}

}  // namespace

void ArmFlushProbe(bool armed) {
    g_armed = armed;
}

std::vector<FlushEvent> TakeFlushEvents() {
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<FlushEvent> out;
    if (g_events)
        out.swap(*g_events);
    return out;
}

void RecordSummary() {
    if (g_armed)
        Push(FlushEvent(FlushEvent::Summary));
}

std::vector<std::string> FlushOrderFaults(const std::vector<FlushEvent>& events, const std::string& root) {
    std::vector<std::string> faults;
    // The added slash keeps "/tmp/run2" from counting as below "/tmp/run"; the root itself is not
    // below either.
    const auto below = [&](const std::string& path) { return path.rfind(root + "/", 0) == 0; };
    // The first summary counts. With none, the index stays at the end of the list, so the other
    // checks still run over all events.
    size_t summary = events.size();
    for (size_t i = 0; i < events.size(); i++)
        if (events[i].kind == FlushEvent::Summary) {
            summary = i;
            break;
        }
    if (summary == events.size())
        faults.push_back("no summary");
    // Whether the bytes of (dev, ino), or the entries of the folder, are
    // flushed by some event in (from, to).
    const auto flushed = [&](dev_t dev, ino_t ino, size_t from, size_t to) {
        // Both ends are left out: a flush counts only if it comes after event from and before
        // event to.
        for (size_t k = from + 1; k < to && k < events.size(); k++) {
            const FlushEvent& e = events[k];
            // syncfs covers every file and folder on its device, so the inode matters only for a
            // flush of one file.
            if ((e.kind == FlushEvent::FlushAll && e.dev == dev) ||
                (e.kind == FlushEvent::FlushFile && e.dev == dev && e.ino == ino))
                return true;
        }
        return false;
    };
    // An order that passes: 0 write, 1 flush of the file, 2 name, 3 flush of the folder, 4
    // summary. For the name at 2, the flush at 1 lies between 0 and 2, and the flush at 3 lies
    // between 2 and 4.
    for (size_t i = 0; i < events.size(); i++) {
        const FlushEvent& e = events[i];
        if ((e.kind != FlushEvent::Name && e.kind != FlushEvent::MakeFolder) || !below(e.path))
            continue;
        if (i > summary) {
            faults.push_back("named after the summary: " + e.path);
            continue;
        }
        if (e.kind == FlushEvent::Name) {
            // Only the last write before the name matters: a flush between two writes leaves the
            // later bytes unflushed. A file with no recorded write skips this check.
            size_t lastWrite = 0;
            bool wrote = false;
            for (size_t k = 0; k < i; k++)
                if (events[k].kind == FlushEvent::Write && events[k].dev == e.dev && events[k].ino == e.ino) {
                    lastWrite = k;
                    wrote = true;
                }
            if (wrote && !flushed(e.dev, e.ino, lastWrite, i))
                faults.push_back("named before its bytes were flushed: " + e.path);
        }
        // Applies to made folders as well as names. A flush of the parent before the name was made
        // does not count, as it could not hold the new entry.
        if (!flushed(e.pdev, e.pino, i, summary))
            faults.push_back("entry not flushed before the summary: " + e.path);
    }
    return faults;
}

}  // namespace harbex::test

using harbex::test::FlushEvent;

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static auto next = harbex::test::Next<ssize_t (*)(int, const void*, size_t)>("write");
    harbex::test::Guard guard;
    const ssize_t n = next(fd, data, size);
    // A failed or empty write changed no bytes and leaves no event.
    if (n > 0 && guard.Outer())
        harbex::test::RecordFd(FlushEvent::Write, fd);
    return n;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
    static auto next = harbex::test::Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    harbex::test::Guard guard;
    const ssize_t n = next(fd, data, size, at);
    if (n > 0 && guard.Outer())
        harbex::test::RecordFd(FlushEvent::Write, fd);
    return n;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    static auto next = harbex::test::Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    harbex::test::Guard guard;
    const ssize_t n = next(fd, parts, count);
    if (n > 0 && guard.Outer())
        harbex::test::RecordFd(FlushEvent::Write, fd);
    return n;
}

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t size, unsigned flags) {
    static auto next =
        harbex::test::Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    harbex::test::Guard guard;
    const ssize_t n = next(in, inAt, out, outAt, size, flags);
    // Recorded for the target only; the source is just read.
    if (n > 0 && guard.Outer())
        harbex::test::RecordFd(FlushEvent::Write, out);
    return n;
}

int fsync(int fd) {
    static auto next = harbex::test::Next<int (*)(int)>("fsync");
    harbex::test::Guard guard;
    const int r = next(fd);
    // A failed flush is not recorded, so FlushOrderFaults treats the bytes as still unflushed.
    if (r == 0 && guard.Outer())
        harbex::test::RecordFd(FlushEvent::FlushFile, fd);
    return r;
}

int fdatasync(int fd) {
    static auto next = harbex::test::Next<int (*)(int)>("fdatasync");
    harbex::test::Guard guard;
    const int r = next(fd);
    if (r == 0 && guard.Outer())
        harbex::test::RecordFd(FlushEvent::FlushFile, fd);
    return r;
}

int syncfs(int fd) {
    static auto next = harbex::test::Next<int (*)(int)>("syncfs");
    harbex::test::Guard guard;
    const int r = next(fd);
    if (r == 0 && guard.Outer())
        harbex::test::RecordFd(FlushEvent::FlushAll, fd);
    return r;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static auto next = harbex::test::Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    harbex::test::Guard guard;
    struct stat st;
    // The inode is taken before the call, following a symbolic link only when linkat itself will,
    // so that the event carries the file that gets the name.
    const bool known = guard.Outer() &&
                       fstatat(fromDir, from, &st, (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    const int r = next(fromDir, from, toDir, to, flags);
    if (r == 0 && known)
        harbex::test::RecordName(FlushEvent::Name, st, harbex::test::Absolute(toDir, to));
    return r;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static auto next = harbex::test::Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    harbex::test::Guard guard;
    struct stat st;
    // Must come before the rename, after which the old name no longer leads to the file.
    const bool known = guard.Outer() && fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int r = next(fromDir, from, toDir, to, flags);
    if (r == 0 && known)
        harbex::test::RecordName(FlushEvent::Name, st, harbex::test::Absolute(toDir, to));
    return r;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    // Flags of 0 make renameat2 behave as renameat. No Guard is held here, or renameat2 would see
    // depth 2 and record nothing.
    return renameat2(fromDir, from, toDir, to, 0);
}

int rename(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int mkdir(const char* path, mode_t mode) {
    static auto next = harbex::test::Next<int (*)(const char*, mode_t)>("mkdir");
    harbex::test::Guard guard;
    const int r = next(path, mode);
    struct stat st;
    // The folder has an inode to read only once the call has succeeded.
    if (r == 0 && guard.Outer() && lstat(path, &st) == 0)
        harbex::test::RecordName(FlushEvent::MakeFolder, st, path);
    return r;
}

}  // extern "C"
