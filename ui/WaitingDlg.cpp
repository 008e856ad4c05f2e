// A plain wait box: one centred line of text, no caption bar.
#include "WaitingDlg.h"

#include <wx/sizer.h>

CWaitingDlg::CWaitingDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(548, 85), 0),
      m_pParent(parent) {
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    m_staticText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                    wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    sizer->Add(m_staticText, 1, wxALL | wxEXPAND, 5);
    SetSizer(sizer);
    Layout();
    CentreOnParent(wxBOTH);
}

void CWaitingDlg::SetText(const wxString& text) {
    m_staticText->SetLabel(text);
    Update();
}
