// Component checks and opens below a root that refuse links.
#include "SafePath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "SafePathSeam.h"
#include "ScopedFd.h"

// Opens files and folders below a root so that no component under it may be a link, and hands out
// a descriptor only once fstat has confirmed its kind. The relative name is checked as text first;
// the root then comes from the thread's current KeptRoots or is opened for the call, links in it
// followed. One openat2 call resolves the name, or a walk of one openat per component where
// openat2 is turned down. KeptRoots objects form a stack per thread, so they must end in reverse
// order of their making.
std::atomic<bool> harbex::seams::hooks::useOpenat2{true};

namespace harbex::io {

namespace {

// Set once the kernel (or a sandbox) turned openat2 down.
std::atomic<bool> g_noOpenat2{false};

thread_local KeptRoots* t_kept = nullptr;

// Without O_NONBLOCK the open of a FIFO would wait for a writer before its kind could be checked;
// O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A root as the opens below it name it: without trailing slashes.
std::string RootBase(const std::string& root) {
    std::string base = root;
    // Stops at one character, so "/data//" gives "/data" while "/" stays itself.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

// The descriptor kept only when it names the wanted kind.
int Checked(int fd, bool folder, struct stat* st) {
    // Owns fd from here: each failure below closes it, and a failed open passes through with its
    // errno intact.
    if (fd < 0)
        return -1;
    struct stat local;
    if (!st)
        st = &local;
    if (fstat(fd, st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (folder ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode)) {
        close(fd);
        // Set after close, which may change errno. Where a file is wanted, a folder gives EISDIR
        // and a FIFO or device EINVAL.
        errno = folder ? ENOTDIR : (S_ISDIR(st->st_mode) ? EISDIR : EINVAL);
        return -1;
    }
    // Reads of a regular file never wait; plain blocking reads from here on.
    // O_NONBLOCK is the one status flag these opens set.
    if (!folder)
        fcntl(fd, F_SETFL, 0);
    return fd;
}

// -1 with errno ENOSYS when openat2 cannot be used here.
int OpenWithOpenat2(int rootFd, const std::string& relative, int flags) {
#ifdef SYS_openat2
    if (!harbex::seams::hooks::useOpenat2 || g_noOpenat2)
        return errno = ENOSYS, -1;
    struct open_how how;
    // The kernel rejects a nonzero mode on an open that creates nothing, so the fields not set
    // below must be zero.
    std::memset(&how, 0, sizeof how);
    how.flags = std::uint64_t(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        if (errno == EINTR || errno == EAGAIN)
            continue;  // EAGAIN: a rename raced the lookup
        // These mean the call itself is unusable, so the whole process stops trying it. ENOSYS is
        // the one error OpenBelow answers with the component walk; others, such as ENOENT or
        // ELOOP, are final.
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            g_noOpenat2 = true;
            errno = ENOSYS;
        }
        return -1;
    }
#else
    (void)rootFd;
    (void)relative;
    (void)flags;
    return errno = ENOSYS, -1;
#endif
}

// One openat per component, none of which may be a link.
int OpenByComponents(int rootFd, const std::string& relative, int flags) {
    // For "a/b/c", a and b are opened as folders, then c with the caller's flags. rootFd stays the
    // caller's and is never closed here.
    int dir = rootFd;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string part =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        int next;
        if (slash == std::string::npos) {
            next = openat(dir, part.c_str(), flags | O_NOFOLLOW);
        } else {
            next = openat(dir, part.c_str(), kFolderFlags | O_NOFOLLOW);
            // A link where a folder was expected reads as ENOTDIR.
            struct stat st;
            // Turned into ELOOP, the error openat2 gives for a link.
            if (next < 0 && errno == ENOTDIR &&
                fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
        }
        const int saved = errno;
        if (dir != rootFd)
            close(dir);
        errno = saved;
        if (next < 0 || slash == std::string::npos)
            return next;
        dir = next;
        start = slash + 1;
    }
}

// An empty relative name means the root itself, accepted only when a folder is wanted.
int OpenBelow(const std::string& root, std::string_view relative, bool folder, struct stat* st) {
    if (root.empty())
        return errno = EINVAL, -1;
    if (relative.empty() && !folder)
        return errno = EINVAL, -1;
    if (!relative.empty() && !IsPlainRelative(relative))
        return errno = EINVAL, -1;
    const ScopedFd own(t_kept ? -1 : open(root.c_str(), kFolderFlags));
    const int rootFd = t_kept ? t_kept->Folder(root) : own.get();
    if (rootFd < 0)
        return -1;
    // Duplicated because rootFd is closed on return or stays with KeptRoots, while the caller must
    // own what it gets.
    if (relative.empty())
        return Checked(fcntl(rootFd, F_DUPFD_CLOEXEC, 0), true, st);
    const std::string rel(relative);
    const int flags = folder ? kFolderFlags : kFileFlags;
    int fd = OpenWithOpenat2(rootFd, rel, flags);
    if (fd < 0 && errno == ENOSYS)
        fd = OpenByComponents(rootFd, rel, flags);
    return Checked(fd, folder, st);
}

}  // namespace

// A NUL is refused because c_str() would end there, and the name opened would not be the one
// checked.
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Empty components fail too, so "/a", "a//b" and "a/" are all refused.
bool IsPlainRelative(std::string_view path) {
    if (path.empty())
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (!IsPlainName(path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                            : slash - start)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

bool IsPlainAbsolute(std::string_view path) {
    return path.size() > 1 && path[0] == '/' && IsPlainRelative(path.substr(1));
}

int OpenFileBelow(const std::string& root, std::string_view relative, struct stat* st) {
    return OpenBelow(root, relative, false, st);
}

int OpenFolderBelow(const std::string& root, std::string_view relative) {
    return OpenBelow(root, relative, true, nullptr);
}

int OpenFileUnder(const std::string& root, const std::string& path, struct stat* st) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // A purely textual prefix test; the slash check keeps "/data2/x" from counting as under
    // "/data".
    if (base.empty() || path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
        (base != "/" && path[base.size()] != '/'))
        return errno = EINVAL, -1;
    // For base "/data", "/data/a/b" is cut at 6, leaving "a/b"; base "/" already ends in the
    // slash.
    const size_t rest = base == "/" ? 1 : base.size() + 1;
    return OpenFileBelow(base, std::string_view(path).substr(rest), st);
}

// Tests by really opening the file, so one the process may not read counts as false.
bool RegularFileUnder(const std::string& root, const std::string& path, struct stat* st) {
    const int fd = OpenFileUnder(root, path, st);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int OpenRegularFile(const std::string& path, bool followLinks, struct stat* st) {
    if (path.empty())
        return errno = ENOENT, -1;
    // O_NOFOLLOW covers the last component only; links in the folders before it are followed
    // either way.
    return Checked(open(path.c_str(), kFileFlags | (followLinks ? 0 : O_NOFOLLOW)), false, st);
}

KeptRoots::KeptRoots() : m_previous(t_kept) {
    t_kept = this;
}

KeptRoots::~KeptRoots() {
    t_kept = m_previous;
    if (m_fd >= 0)
        close(m_fd);
}

// The descriptor stays this object's, valid until another root replaces it, Release or
// destruction. Roots are matched by spelling, not by inode.
int KeptRoots::Folder(const std::string& root) {
    if (m_fd >= 0 && RootBase(root) == m_root)
        return m_fd;
    // Opened before the old one is dropped, so a failure leaves the earlier root kept.
    const int fd = open(root.c_str(), kFolderFlags);
    if (fd < 0)
        return -1;
    Adopt(root, fd);
    return m_fd;
}

int KeptRoots::Peek(const std::string& root) const {
    return m_fd >= 0 && RootBase(root) == m_root ? m_fd : -1;
}

// Takes ownership of fd; adopting the descriptor already held must not close it.
void KeptRoots::Adopt(const std::string& root, int fd) {
    if (m_fd >= 0 && m_fd != fd)
        close(m_fd);
    m_fd = fd;
    m_root = RootBase(root);
}

// Ownership passes to the caller, and the destructor then has nothing to close; -1 when no root
// was kept.
int KeptRoots::Release() {
    const int fd = m_fd;
    m_fd = -1;
    m_root.clear();
    return fd;
}

KeptRoots* KeptRoots::Current() {
    return t_kept;
}

}  // namespace harbex::io
