// The transfer's copies from an iOS device through its connection.
#include "DeviceCopySeam.h"

#include <libimobiledevice/libimobiledevice.h>

#include "CiDevice.h"
#include "CiFuse.h"

namespace {

// Runs single copies over a device connection, turns a failure into a text for the user, and
// probes whether the device still answers. Both copy functions set reason only when they return
// false, and a null connection counts as a failure with the default text.
wxString FailureText(const CAmdConnection* connection) {
    const wxString text = connection ? connection->GetLastErrorText() : wxString();
    return text.empty() ? wxString("Unknown device error.") : text;
}

}  // namespace

bool DeviceGetFileEx(CAmdConnection* connection, const wxString& devicePath, const wxString& localPath,
                     COPY_PROGRESS_CALLBACK callback, TransferThread* thread, wxString& reason) {
    if (connection && connection->GetFileEx(devicePath, localPath, false, callback, thread))
        return true;
    reason = FailureText(connection);
    return false;
}

bool DeviceGone(CAmdConnection* connection) {
    const CiDevice* device =
        connection && connection->m_pFuse ? connection->m_pFuse->m_pDevice : nullptr;
    // Without a device or its UDID there is nothing to look up, and the answer is false. False
    // therefore means "not known to be gone", not "present".
    if (!device || !device->m_szUDID[0])
        return false;
    idevice_t handle = nullptr;
    if (idevice_new_with_options(&handle, device->m_szUDID, IDEVICE_LOOKUP_USBMUX) !=
            IDEVICE_E_SUCCESS ||
        !handle)
        return true;
    // Still listed while the multiplexer takes it out: its lockdown port
    // answers only while it is attached.
    idevice_connection_t probe = nullptr;
    const bool reached = idevice_connect(handle, 62078, &probe) == IDEVICE_E_SUCCESS;
    if (probe)
        idevice_disconnect(probe);
    // The handle is freed after the probe connection and on both outcomes; only the early return
    // above has none to free.
    idevice_free(handle);
    return !reached;
}

bool DeviceGetEBook(CAmdConnection* connection, const wxString& devicePath, const wxString& localPath,
                    COPY_PROGRESS_CALLBACK callback, TransferThread* thread, wxString& reason) {
    if (connection && connection->GetEBook(devicePath, localPath, callback, thread))
        return true;
    reason = FailureText(connection);
    return false;
}
