// Local file-system helpers of the device link.
#include "LocalFile.h"

#include "DeviceAppHooks.h"
#include "DeviceGlobals.h"
#include "PrivateTemp.h"
#include "SafePath.h"
#include "SafeWriter.h"

#include <glib.h>
#include <wx/defs.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool StartsWithDot(const char* name) {
    return name[0] == '.';
}

// Names of one folder level, split into folders and other entries (lstat:
// a link is never a folder here).
void ReadLevel(int dirfd, std::vector<std::string>* folders, std::vector<std::string>* others,
               std::vector<std::string>* regular, bool skipDot = true) {
    // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
    // and the caller's dirfd stays open for the openat and unlinkat calls that follow. Both share
    // one read position: a second ReadLevel on the same dirfd would start where the first ended.
    int copy = dup(dirfd);
    if (copy < 0)
        return;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds, so here it is closed by hand.
        close(copy);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || (skipDot && StartsWithDot(name)))
            continue;
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            folders->push_back(name);
        else {
            // A link, socket or pipe goes into others but not into regular: removal takes it, the
            // listing passes it over. Either pointer may be null.
            if (others)
                others->push_back(name);
            if (regular && S_ISREG(st.st_mode))
                regular->push_back(name);
        }
    }
    closedir(dir);
}

int OpenFolderNoFollow(int parent, const char* path) {
    // O_NOFOLLOW guards the last component only. The walks therefore pass a single name relative
    // to a folder already open, which leaves no earlier component to be a link.
    return openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A trailing "/" would make the kernel resolve a link named by the path.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void RemoveContents(int dirfd, int depth, bool keepDot) {
    std::vector<std::string> folders, others;
    // The names are gathered before anything is unlinked, so the folder does not change while it
    // is being read.
    ReadLevel(dirfd, &folders, &others, nullptr, keepDot);
    for (const auto& name : others)
        unlinkat(dirfd, name.c_str(), 0);
    // Files at this level are gone by now, but deeper folders stay, and with them the chain of
    // parents above, since those are no longer empty.
    if (depth >= kMaxFolderDepth)
        return;
    for (const auto& name : folders) {
        int child = OpenFolderNoFollow(dirfd, name.c_str());
        if (child < 0)
            continue;
        RemoveContents(child, depth + 1, keepDot);
        close(child);
        // AT_REMOVEDIR takes only an empty folder, so one that still holds a kept dot entry
        // survives.
        unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
    }
}

// False once the listing is to stop: the detection ends, or `left`
// entries have been taken.
bool ListLevel(int dirfd, const std::string& folder, wxArrayString& list, int depth, long& left) {
    std::vector<std::string> folders, regular;
    ReadLevel(dirfd, &folders, nullptr, &regular);
    // The folder "/" gives the prefix "/", not "//"; "/a" gives "/a/".
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    for (const auto& name : regular) {
        if (g_bDetectionEnding || left <= 0)
            return false;
        left--;
        list.Add(wxString::FromUTF8(prefix + name));
    }
    // True, not false: a branch that is too deep ends here while its siblings are still listed.
    if (depth >= kMaxFolderDepth)
        return true;
    for (const auto& name : folders) {
        if (g_bDetectionEnding || left <= 0)
            return false;
        // Folders use up the allowance as files do, so a tree of nothing but empty folders is
        // bounded too.
        left--;
        int child = OpenFolderNoFollow(dirfd, name.c_str());
        if (child < 0)
            continue;
        const bool more = ListLevel(child, prefix + name, list, depth + 1, left);
        // Closed before the result is looked at, so a stopped listing leaks no descriptor on its
        // way up.
        close(child);
        if (!more)
            return false;
    }
    return true;
}

}  // namespace

wxString PrivateTempFolder() {
    return wxString::FromUTF8(harbex::io::PrivateTempFolder().c_str());
}

bool IsSafeComponent(const char* name) {
    return name && harbex::io::IsPlainName(name);
}

bool IsSafeComponent(const wxString& name) {
    // The conversion below ends at the first NUL, so a name such as "a", NUL, "/b" would be judged
    // as plain "a".
    if (name.find(wxUniChar(0)) != wxString::npos)
        return false;
    return harbex::io::IsPlainName(std::string(name.utf8_str()));
}

bool IsSafeRelative(const wxString& name) {
    return name.find(wxUniChar(0)) == wxString::npos &&
           harbex::io::IsPlainRelative(std::string(name.utf8_str()));
}

bool IsSafeAbsolute(const wxString& path) {
    return path.find(wxUniChar(0)) == wxString::npos &&
           harbex::io::IsPlainAbsolute(std::string(path.utf8_str()));
}

wxString SafeFolderName(const wxString& name) {
    wxString out;
    for (wxUniChar c : name) {
        // Only ASCII is kept, so the length counted below is also the length in bytes. Different
        // names can meet: "a b" and "a_b" both give "a_b".
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
        out += keep ? c : wxUniChar('_');
    }
    if (out.length() > 200)
        out.Truncate(200);
    // "." and ".." consist of kept characters and come through the loop unchanged; this check
    // turns them, and an empty name, into "".
    return IsSafeComponent(out) ? out : wxString();
}

wxString MirrorFolderName(const wxString& udid) {
    const std::string bytes(udid.utf8_str());
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // "%" is not kept, so it becomes "%25" and cannot be mistaken for an escape. "." is
        // escaped as well, which turns ".." into "%2E%2E".
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // Past 200 bytes a digest of the whole id stands for the rest.
    if (out.size() > 200) {
        // The digest covers the raw id, not the escaped text. SHA-1 gives 40 hex digits, so the
        // name is 150 + 1 + 40 = 191 bytes long.
        gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA1, bytes.data(), gssize(bytes.size()));
        out = out.substr(0, 150) + "-" + digest;
        g_free(digest);
    }
    return wxString::FromUTF8(out.c_str());
}

int ReplaceFileContents(const wxString& path, const char* data, size_t size) {
    harbex::io::SafeWriter writer;
    if (!writer.Open(std::string(path.utf8_str())))
        return kReplaceOpenFailed;
    // Commit runs only after a complete Write; a failure of either gives the same status.
    const bool ok = writer.Write(data, size) && writer.Commit();
    return ok ? kReplaceDone : kReplaceWriteFailed;
}

void RemoveFolderTree(const std::string& given, bool keepDotEntries) {
    const std::string folder = WithoutTrailingSlash(given);
    // Fails when the folder itself is a link, so nothing behind a link is removed.
    int fd = OpenFolderNoFollow(AT_FDCWD, folder.c_str());
    if (fd < 0)
        return;
    RemoveContents(fd, 0, keepDotEntries);
    close(fd);
    rmdir(folder.c_str());
}

void ListFilesBelow(const std::string& given, wxArrayString& list) {
    const std::string folder = WithoutTrailingSlash(given);
    int fd = OpenFolderNoFollow(AT_FDCWD, folder.c_str());
    if (fd < 0)
        return;
    long left = kMaxListingEntries;
    // One allowance is shared by the whole walk, passed by reference through every level.
    ListLevel(fd, folder, list, 0, left);
    close(fd);
    if (left <= 0)
        DeviceNotifyMessage(wxString::Format("The device folder %s holds too many entries: only the first "
                                             "%ld were read.",
                                             wxString::FromUTF8(folder.c_str()), kMaxListingEntries),
                            "Message", wxOK | wxCENTRE);
}
