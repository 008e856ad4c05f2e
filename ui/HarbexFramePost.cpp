// The main window's side of the posting calls: the event types, their
// binding and the handlers of the wait-box and message requests.
#include <wx/msgdlg.h>

#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "MessageBox.h"
#include "PostRequest.h"
#include "WaitingDlg.h"

// Made in this order at static initialisation.
wxDEFINE_EVENT(wxEVT_UPDATE_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_UPDATE_PROGRESS1, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_REPLACE_DIALOG, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_ERROR_DIALOG, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_SHOW_WAIT_DLG, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_IPC, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_MESSAGE_DIALOG, wxCommandEvent);

void HarbexFrame::BindPostedEvents() {
    Bind(wxEVT_SHOW_WAIT_DLG, &HarbexFrame::OnShowWaitDlg, this);
    Bind(wxEVT_IPC, &HarbexFrame::OnML, this);
    Bind(wxEVT_UPDATE_PROGRESS, &HarbexFrame::OnUpdateProgress, this);
    Bind(wxEVT_UPDATE_PROGRESS1, &HarbexFrame::OnUpdateProgress1, this);
    Bind(wxEVT_REPLACE_DIALOG, &HarbexFrame::OnReplaceDialog, this);
    Bind(wxEVT_ERROR_DIALOG, &HarbexFrame::OnErrorDialog, this);
    Bind(wxEVT_MESSAGE_DIALOG, &HarbexFrame::OnMessageDialog, this);
}

void HarbexFrame::UnbindPostedEvents() {
    Unbind(wxEVT_SHOW_WAIT_DLG, &HarbexFrame::OnShowWaitDlg, this);
    Unbind(wxEVT_IPC, &HarbexFrame::OnML, this);
    Unbind(wxEVT_UPDATE_PROGRESS, &HarbexFrame::OnUpdateProgress, this);
    Unbind(wxEVT_UPDATE_PROGRESS1, &HarbexFrame::OnUpdateProgress1, this);
    Unbind(wxEVT_REPLACE_DIALOG, &HarbexFrame::OnReplaceDialog, this);
    Unbind(wxEVT_ERROR_DIALOG, &HarbexFrame::OnErrorDialog, this);
    Unbind(wxEVT_MESSAGE_DIALOG, &HarbexFrame::OnMessageDialog, this);
}

void HarbexFrame::OnShowWaitDlg(wxCommandEvent& event) {
    const wxString text = event.GetString();
    switch (event.GetInt()) {
    case WAIT_HIDE:
        if (m_pWaitDlg)
            m_pWaitDlg->Destroy();
        m_pWaitDlg = nullptr;
        EnableTransferButtons(true);
        break;
    case WAIT_UPDATE:
        if (m_pWaitDlg)
            m_pWaitDlg->SetText(text);
        break;
    case WAIT_SHOW:
        // A second show while a box is open takes over the open box, so
        // no box is left on screen without a pointer to hide it.
        if (!m_pWaitDlg)
            m_pWaitDlg = new CWaitingDlg(this);
        m_pWaitDlg->SetText(text);
        EnableTransferButtons(false);
        m_pWaitDlg->CentreOnParent(wxBOTH);
        m_pWaitDlg->SetSize(-1, -1, 548, 55, 0);
        m_pWaitDlg->Show();
        break;
    default:
        break;
    }
}

void HarbexFrame::OnMessageDialog(wxCommandEvent& event) {
    auto* posted = dynamic_cast<PostedEvent*>(&event);
    PostRequest* request = posted ? posted->request() : nullptr;
    const wxString caption = request ? request->caption : wxString("Message");
    const long style = request ? request->style : event.GetExtraLong();
    // A question whose asker has stopped waiting (detection is ending)
    // is not shown any more; once a close has been recorded nothing new is
    // shown before it begins (it follows the box that stood): a question is
    // answered No, as the close's own waits would have it.
    const bool question = event.GetInt() == 1;
    if (question && request && request->abandoned)
        return;
    // What the run says of itself is moot once it has been stopped (an
    // unplug, whose notice says so, a close, a Cancel).
    if (request && request->ofRun && wxGetApp().Session().Cancelled())
        return;
    int answer = wxNO;
    if (!m_bCloseAsked) {
        if (HoldBox(event))
            return;
        wxWindow* parent = PromptParent();
        {
            PromptScope open(*this);
            answer = ShowMessageBox(event.GetString(), caption, style, parent);
        }
        if (question && m_bCloseAsked)
            answer = wxNO;
    }
    if (question) {
        wxGetApp().Session().m_nMessageResult = answer;
        if (request)
            request->answer = answer;
    }
}
