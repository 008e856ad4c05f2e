// Leftover temporaries of killed writers, removed by the next writer.
#include "DeadTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace harbex::io {

namespace {

// Deletes temporaries whose writer has died, telling the writer by the pid inside the file name. A
// sweep reads the folder, parses each name, asks the kernel whether that pid exists and unlinks
// regular files only. The set of swept folders is shared by the whole process under a mutex, and
// spares writers a scan before each file.
const char* const kPrefixes[] = {".hbx-part-", ".itdb-part-"};

// The pid of a name made of a prefix, a pid, '-' and sixteen hex digits;
// 0 for any other name.
pid_t TemporaryOwner(const char* name) {
    for (const char* prefix : kPrefixes) {
        const size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) != 0)
            continue;
        const char* p = name + length;
        long long pid = 0;
        const char* digits = p;
        // Ten digits at most are read, so pid cannot overflow; an eleventh stands where '-' must
        // be and the name is refused.
        while (*p >= '0' && *p <= '9' && p - digits < 10)
            pid = pid * 10 + (*p++ - '0');
        if (p == digits || *p != '-' || pid <= 0)
            return 0;
        p++;
        int hex = 0;
        for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); p++)
            hex++;
        return hex == 16 && *p == '\0' ? pid_t(pid) : 0;
    }
    return 0;
}

bool Runs(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process. EPERM means it exists under
    // another user, so only ESRCH counts as dead.
    return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH;
}

std::mutex g_sweptLock;
std::set<std::string> g_swept;

}  // namespace

int RemoveDeadTemporaries(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // On success the stream owns fd and closedir closes it; on failure it is still ours to close.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const pid_t owner = TemporaryOwner(entry->d_name);
        if (owner == 0 || Runs(owner))
            continue;
        struct stat st;
        // Links are not followed, so a link or folder with a matching name stays.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            unlinkat(fd, entry->d_name, 0) == 0)
            removed++;
    }
    closedir(dir);
    return removed;
}

void RemoveDeadTemporariesOnce(const std::string& folder) {
    {
        const std::lock_guard<std::mutex> lock(g_sweptLock);
        // Entered before the sweep, which runs without the lock: a second thread asking meanwhile
        // returns at once and does not wait for it.
        if (!g_swept.insert(folder).second)
            return;
    }
    RemoveDeadTemporaries(folder);
}

void NoteSweptFolder(const std::string& folder) {
    // Keyed as the writers ask: with the trailing "/".
    const std::string key = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::lock_guard<std::mutex> lock(g_sweptLock);
    g_swept.insert(key);
}

void ForgetSweptFolders() {
    const std::lock_guard<std::mutex> lock(g_sweptLock);
    g_swept.clear();
}

}  // namespace harbex::io
