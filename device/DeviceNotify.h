// Message boxes of the device link. Device code never touches a window: it
// hands the text to a hook that the application points at its posting call
// (HarbexApp::NotifyMessage). Until then messages go to standard error.
#pragma once

#include <wx/string.h>

// Same contract as HarbexApp::NotifyMessage: the answer of the box (wxOK for
// a plain notice, wxYES or wxNO for a question).
using DeviceNotifyHook = int (*)(const wxString& text, const wxString& caption, long style);

// Installs the hook (null restores the default) and returns the previous one.
DeviceNotifyHook SetDeviceNotifyHook(DeviceNotifyHook hook);

// Shows a message box through the installed hook.
int DeviceNotifyMessage(const wxString& text, const wxString& caption, long style);
