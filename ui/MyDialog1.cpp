// Builds the wait box's form.
#include "MyDialog1.h"

#include <wx/sizer.h>

MyDialog1::MyDialog1(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    m_staticText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                    wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    // Keeps the width the sizer gives it, so a new text stays centred.
    m_staticText->Wrap(-1);
    // Centred in the height too: expanded, the label drew its line at the
    // top of the box.
    sizer->Add(m_staticText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    SetSizer(sizer);
    Layout();
    Centre(wxBOTH);
}

MyDialog1::~MyDialog1() = default;
