// The wait box that device threads open while a device connects and loads.
#pragma once

#include "MyDialog1.h"

class CWaitingDlg : public MyDialog1 {
public:
    explicit CWaitingDlg(wxWindow* parent);
    ~CWaitingDlg() override;
    // Changes the text and repaints the box at once.
    void SetText(const wxString& text);

    wxWindow* m_pParent = nullptr;
};
