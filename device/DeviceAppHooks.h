// What the device link and the model ask of the application: the seven
// posted events (progress lines, replace and error prompts, the wait box,
// device-list changes, message boxes), the cancel and transfer flags of the
// running transfer, and the iTunes library reader. HarbexApp implements it
// and registers itself while it exists; until then (and in programs without
// it) nothing is posted or cancelled, notices reach standard error and a
// question is answered No.
//
// The rule of every wait on another thread: a blocking wait outside the
// detection threads' own work has a stop that the window's close can
// trigger, and none runs nested in a partial yield (a progress dialog's
// update, any YieldFor that holds back thread events), where the requests
// it waits for are never handled. The window therefore takes a close or
// Quit that arrives there (or while one of its prompts is open) only as a
// record and runs it from its main loop; an attach or detach asks nothing
// once the detection gate has closed. The waits and their stops:
// - a question of NotifyMessage: answered by the main window, or No at once
//   when detection is ending, or No when the window is gone;
// - OnIPCAndWait: released when the window has handled the event or
//   dropped it with itself; on the main thread it only posts;
// - the transfer's handshake (replace, copy-error and sync waits): given up
//   as a cancel once the window closes or is gone;
// - a detaching library's wait for the running transfer (~CXiPod): ends
//   with the transfer, which the detach and the close both cancel;
// - ending detection (EndPhone) and the disk-mode loop (WaitPod): the gate
//   and g_bExit, with the window handling requests meanwhile;
// - the attach's copies and listings: they stop when detection is ending.
#pragma once

#include <wx/string.h>

class CiTunesXml;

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

    // True when the user cancelled the running transfer.
    virtual bool Cancelled();
    // Whether a transfer runs, and its cancel.
    virtual bool IsTransferring();
    virtual void SetCancel();

    // The iTunes library reader, or null.
    virtual CiTunesXml* ITunesXml();
};

// Replaces the registered host (null: none) and returns the one before; a
// host outlives its registration.
DeviceAppHooks* SetDeviceAppHooks(DeviceAppHooks* hooks);
// The registered host, or the one that does nothing.
DeviceAppHooks& DeviceHost();

// Cancelled and NotifyMessage of the registered host.
bool DeviceCancelled();
int DeviceNotifyMessage(const wxString& text, const wxString& caption, long style);
