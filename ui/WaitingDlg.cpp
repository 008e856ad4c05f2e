// The wait box: no caption bar, no window buttons, centred on its parent.
#include "WaitingDlg.h"

CWaitingDlg::CWaitingDlg(wxWindow* parent)
    : MyDialog1(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(548, 85), 0),
      m_pParent(parent) {}

CWaitingDlg::~CWaitingDlg() = default;

void CWaitingDlg::SetText(const wxString& text) {
    m_staticText->SetLabel(text);
    Update();
}
