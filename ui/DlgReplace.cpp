// Behaviour of the file-exists prompt.
#include "DlgReplace.h"

#include <wx/sizer.h>

CDlgReplace::CDlgReplace(wxWindow* parent)
    : ReplaceDialog(parent, wxID_ANY, "Confirm File Replace", wxDefaultPosition, wxSize(540, 494),
                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_timer(this, ID_REPLACE_TIMER) {
    Bind(wxEVT_TIMER, &CDlgReplace::OnTimer, this, ID_REPLACE_TIMER);
}

// The handler is unbound and the timer stopped before the members go, so no tick reaches a dialog
// being destroyed.
CDlgReplace::~CDlgReplace() {
    Unbind(wxEVT_TIMER, &CDlgReplace::OnTimer, this, ID_REPLACE_TIMER);
    m_timer.Stop();
}

void CDlgReplace::OnInitDialog(wxInitDialogEvent& event) {
    m_staticFileName->SetLabel(m_strFileName);
    m_staticFileName->Wrap(450);
    m_nCountdown = 60;
    m_buttonAuto->SetLabel(wxString::Format("Auto  (%d)", m_nCountdown));
    SetMinSize(wxSize(540, 484));
    SetSizer(GetSizer(), false);
    Fit();
    m_timer.Start(1000);
    event.Skip();
}

void CDlgReplace::OnTimer(wxTimerEvent& event) {
    if (event.GetId() != ID_REPLACE_TIMER) {
        event.Skip();
        return;
    }
    // Each tick stops the timer and starts it again after updating the label. From 60, the first
    // tick shows 59 and the sixtieth reaches 0, which answers for the user.
    m_timer.Stop();
    m_nCountdown--;
    if (m_nCountdown <= 0) {
        m_nAnswer = REPLACE_AUTO;
        // The automatic answer holds for all files whatever the check box says, unlike the Auto
        // button, which goes through Answer and reads the box.
        m_bApplyAll = true;
        if (Validate() && TransferDataFromWindow())
            EndModal(wxID_OK);
    } else {
        m_buttonAuto->SetLabel(wxString::Format("Auto  (%d)", m_nCountdown));
        m_timer.Start(1000);
    }
    event.Skip();
}

void CDlgReplace::Answer(int answer) {
    // Stopping first keeps a late tick from replacing the user's answer with the automatic one.
    m_timer.Stop();
    m_nAnswer = answer;
    m_bApplyAll = m_checkApplyAll->GetValue();
    if (Validate() && TransferDataFromWindow())
        EndModal(wxID_OK);
}

// Whether the answer applies to all comes from the check box read in Answer, not from which
// handler ran.
void CDlgReplace::OnBnClickedYesAll(wxCommandEvent&) {
    Answer(REPLACE_OVERWRITE);
}

void CDlgReplace::OnBnClickedNo(wxCommandEvent&) {
    Answer(REPLACE_RENAME);
}

void CDlgReplace::OnBnClickedNoAll(wxCommandEvent&) {
    Answer(REPLACE_SKIP);
}

void CDlgReplace::OnBnClickedOk(wxCommandEvent&) {
    Answer(REPLACE_AUTO);
}

// m_nAnswer keeps its earlier value here, so a caller must tell a cancel by the dialog's result;
// the skipped event lets the default handling close it.
void CDlgReplace::OnCancel(wxCommandEvent& event) {
    m_timer.Stop();
    event.Skip();
}
