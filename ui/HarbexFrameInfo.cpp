// The device information pane of the main window.
#include "HarbexFrame.h"

#include "XiPod.h"
#include "iPodInfo.h"
#include "itdb_itunesdb.h"

// Gathers what is known of a device, its connection, measured volume and database, into one page
// and shows it in place of the item list; pod must not be null, while an unreadable connection or
// absent database is passed on as null.
void HarbexFrame::ShowiPodInfo(CXiPod* pod) {
    DeviceConnectionInfo connection;
    const bool connected = pod->m_pConnection && ReadConnectionInfo(pod->m_pConnection, &connection);
    VolumeInfo volume;
    volume.measured = pod->m_bVolumeMeasured;
    volume.capacityBytes = pod->m_nVolumeBytes;
    volume.freeBytes = pod->m_nVolumeFreeBytes;
    const iPodInfoValues values = CollectiPodInfo(pod->m_pItdb ? pod->m_pItdb->device : nullptr,
                                                  pod->m_strMasterName,
                                                  connected ? &connection : nullptr, &volume);
    m_list->Hide();
    m_htmlInfo->SetPage(BuildiPodInfoPage(values));
    m_panelInfo->Show();
    m_panelList->GetSizer()->Layout();
}
