// The device library's calls into an iOS device's file link.
#include "ConnectionSeam.h"

#include "AmdConnection.h"
#include "CiDevice.h"
#include "CiFuse.h"

#include <cstring>

// Forwards the library's device requests to a CAmdConnection and turns a null connection into an
// empty, false or zero result, or into no action. Paths given as std::string are decoded from
// UTF-8 first; wxString ones pass through unchanged. ConnectionRelease must be the last call on a
// connection, since it deletes the object.
std::string ConnectionValue(CAmdConnection* connection, const char* key) {
    if (!connection || !key)
        return std::string();
    const char* value = nullptr;
    if (strcmp(key, "SerialNumber") == 0)
        value = connection->m_pszSerialNumber;
    else if (strcmp(key, "ModelNumber") == 0)
        value = connection->m_pszModelNumber;
    else if (strcmp(key, "DeviceClass") == 0)
        value = connection->m_pszDeviceClass;
    else if (strcmp(key, "ProductType") == 0)
        value = connection->m_pszProductType;
    else if (strcmp(key, "ProductVersion") == 0)
        value = connection->m_pszProductVersion;
    else if (strcmp(key, "FirmwareVersion") == 0)
        value = connection->m_pszFirmwareVersion;
    // A key that matches none of the names leaves value null, just as an unset field does;
    // std::string must not be built from a null pointer.
    return value ? std::string(value) : std::string();
}

bool ConnectionFileExists(CAmdConnection* connection, const std::string& devicePath) {
    return connection && connection->FileExists(wxString::FromUTF8(devicePath.c_str()));
}

bool ConnectionGetFile(CAmdConnection* connection, const std::string& devicePath, const wxString& localPath) {
    return connection && connection->GetFileEx(wxString::FromUTF8(devicePath.c_str()), localPath, false, nullptr, nullptr);
}

long ConnectionFileSize(CAmdConnection* connection, const wxString& devicePath) {
    return connection ? connection->FileSize(devicePath) : 0;
}

void ConnectionListFolder(CAmdConnection* connection, const wxString& folder, wxArrayString& list,
                          std::vector<long>& sizes) {
    // Without a connection, list and sizes keep whatever they held before the call.
    if (connection)
        connection->ParseDCIMFolder(folder, list, &sizes);
}

void ConnectionListPurchases(CAmdConnection* connection, const wxString& folder, wxArrayString& list) {
    if (connection)
        connection->ParsePurchases(folder, list);
}

void ConnectionRelease(CAmdConnection* connection) {
    if (!connection)
        return;
    connection->Detach(nullptr, false);
    // The device first, then its file service, then the link.
    CiFuse* fuse = connection->m_pFuse;
    // The device is reachable only through fuse, so it goes before fuse does. Deleting null does
    // nothing, which covers a connection that has no fuse or no device yet.
    delete (fuse ? fuse->m_pDevice : nullptr);
    delete fuse;
    delete connection;
}
