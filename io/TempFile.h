// The pieces every temporary-then-rename write of the program is made of:
// the user's private temporary folder, exclusive creation of a new file,
// complete writes, and the final rename that puts a finished file in place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace harbex::io {

// The folder base + "/harbex-<uid>": made with mode 0700 when missing, and
// used only when it is a real folder (not a link) owned by the user, its
// mode then set to 0700. Empty when no such folder can be had.
std::string PrivateFolderIn(const std::string& base);

// The folder part of path with its trailing "/"; empty for a bare name.
std::string FolderOf(const std::string& path);

// The one exclusive creation of every temporary file: a new file opened for
// writing with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600; -1 with errno
// set, EEXIST when anything, a link too, already has the name. extraFlags
// are added to the open flags.
int CreateExclusive(const std::string& path, int extraFlags = 0);

// Sixteen hex digits nobody can guess in advance, for temporary names.
std::string RandomNamePart();

// Creates folder + prefix + "<pid>-<16 random hex digits>" + suffix with
// CreateExclusive, drawing again for a name already taken (100 tries); the
// descriptor and *path, or -1 with errno set.
int CreateUniqueTemp(const std::string& folder, const char* prefix, const char* suffix, int extraFlags,
                     std::string* path);

// Writes every byte, again after EINTR; false with errno set (ENOSPC for a
// write that takes nothing).
bool WriteAll(int fd, const void* data, size_t size);

// A new file's usual permission bits: 0666 less the umask.
mode_t NewFileMode();

// Gives temp a new file's usual mode (0666 less the umask) and renames it
// over target; false (temp removed, errno kept) when the rename fails.
bool RenameIntoPlace(const std::string& temp, const std::string& target);
// The same with the given permission bits in place of a new file's.
bool RenameIntoPlace(const std::string& temp, const std::string& target, mode_t mode);

}  // namespace harbex::io
