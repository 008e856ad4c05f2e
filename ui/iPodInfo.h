// The device information page: the table of iOS product types, the values
// read from a device record and its connection, and the HTML page.
#pragma once

#include <cstdint>

#include <wx/string.h>

struct _Itdb_Device;
class CAmdConnection;

// Rows of the product-type table.
constexpr int kiPadiPhoneModelCount = 73;
// Product type and display name of each row, in look-up order.
extern const wchar_t* const g_iPadiPhoneModels[kiPadiPhoneModelCount][2];

// The display name of the first row whose product type equals productType
// exactly; empty when none does.
wxString GetiPadiPhoneModel(const wxString& productType);

// What an iOS device's connection holds for the page.
struct DeviceConnectionInfo {
    bool hasFuse = false;        // the AFC link exists
    wxString productType;        // lockdown "ProductType"
    wxString serialNumber;       // lockdown "SerialNumber"
    wxString productVersion;     // lockdown "ProductVersion"
    double totalMb = 0;
    double freeMb = 0;
};

// Fills info from a connection; false for none.
bool ReadConnectionInfo(CAmdConnection* connection, DeviceConnectionInfo* info);

// A disk-mode iPod's volume as its library measured it at the load.
struct VolumeInfo {
    bool measured = false;
    std::uint64_t capacityBytes = 0;
    std::uint64_t freeBytes = 0;
};

struct iPodInfoValues {
    wxString title;
    wxString model;
    wxString generation;
    wxString serial = "Unknown";
    wxString version = "Unknown";
    wxString capacity = "Unknown";
    wxString freeSpace = "Unknown";
    wxString videos = "No";
    wxString photos = "No";
    int picture = 0;             // generation code of the model row
};

// The page's values for a device record (may be null) and, for an iOS
// device, its connection, for a disk-mode iPod its volume. A disk-mode
// iPod's serial and version come from its description (SysInfoExtended).
iPodInfoValues CollectiPodInfo(const struct _Itdb_Device* device, const wxString& title,
                               const DeviceConnectionInfo* connection,
                               const VolumeInfo* volume = nullptr);

// Device text made safe for the page.
wxString EscapeHtml(const wxString& text);
// The page; every value is escaped.
wxString BuildiPodInfoPage(const iPodInfoValues& values);
