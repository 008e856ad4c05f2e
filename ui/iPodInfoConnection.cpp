// The values an iOS device's connection keeps for the information page: the
// lockdown values read at connect time and the capacity measured at attach.
#include "iPodInfo.h"

#include "AmdConnection.h"
#include "CiDevice.h"
#include "CiFuse.h"

namespace {

wxString FromDevice(const char* text) {
    return text ? wxString::FromUTF8(text) : wxString();
}

}  // namespace

bool ReadConnectionInfo(CAmdConnection* connection, DeviceConnectionInfo* info) {
    if (!connection || !info)
        return false;
    *info = DeviceConnectionInfo();
    info->hasFuse = connection->m_pFuse != nullptr;
    if (info->hasFuse && connection->m_pFuse->m_pDevice)
        info->productType = connection->m_pFuse->m_pDevice->m_strProductType;
    info->serialNumber = FromDevice(connection->m_pszSerialNumber);
    info->productVersion = FromDevice(connection->m_pszProductVersion);
    info->totalMb = static_cast<double>(connection->GetTotalMb());
    info->freeMb = static_cast<double>(connection->GetFreeMb());
    return true;
}
