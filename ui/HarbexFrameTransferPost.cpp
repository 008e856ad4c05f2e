// The main window's handlers of the transfer's requests: the two progress
// lines, the replace prompt and the error prompt.
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "DlgReplace.h"
#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "MyProgressDialog.h"

void HarbexFrame::OnUpdateProgress(wxCommandEvent& event) {
    TransferSession& session = wxGetApp().Session();
    // Kept for the whole run of the program, as the dialog's own text is.
    static wxString remembered;
    const int value = event.GetInt();
    const wxString text = event.GetString();
    if (value == PROGRESS_SYNC) {
        session.m_semSync.Post();
        return;
    }
    if (value == PROGRESS_DONE) {
        // No window goes while a box stands over it: the dialog goes once
        // the last box has.
        if (PromptDepth() > 0) {
            m_bProgressDoneHeld = true;
            return;
        }
        if (m_pProgressDlg)
            m_pProgressDlg->SafeDestroy();
        m_pProgressDlg = nullptr;
        wxWakeUpIdle();
        return;
    }
    if (!m_pProgressDlg || value > 99 || value < 0)
        return;
    if (session.Cancelled())
        return;
    bool going;
    if (text != remembered) {
        remembered = text;
        going = m_pProgressDlg->Update(value, text, nullptr);
    } else {
        going = m_pProgressDlg->Update(value, wxString(), nullptr);
    }
    if (!going)
        session.SetCancel();
}

void HarbexFrame::OnUpdateProgress1(wxCommandEvent& event) {
    if (m_pProgressDlg)
        m_pProgressDlg->Update2(event.GetInt(), event.GetString());
}

wxWindow* HarbexFrame::PromptParent() {
    if (m_pProgressDlg && m_pProgressDlg->IsShown() && !m_pProgressDlg->IsBeingDeleted())
        return m_pProgressDlg;
    return this;
}

void HarbexFrame::OnReplaceDialog(wxCommandEvent& event) {
    TransferSession& session = wxGetApp().Session();
    if (session.m_bClosing || m_bCloseAsked) {
        // The window is going: the transfer is being cancelled, nobody answers.
        session.m_nReplaceResult = wxID_CANCEL;
        session.m_bReplaceAll = false;
        session.m_semReplace.Post();
        return;
    }
    if (HoldBox(event))
        return;
    {
        wxWindow* parent = PromptParent();
        PromptScope open(*this);
        CDlgReplace prompt(parent);
        open.Take(&prompt);
        prompt.m_strFileName = event.GetString();
        session.m_nReplaceResult = prompt.ShowModal();
        session.m_bReplaceAll = prompt.m_bApplyAll;
        session.m_nReplaceType = prompt.m_nAnswer;
    }
    // A close or Cancel that came while the prompt was open outranks its
    // answer.
    if (m_bCloseAsked || session.Cancelled()) {
        session.m_nReplaceResult = wxID_CANCEL;
        session.m_bReplaceAll = false;
    }
    session.m_semReplace.Post();
}

void HarbexFrame::OnErrorDialog(wxCommandEvent& event) {
    TransferSession& session = wxGetApp().Session();
    const wxString text = event.GetString() +
        "\n\nClick Yes button to retry, No button to ignore this error, Cancel button to abort.";
    int result = wxID_CANCEL;
    if (!session.m_bClosing && !m_bCloseAsked) {
        if (HoldBox(event))
            return;
        wxWindow* parent = PromptParent();
        PromptScope open(*this);
        wxMessageDialog box(parent, text, _("Error Occurred"),
                            wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_ERROR | wxCENTRE);
        result = box.ShowModal();
        if (m_bCloseAsked || session.Cancelled())
            result = wxID_CANCEL;
    }
    session.m_nErrorResult = result;
    session.m_semError.Post();
}
