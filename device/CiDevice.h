// Connection to one iOS device by its UDID: the device handle, the lockdown
// handshake and the device values read once at connect time.
#pragma once

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <plist/plist.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

struct zip;

// True when the node is a string node.
bool plist_is_string(plist_t node);

class CiDevice {
public:
    // Size of the buffer the information printers write into.
    static constexpr size_t kInfoSize = 65536;
    // Capacity of m_szError and m_szUDID, terminating NUL included.
    static constexpr size_t kErrorSize = 1024;
    static constexpr size_t kUdidSize = 256;

    CiDevice();
    virtual ~CiDevice();
    CiDevice(const CiDevice&) = delete;
    CiDevice& operator=(const CiDevice&) = delete;

    // Opens the device, performs the lockdown handshake and reads the device
    // values. False with the reason in m_szError; may be called again. A
    // device that leaves the requests unanswered for the device deadline has
    // its sockets cut and fails with the no-answer text.
    bool InitByID(const char* udid);

    // Operations nothing in the application calls.
    void do_wait_when_needed();
    idevice_t ReGetDevice();
    wxString GetDeviceName();
    bool GoSleep();
    wxString GetBatteryInfo();
    bool IsBackupEncrypted();
    wxString GetMoreInformation();

    // Append the printed form of a node to the NUL-terminated text held in a
    // buffer of size bytes; the text is cut to fit the buffer.
    void plist_dict_to_string(plist_t node, char* text, size_t size);
    void plist_array_to_string(plist_t node, char* text, size_t size);
    void plist_node_to_string(plist_t node, char* text, size_t size);

    int zip_get_contents(struct zip* zf, const char* filename, int locate_flags, char** buffer,
                         uint32_t* len);
    int zip_get_app_directory(struct zip* zf, char** path);
    int afc_upload_file(afc_client_t afc, const char* filename, const char* dstfn);
    int afc_upload_dir(afc_client_t afc, const char* path, const char* afcpath);

    char m_szError[kErrorSize];

    wxString m_strCPUArchitecture;
    wxString m_strFirmwareVersion;
    wxString m_strBasebandVersion;
    wxString m_strBluetoothAddress;
    wxString m_strTimeZone;
    wxString m_strPhoneNumber;
    wxString m_strProductType;
    wxString m_strProductVersion;
    wxString m_strDeviceName;
    wxString m_strBuildVersion;
    wxString m_strSerialNumber;
    wxString m_strWiFiAddress;
    wxString m_strDeviceClass;
    wxString m_strModelNumber;

    idevice_t m_hDevice;
    char m_szUDID[kUdidSize];
    bool m_bConnected;
    int m_nIndent;
    // App container last bound by a CiFuse on this device; empty for the AFC root.
    wxString m_strAppId;
    char* m_pszInfo;

private:
    // The lockdown part of InitByID.
    bool ReadValues(const char* shown);
    void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool OpenHandleIfNeeded();
    // Allocates m_pszInfo when needed and empties it; false when out of memory.
    bool EnsureInfoBuffer();

    bool m_bWaiting;
};
