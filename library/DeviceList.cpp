// The device list, its detection-thread hold and the non-blocking visit.
#include "DeviceList.h"

#include "DeviceGlobals.h"

#include <wx/utils.h>

namespace {

// How long a visitor sleeps between tries of a busy list.
constexpr unsigned long kRetryMs = 5;

}  // namespace

DeviceList g_devices(g_cs);
C_ItemList*& iPods = DeviceListItems(g_devices);

DeviceList::Hold::Hold(DeviceList& list) : m_list(list) {
    Take();
}

DeviceList::Hold::~Hold() {
    Release();
}

void DeviceList::Hold::Release() {
    if (m_bHeld)
        m_list.m_lock.Leave();
    m_bHeld = false;
}

void DeviceList::Hold::Take() {
    if (!m_bHeld)
        m_list.m_lock.Enter();
    m_bHeld = true;
}

bool DeviceList::TryVisit(const std::function<bool()>& stop, const std::function<void(C_ItemList*&)>& visit) {
    while (!m_lock.TryEnter()) {
        if (!stop || stop())
            return false;
        wxMilliSleep(kRetryMs);
    }
    visit(m_pItems);
    m_lock.Leave();
    return true;
}
