// The wait box that device threads open while a device connects and loads.
#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>

class CWaitingDlg : public wxDialog {
public:
    explicit CWaitingDlg(wxWindow* parent);
    void SetText(const wxString& text);

    wxStaticText* m_staticText = nullptr;
    wxWindow* m_pParent = nullptr;
};
