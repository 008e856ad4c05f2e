// What the device link and the model ask of the user interface: the seven
// posted events (progress lines, replace and error prompts, the wait box,
// device-list changes, message boxes). HarbexApp implements it and
// registers itself while it exists; until then (and in programs without it)
// nothing is posted, notices reach standard error and a question is
// answered No. The running transfer's flags are TransferState's
// (TransferState.h), the iTunes library reader the library's own
// registration (LibraryGlobals.h).
//
// The rule of every wait on another thread: a blocking wait outside the
// detection threads' own work has a stop that the window's close can
// trigger, and none runs nested in a partial yield (a progress dialog's
// update, any YieldFor that holds back thread events), where the requests
// it waits for are never handled. The window therefore takes a close or
// Quit that arrives there (or while one of its prompts is open) only as a
// record and runs it from its main loop; an attach or detach asks nothing
// once the detection gate has closed. The waits and their stops (those on
// the transfer are listed in TransferState.h):
// - a question of NotifyMessage: answered by the main window, or No at once
//   when detection is ending, or No when the window is gone;
// - OnIPCAndWait: released when the window has handled the event or
//   dropped it with itself; on the main thread it only posts;
// - ending detection (EndPhone) and the disk-mode loop (WaitPod): the gate
//   and g_bExit, with the window handling requests meanwhile;
// - the attach's copies and listings: they stop when detection is ending.
#pragma once

#include <wx/string.h>

class DeviceAppHooks {
public:
    virtual ~DeviceAppHooks() = default;

    // Posting calls: any thread; each queues one event to the main window
    // and returns at once (a question of NotifyMessage waits for its answer).
    virtual void NotifyUpdate1(int value, const wxString& text);
    virtual void NotifyUpdate(int value, const wxString& text);
    virtual void NotifyReplace(const wxString& path);
    virtual void NotifyError(const wxString& text);
    virtual void OnWaiting(int code, const wxString& text);
    virtual void OnIPC(void* data, int code);
    // Shows a message box through the main thread; returns the answer
    // (wxOK at once for styles without wxYES_NO).
    virtual int NotifyMessage(const wxString& text, const wxString& caption, long style);
    // OnIPC, then waits until the main window has handled the event.
    virtual void OnIPCAndWait(void* data, int code);
};

// Replaces the registered host (null: none) and returns the one before; a
// host outlives its registration.
DeviceAppHooks* SetDeviceAppHooks(DeviceAppHooks* hooks);
// The registered host, or the one that does nothing.
DeviceAppHooks& DeviceHost();

// NotifyMessage of the registered host.
int DeviceNotifyMessage(const wxString& text, const wxString& caption, long style);
