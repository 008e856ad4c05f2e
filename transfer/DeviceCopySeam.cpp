// Stand-in of the device copy until the connection's copy engine is linked:
// every iOS copy fails with a clear reason, so nothing is reported copied.
#include "DeviceCopySeam.h"

bool DeviceGetFileEx(CAmdConnection*, const wxString&, const wxString&, COPY_PROGRESS_CALLBACK,
                     TransferThread*, wxString& reason) {
    reason = "Unknown device error.";
    return false;
}

bool DeviceGetEBook(CAmdConnection*, const wxString&, const wxString&, COPY_PROGRESS_CALLBACK,
                    TransferThread*, wxString& reason) {
    reason = "Unknown device error.";
    return false;
}
