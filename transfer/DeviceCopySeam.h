// The transfer's calls into an iOS device's connection (GetFileEx and
// GetEBook, and whether the device is still there), kept in one place so
// that the transfer's failure text is the same for songs, books and photos.
#pragma once

#include "AmdConnection.h"

#include <wx/string.h>

class TransferThread;

// Copies a device file to a local path; on false, reason holds the
// connection's last error ("Unknown device error." when it gave none).
bool DeviceGetFileEx(CAmdConnection* connection, const wxString& devicePath,
                     const wxString& localPath, COPY_PROGRESS_CALLBACK callback,
                     TransferThread* thread, wxString& reason);
// True when the device behind the connection is gone: the USB multiplexer
// no longer lists it or cannot reach it. After a failed copy no retry of it
// can succeed then.
bool DeviceGone(CAmdConnection* connection);
// Rebuilds a book folder as an ".epub" at localPath; true also when cancelled.
bool DeviceGetEBook(CAmdConnection* connection, const wxString& devicePath,
                    const wxString& localPath, COPY_PROGRESS_CALLBACK callback,
                    TransferThread* thread, wxString& reason);
