// AFC file service of one iOS device, bound to the device's media area or to
// one app's container. Operations return 0 or a count on success and the
// AFC status negated (or -1, -2, -22 where noted) on failure.
#pragma once

#include <libimobiledevice/afc.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/lockdown.h>
#include <wx/string.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

class CiDevice;

// One entry of a folder listing; name is allocated with malloc.
struct folder_file {
    char* name;
};

// Releases a listing returned by CiFuse::ReadDir, names included.
void FreeFolderFiles(folder_file* entries, int count);

// A file-information answer (key, value, key, value, ..., null) as GetAttr
// reads it: size, folder or not, and the two times; the rest zero.
void StatFromFileInfo(char** info, struct stat* st);
// A device-information answer as Statfs reads it.
void StatfsFromDeviceInfo(char** info, struct statvfs* sv);

// Open-file record: open flags (O_ACCMODE, O_TRUNC, O_APPEND) and the AFC
// file handle stored by Open.
struct fuse_file_info {
    int flags;
    uint64_t fh;
};

class CiFuse {
public:
    static constexpr size_t kErrorSize = 1024;

    CiFuse();
    virtual ~CiFuse();
    CiFuse(const CiFuse&) = delete;
    CiFuse& operator=(const CiFuse&) = delete;

    // Binds to the AFC root (appid null) or to the container of appid.
    // 0 on success, 1 with m_szError set on failure. The flag has no effect.
    // A device that leaves the requests unanswered for the device deadline
    // has its sockets cut and fails with the no-answer text.
    int BindApp(const char* appid, bool flag);
    bool FileExist(const char* path);
    // 0, minus the AFC status, or -1 when the device gave no information.
    int GetAttr(const char* path, struct stat* st);
    // Number of entries ("." and ".." included), or -2 without a listing.
    // With no entries *out is left untouched.
    int ReadDir(const char* path, folder_file** out);
    // 0, minus the AFC status, or -2 when the device gave no information.
    // f_blocks and f_bfree are in units of 1,024 blocks.
    int Statfs(const char* path, struct statvfs* sv);
    int RmDirR(const char* path);
    // False when device and appid are the current binding.
    bool NeedNew(CiDevice* device, const wxString& appid);

    // Operations nothing in the application calls.
    int Open(const char* path, fuse_file_info* fi);
    int Create(const char* path, mode_t mode, fuse_file_info* fi);
    int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi);
    int Write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi);
    int Utimens(const char* path, const struct timespec tv[2]);
    int Fsync(const char* path, int datasync, fuse_file_info* fi);
    int Flush(const char* path, fuse_file_info* fi);
    int Release(const char* path, fuse_file_info* fi);
    int Truncate(const char* path, off_t size);
    int Ftruncate(const char* path, off_t size, fuse_file_info* fi);
    int ReadLink(const char* path, char* buf, size_t size);
    int SymLink(const char* target, const char* linkname);
    int Link(const char* target, const char* linkname);
    int Unlink(const char* path);
    int Rename(const char* from, const char* to);
    int MkDir(const char* path, mode_t mode);
    int MkDirR(const char* path, mode_t mode);
    void CleanUp();
    int get_afc_error_as_errno(afc_error_t error);
    afc_client_t Init();

    house_arrest_client_t m_pHouseArrest;
    CiDevice* m_pDevice;  // not owned
    lockdownd_service_descriptor_t m_pService;
    lockdownd_client_t m_pLockdown;
    afc_client_t m_pAfc;
    char m_szError[kErrorSize];

private:
    int Bind(const char* appid, bool flag);
    void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int OpenWithFlags(const char* path, fuse_file_info* fi);
};
