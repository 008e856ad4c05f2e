// Temporary-then-rename writes, named or unnamed, flushed before they are
// named. The temporary name is short and independent of the destination's
// name, so a destination name of 255 bytes still has room for it.
#include "SafeWriter.h"

#include "DeadTemporaries.h"
#include "DurableBatch.h"
#include "TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace harbex::io {

const char kSafeTempPrefix[] = ".hbx-part-";

namespace {

// Makes every missing folder above path (cut at '/' only), noting in made
// the folder each new one stands in; false when one cannot be made.
bool MakeParentFolders(const std::string& path, std::vector<std::string>& made) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        struct stat st;
        if (stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (mkdir(part.c_str(), 0777) != 0) {
            if (errno != EEXIST)
                return false;
            continue;
        }
        made.push_back(FolderOf(part));
        NoteSweptFolder(part);
        NoteMadeName(part);
    }
    return true;
}

std::atomic<bool> g_useUnnamed{true};

// An unnamed file is linked in through its /proc/self/fd entry (a link by
// the descriptor itself needs a privilege the program does not have).
bool ProcFdLinks() {
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

std::string ProcFdPath(int fd) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return self;
}

// Links the unnamed file under its target's name, or under a temporary name
// (file.temp) when something stands at the target already.
bool LinkUnnamed(FinishedFile& file) {
    const std::string self = ProcFdPath(file.fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // Something stands at the target: the file is renamed over it, as a
    // named one is, once it has a temporary name beside it.
    const std::string folder = FolderOf(file.target);
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string temp = folder + kSafeTempPrefix + std::to_string(getpid()) + "-" + RandomNamePart();
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file.temp = temp;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

// Flush, name, and flush the folders: a commit outside any batch.
bool FlushAndName(FinishedFile& file) {
    if (!FlushFileBytes(file)) {
        DiscardFinishedFile(file);
        return false;
    }
    if (!NameFinishedFile(file))
        return false;
    bool ok = FlushFolder(FolderOf(file.target));
    int saved = ok ? 0 : errno;
    for (const std::string& folder : file.madeIn)
        if (!FlushFolder(folder) && ok) {
            ok = false;
            saved = errno;
        }
    errno = saved;
    return ok;
}

}  // namespace

void UseUnnamedFiles(bool use) {
    g_useUnnamed = use;
}

bool FlushFileBytes(FinishedFile& file) {
    if (file.fd < 0) {
        // A named file closed for its path is flushed through a new descriptor.
        file.fd = open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file.fd < 0)
            return false;
    }
    for (;;) {
        if (fdatasync(file.fd) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool NameFinishedFile(FinishedFile& file) {
    bool ok = true;
    bool linked = false;  // an unnamed file that has the target's name already
    if (file.unnamed) {
        ok = file.fd >= 0 && LinkUnnamed(file);
        linked = ok && file.temp.empty();
    }
    if (file.fd >= 0) {
        const int fd = file.fd;
        file.fd = -1;
        if (close(fd) != 0 && ok) {
            // A file that could not be finished loses the name it just got.
            const int saved = errno;
            struct stat now;
            if (linked && lstat(file.target.c_str(), &now) == 0 && now.st_dev == file.st.st_dev &&
                now.st_ino == file.st.st_ino)
                unlink(file.target.c_str());
            errno = saved;
            ok = false;
        }
    }
    if (ok && !file.temp.empty()) {
        if (file.modeSet) {
            ok = rename(file.temp.c_str(), file.target.c_str()) == 0;
            if (!ok) {
                const int saved = errno;
                unlink(file.temp.c_str());
                errno = saved;
            }
        } else {
            ok = RenameIntoPlace(file.temp, file.target, file.mode);  // removes the temporary when it fails
        }
        file.temp.clear();
    }
    DiscardFinishedFile(file);
    return ok;
}

void DiscardFinishedFile(FinishedFile& file) {
    const int saved = errno;
    // An unnamed file goes with its last descriptor.
    if (file.fd >= 0)
        close(file.fd);
    file.fd = -1;
    if (!file.temp.empty())
        unlink(file.temp.c_str());
    file.temp.clear();
    errno = saved;
}

bool FlushFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    while ((result = fsync(fd)) != 0 && errno == EINTR) {
    }
    const int saved = errno;
    close(fd);
    // A folder that takes no flush of its own (EINVAL) has its entries
    // written with its files.
    if (result != 0 && saved == EINVAL)
        return true;
    errno = saved;
    return result == 0;
}

SafeWriter::~SafeWriter() {
    Abandon();
}

bool SafeWriter::Open(const std::string& target, Make make) {
    Abandon();
    RemoveDeadTemporariesOnce(FolderOf(target));
    // A file a batch will hold waits unnamed, its descriptor kept by the
    // batch, while the batch takes descriptors; else closed under a
    // temporary name.
    const DurableBatch* batch = m_alone ? nullptr : DurableBatch::Current();
    if (make == Make::Unnamed && (!batch || batch->TakesDescriptor()) && g_useUnnamed && ProcFdLinks()) {
        if (OpenUnnamed(target))
            return true;
        // A missing folder is the caller's to make; every other refusal
        // (a file system without unnamed files above all) is settled by a
        // named file.
        if (errno == ENOENT)
            return false;
    }
    return OpenNamed(target);
}

bool SafeWriter::OpenMakingFolders(const std::string& target, Make make) {
    if (Open(target, make))
        return true;
    std::vector<std::string> made;
    if (!MakeParentFolders(target, made) || !Open(target, make))
        return false;
    m_madeIn = std::move(made);
    return true;
}

bool SafeWriter::OpenNamed(const std::string& target) {
    std::string temp;
    const int fd = CreateUniqueTemp(FolderOf(target), kSafeTempPrefix, "", 0, &temp);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_temp = temp;
    m_target = target;
    return true;
}

bool SafeWriter::OpenUnnamed(const std::string& target) {
    const std::string folder = FolderOf(target);
    // Nobody can open a file without a name, so it gets a new file's bits
    // at once. In a folder the run made, one made ahead serves.
    DurableBatch* batch = m_alone ? nullptr : DurableBatch::Current();
    int fd = batch ? batch->TakeSpare(folder) : -1;
    if (fd < 0)
        fd = open(folder.empty() ? "." : folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, NewFileMode());
    if (fd < 0)
        return false;
    m_fd = fd;
    m_target = target;
    m_unnamed = true;
    return true;
}

bool SafeWriter::Write(const void* data, size_t size) {
    return m_fd >= 0 && WriteAll(m_fd, data, size);
}

bool SafeWriter::CloseForPath() {
    if (m_unnamed)
        return false;
    if (m_fd < 0)
        return !m_temp.empty();
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0;
}

bool SafeWriter::Commit(struct stat* written) {
    if (!IsOpen())
        return false;
    FinishedFile file;
    file.mode = (m_keepMode ? m_mode : NewFileMode()) & 07777;
    bool ok = true;
    if (m_fd >= 0)
        ok = fstat(m_fd, &file.st) == 0;
    else
        ok = lstat(m_temp.c_str(), &file.st) == 0;
    if (!ok) {
        Abandon();
        return false;
    }
    if (written)
        *written = file.st;
    // A folder whose default permissions override the umask: the bits a
    // named temporary would get at its rename (refused bits change nothing).
    if (m_unnamed && (file.st.st_mode & 07777) != file.mode)
        fchmod(m_fd, file.mode);
    file.fd = m_fd;
    file.temp = m_temp;
    file.target = m_target;
    file.unnamed = m_unnamed;
    file.madeIn = std::move(m_madeIn);
    DurableBatch* batch = m_alone ? nullptr : DurableBatch::Current();
    if (m_alone)
        NoteMadeName(m_target);
    Reset();
    if (batch && file.unnamed) {
        // It has its final bits already; the batch keeps its descriptor.
        file.modeSet = true;
        batch->Hold(std::move(file));
        return true;
    }
    if (batch) {
        // A file system without permission bits refuses, which changes nothing.
        file.modeSet = file.fd >= 0 && fchmod(file.fd, file.mode) == 0;
        if (file.fd >= 0 && close(file.fd) != 0) {
            file.fd = -1;
            DiscardFinishedFile(file);
            return false;
        }
        file.fd = -1;
        batch->Hold(std::move(file));
        return true;
    }
    return FlushAndName(file);
}

void SafeWriter::Abandon() {
    const int saved = errno;
    // An unnamed file goes with its last descriptor.
    if (m_fd >= 0)
        close(m_fd);
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    Reset();
    errno = saved;
}

void SafeWriter::Reset() {
    m_fd = -1;
    m_temp.clear();
    m_target.clear();
    m_unnamed = false;
    m_keepMode = false;
    m_madeIn.clear();
}

bool SafeWriteFile(const std::string& target, const void* data, size_t size, bool alone) {
    SafeWriter writer;
    if (alone)
        writer.CommitAlone();
    return writer.Open(target) && writer.Write(data, size) && writer.Commit();
}

}  // namespace harbex::io
