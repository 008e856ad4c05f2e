// AFC file service of one iOS device: binding to the AFC root or an app
// container, and file-system style operations on the AFC client.
#include "CiFuse.h"

#include "BoundedText.h"
#include "CiDevice.h"
#include "DeviceDeadline.h"
#include "LocalFile.h"
#include "MuxSockets.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns file-system style calls into requests on one AFC client held in m_pAfc. Binding comes
// first: a lockdown handshake starts either the plain AFC service or the house arrest service for
// an app container, and Init makes the AFC client from whichever was opened. The path and handle
// operations then use that client and hand back AFC statuses negated. Answers arrive as flat key
// and value lists, which small helpers translate into stat and statvfs records before the list is
// freed.
const char kClientLabel[] = "Ferrybox";

// Steps through the list two at a time, so a value that happens to equal the key is not matched,
// and a last key without a value is ignored. The result points into the list and must be used
// before the list is freed.
const char* FindValue(char** list, const char* key) {
    for (size_t i = 0; list && list[i] && list[i + 1]; i += 2) {
        if (strcmp(list[i], key) == 0)
            return list[i + 1];
    }
    return nullptr;
}

}  // namespace

void StatFromFileInfo(char** info, struct stat* st) {
    memset(st, 0, sizeof *st);
    for (size_t i = 0; info && info[i] && info[i + 1]; i += 2) {
        const char* key = info[i];
        // The only type kept is folder or not: anything but S_IFDIR, a symbolic link included,
        // leaves st_mode at 0. Times come in nanoseconds and are cut to whole seconds, so
        // 1700000000500000000 becomes 1700000000. The birth time is stored in st_ctime.
        const char* value = info[i + 1];
        if (strcmp(key, "st_size") == 0)
            st->st_size = static_cast<off_t>(strtoll(value, nullptr, 10));
        else if (strcmp(key, "st_ifmt") == 0)
            st->st_mode = strcmp(value, "S_IFDIR") == 0 ? S_IFDIR : 0;
        else if (strcmp(key, "st_mtime") == 0)
            st->st_mtime = static_cast<time_t>(strtoll(value, nullptr, 10) / 1000000000LL);
        else if (strcmp(key, "st_birthtime") == 0)
            st->st_ctime = static_cast<time_t>(strtoll(value, nullptr, 10) / 1000000000LL);
    }
}

void StatfsFromDeviceInfo(char** info, struct statvfs* sv) {
    const char* total = FindValue(info, "FSTotalBytes");
    const char* free_ = FindValue(info, "FSFreeBytes");
    const char* block = FindValue(info, "FSBlockSize");
    uint64_t totalBytes = total ? strtoull(total, nullptr, 10) : 0;
    uint64_t freeBytes = free_ ? strtoull(free_, nullptr, 10) : 0;
    long blockLong = block ? strtol(block, nullptr, 10) : 0;
    // Missing, non-numeric, negative or too large block sizes all become 0, which keeps the
    // divisions below from running.
    int blockSize = blockLong > 0 && blockLong <= INT_MAX ? static_cast<int>(blockLong) : 0;

    memset(sv, 0, sizeof *sv);
    // Without a usable block size nothing is divided: the totals stay 0,
    // which the caller reads as a device without capacity.
    sv->f_bsize = sv->f_frsize = static_cast<unsigned long>(blockSize);
    if (blockSize > 0) {
        // With 64,000,000,000 total bytes and 4,096-byte blocks, the first division gives
        // 15,625,000 blocks and the second stores 15,258. A caller has to multiply by 1,024 again,
        // and by the block size, to get back to bytes.
        sv->f_blocks = (totalBytes / static_cast<uint64_t>(blockSize)) / 1024;
        sv->f_bfree = sv->f_bavail = (freeBytes / static_cast<uint64_t>(blockSize)) / 1024;
    }
    // Fixed figures, not taken from the device's answer.
    sv->f_files = sv->f_ffree = 1000000000;
    sv->f_namemax = 255;
}

// The count must not exceed the names filled in. ReadDir relies on this when a copy fails halfway
// and passes just the number of names copied so far.
void FreeFolderFiles(folder_file* entries, int count) {
    if (!entries)
        return;
    for (int i = 0; i < count; ++i)
        free(entries[i].name);
    free(entries);
}

CiFuse::CiFuse()
    : m_pHouseArrest(nullptr), m_pDevice(nullptr), m_pService(nullptr), m_pLockdown(nullptr), m_pAfc(nullptr) {
    m_szError[0] = '\0';
}

// CleanUp leaves the service descriptor alone, so it is released here.
CiFuse::~CiFuse() {
    CleanUp();
    if (m_pService) {
        lockdownd_service_descriptor_free(m_pService);
        m_pService = nullptr;
    }
}

void CiFuse::SetError(const char* format, ...) {
    // Emptied first so that the new message replaces the last one instead of being added to it.
    m_szError[0] = '\0';
    va_list args;
    va_start(args, format);
    AppendFormatV(m_szError, sizeof m_szError, format, args);
    va_end(args);
}

// The AFC client goes before the house arrest client because, for an app container, it runs over
// that client's connection. Each pointer is reset after its release, so calling this again, or on
// an object that was never bound, does nothing.
void CiFuse::CleanUp() {
    if (m_pAfc) {
        afc_client_free(m_pAfc);
        m_pAfc = nullptr;
    }
    if (m_pHouseArrest) {
        house_arrest_client_free(m_pHouseArrest);
        m_pHouseArrest = nullptr;
    }
    if (m_pLockdown) {
        lockdownd_client_free(m_pLockdown);
        m_pLockdown = nullptr;
    }
}

int CiFuse::BindApp(const char* appid, bool flag) {
    // Every request of the binding shares the device deadline; a binding
    // whose sockets were cut is no binding.
    harbex::io::DeviceDeadline deadline(CutDevice(m_pDevice ? m_pDevice->m_hDevice : nullptr));
    // The result counts only if the deadline has not expired; even a 0 from Bind is discarded once
    // the sockets were cut, and the no-answer text replaces any message Bind left.
    const int result = Bind(appid, flag);
    if (!deadline.Expired())
        return result;
    CleanUp();
    SetError("%s\n", harbex::io::kNoAnswerText);
    return 1;
}

int CiFuse::Bind(const char* appid, bool /*flag*/) {
    // The choice of service decides the rest of the path: the house arrest service needs a
    // container request before AFC can be used, while the AFC service can be used directly.
    const char* service = appid ? HOUSE_ARREST_SERVICE_NAME : AFC_SERVICE_NAME;
    CleanUp();
    // The descriptor belonged to the client just freed.
    if (m_pService) {
        lockdownd_service_descriptor_free(m_pService);
        m_pService = nullptr;
    }

    idevice_t device = m_pDevice ? m_pDevice->m_hDevice : nullptr;
    lockdownd_error_t lerr = lockdownd_client_new_with_handshake(device, &m_pLockdown, kClientLabel);
    if (lerr != LOCKDOWN_E_SUCCESS) {
        m_pLockdown = nullptr;
        if (lerr == LOCKDOWN_E_PASSWORD_PROTECTED)
            SetError("Please disable the password protection on your device and try again.\n"
                     "The device does not allow pairing as long as a password has been set.\n"
                     "You can enable it again after the connection succeeded.\n");
        else
            SetError("Failed to connect to lockdownd service on the device.\n"
                     "Try again. If it still fails try rebooting your device.\n");
        return 1;
    }

    lerr = lockdownd_start_service(m_pLockdown, service, &m_pService);
    // A success status alone is not enough: without a descriptor or with port 0 there is nothing
    // to connect to.
    if (lerr != LOCKDOWN_E_SUCCESS || !m_pService || m_pService->port == 0) {
        if (m_pService) {
            lockdownd_service_descriptor_free(m_pService);
            m_pService = nullptr;
        }
        lockdownd_client_free(m_pLockdown);
        m_pLockdown = nullptr;
        SetError("Failed to start AFC service '%s' on the device.\n", service);
        return 1;
    }
    // Lockdown was needed just to start the service; the descriptor carries what the connection
    // needs from here on.
    lockdownd_client_free(m_pLockdown);
    m_pLockdown = nullptr;

    if (appid) {
        if (house_arrest_client_new(device, m_pService, &m_pHouseArrest) != HOUSE_ARREST_E_SUCCESS ||
            !m_pHouseArrest) {
            m_pHouseArrest = nullptr;
            SetError("Could not start document sharing service!\n");
            lockdownd_service_descriptor_free(m_pService);
            m_pService = nullptr;
            return 1;
        }
        // The house arrest client is connected now, so the descriptor is done with. On the AFC
        // root path it is kept instead, until the next Bind or the destructor.
        lockdownd_service_descriptor_free(m_pService);
        m_pService = nullptr;
        // This exchange has to finish before Init, since a house arrest client accepts no more
        // commands once an AFC client has been made from it. On the failures below the client
        // stays in m_pHouseArrest and is freed by the next CleanUp.
        if (house_arrest_send_command(m_pHouseArrest, "VendContainer", appid) != HOUSE_ARREST_E_SUCCESS) {
            SetError("Could not send VendContainer command!\n");
            return 1;
        }
        plist_t dict = nullptr;
        if (house_arrest_get_result(m_pHouseArrest, &dict) != HOUSE_ARREST_E_SUCCESS) {
            plist_free(dict);
            SetError("Could not get result from document sharing service!\n");
            return 1;
        }
        // A refusal arrives inside a successfully received answer, under the key "Error", so the
        // status above does not reveal it.
        plist_t error = dict ? plist_dict_get_item(dict, "Error") : nullptr;
        if (error) {
            char* text = nullptr;
            // An error node that is not a string leaves text null and is reported with an empty
            // reason.
            if (plist_get_node_type(error) == PLIST_STRING)
                plist_get_string_val(error, &text);
            SetError("ERROR: %s\n", text ? text : "");
            free(text);
            plist_free(dict);
            return 1;
        }
        plist_free(dict);
    }

    if (!Init())
        return 1;
    // Recorded last, after the AFC client exists, for NeedNew to compare against. The AFC root is
    // stored as an empty string.
    if (m_pDevice)
        m_pDevice->m_strAppId = appid ? wxString::FromUTF8(appid) : wxString();
    return 0;
}

// The house arrest client takes precedence, because its presence means an app container was
// requested. If neither source is there or the library call fails, m_pAfc becomes null and so does
// the result. The object keeps ownership of the returned client, which CleanUp frees.
afc_client_t CiFuse::Init() {
    afc_client_t client = nullptr;
    if (m_pHouseArrest)
        afc_client_new_from_house_arrest_client(m_pHouseArrest, &client);
    else if (m_pDevice && m_pService)
        afc_client_new(m_pDevice->m_hDevice, m_pService, &client);
    m_pAfc = client;
    return m_pAfc;
}

bool CiFuse::NeedNew(CiDevice* device, const wxString& appid) {
    // Requiring a non-null device equal to m_pDevice first ensures that m_pDevice is not null when
    // its app id is read.
    return !(device && device == m_pDevice && appid == m_pDevice->m_strAppId);
}

// False means that the information request failed for whatever reason, not just that the path is
// missing.
bool CiFuse::FileExist(const char* path) {
    char** info = nullptr;
    afc_error_t err = afc_get_file_info(m_pAfc, path, &info);
    afc_dictionary_free(info);
    return err == AFC_E_SUCCESS;
}

int CiFuse::GetAttr(const char* path, struct stat* st) {
    char** info = nullptr;
    afc_error_t err = afc_get_file_info(m_pAfc, path, &info);
    // Cleared before the status is checked, so the caller gets zeros rather than leftovers on
    // failure.
    memset(st, 0, sizeof *st);
    if (err != AFC_E_SUCCESS) {
        afc_dictionary_free(info);
        // For example, AFC_E_OBJECT_NOT_FOUND is 8 and comes back as -8; these are not errno
        // values.
        return -static_cast<int>(err);
    }
    if (!info)
        return -1;
    StatFromFileInfo(info, st);
    afc_dictionary_free(info);
    return 0;
}

int CiFuse::ReadDir(const char* path, folder_file** out) {
    char** list = nullptr;
    // The status is not looked at: a null list is what marks failure.
    afc_read_directory(m_pAfc, path, &list);
    if (!list)
        return -2;
    int count = 0;
    while (list[count] && count < INT_MAX)
        ++count;
    // An empty listing allocates nothing and returns 0, so callers should set their pointer to
    // null beforehand and free only for a positive count, as RmDirR does.
    if (count > 0) {
        auto* entries = static_cast<folder_file*>(calloc(static_cast<size_t>(count), sizeof(folder_file)));
        if (!entries) {
            afc_dictionary_free(list);
            return -2;
        }
        for (int i = 0; i < count; ++i) {
            // Names are copied because the library's list is freed before returning.
            entries[i].name = strdup(list[i]);
            if (!entries[i].name) {
                FreeFolderFiles(entries, i);
                afc_dictionary_free(list);
                return -2;
            }
        }
        *out = entries;
    }
    afc_dictionary_free(list);
    return count;
}

int CiFuse::Statfs(const char* /*path*/, struct statvfs* sv) {
    char** info = nullptr;
    afc_error_t err = afc_get_device_info(m_pAfc, &info);
    if (err != AFC_E_SUCCESS) {
        afc_dictionary_free(info);
        return -static_cast<int>(err);
    }
    if (!info)
        return -2;
    StatfsFromDeviceInfo(info, sv);
    afc_dictionary_free(info);
    return 0;
}

// Works depth first, since AFC removes a folder only when it is empty. Individual failures do not
// stop the walk, and the result is 0 regardless, so a caller who needs to know must look at the
// path afterwards.
int CiFuse::RmDirR(const char* path) {
    folder_file* entries = nullptr;
    // A negative count skips the loop, and the path itself is still removed below, so a plain file
    // can be passed too.
    int count = ReadDir(path, &entries);
    const bool atRoot = strcmp(path, "/") == 0;
    for (int i = 0; i < count; ++i) {
        const char* name = entries[i].name;
        // A name from the device never reaches outside the folder listed.
        if (!IsSafeComponent(name))
            continue;
        char child[1024];
        // At the root the separator is left out, giving "/a" rather than "//a". A path that does
        // not fit is skipped, because the cut text could name a different entry.
        int len = snprintf(child, sizeof child, "%s%s%s", path, atRoot ? "" : "/", name);
        if (len < 0 || static_cast<size_t>(len) >= sizeof child)
            continue;
        struct stat st;
        // Links are not reported as S_IFDIR, so a link to a folder is removed itself and its
        // target is not entered.
        if (GetAttr(child, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR)
            RmDirR(child);
        afc_remove_path(m_pAfc, child);
    }
    if (count > 0)
        FreeFolderFiles(entries, count);
    afc_remove_path(m_pAfc, path);
    return 0;
}

int CiFuse::OpenWithFlags(const char* path, fuse_file_info* fi) {
    afc_file_mode_t mode;
    const int access = fi->flags & O_ACCMODE;
    // AFC_FOPEN_WRONLY and AFC_FOPEN_WR empty the file on opening, so they are used only with
    // O_TRUNC. A write-only open with neither O_TRUNC nor O_APPEND therefore becomes AFC_FOPEN_RW,
    // which keeps the contents. O_TRUNC wins when both flags are set.
    if (access == O_RDONLY)
        mode = AFC_FOPEN_RDONLY;
    else if (access == O_WRONLY)
        mode = (fi->flags & O_TRUNC) ? AFC_FOPEN_WRONLY : (fi->flags & O_APPEND) ? AFC_FOPEN_APPEND : AFC_FOPEN_RW;
    else if (access == O_RDWR)
        mode = (fi->flags & O_TRUNC) ? AFC_FOPEN_WR : (fi->flags & O_APPEND) ? AFC_FOPEN_RDAPPEND : AFC_FOPEN_RW;
    else
        return -1;
    uint64_t handle = 0;
    afc_error_t err = afc_file_open(m_pAfc, path, mode, &handle);
    if (err != AFC_E_SUCCESS)
        return -static_cast<int>(err);
    fi->fh = handle;
    return 0;
}

int CiFuse::Open(const char* path, fuse_file_info* fi) {
    return OpenWithFlags(path, fi);
}

// The permission bits are not sent. Whether a missing file is created depends on the access flags:
// the AFC write modes create it, read-only does not.
int CiFuse::Create(const char* path, mode_t /*mode*/, fuse_file_info* fi) {
    return OpenWithFlags(path, fi);
}

int CiFuse::Read(const char* /*path*/, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (size == 0)
        return 0;
    // The count is returned as an int: larger requests become short reads.
    uint32_t length = static_cast<uint32_t>(size > INT_MAX ? INT_MAX : size);
    // AFC reads from the handle's current position, so the offset is set first. Nothing else may
    // move the same handle between the two calls.
    afc_error_t err = afc_file_seek(m_pAfc, fi->fh, offset, SEEK_SET);
    if (err != AFC_E_SUCCESS)
        return -static_cast<int>(err);
    uint32_t got = 0;
    err = afc_file_read(m_pAfc, fi->fh, buf, length, &got);
    if (err != AFC_E_SUCCESS)
        return -static_cast<int>(err);
    return static_cast<int>(got);
}

int CiFuse::Write(const char* /*path*/, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (size == 0)
        return 0;
    // Clamped as in Read; the caller has to continue from offset plus the returned count when that
    // is less than size.
    uint32_t length = static_cast<uint32_t>(size > INT_MAX ? INT_MAX : size);
    afc_error_t err = afc_file_seek(m_pAfc, fi->fh, offset, SEEK_SET);
    if (err != AFC_E_SUCCESS)
        return -static_cast<int>(err);
    uint32_t wrote = 0;
    err = afc_file_write(m_pAfc, fi->fh, buf, length, &wrote);
    if (err != AFC_E_SUCCESS)
        return -static_cast<int>(err);
    return static_cast<int>(wrote);
}

int CiFuse::Utimens(const char* path, const struct timespec tv[2]) {
    if (!tv)
        return -22;
    // AFC takes one time in nanoseconds, so tv[1], the modification time, is sent and the access
    // time in tv[0] is ignored. 1,700,000,000 s and 5 ns give 1700000000000000005.
    uint64_t mtime = static_cast<uint64_t>(tv[1].tv_sec) * 1000000000ULL + static_cast<uint64_t>(tv[1].tv_nsec);
    afc_error_t err = afc_set_file_time(m_pAfc, path, mtime);
    // A device that does not know this request keeps its old time, and the call still counts as
    // success.
    if (err == AFC_E_SUCCESS || err == AFC_E_UNKNOWN_PACKET_TYPE)
        return 0;
    return -static_cast<int>(err);
}

// Sends nothing to the device; the 0 is not a confirmation that data was stored.
int CiFuse::Fsync(const char*, int, fuse_file_info*) {
    return 0;
}

int CiFuse::Flush(const char*, fuse_file_info*) {
    return 0;
}

int CiFuse::Release(const char*, fuse_file_info* fi) {
    // The close status is dropped, and fi->fh must not be used again afterwards.
    afc_file_close(m_pAfc, fi->fh);
    return 0;
}

int CiFuse::Truncate(const char* path, off_t size) {
    // Success is status 0, which stays 0 when negated; the one-line operations below rely on the
    // same.
    return -static_cast<int>(afc_truncate(m_pAfc, path, static_cast<uint64_t>(size)));
}

int CiFuse::Ftruncate(const char*, off_t size, fuse_file_info* fi) {
    return -static_cast<int>(afc_file_truncate(m_pAfc, fi->fh, static_cast<uint64_t>(size)));
}

int CiFuse::ReadLink(const char* path, char* buf, size_t size) {
    if (!path || !buf || size == 0)
        return -22;
    buf[0] = '\0';
    char** info = nullptr;
    afc_error_t err = afc_get_file_info(m_pAfc, path, &info);
    if (err != AFC_E_SUCCESS) {
        afc_dictionary_free(info);
        return -static_cast<int>(err);
    }
    if (!info)
        return 0;
    const char* target = FindValue(info, "LinkTarget");
    // Stays -1 when the path exists but has no LinkTarget, meaning it is not a link. A target
    // longer than the buffer is cut to size - 1 characters and still returns 0.
    int result = -1;
    if (target) {
        snprintf(buf, size, "%s", target);
        result = 0;
    }
    afc_dictionary_free(info);
    return result;
}

int CiFuse::SymLink(const char* target, const char* linkname) {
    return -static_cast<int>(afc_make_link(m_pAfc, AFC_SYMLINK, target, linkname));
}

int CiFuse::Link(const char* target, const char* linkname) {
    return -static_cast<int>(afc_make_link(m_pAfc, AFC_HARDLINK, target, linkname));
}

int CiFuse::Unlink(const char* path) {
    // The same request removes files and empty folders; a folder with contents needs RmDirR.
    return -static_cast<int>(afc_remove_path(m_pAfc, path));
}

int CiFuse::Rename(const char* from, const char* to) {
    return -static_cast<int>(afc_rename_path(m_pAfc, from, to));
}

int CiFuse::MkDir(const char* path, mode_t /*mode*/) {
    return -static_cast<int>(afc_make_directory(m_pAfc, path));
}

// Creates the folders leading up to the last slash: "/a/b/c" makes "/a" and "/a/b" but not "c",
// while "/a/b/c/" makes all three. Starting at index 1 skips the leading slash. Statuses are
// ignored, so folders that already exist do not stop it, and 0 is returned even if none could be
// made.
int CiFuse::MkDirR(const char* path, mode_t /*mode*/) {
    std::string text(path ? path : "");
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '/')
            afc_make_directory(m_pAfc, text.substr(0, i).c_str());
    }
    return 0;
}

// Passes the AFC number through unchanged and positive, so compare the result with AFC_E_ values.
int CiFuse::get_afc_error_as_errno(afc_error_t error) {
    return static_cast<int>(error);
}
