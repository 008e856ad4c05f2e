// Names and paths that come from device data or from the user, and the
// opens they lead to: a name never leaves the folder it belongs to, an open
// below a root never passes a symbolic link at any component, and no open of
// such a path blocks (a FIFO or a device node is refused, not waited on).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace harbex::io {

// One path component: not empty, not "." or "..", free of '/' and NUL.
bool IsPlainName(std::string_view name);
// Plain names joined by single '/': "a/b/c" (no leading or trailing '/').
bool IsPlainRelative(std::string_view path);
// A device path: '/' followed by a plain relative path ("/a/b").
bool IsPlainAbsolute(std::string_view path);

// Opens the regular file `relative` (checked with IsPlainRelative) below the
// folder root, read-only, without blocking and without following a link at
// any component: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
// kernel has it, else one openat with O_NOFOLLOW per component. The root
// itself is trusted. The descriptor, or -1 with errno: EINVAL for a name
// that is not plain, ELOOP for a link, EISDIR or EINVAL for an entry that is
// not a regular file, or what the open gave. *st receives its status.
int OpenFileBelow(const std::string& root, std::string_view relative, struct stat* st = nullptr);
// The same for a folder (O_DIRECTORY); an empty relative path opens root.
int OpenFolderBelow(const std::string& root, std::string_view relative);
// OpenFileBelow for a full path that begins with root and a '/': the rest
// is opened below root. A path elsewhere gives -1 with EINVAL.
int OpenFileUnder(const std::string& root, const std::string& path, struct stat* st = nullptr);
// True when OpenFileUnder would open a regular file (it is opened and closed).
bool RegularFileUnder(const std::string& root, const std::string& path, struct stat* st = nullptr);

// While a KeptRoots lives, the opens below a root on the thread that made
// it open the root once and keep that descriptor (a run's many files of one
// volume), instead of once per file. Its end lets the volume go.
class KeptRoots {
public:
    KeptRoots();
    ~KeptRoots();
    KeptRoots(const KeptRoots&) = delete;
    KeptRoots& operator=(const KeptRoots&) = delete;

    // The kept descriptor of root, opened at the first ask; -1 with errno
    // when root cannot be opened (nothing is kept then).
    int Folder(const std::string& root);
    // The kept descriptor of root, or -1 when none is kept; opens nothing.
    int Peek(const std::string& root) const;
    // Keeps fd (which it now owns) as root's, in place of any other.
    void Adopt(const std::string& root, int fd);
    // Gives up the kept descriptor: the caller owns it; -1 when none.
    int Release();
    // The calling thread's innermost KeptRoots, or null.
    static KeptRoots* Current();

private:
    KeptRoots* m_previous;
    std::string m_root;
    int m_fd = -1;
};

// Opens a local file that the user names (a settings or library file),
// read-only and without blocking, and keeps it only when it is a regular
// file; a link at the last component is followed only when followLinks.
// The descriptor, or -1 with errno set.
int OpenRegularFile(const std::string& path, bool followLinks, struct stat* st = nullptr);

}  // namespace harbex::io
