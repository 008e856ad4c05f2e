// The main window. This part holds the handshake members that worker and
// device threads use and the handlers of the posted events; the widgets,
// layout and close come with the generated form.
#pragma once

#include <atomic>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/thread.h>
#include <wx/treebase.h>

#include "PostCodes.h"

class CMyProgressDialog;
class CWaitingDlg;

// Event types of the posting calls, made in this order at static
// initialisation (HarbexFramePost.cpp).
wxDECLARE_EVENT(wxEVT_UPDATE_PROGRESS, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_UPDATE_PROGRESS1, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_REPLACE_DIALOG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_ERROR_DIALOG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_SHOW_WAIT_DLG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_IPC, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_MESSAGE_DIALOG, wxCommandEvent);

class HarbexFrame : public wxFrame {
public:
    explicit HarbexFrame(wxWindow* parent = nullptr);
    ~HarbexFrame() override;

    // Handlers of the posted events (main thread).
    virtual void OnShowWaitDlg(wxCommandEvent& event);     // HarbexFramePost.cpp
    virtual void OnML(wxCommandEvent& event);              // the device tree
    virtual void OnUpdateProgress(wxCommandEvent& event);  // the progress dialog
    virtual void OnUpdateProgress1(wxCommandEvent& event);
    virtual void OnReplaceDialog(wxCommandEvent& event);
    virtual void OnErrorDialog(wxCommandEvent& event);
    virtual void OnMessageDialog(wxCommandEvent& event);   // HarbexFramePost.cpp

    // Handshake members (worker side: the transfer thread, device libraries).
    wxSemaphore m_semReplace{0, 0};
    wxSemaphore m_semError{0, 0};
    wxSemaphore m_semSync{0, 0};
    // Questions of NotifyMessage wait on their own request record
    // (PostRequest.h) so that no thread waits on a window that is being
    // destroyed; the last answer is still stored here.
    wxSemaphore m_semMessage{0, 0};
    int m_nReplaceType = REPLACE_AUTO;
    bool m_bReplaceAll = false;
    int m_nReplaceResult = 0;
    int m_nErrorResult = 0;
    int m_nMessageResult = 0;
    wxMutex m_mutexMessage;
    bool m_bCancel = false;                 // read and written only under m_mutex
    wxMutex m_mutex{wxMUTEX_RECURSIVE};
    std::atomic<bool> m_bTransferring{false};
    CMyProgressDialog* m_pProgressDlg = nullptr;
    CWaitingDlg* m_pWaitDlg = nullptr;

    // --- Device tree, item list and information pane (HarbexFrameTree.cpp,
    // HarbexFrameList.cpp, HarbexFrameInfo.cpp) ---
    virtual void OnTreeViewCheckStateChange(wxTreeItemId& node);
    void OnListStateChange();

protected:
    void BindPostedEvents();
    void UnbindPostedEvents();
    // The two transfer buttons, disabled while the wait box is open.
    void EnableTransferButtons(bool enable);
};
