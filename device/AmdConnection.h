// File link to one connected iOS device: the local mirror of its database
// files, the copy engine (65,536-byte chunks, progress and cancel), device
// folder listings, capacity, and the rebuild of book folders as ePub files.
#pragma once

#include "TransferState.h"
#include "DeviceGlobals.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>
#include <mutex>

class CiFuse;

// Progress of a copy: (total, done, context). Copies report bytes, the book
// rebuild percentages of 100. The context is the caller's own (the
// transfer's thread), handed back untouched.
typedef void (*COPY_PROGRESS_CALLBACK)(long total, long done, void* context);

// A device file or folder as GetFileInfo describes it.
struct t_iPodFileInfo {
    enum { kFile = 128, kFolder = 16 };
    wxString folder;
    wxString name;
    int kind = 0;
    wxDateTime time;
};

// "Amd" for Apple Mobile Device: the link to one iOS device.
class CAmdConnection {
public:
    enum EntryKind { kEntryMissing, kEntryFile, kEntryFolder, kEntryLink };
    // The kind a file-information answer (key, value, ..., null) gives, and
    // its "st_size" when size is not null; a file when it names none.
    static EntryKind KindFromFileInfo(char** info, long* size);

    // Codes of m_nError.
    enum {
        kErrorNone = 0,
        kErrorNoMirror = 5,
        kErrorCopy = 7,
        kErrorTargetBusy = 8,
        kErrorNoCapacity = 10,
        // The device gave no answer within the device deadline.
        kErrorNoAnswer = 11,
    };
    static constexpr size_t kChunk = 65536;
    // Thumbnail files per prefix taken into the mirror.
    static constexpr int kMaxThumbFiles = 499;

    CAmdConnection();
    virtual ~CAmdConnection();
    CAmdConnection(const CAmdConnection&) = delete;
    CAmdConnection& operator=(const CAmdConnection&) = delete;

    // Makes this device's empty mirror and reads capacity and free space;
    // outcome in m_nError (0, 5 or 10). Needs m_pFuse and m_sh.connected.
    void init();
    // Copies the device values and the database files into the mirror;
    // always true, outcome in m_nError (0, or 7 when the database file is
    // not in the mirror afterwards or the detection ended meanwhile, 11
    // when the device stopped answering). A
    // file larger than the limit its reader applies is not copied (with a
    // message).
    bool Attach(void* unused);
    // Deletes the mirror; true.
    bool Detach(void* unused, bool unused2);

    // Copy wrappers: m_nError 0, 7 or 11 (the device did not answer), the
    // failure text in m_strLastError.
    // GetFile copies to m_strMirror + "/" + mirrorPath; a device file over
    // maxSize bytes (0: no limit) is refused unread, with a message.
    bool GetFile(const wxString& devicePath, const wxString& mirrorPath, bool skipMissing,
                 uint64_t maxSize = 0);
    bool GetFileEx(const wxString& devicePath, const wxString& localPath, bool skipMissing,
                   COPY_PROGRESS_CALLBACK callback, void* context);
    bool GetFsFile(const wxString& devicePath, const wxString& localPath, bool skipMissing);

    // The copy engine. The local file is written under a temporary name and
    // moved into place only when every byte the device's size promises has
    // arrived; any failure leaves an existing local file as it was. errorText
    // receives the failure (left as it was after a cancel). A copy stops at
    // the user's cancel once the device has loaded, and at the shutdown of
    // the detection while it is being attached. A device file over maxSize
    // bytes (0: no limit) is refused before it is opened. A request the
    // device leaves unanswered for the device deadline cuts its sockets and
    // fails the copy with NoAnswerText, as every copy after it.
    bool copyFromDevice(const wxString& devicePath, const wxString& localPath, bool skipMissing,
                        COPY_PROGRESS_CALLBACK callback, wxString& errorText, void* context,
                        uint64_t maxSize = 0);

    bool FileExists(const wxString& devicePath);
    // Size in bytes; 0 on failure with m_nAttrError set (0, minus the AFC
    // status, or -1 without information). FileSize wants a path from "/".
    long FileSize(const wxString& devicePath);
    long getFileSize(const wxString& devicePath);

    // Device paths of every file below folder, appended in listing order
    // (links are neither listed nor followed). With sizes, each file's size
    // in bytes (0 when unknown) is appended too, from the one file
    // information answer that told its kind. A listing stops at the shutdown
    // and after m_nMaxListing entries (with a message).
    void ParseDCIMFolder(const wxString& folder, wxArrayString& list);
    void ParseDCIMFolder(const wxString& folder, wxArrayString& list, std::vector<long>* sizes);
    // Store-download lists of one device folder: copied into the mirror and
    // appended; "StorePurchasesInfo.plist" copied only.
    void ParsePurchases(const wxString& folder, wxArrayString& list);

    // The book work folder.
    void GetTempFilename(wxString& out);
    long GetTotalMb() const { return static_cast<long>(m_nTotalKB >> 10); }
    long GetFreeMb() const { return static_cast<long>(m_nFreeKB >> 10); }

    // Rebuilds the book folder as an ePub archive at target, or copies a
    // book kept as one file as it is; true also when the user cancelled.
    // Failures: m_nError 7 or 8, text in m_strLastError.
    bool GetEBook(const wxString& folder, const wxString& target, COPY_PROGRESS_CALLBACK callback,
                  void* context);
    void ParseFolder(const wxString& folder, const wxString& workFolder);

    // Operations nothing in the application calls.
    bool Connected() const { return m_sh.connected; }
    bool deviceinfo(uint64_t* freeKB, uint64_t* totalKB, bool unused);
    int GetFileInfo(t_iPodFileInfo* info, const wxString& devicePath);
    int GetFileInfo(t_iPodFileInfo* info);
    // Converts a local device-optimised PNG file into a standard one; true
    // when the converter reports success. Characters outside ASCII in
    // either path become "_".
    bool TranslatePNG(const wxString& source, const wxString& target);

    // The last error code (m_nError) and text (m_strLastError). Both are
    // written under one lock, by whichever thread runs an operation; every
    // reader goes through these.
    int GetErrorCode() const;
    wxString GetLastErrorText() const;
    // A request met the device deadline: the device is asked nothing more.
    bool Silent() const { return m_bSilent.load(); }

    char* m_pszProductVersion = nullptr;
    char* m_pszFirmwareVersion = nullptr;
    char* m_pszSerialNumber = nullptr;
    char* m_pszDeviceClass = nullptr;
    char* m_pszModelNumber = nullptr;
    char* m_pszProductType = nullptr;
    CiFuse* m_pFuse = nullptr;  // not owned
    struct {
        bool connected = false;
    } m_sh;
    std::atomic<bool> m_bLoaded{false};
    std::atomic<long> m_nAttrError{0};
    wxString m_strMirror;
    uint64_t m_nTotalKB = 0;
    uint64_t m_nFreeKB = 0;
    wxArrayString m_FileList;

private:
    // The tests' smaller limit (AmdConnectionSeam.h).
    friend struct AmdConnectionSeam;
    // Most entries one listing takes.
    long m_nMaxListing = kMaxListingEntries;

    void SetError(int code, const wxString& text);
    void SetErrorCode(int code);
    // What the device deadline runs: shuts down this device's sockets and
    // marks the connection silent.
    std::function<void()> CutThisDevice();
    static wxString NoAnswerText(const wxString& devicePath);
    // The code of a copy's outcome.
    int CopyOutcome(bool ok);
    bool Cancelled() const { return m_bLoaded.load() && DeviceCancelled(); }
    // The detection ends while this device is still being attached: its
    // copies and listings give up, and the attach registers nothing.
    bool AttachEnding() const { return !m_bLoaded.load() && g_bDetectionEnding.load(); }
    // Size and file-information status of a device path, nothing stored.
    long QuerySize(const char* path, long* status);
    EntryKind QueryKind(const char* path, long* size = nullptr);
    // One listing's count of entries, against m_nMaxListing.
    struct ListingBudget {
        long left;
        bool told = false;
    };
    // Calls visit with the name, path, kind and size of every entry of a
    // device folder whose name is one safe component, until the work is
    // cancelled, the detection ends or the budget is spent.
    void ForEachEntry(const wxString& folder, ListingBudget& budget,
                      const std::function<void(const wxString& name, const wxString& path, EntryKind kind,
                                               long size)>& visit);
    void ListDevice(const wxString& folder, wxArrayString& list, std::vector<long>* sizes, int depth,
                    ListingBudget& budget);
    void ListBook(const wxString& folder, const wxString& workFolder, int depth, ListingBudget& budget);
    // A book kept as one file, copied to target with progress 5 to 100.
    bool GetBookFile(const wxString& path, const wxString& target, COPY_PROGRESS_CALLBACK callback,
                     void* context);
    void RewriteAsXml(const wxString& mirrorPath);
    // False when the detection ended before or during the copies.
    bool CopyThumbnails(const char* pattern);

    wxString m_strLastError;
    int m_nError = 0;
    // A request of this connection met the device deadline: its sockets are
    // cut, and nothing more is asked of the device.
    std::atomic<bool> m_bSilent{false};
    mutable std::mutex m_errorLock;  // guards m_nError and m_strLastError
};

// Removes a local folder with its files and sub-folders, except entries
// whose names begin with "." (a folder holding one stays). Never follows a
// symbolic link.
void DeleteDirectory(const wxString& folder);
// Appends the local paths of all regular files below folder.
void ParseDCIMFolderG(const wxString& folder, wxArrayString& list);
