// Destination names and duplicates: names built from device data, the
// repeat numbers of one run, free numbered names beside an existing file and
// the duplicate test after a copy. Paths are the toolkit's wide strings; the
// file system is reached through UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

struct Song;

// Room kept in a cut name for a repeat or free-name number (" N").
constexpr size_t kNumberRoomBytes = 8;
// Linux's limit of one path component.
constexpr size_t kMaxComponentBytes = 255;

// "Copyed" as in copied: the destinations of one run, each with the number
// of times it was produced again since it was recorded. Kept as one map from
// the path (UTF-8) to that count: a record per path, as an exact-text scan
// would find it.
class CCopyed {
public:
    // The repeat count of path, or null when it was not recorded.
    int* Find(const wxString& path);
    void Add(const wxString& path);
    // Find, and Add where that finds nothing (null then).
    int* FindOrAdd(const wxString& path);
    void Clear();
    size_t GetCount() const { return m_repeats.size(); }
    // The path a repeat name was made from ("X.mp3" for "X 1.mp3"); empty
    // for a path that is no repeat name of this run.
    wxString RepeatOf(const wxString& path) const;
    void NoteRepeat(const wxString& repeat, const wxString& first);

private:
    std::unordered_map<std::string, int> m_repeats;
    std::unordered_map<std::string, wxString> m_firsts;
};

// The clean-up set (see PathCleanup.h) on a growable text; count replaced.
unsigned MyPathCleanupSpec(wxString& text);
// Leading blanks become '_', trailing blanks go, a leading '.' becomes '_'.
wxString& Trim(wxString& text);
// The longest prefix of text whose UTF-8 form fits in maxBytes, cut on a
// character boundary.
wxString CutUtf8(const wxString& text, size_t maxBytes);
// A component taken from device data as it stands: empty, ".", ".." and
// texts holding '/' or NUL become "_".
wxString SafeComponent(const wxString& name);
// The folder-name rule with cut N: at most N characters, clean-up, Trim, a
// final '.' becomes '_'; then cut to fit one component, keeping reserveBytes
// free for what the caller appends (an extension and a number).
wxString FolderNameRule(const wxString& text, size_t cut, size_t reserveBytes = 0);

// A song's destination file name (no folder) under a naming option.
wxString MakeFilename(const wxString& option, const wxString& sourceName, const Song* song,
                      const wxString& separator, const wxString& extension, bool toITunes);
// The repeat rule of one run: a path produced before gets " N" before ext.
void MakeRepeatName(CCopyed& copyed, wxString& path, const wxString& extension);
// The first free "base N.ext" beside an existing file.
wxString MakeNewName(const wxString& path);
// After a copy beside an existing file: the copy is compared with existing
// and with every numbered name beside it ("base N.ext", up to the first free
// one), which is where an earlier run put the same file. When one holds the
// same bytes the copy is deleted and that file's path returned; otherwise
// the copy's path.
wxString CompareAndKeep(const wxString& existing, const wxString& copy);

// Joins name to folder in place; false (unchanged) when both are empty.
bool PathAppend(wxString& folder, const wxString& name);
// Index where the last component begins.
size_t PathFindFileName(const wxString& path);
// Index of the '.' that starts the last component's extension, or npos.
size_t PathFindExtension(const wxString& path);
void PathRemoveExtension(wxString& path);
// Text from PathFindExtension to the end; empty without one.
wxString PathExtension(const wxString& path);

// UTF-8 form of a path for the system calls.
std::string ToFsPath(const wxString& path);
// Anything at path, or a file the thread's run holds for that name.
bool FsFileExists(const wxString& path);
