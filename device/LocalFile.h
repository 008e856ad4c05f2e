// Local file-system helpers of the device link: the user's private folder
// inside the temporary folder, files replaced only when complete, folder
// removal and walks that never follow a symbolic link, and the check that a
// name from the device stays in its folder.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

// Deepest folder level the walks and removals descend to.
constexpr int kMaxFolderDepth = 64;

// The folder "harbex-<uid>" in the temporary folder: made with mode 0700 when
// missing, and used only when it is a real folder (not a link) owned by the
// user, its mode then tightened to 0700. Empty when no such folder can be had.
wxString PrivateTempFolder();

// A name from device data that may be used as one path component: not
// empty, ".", "..", and free of "/" and NUL.
bool IsSafeComponent(const wxString& name);
bool IsSafeComponent(const char* name);
// A name below its folder: safe components joined by single "/".
bool IsSafeRelative(const wxString& name);
// A device path: "/" followed by a safe relative name.
bool IsSafeAbsolute(const wxString& path);

// A device-supplied name made into one safe component: every character
// other than letters, digits, "-", "_" and "." replaced by "_"; "" for
// names that stay unsafe.
wxString SafeFolderName(const wxString& name);

// The mirror folder's name for a device id: letters, digits, "-" and "_"
// stay, every other byte becomes "%XX", so two ids never share a name (ids
// whose name would pass 200 bytes keep 150 and a SHA-1 of the whole id).
// Never empty for a non-empty id, never "." or "..".
wxString MirrorFolderName(const wxString& udid);

enum { kReplaceDone = 0, kReplaceOpenFailed = 1, kReplaceWriteFailed = 2 };
// Writes the bytes through a SafeWriter, flushed to the disk before the
// rename over path.
int ReplaceFileContents(const wxString& path, const char* data, size_t size);

// Removes the contents of a local folder and the folder itself, except,
// with keepDotEntries, entries whose names begin with "." (a folder holding
// one stays). Symbolic links are removed as links; a folder that is a link
// is left alone.
void RemoveFolderTree(const std::string& folder, bool keepDotEntries);
// Appends folder + "/" + name for every regular file below folder (files of
// a level first, then its sub-folders), never through a link.
void ListFilesBelow(const std::string& folder, wxArrayString& list);
