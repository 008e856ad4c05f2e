// The application object: owner of the settings, the iTunes library reader,
// the transfer session and the main window pointer, and the posting calls
// through which every other thread reaches the main window.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/treebase.h>

#include "DeviceAppHooks.h"
#include "LibraryGlobals.h"
#include "PostCodes.h"
#include "TransferSession.h"
#include "TransferState.h"

class wxFileConfig;
class CiTunesXml;
class HarbexFrame;
class CDetection;
class wxCommandEvent;

// The pauses and delays of the run; tests change them before wxEntry (the
// hooks of start-up are in TestSeams.h).
struct HarbexStartOptions {
    // Each of the two shutdown pauses (the window's and the exit step's).
    int shutdownSleepMs = 3000;
    // The main window's delay of the preview after a list selection.
    int previewDelayMs = 40;
};
extern HarbexStartOptions g_startOptions;

// The program's entry: the user's locale, --help and --version (printed,
// then the program ends), then the toolkit's entry with the application
// factory.
int HarbexMain(int argc, char** argv);

// "Harbex", with " v8.0.0" for the long format (1).
wxString wxbuildinfo(int format);

// The host of the device link and the model (DeviceAppHooks), their view of
// the running transfer (TransferState) and the source of the iTunes library
// reader, each from its construction to its destruction.
class HarbexApp : public wxApp,
                  public DeviceAppHooks,
                  public TransferState,
                  public ITunesLibrarySource {
public:
    HarbexApp();
    ~HarbexApp() override;

    bool OnInit() override;
    int OnExit() override;

    // --- Menu commands and start-up members (HarbexApp.cpp) ---
    void OnAbout(wxCommandEvent& event);
    void OnPrefs(wxCommandEvent& event);
    void OnTransfer(wxCommandEvent& event);
    void OnTransferI(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    // The detection threads; ended by the window's close and destructor.
    std::unique_ptr<CDetection> m_pDetection;
    bool m_bPhoneStarted = false;
    bool m_bPodStarted = false;

    // Posting calls: any thread; queue one event to the main window and
    // return at once (a question of NotifyMessage waits for its answer).
    // Nothing is queued once the main window is gone.
    void NotifyUpdate1(int value, const wxString& text) override;
    void NotifyUpdate(int value, const wxString& text) override;
    void NotifyReplace(const wxString& path) override;
    void NotifyError(const wxString& text) override;
    void OnWaiting(int code, const wxString& text) override;
    void OnIPC(void* data, int code) override;
    // Has the main thread show a message box. A wxYES_NO style waits for
    // and returns wxYES or wxNO (wxNO at once without a main window); any
    // other style returns wxOK at once. On the main thread it shows the box
    // itself and returns its answer.
    int NotifyMessage(const wxString& text, const wxString& caption, long style) override;
    // A notice of the transfer run (its summary, from the transfer thread):
    // as NotifyMessage, but the window drops it unshown once the run has
    // been stopped, so that it never stands beside the notice of an unplug.
    void NotifyRunMessage(const wxString& text, const wxString& caption, long style);

    // The transfer session's flags as every thread but the window's own
    // code sees them, each taken under the frame lock: they are the
    // session's while a main window answers it. Without one nothing runs
    // and everything counts as cancelled (nothing is left to copy for);
    // SetCancel does nothing.
    bool Cancelled() override;
    bool IsTransferring() override;
    void SetCancel() override;
    // The transfer session: the window's handshake with the transfer thread
    // and the device libraries. It outlives every window; a new window
    // starts it afresh (SetFrame).
    TransferSession& Session() { return m_session; }
    // Queues event (taking ownership) to the main window; false and the
    // event deleted when there is none.
    bool PostToFrame(wxEvent* event);
    // OnIPC, then waits until the main window has handled the event (or
    // dropped it with itself). Called on the main thread it only posts.
    void OnIPCAndWait(void* data, int code) override;

    // --- transfer: whether a main window is there to answer (under the frame lock).
    bool HasFrame();
    // --- end transfer

    // --- Device tree and item list (main thread) ---
    // A tree node's check image was toggled; the window carries the state
    // into the model and the rest of the tree.
    void OnTreeStateChanged(wxTreeItemId& item);
    // Checks changed in the item list; the window brings totals and tree
    // images in line.
    void OnListStateChanged();

    // Set by start-up once the window exists; use SetFrame to change it.
    // A window that comes starts the transfer session afresh.
    void SetFrame(HarbexFrame* frame);

    // m_pITunesXml, for the model and the transfer.
    CiTunesXml* ITunesXml() override;

    wxFileConfig* m_pConfig = nullptr;
    wxString m_strSettingsFile;  // where m_pConfig is saved
    CiTunesXml* m_pITunesXml = nullptr;
    HarbexFrame* m_pFrame = nullptr;

private:
    TransferSession m_session;
    wxMutex m_frameLock;      // guards m_pFrame against a post into a deleted window
    wxMutex m_questionLock;   // one question outstanding at a time

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(HarbexApp);
