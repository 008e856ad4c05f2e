// Builds the preferences form and connects its events.
#include "OptionDialog.h"

#include <wx/button.h>
#include <wx/statbox.h>

// Lays out the dialog as one vertical sizer of groups and wires each handled widget to a virtual
// method of the same object. The handlers are connected under their OptionDialog names, but the
// calls are virtual, so an override in a derived class is what runs. The widgets stay reachable as
// members, which lets the derived class fill and hide them once the init-dialog event arrives. The
// destructor undoes the same connections.
OptionDialog::OptionDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* transfer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Transfer Option"),
                                          wxVERTICAL);
    m_checkTransferArtwork = new wxCheckBox(this, wxID_ANY, "Transfer Artwork");
    transfer->Add(m_checkTransferArtwork, 0, wxALL, 5);
    top->Add(transfer, 0, wxEXPAND | wxALL, 5);

    auto* browser = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Column Browser"),
                                         wxVERTICAL);
    m_checkColumnBrowser = new wxCheckBox(this, wxID_ANY, "Show Column Browser");
    browser->Add(m_checkColumnBrowser, 0, wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_checkGenres = new wxCheckBox(this, wxID_ANY, "Genres");
    // The 30 pixel border on both sides puts neighbouring boxes 60 apart. With the row's own
    // border of 10, Genres starts 40 in from the group's edge against 5 for the switch above, so
    // the three read as its sub-options.
    row->Add(m_checkGenres, 0, wxLEFT | wxRIGHT, 30);
    m_checkArtists = new wxCheckBox(this, wxID_ANY, "Artists");
    row->Add(m_checkArtists, 0, wxLEFT | wxRIGHT, 30);
    m_checkAlbums = new wxCheckBox(this, wxID_ANY, "Albums");
    row->Add(m_checkAlbums, 0, wxLEFT | wxRIGHT, 30);
    browser->Add(row, 1, wxEXPAND | wxALL, 10);
    top->Add(browser, 0, wxEXPAND | wxALL, 5);

    // Kept in a member, unlike the other groups, so that the derived form can hide the group as a
    // whole.
    m_sizerSkin = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Skin"), wxVERTICAL);
    m_listSkin = new wxListBox(this, wxID_ANY);
    m_sizerSkin->Add(m_listSkin, 1, wxEXPAND | wxALL, 5);
    // The only group with a proportion of 1: while it is shown, it takes the spare height when the
    // dialog grows.
    top->Add(m_sizerSkin, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer();
    m_buttonOK = new wxButton(this, wxID_OK);
    // Return in the dialog presses OK, as in every dialog of the desktop.
    m_buttonOK->SetDefault();
    buttons->AddButton(m_buttonOK);
    m_buttonCancel = new wxButton(this, wxID_CANCEL);
    buttons->AddButton(m_buttonCancel);
    // Must follow the last AddButton: Realize is what places the buttons, in the platform's own
    // order.
    buttons->Realize();
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);

    SetSizer(top);
    Layout();
    Centre(wxBOTH);

    // The dialog sends this event to itself as it is shown, so the handler runs after construction
    // is complete and reaches the derived override.
    Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(OptionDialog::OnInitDialog));
    // The last argument makes the dialog the object the handler runs on; without it the method
    // would be called on the check box. Cancel has no connection, since wxDialog closes on that id
    // by itself.
    m_checkColumnBrowser->Connect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck5), nullptr, this);
    m_checkGenres->Connect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck6), nullptr, this);
    m_checkArtists->Connect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck7), nullptr, this);
    m_checkAlbums->Connect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck8), nullptr, this);
    m_checkTransferArtwork->Connect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck10), nullptr, this);
    m_listSkin->Connect(wxEVT_LISTBOX, wxCommandEventHandler(OptionDialog::OnLbnSelchangeList1), nullptr, this);
    m_buttonOK->Connect(wxEVT_BUTTON, wxCommandEventHandler(OptionDialog::OnOK), nullptr, this);
}

// Each Disconnect repeats the arguments of its Connect, as that is how wxWidgets finds the entry.
// The child widgets still exist here, because the window base class deletes them later.
OptionDialog::~OptionDialog() {
    Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(OptionDialog::OnInitDialog));
    m_checkColumnBrowser->Disconnect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck5), nullptr, this);
    m_checkGenres->Disconnect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck6), nullptr, this);
    m_checkArtists->Disconnect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck7), nullptr, this);
    m_checkAlbums->Disconnect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck8), nullptr, this);
    m_checkTransferArtwork->Disconnect(wxEVT_CHECKBOX, wxCommandEventHandler(OptionDialog::OnBnClickedCheck10), nullptr, this);
    m_listSkin->Disconnect(wxEVT_LISTBOX, wxCommandEventHandler(OptionDialog::OnLbnSelchangeList1), nullptr, this);
    m_buttonOK->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(OptionDialog::OnOK), nullptr, this);
}
