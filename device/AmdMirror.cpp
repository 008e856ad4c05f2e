// The mirror of an iOS device: a private folder that receives its database
// files (three property lists rewritten as XML), so that the database
// library can read the device as if it were a mounted disk.
#include "AmdConnection.h"

#include "CiDevice.h"
#include "CiFuse.h"
#include "DeviceDeadline.h"
#include "LocalFile.h"
#include "PlistXml.h"
#include "itdb_file.h"
#include "itdb_thumb.h"

#include <wx/log.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kMirrorFolders[] = {
    "iTunes_Control",
    "iTunes_Control/iTunes",
    "iTunes_Control/iTunes/iTunes Library.itlp",
    "iTunes_Control/Artwork",
    "Photos",
    "Photos/Thumbs",
    "Books",
    "Books/Purchases",
    "Recordings",
    "Purchases",
    "Podcasts",
};

const char* const kArtworkThumbs[] = {"F3001", "F3005", "F3002", "F3003", "F3006", "F3007"};
const char* const kPhotoThumbs[] = {"F3004", "F3008", "F3009", "F3011"};

char* DupUtf8(const wxString& value) {
    return strdup(value.utf8_str());
}

}  // namespace

void CAmdConnection::init() {
    wxLogNull quiet;
    if (!m_sh.connected || !m_pFuse) {
        SetErrorCode(kErrorNoMirror);
        return;
    }
    // One mirror per device, named by its UDID, inside the user's private
    // folder: a second device never recreates or deletes another's mirror.
    wxString base = PrivateTempFolder();
    wxString udid;
    if (m_pFuse->m_pDevice)
        udid = MirrorFolderName(wxString::FromUTF8(m_pFuse->m_pDevice->m_szUDID));
    if (udid.empty())
        udid = "device";
    if (base.empty()) {
        m_strMirror.clear();
        SetErrorCode(kErrorNoMirror);
        return;
    }
    const wxString all = base + "/iPhone Mirror";
    mkdir(all.utf8_str(), 0700);
    m_strMirror = all + "/" + udid;

    struct stat st;
    const std::string mirror(m_strMirror.utf8_str());
    if (lstat(mirror.c_str(), &st) == 0) {
        // The mirror is private and starts empty, hidden entries included.
        if (S_ISDIR(st.st_mode))
            RemoveFolderTree(mirror, false);
        else
            unlink(mirror.c_str());
    }
    mkdir(mirror.c_str(), 0777);
    for (const char* folder : kMirrorFolders)
        mkdir((mirror + "/" + folder).c_str(), 0777);
    if (lstat(mirror.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetErrorCode(kErrorNoMirror);
        return;
    }
    SetErrorCode(kErrorNone);
    struct statvfs sv;
    int capacity;
    {
        const harbex::io::DeviceDeadline deadline(CutThisDevice());
        capacity = m_pFuse->Statfs(nullptr, &sv);
    }
    if (capacity == 0) {
        m_nTotalKB = static_cast<uint64_t>(sv.f_bsize) * sv.f_blocks;
        m_nFreeKB = static_cast<uint64_t>(sv.f_bsize) * sv.f_bfree;
    }
    if (m_nTotalKB == 0)
        SetErrorCode(kErrorNoCapacity);
}

void CAmdConnection::RewriteAsXml(const wxString& mirrorPath) {
    const wxString local = m_strMirror + "/" + mirrorPath;
    struct stat st;
    if (lstat(local.utf8_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A refused list is logged as the device's file, and goes: its items
    // are missing, the device is not.
    std::string name = "/" + std::string(mirrorPath.utf8_str());
    if (m_pFuse && m_pFuse->m_pDevice)
        name += std::string(" of the device ") + m_pFuse->m_pDevice->m_szUDID;
    CPlistXml plist;
    plist.RewriteAsXml(local, name);
}

bool CAmdConnection::CopyThumbnails(const char* pattern) {
    for (int n = 1; n <= kMaxThumbFiles; ++n) {
        if (AttachEnding())
            return false;
        wxString path = wxString::Format(pattern, n);
        if (!FileExists(path))
            break;
        GetFile(path, path, true, ITDB_THUMB_FILE_REACH);
    }
    return !AttachEnding();
}

bool CAmdConnection::Attach(void* /*unused*/) {
    CiDevice* device = m_pFuse ? m_pFuse->m_pDevice : nullptr;
    if (device) {
        m_pszProductVersion = DupUtf8(device->m_strProductVersion);
        m_pszFirmwareVersion = DupUtf8(device->m_strFirmwareVersion);
        m_pszSerialNumber = DupUtf8(device->m_strSerialNumber);
        m_pszDeviceClass = DupUtf8(device->m_strDeviceClass);
        m_pszModelNumber = DupUtf8(device->m_strModelNumber);
        m_pszProductType = DupUtf8(device->m_strProductType);
    }

    const wxString compressed = "/iTunes_Control/iTunes/iTunesCDB";
    const wxString plain = "/iTunes_Control/iTunes/iTunesDB";
    const wxString database = FileExists(compressed) ? compressed : plain;
    bool copied = GetFile(database, database.Mid(1), true, ITDB_ITUNESDB_FILE_MAX);
    // A copy that skipped a file it could not open still leaves no database:
    // that is a failure too.
    struct stat st;
    if (copied && (stat((m_strMirror + database).utf8_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        SetError(kErrorCopy, "Could not open source file: " + database + "\n");
        copied = false;
    }
    if (!copied || AttachEnding()) {
        SetErrorCode(kErrorCopy);
        return true;
    }

    // Each file is refused when it is larger than what its reader takes
    // (0: its reader takes any size, or nothing reads it). The three
    // property lists are rewritten as XML from the mirror.
    struct MirrorFile {
        const char* path;
        uint64_t limit;
        bool asXml;
    };
    static const MirrorFile kFiles[] = {
        {"/iTunes_Control/iTunes/iTunesPrefs", 0, false},
        {"/iTunes_Control/iTunes/PlayCounts.plist", CPlistXml::kMaxFileSize, true},
        {"/iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb", 0, false},
        {"/iTunes_Control/iTunes/iTunesControl", 0, false},
        {"/iTunes_Control/Artwork/ArtworkDB", ITDB_ARTWORKDB_FILE_MAX, false},
        {"/Books/Purchases/Purchases.plist", CPlistXml::kMaxFileSize, true},
        {"/Recordings/CustomLabels.plist", CPlistXml::kMaxFileSize, true},
    };
    const auto stopped = [this] {
        SetError(kErrorCopy, "The device detection ended during the attach.");
        return true;
    };
    // A device that fell silent has given what it will: the attach ends.
    const auto silent = [this] {
        SetError(kErrorNoAnswer, GetLastErrorText());
        return true;
    };
    for (const MirrorFile& file : kFiles) {
        GetFile(file.path, file.path, true, file.limit);
        if (AttachEnding())
            return stopped();
        if (m_bSilent)
            return silent();
        if (file.asXml)
            RewriteAsXml(wxString(file.path).Mid(1));
    }
    for (const char* prefix : kArtworkThumbs)
        if (!CopyThumbnails((wxString("/iTunes_Control/Artwork/") + prefix + "_%d.ithmb").c_str()))
            return stopped();
    GetFile("/Photos/Photo Database", "/Photos/Photo Database", true, ITDB_ARTWORKDB_FILE_MAX);
    for (const char* prefix : kPhotoThumbs)
        if (!CopyThumbnails((wxString("/Photos/Thumbs/") + prefix + "_%d.ithmb").c_str()))
            return stopped();

    if (m_bSilent)
        return silent();
    SetErrorCode(kErrorNone);
    return true;
}

bool CAmdConnection::Detach(void* /*unused*/, bool /*unused2*/) {
    if (!m_strMirror.empty())
        RemoveFolderTree(std::string(m_strMirror.utf8_str()), false);
    return true;
}
