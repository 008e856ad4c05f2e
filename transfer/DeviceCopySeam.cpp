// The transfer's copies from an iOS device through its connection.
#include "DeviceCopySeam.h"

namespace {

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

bool DeviceGetEBook(CAmdConnection* connection, const wxString& devicePath, const wxString& localPath,
                    COPY_PROGRESS_CALLBACK callback, TransferThread* thread, wxString& reason) {
    if (connection && connection->GetEBook(devicePath, localPath, callback, thread))
        return true;
    reason = FailureText(connection);
    return false;
}
