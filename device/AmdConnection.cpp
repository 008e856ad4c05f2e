// CAmdConnection: the object and its error state, file information and
// folder listings over AFC, and the local-folder helpers. The mirror, the
// copy engine and the book rebuild have files of their own (AmdMirror.cpp,
// AmdCopy.cpp, AmdEBook.cpp).
#include "AmdConnection.h"

#include "DeviceAppHooks.h"
#include "CiFuse.h"
#include "DeviceDeadline.h"
#include "LocalFile.h"
#include "PlistXml.h"

#include <libimobiledevice/afc.h>
#include <wx/defs.h>
#include <wx/log.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// Adds a slash only where folder does not already end in one: "/" and "a" give "/a", "/DCIM" and
// "a" give "/DCIM/a".
wxString JoinDevicePath(const wxString& folder, const wxString& name) {
    return folder.EndsWith("/") ? folder + name : folder + "/" + name;
}

// The first six characters form a number: digits after at most one sign.
bool StartsWithNumber(const wxString& name) {
    // Left gives the whole name when it is shorter than six characters. "123456789.plist" is
    // judged by "123456" and passes; "12.plist" is judged by "12.pli" and fails at the dot.
    wxString head = name.Left(6);
    size_t i = 0;
    if (!head.empty() && (head[0] == '+' || head[0] == '-'))
        i = 1;
    // An empty name or a lone sign has no digit; without this test the loop below would not run
    // and the answer would be true.
    if (i >= head.length())
        return false;
    for (; i < head.length(); ++i) {
        if (head[i] < '0' || head[i] > '9')
            return false;
    }
    return true;
}

}  // namespace

CAmdConnection::CAmdConnection() = default;

CAmdConnection::~CAmdConnection() {
    // These strings are released with free, so whoever sets them must allocate with malloc or
    // strdup. One that was never set is null, which free accepts.
    free(m_pszProductVersion);
    free(m_pszFirmwareVersion);
    free(m_pszSerialNumber);
    free(m_pszDeviceClass);
    free(m_pszModelNumber);
    free(m_pszProductType);
    if (!m_strMirror.empty())
        RemoveFolderTree(Utf8(m_strMirror), false);
}

void CAmdConnection::SetError(int code, const wxString& text) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_nError = code;
    m_strLastError = text;
}

// Leaves the text of the last failure as it was; SetError replaces both.
void CAmdConnection::SetErrorCode(int code) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_nError = code;
}

int CAmdConnection::GetErrorCode() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_nError;
}

wxString CAmdConnection::GetLastErrorText() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    // Clone gives the caller a string with a buffer of its own, so nothing is shared with the
    // member once the lock is released.
    return m_strLastError.Clone();
}

long CAmdConnection::QuerySize(const char* path, long* status) {
    struct stat st;
    // Stays -1 when there is no device link or the device is already silent, which tells "not
    // asked" from an answer.
    int result = -1;
    if (m_pFuse && !m_bSilent) {
        const harbex::io::DeviceDeadline deadline(CutThisDevice());
        result = m_pFuse->GetAttr(path, &st);
    }
    *status = result;
    // st is filled only by a successful GetAttr, so it must not be read after any other result.
    return result == 0 ? static_cast<long>(st.st_size) : 0;
}

CAmdConnection::EntryKind CAmdConnection::QueryKind(const char* path, long* size) {
    if (size)
        *size = 0;
    if (!m_pFuse || !m_pFuse->m_pAfc || m_bSilent)
        return kEntryMissing;
    char** info = nullptr;
    afc_error_t error;
    {
        const harbex::io::DeviceDeadline deadline(CutThisDevice());
        error = afc_get_file_info(m_pFuse->m_pAfc, path, &info);
    }
    // The silent flag is tested again because the deadline may have run out during the request;
    // whatever came back is then dropped.
    if (error != AFC_E_SUCCESS || !info || m_bSilent) {
        afc_dictionary_free(info);
        return kEntryMissing;
    }
    const EntryKind kind = KindFromFileInfo(info, size);
    afc_dictionary_free(info);
    return kind;
}

CAmdConnection::EntryKind CAmdConnection::KindFromFileInfo(char** info, long* size) {
    EntryKind kind = kEntryFile;
    // The answer holds key and value by turns: "st_size", "2048", "st_ifmt", "S_IFDIR", null gives
    // a folder and size 2048. Both halves of a pair must be there, so a last key without a value
    // ends the loop. Without "st_size" the size is not written, which is why QueryKind sets it to
    // 0 first.
    for (size_t i = 0; info && info[i] && info[i + 1]; i += 2) {
        if (strcmp(info[i], "st_ifmt") == 0) {
            if (strcmp(info[i + 1], "S_IFDIR") == 0)
                kind = kEntryFolder;
            else if (strcmp(info[i + 1], "S_IFLNK") == 0)
                kind = kEntryLink;
        } else if (size && strcmp(info[i], "st_size") == 0) {
            *size = strtol(info[i + 1], nullptr, 10);
        }
    }
    return kind;
}

bool CAmdConnection::FileExists(const wxString& devicePath) {
    return m_pFuse && m_pFuse->FileExist(devicePath.utf8_str());
}

long CAmdConnection::getFileSize(const wxString& devicePath) {
    long status = 0;
    long size = QuerySize(devicePath.utf8_str(), &status);
    // Stored after a success too, as 0, so a caller that gets size 0 can tell an empty file from a
    // failed query.
    m_nAttrError = status;
    return size;
}

long CAmdConnection::FileSize(const wxString& devicePath) {
    if (!devicePath.StartsWith("/")) {
        m_nAttrError = -1;
        return 0;
    }
    return getFileSize(devicePath);
}

void CAmdConnection::ForEachEntry(
    const wxString& folder, ListingBudget& budget,
    const std::function<void(const wxString& name, const wxString& path, EntryKind kind, long size)>& visit) {
    // The folder is read in one request, then each accepted name costs one more for its kind.
    // visit may come back here for a sub-folder with the same budget, while this level's entries
    // stay allocated.
    if (!m_pFuse)
        return;
    folder_file* entries = nullptr;
    int count = 0;
    if (!m_bSilent) {
        // Each request has the device deadline; the visit has its own.
        const harbex::io::DeviceDeadline deadline(CutThisDevice());
        count = m_pFuse->ReadDir(folder.utf8_str(), &entries);
    }
    for (int i = 0; i < count; ++i) {
        // The user's cancel counts once the device is loaded; the shutdown
        // also while it is being attached. A silent device is asked no more.
        if (Cancelled() || g_bDetectionEnding || m_bSilent)
            break;
        const char* raw = entries[i].name;
        // ".", ".." and any name that would leave its folder.
        if (!IsSafeComponent(raw))
            continue;
        // The limit is tested before an entry is taken, so a tree with exactly as many entries as
        // allowed gives no message; the next one does. Folders and links count, refused names do
        // not. As the outer levels of a recursion also find the budget spent, told keeps the
        // message to one.
        if (budget.left <= 0) {
            if (!budget.told) {
                budget.told = true;
                DeviceNotifyMessage(wxString::Format("The device folder %s holds too many entries: only the "
                                                     "first %ld were read.",
                                                     folder, m_nMaxListing),
                                    "Message", wxOK | wxCENTRE);
            }
            break;
        }
        budget.left--;
        const wxString name = wxString::FromUTF8(raw);
        const wxString path = JoinDevicePath(folder, name);
        long size = 0;
        const EntryKind kind = QueryKind(path.utf8_str(), &size);
        // The device fell silent during the kind request, so kind and size say nothing about this
        // entry.
        if (m_bSilent)
            break;
        visit(name, path, kind, size);
    }
    // The loop is left by break, not return, so that the entries are freed here on every way out.
    if (count > 0)
        FreeFolderFiles(entries, count);
}

void CAmdConnection::ListDevice(const wxString& folder, wxArrayString& list, std::vector<long>* sizes,
                                int depth, ListingBudget& budget) {
    ForEachEntry(folder, budget, [&](const wxString&, const wxString& path, EntryKind kind, long size) {
        if (kind == kEntryLink)
            return;
        if (kind == kEntryFolder) {
            // The starting folder has depth 0. Folders at kMaxFolderDepth are still read, but
            // their sub-folders are passed over without a message, which bounds the recursion.
            if (depth < kMaxFolderDepth)
                ListDevice(path, list, sizes, depth + 1, budget);
        } else {
            // An entry whose information could not be had (kEntryMissing) also lands here and is
            // listed with size 0. Path and size are added together, so the two lists stay in step
            // if they started at equal length.
            list.Add(path);
            if (sizes)
                sizes->push_back(size);
        }
    });
}

void CAmdConnection::ParseDCIMFolder(const wxString& folder, wxArrayString& list) {
    ParseDCIMFolder(folder, list, nullptr);
}

void CAmdConnection::ParseDCIMFolder(const wxString& folder, wxArrayString& list, std::vector<long>* sizes) {
    // Each call starts with a full budget, shared by all the sub-folders below.
    ListingBudget budget{m_nMaxListing};
    ListDevice(folder, list, sizes, 0, budget);
}

void CAmdConnection::ParsePurchases(const wxString& folder, wxArrayString& list) {
    ListingBudget budget{m_nMaxListing};
    ForEachEntry(folder, budget, [&](const wxString& name, const wxString& path, EntryKind kind, long) {
        // Sub-folders are not entered: only files directly in folder are considered.
        if (kind == kEntryFolder || kind == kEntryLink)
            return;
        // The ending is compared without regard to case, the name "StorePurchasesInfo.plist" below
        // exactly.
        if (!path.Right(6).IsSameAs(".plist", false))
            return;
        if (name == "StorePurchasesInfo.plist") {
            GetFile(path, path, true, CPlistXml::kMaxFileSize);
        } else if (StartsWithNumber(name)) {
            // The device path serves as the mirror path too, so the copy keeps its place below the
            // mirror. Every GetFile resets the error state, so after the listing it tells of the
            // last copy only.
            GetFile(path, path, true, CPlistXml::kMaxFileSize);
            list.Add(path);
        }
    });
}

void CAmdConnection::GetTempFilename(wxString& out) {
    wxString base = PrivateTempFolder();
    // Without a private folder the result is empty; joining anyway would give "/hbx_temp" in the
    // root folder.
    out = base.empty() ? wxString() : base + "/hbx_temp";
}

bool CAmdConnection::deviceinfo(uint64_t* freeKB, uint64_t* totalKB, bool /*unused*/) {
    struct statvfs sv;
    // On failure neither output is written; either pointer may be null when the caller wants only
    // the other value.
    if (!m_pFuse || m_pFuse->Statfs(nullptr, &sv) != 0)
        return false;
    if (freeKB)
        *freeKB = static_cast<uint64_t>(sv.f_bsize) * sv.f_bfree;
    if (totalKB)
        *totalKB = static_cast<uint64_t>(sv.f_bsize) * sv.f_blocks;
    return true;
}

int CAmdConnection::GetFileInfo(t_iPodFileInfo* info, const wxString& devicePath) {
    struct stat st;
    if (!info || !m_pFuse || m_pFuse->GetAttr(devicePath.utf8_str(), &st) != 0)
        return -1;
    // Whatever is not a directory counts as a file here, links included.
    info->kind = (st.st_mode & S_IFMT) == S_IFDIR ? t_iPodFileInfo::kFolder : t_iPodFileInfo::kFile;
    // The change time is preferred; the modification time serves when it is zero or negative, and
    // -1 there gives an invalid date. wxDateTime takes a wxLongLong as milliseconds, hence the
    // factor: 5 seconds become 5000.
    if (st.st_ctime > 0)
        info->time = wxDateTime(wxLongLong(static_cast<long long>(st.st_ctime)) * 1000);
    else if (st.st_mtime == -1)
        info->time = wxDateTime();
    else
        info->time = wxDateTime(wxLongLong(static_cast<long long>(st.st_mtime)) * 1000);
    return 0;
}

int CAmdConnection::GetFileInfo(t_iPodFileInfo* info) {
    if (!info)
        return -1;
    // folder and name must be filled in by the caller; only kind and time are written.
    return GetFileInfo(info, JoinDevicePath(info->folder, info->name));
}

void DeleteDirectory(const wxString& folder) {
    wxLogNull quiet;
    if (folder.empty())
        return;
    // The flag differs from the destructor's call, which passes false for the mirror.
    RemoveFolderTree(Utf8(folder), true);
}

void ParseDCIMFolderG(const wxString& folder, wxArrayString& list) {
    wxLogNull quiet;
    if (folder.empty())
        return;
    ListFilesBelow(Utf8(folder), list);
}
