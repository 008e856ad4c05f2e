// The transfer's calls into an iOS device's connection (GetFileEx and
// GetEBook), kept behind one seam so that the transfer builds and runs on
// disk-mode devices before the connection's copy engine is linked in.
#pragma once

#include <wx/string.h>

class CAmdConnection;
class TransferThread;

// Progress of a device copy: (total, done, context).
typedef void (*COPY_PROGRESS_CALLBACK)(long total, long done, void* context);

// Copies a device file to a local path; on false, reason holds the
// connection's last error ("Unknown device error." when it gave none).
bool DeviceGetFileEx(CAmdConnection* connection, const wxString& devicePath,
                     const wxString& localPath, COPY_PROGRESS_CALLBACK callback,
                     TransferThread* thread, wxString& reason);
// Rebuilds a book folder as an ".epub" at localPath; true also when cancelled.
bool DeviceGetEBook(CAmdConnection* connection, const wxString& devicePath,
                    const wxString& localPath, COPY_PROGRESS_CALLBACK callback,
                    TransferThread* thread, wxString& reason);
