// The device library's calls into an iOS device's connection, over the
// device link's CAmdConnection. Every call accepts null.
#include "ConnectionSeam.h"

#include <cstring>

#include "AmdConnection.h"
#include "CiDevice.h"
#include "CiFuse.h"

std::string ConnectionValue(CAmdConnection* connection, const char* key) {
    if (!connection || !key)
        return std::string();
    const char* value = nullptr;
    if (std::strcmp(key, "SerialNumber") == 0)
        value = connection->m_pszSerialNumber;
    else if (std::strcmp(key, "ModelNumber") == 0)
        value = connection->m_pszModelNumber;
    else if (std::strcmp(key, "DeviceClass") == 0)
        value = connection->m_pszDeviceClass;
    else if (std::strcmp(key, "ProductType") == 0)
        value = connection->m_pszProductType;
    else if (std::strcmp(key, "ProductVersion") == 0)
        value = connection->m_pszProductVersion;
    else if (std::strcmp(key, "FirmwareVersion") == 0)
        value = connection->m_pszFirmwareVersion;
    return value ? std::string(value) : std::string();
}

bool ConnectionFileExists(CAmdConnection* connection, const std::string& devicePath) {
    return connection && connection->FileExists(wxString::FromUTF8(devicePath.c_str()));
}

bool ConnectionGetFile(CAmdConnection* connection, const std::string& devicePath,
                       const wxString& localPath) {
    return connection && connection->GetFsFile(wxString::FromUTF8(devicePath.c_str()), localPath, false);
}

void ConnectionRelease(CAmdConnection* connection) {
    if (!connection)
        return;
    CiFuse* fuse = connection->m_pFuse;
    CiDevice* device = fuse ? fuse->m_pDevice : nullptr;
    connection->Detach(nullptr, false);
    // The AFC and lockdown sessions end before the device handle they use.
    delete connection;
    delete fuse;
    delete device;
}
