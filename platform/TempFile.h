// The pieces every temporary-then-rename write of the program is made of:
// the user's private temporary folder, exclusive creation of a new file,
// complete writes, and the final rename that puts a finished file in place.
#pragma once

#include <cstddef>
#include <string>

namespace harbex::platform {

// The folder base + "/harbex-<uid>": made with mode 0700 when missing, and
// used only when it is a real folder (not a link) owned by the user, its
// mode then set to 0700. Empty when no such folder can be had.
std::string PrivateFolderIn(const std::string& base);

// The folder part of path with its trailing "/"; empty for a bare name.
std::string FolderOf(const std::string& path);

// Opens a new file for writing (mode 0666 before the umask); -1 with errno
// set, EEXIST when anything, a link too, already has the name. extraFlags
// are added to the open flags (O_NOFOLLOW, ...).
int CreateExclusive(const std::string& path, int extraFlags = 0);

// Creates folder + prefix + "<pid>-<n>" + suffix with CreateExclusive, the
// number counted up past names already taken (100 tries); the descriptor
// and *path, or -1 with errno set.
int CreateUniqueTemp(const std::string& folder, const char* prefix, const char* suffix, int extraFlags,
                     std::string* path);

// Writes every byte, again after EINTR; false with errno set (ENOSPC for a
// write that takes nothing).
bool WriteAll(int fd, const void* data, size_t size);

// Closes fd, flushed to the disk first when sync; false when either fails.
bool CloseFile(int fd, bool sync);

// Renames temp over target; false (temp removed, errno kept) when that fails.
bool RenameIntoPlace(const std::string& temp, const std::string& target);

}  // namespace harbex::platform
