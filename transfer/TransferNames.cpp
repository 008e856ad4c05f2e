// Names and duplicates of the transfer.
#include "TransferNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "DurableBatch.h"
#include "LocalFile.h"
#include "PathCleanup.h"
#include "Records.h"
#include "SafePath.h"
#include "ScopedFd.h"
#include "itdb_itunesdb.h"

namespace {

constexpr size_t kNameCut = 506;
constexpr size_t kITunesNameCut = 36;

wxString TakeChars(const wxString& text, size_t n) {
    return text.length() > n ? text.Left(n) : text;
}

bool IsSlash(wxUniChar c) {
    return c == '/' || c == '\\';
}

// Bytes left for a name's stem once its extension and room for " N" are
// taken from one component.
size_t StemRoom(const wxString& extension) {
    const size_t extBytes = std::strlen(extension.utf8_str());
    const size_t room = kMaxComponentBytes - kNumberRoomBytes;
    return extBytes < room ? room - extBytes : 0;
}

// The finishing steps every scheme but "Original Name" shares: the cuts
// (characters, then bytes of one component) come before the clean-up and
// Trim, so a cut never leaves blanks at the end or splits what the clean-up
// would have replaced.
wxString Finish(wxString name, bool cutForITunes, const wxString& extension) {
    name = CutUtf8(TakeChars(name, kNameCut), StemRoom(extension));
    MyPathCleanupSpec(name);
    if (cutForITunes)
        name = TakeChars(name, kITunesNameCut);
    Trim(name);
    return name;
}

// A source file's own name, used as it stands but never as a path, with
// the same room for " N" as every other naming.
wxString OwnName(const wxString& sourceName) {
    const wxString name = SafeComponent(sourceName);
    if (std::strlen(name.utf8_str()) <= kMaxComponentBytes - kNumberRoomBytes)
        return name;
    const wxString ext = CutUtf8(PathExtension(name), kMaxComponentBytes - kNumberRoomBytes);
    const wxString stem = name.Left(name.length() - PathExtension(name).length());
    return CutUtf8(stem, StemRoom(ext)) + ext;
}

// The extension alone names a file: not empty and not just ".".
bool ExtensionNamesAFile(const wxString& extension) {
    return !extension.empty() && extension != L".";
}

// Formatted as plain ASCII: the toolkit's own formatting costs more than
// the rest of a name.
wxString TrackNumber(int number, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, number);
    return wxString::FromAscii(text);
}

}  // namespace

int* CCopyed::Find(const wxString& path) {
    const auto it = m_repeats.find(ToFsPath(path));
    return it == m_repeats.end() ? nullptr : &it->second;
}

void CCopyed::Add(const wxString& path) {
    m_repeats.emplace(ToFsPath(path), 0);
}

int* CCopyed::FindOrAdd(const wxString& path) {
    const auto [it, added] = m_repeats.emplace(ToFsPath(path), 0);
    return added ? nullptr : &it->second;
}

void CCopyed::Clear() {
    m_repeats = std::unordered_map<std::string, int>();
    m_firsts = std::unordered_map<std::string, wxString>();
}

wxString CCopyed::RepeatOf(const wxString& path) const {
    const auto it = m_firsts.find(ToFsPath(path));
    return it == m_firsts.end() ? wxString() : it->second;
}

void CCopyed::NoteRepeat(const wxString& repeat, const wxString& first) {
    m_firsts.emplace(ToFsPath(repeat), first);
}

unsigned MyPathCleanupSpec(wxString& text) {
    if (text.empty())
        return 0;
    wxWCharBuffer buffer = text.wc_str();
    const unsigned replaced = MyPathCleanupSpec(buffer.data());
    if (replaced)
        text = wxString(buffer.data());
    return replaced;
}

wxString& Trim(wxString& text) {
    if (text.empty())
        return text;
    size_t i = 0;
    while (i < text.length() && text[i] == ' ')
        text[i++] = '_';
    size_t end = text.length();
    while (end > 0 && text[end - 1] == ' ')
        end--;
    text.Truncate(end);
    if (!text.empty() && text[0] == '.')
        text[0] = '_';
    return text;
}

wxString CutUtf8(const wxString& text, size_t maxBytes) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.length() <= maxBytes)
        return text;
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(utf8.data()[n]) & 0xC0) == 0x80)
        n--;
    return wxString::FromUTF8(utf8.data(), n);
}

wxString SafeComponent(const wxString& name) {
    return IsSafeComponent(name) ? name : wxString("_");
}

wxString FolderNameRule(const wxString& text, size_t cut, size_t reserveBytes) {
    // Both cuts first, then the clean-up and Trim (which never lengthen).
    const size_t limit = reserveBytes < kMaxComponentBytes ? kMaxComponentBytes - reserveBytes : 0;
    wxString name = CutUtf8(TakeChars(text, cut), limit);
    MyPathCleanupSpec(name);
    Trim(name);
    if (!name.empty() && name.Last() == '.')
        name.Last() = '_';
    return name;
}

// The options are compared with wide literals: a narrow one is converted
// at every comparison.
wxString MakeFilename(const wxString& option, const wxString& sourceName, const Song* song,
                      const wxString& separator, const wxString& extension, bool toITunes) {
    static const wxString kEmpty;
    const wxString& title = song ? song->m_strTitle : kEmpty;
    const wxString& artist = song ? song->m_strArtist : kEmpty;
    const wxString& album = song ? song->m_strAlbum : kEmpty;
    const Itdb_Track* track = song ? song->m_pTrack : nullptr;
    const int trackNumber = track ? track->track_number : 0;
    const int discNumber = track ? track->disc_number : 0;
    const std::uint32_t type = song ? song->m_nMediaType : 0;

    auto part = [&separator](wxString& name, const wxString& text) {
        if (!text.empty())
            name << text << separator;
    };

    wxString name;
    if (option == L"Artist + Album + Title + Track ID") {
        part(name, artist);
        part(name, album);
        name << title;
        if (trackNumber > 0)
            name << separator << TrackNumber(trackNumber, "%02d ");
    } else if (option == L"Track ID + Artist + Title") {
        if (trackNumber > 0)
            name << TrackNumber(trackNumber, "%02d ") << separator;
        part(name, artist);
        name << title;
    } else if (option == L"Artist + Album + Title") {
        part(name, artist);
        part(name, album);
        name << title;
    } else if (option == L"Album + Title + Track ID") {
        part(name, album);
        name << title;
        if (trackNumber > 0)
            name << separator << TrackNumber(trackNumber, "%02d ");
    } else if (option == L"Album + Title") {
        part(name, album);
        name << title;
    } else if (option == L"Artist + Title") {
        part(name, artist);
        name << title;
    } else if (option == L"Original Name") {
        return sourceName.empty() ? wxString() : OwnName(sourceName);
    } else if (option == L"Title") {
        name << title;
    } else {
        const bool discKind = (type & (ITDB_MEDIATYPE_AUDIO | ITDB_MEDIATYPE_MOVIE |
                                       ITDB_MEDIATYPE_AUDIOBOOK)) != 0;
        const bool excluded = (type & (ITDB_MEDIATYPE_PODCAST | ITDB_MEDIATYPE_ITUNESU)) != 0;
        if (discKind && !excluded && discNumber > 0)
            name << wxString::Format("%d-", discNumber);
        if (trackNumber > 0) {
            name << TrackNumber(trackNumber, "%02d");
            if (toITunes)
                name << ' ';
        }
        if (!toITunes && !name.empty())
            name << separator;
        name << title;
        name = Finish(name, toITunes, extension);
        if (name.empty())
            return sourceName.empty() ? wxString() : OwnName(sourceName);
        return name + extension;
    }
    name = Finish(name, false, extension);
    // An empty stem with an extension that names nothing ("" or ".") falls
    // back to the source's own name, as an empty title does above.
    if (name.empty() && !ExtensionNamesAFile(extension))
        return sourceName.empty() ? wxString() : OwnName(sourceName);
    return name + extension;
}

void MakeRepeatName(CCopyed& copyed, wxString& path, const wxString& extension) {
    int* repeat = copyed.FindOrAdd(path);
    if (!repeat)
        return;
    ++*repeat;
    const wxString first = path;
    const size_t dot = PathFindExtension(path);
    if (dot != wxString::npos)
        path.Truncate(dot);
    path << wxString::Format(" %d", *repeat) << extension;
    copyed.NoteRepeat(path, first);
}

namespace {

// The parts of a numbered name "base N.ext": the extension starts at the
// last '.' after the last separator.
void SplitForNumber(const wxString& path, wxString& base, wxString& ext) {
    base = path;
    ext.clear();
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot != wxString::npos && (slash == wxString::npos || dot > slash)) {
        base = path.Left(dot);
        ext = path.Mid(dot);
    }
}

wxString NumberedName(const wxString& base, const wxString& ext, long n) {
    return base + wxString::Format(" %ld", n) + ext;
}

}  // namespace

wxString MakeNewName(const wxString& path) {
    wxString base, ext;
    SplitForNumber(path, base, ext);
    for (long n = 1;; n++) {
        const wxString candidate = NumberedName(base, ext, n);
        if (!FsFileExists(candidate))
            return candidate;
    }
}

namespace {

using harbex::io::ScopedFd;

// Reads up to size bytes, short only at the end of the file; -1 on error.
ssize_t ReadFull(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// A file for reading: the one the run's batch holds for that name (not
// named yet), else the file at the path.
int OpenCopy(const wxString& copy, struct stat* st) {
    const std::string path = ToFsPath(copy);
    const int held = harbex::io::OpenPendingFile(path);
    if (held < 0)
        return harbex::io::OpenRegularFile(path, true, st);
    if (fstat(held, st) != 0) {
        close(held);
        return -1;
    }
    return held;
}

bool RemoveCopy(const wxString& copy) {
    const std::string path = ToFsPath(copy);
    harbex::io::DurableBatch* batch = harbex::io::DurableBatch::Current();
    return (batch && batch->Drop(path)) || unlink(path.c_str()) == 0;
}

// Both regular files hold the same bytes (two names of one file do not count).
bool SameContent(const wxString& a, const wxString& b, char* bufferA, char* bufferB,
                 size_t size) {
    struct stat sa, sb;
    ScopedFd fa(OpenCopy(a, &sa));
    ScopedFd fb(OpenCopy(b, &sb));
    if (fa.get() < 0 || fb.get() < 0 || sa.st_size != sb.st_size)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return false;
    // The whole files: equal heads with different tails are different files.
    for (;;) {
        const ssize_t na = ReadFull(fa.get(), bufferA, size);
        const ssize_t nb = ReadFull(fb.get(), bufferB, size);
        if (na < 0 || nb < 0 || na != nb || std::memcmp(bufferA, bufferB, size_t(na)) != 0)
            return false;
        if (na == 0)
            return true;
    }
}

// A copy this run still holds unnamed counts under the name it will take.
bool SameSize(const wxString& a, off_t size) {
    struct stat st;
    const ScopedFd fd(OpenCopy(a, &st));
    return fd.get() >= 0 && S_ISREG(st.st_mode) && st.st_size == size;
}

}  // namespace

wxString CompareAndKeep(const wxString& existing, const wxString& copy) {
    constexpr size_t kBlock = 131072;
    std::unique_ptr<char[]> a(new (std::nothrow) char[kBlock]);
    std::unique_ptr<char[]> b(new (std::nothrow) char[kBlock]);
    if (!a || !b)
        return copy;
    struct stat st;
    {
        const ScopedFd fresh(OpenCopy(copy, &st));
        if (fresh.get() < 0 || !S_ISREG(st.st_mode))
            return copy;
    }
    // The existing file first, then every numbered name beside it up to the
    // first free one: where the same song went in an earlier run.
    wxString base, ext;
    SplitForNumber(existing, base, ext);
    wxString candidate = existing;
    for (long n = 1;; n++) {
        if (candidate != copy && SameSize(candidate, st.st_size) &&
            SameContent(candidate, copy, a.get(), b.get(), kBlock)) {
            if (!RemoveCopy(copy))
                return copy;
            return candidate;
        }
        candidate = NumberedName(base, ext, n);
        if (candidate != copy && !FsFileExists(candidate))
            return copy;
    }
}

bool PathAppend(wxString& folder, const wxString& name) {
    if (folder.empty() && name.empty())
        return false;
    if (folder.empty()) {
        folder = name;
        return true;
    }
    if (!IsSlash(folder.Last()))
        folder << '/';
    folder << name;
    return true;
}

size_t PathFindFileName(const wxString& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == wxString::npos ? 0 : slash + 1;
}

size_t PathFindExtension(const wxString& path) {
    for (size_t i = path.length(); i > 0; i--) {
        const wxUniChar c = path[i - 1];
        if (IsSlash(c))
            return wxString::npos;
        if (c == '.')
            return i - 1;
    }
    return wxString::npos;
}

void PathRemoveExtension(wxString& path) {
    const size_t dot = PathFindExtension(path);
    if (dot != wxString::npos)
        path.Truncate(dot);
}

wxString PathExtension(const wxString& path) {
    const size_t dot = PathFindExtension(path);
    return dot == wxString::npos ? wxString() : path.Mid(dot);
}

std::string ToFsPath(const wxString& path) {
    return std::string(path.utf8_str());
}

bool FsFileExists(const wxString& path) {
    return harbex::io::NameTaken(ToFsPath(path));
}
