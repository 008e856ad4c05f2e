// The wait box's form: one centred line of text.
#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>

// The generated form's default name, kept; CWaitingDlg is the wait box.
class MyDialog1 : public wxDialog {
public:
    MyDialog1(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
              const wxSize& size, long style);
    ~MyDialog1() override;

    wxStaticText* m_staticText;
};
