// The item list: a virtual report list. Until its row texts and images
// arrive it shows no rows.
#pragma once

#include <wx/listctrl.h>

class CLumoListCtrl : public wxListCtrl {
public:
    using wxListCtrl::wxListCtrl;
    // Sets up the list's images; nothing yet.
    virtual void Init() {}

protected:
    wxString OnGetItemText(long, long) const override { return wxEmptyString; }
    int OnGetItemColumnImage(long, long) const override { return -1; }
};
