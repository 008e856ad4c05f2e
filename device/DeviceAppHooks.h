// What the device link asks of the application: the cancel flag of the
// running transfer and message boxes shown by the main thread. The
// application registers HarbexApp::Cancelled and HarbexApp::NotifyMessage at
// start-up; until then nothing is cancelled and messages only reach the log.
#pragma once

#include <wx/string.h>

class TransferThread;

struct DeviceAppHooks {
    // True when the user cancelled the running transfer.
    bool (*cancelled)() = nullptr;
    // Shows a message box through the main thread; returns the answer
    // (wxOK at once for styles without wxYES_NO).
    int (*notifyMessage)(const wxString& text, const wxString& caption, long style) = nullptr;
};

// Replaces the hooks; call before any device thread starts.
void SetDeviceAppHooks(const DeviceAppHooks& hooks);

// HarbexApp::Cancelled through the hook; false without one.
bool DeviceCancelled();
// HarbexApp::NotifyMessage through the hook; without one the text goes to
// standard error and the answer is wxOK.
int DeviceNotifyMessage(const wxString& text, const wxString& caption, long style);
