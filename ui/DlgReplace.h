// The file-exists prompt: the four answers, "Apply to All", Cancel, and an
// automatic answer after a 60-second countdown.
#pragma once

#include <wx/timer.h>

#include "PostCodes.h"
#include "ReplaceDialog.h"

enum { ID_REPLACE_TIMER = 100 };

class CDlgReplace : public ReplaceDialog {
public:
    explicit CDlgReplace(wxWindow* parent);
    ~CDlgReplace() override;

    void OnInitDialog(wxInitDialogEvent& event) override;
    void OnBnClickedYesAll(wxCommandEvent& event) override;
    void OnBnClickedNo(wxCommandEvent& event) override;
    void OnBnClickedNoAll(wxCommandEvent& event) override;
    void OnBnClickedOk(wxCommandEvent& event) override;
    void OnCancel(wxCommandEvent& event) override;
    virtual void OnTimer(wxTimerEvent& event);

    wxString m_strFileName;
    int m_nAnswer = REPLACE_AUTO;
    bool m_bApplyAll = false;
    int m_nCountdown = 60;
    wxTimer m_timer;

private:
    void Answer(int answer);
};
