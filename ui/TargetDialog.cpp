// Builds the transfer-target form and connects its three events.
#include "TargetDialog.h"

#include <wx/statbox.h>
#include <wx/stattext.h>

// Stacks three framed groups (media, playlist, photo) above the OK and Cancel buttons, then
// connects three events to virtual handlers that a derived class can override. The choices start
// without entries and the path and separator fields empty, so filling them is left to the code
// that uses the form. The destructor disconnects what the constructor connected.
TargetDialog::TargetDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* main = new wxBoxSizer(wxVERTICAL);

    // The box is made before the controls it frames, which are its siblings under the dialog;
    // wxWidgets wants that order for stacking.
    auto* media = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Media"), wxHORIZONTAL);
    // Each label on the line of its control: in a column of their own the
    // labels drifted 15 to 20 pixels above the choices once the dialog had
    // grown to its minimum size.
    auto* rows = new wxFlexGridSizer(2, 0, 0);
    // Columns count from 0, so the controls take the spare width. The grid fills row by row: each
    // label needs exactly one item after it, or later rows shift by a cell.
    rows->AddGrowableCol(1);
    const auto label = [&](const char* text) {
        rows->Add(new wxStaticText(this, wxID_ANY, text), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);
    };
    label("Media Folder:");
    // With the text control a path can also be typed, so it may name a folder that does not exist.
    m_dirMedia = new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Select a folder",
                                     wxDefaultPosition, wxDefaultSize, wxDIRP_USE_TEXTCTRL);
    rows->Add(m_dirMedia, 1, wxEXPAND | wxALL, 5);
    label("Folder Structure:");
    m_choiceFolderStruct = new wxChoice(this, wxID_ANY);
    rows->Add(m_choiceFolderStruct, 0, wxEXPAND | wxALL, 5);
    label("File Naming:");
    auto* naming = new wxBoxSizer(wxHORIZONTAL);
    m_choiceFileNaming = new wxChoice(this, wxID_ANY);
    naming->Add(m_choiceFileNaming, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    naming->Add(new wxStaticText(this, wxID_ANY, "Separator:"), 0,
                wxALIGN_CENTER_VERTICAL | wxALL, 6);
    m_textSeparator = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    // At most 32 characters; the 32 of the next two calls is a width in pixels.
    m_textSeparator->SetMaxLength(32);
    m_textSeparator->SetMinSize(wxSize(32, -1));
    m_textSeparator->SetMaxSize(wxSize(32, -1));
    naming->Add(m_textSeparator, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    rows->Add(naming, 1, wxEXPAND, 0);
    media->Add(rows, 1, wxEXPAND | wxTOP, 5);
    main->Add(media, 0, wxEXPAND | wxALL, 5);

    auto* playlist = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Playlist"), wxVERTICAL);
    m_checkM3U = new wxCheckBox(this, wxID_ANY, "Export playlist as .M3U playlist file.");
    playlist->Add(m_checkM3U, 0, wxALL, 10);
    m_checkM3U8 = new wxCheckBox(this, wxID_ANY, "Use unicode version of .M3U (.M3U8)");
    playlist->Add(m_checkM3U8, 0, wxALL, 10);
    m_checkAbsolutePath = new wxCheckBox(this, wxID_ANY, "Use absolute path");
    playlist->Add(m_checkAbsolutePath, 0, wxALL, 10);
    main->Add(playlist, 0, wxEXPAND | wxALL, 5);

    auto* photo = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Photo"), wxHORIZONTAL);
    // A horizontal row takes no horizontal alignment: the label is centred
    // on the picker's line instead.
    photo->Add(new wxStaticText(this, wxID_ANY, "     Photo Folder:"), 0,
               wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);
    m_dirPhoto = new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Select a folder",
                                     wxDefaultPosition, wxDefaultSize, wxDIRP_USE_TEXTCTRL);
    photo->Add(m_dirPhoto, 1, wxALL, 5);
    main->Add(photo, 0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer();
    m_buttonOK = new wxButton(this, wxID_OK);
    // Return in the dialog presses OK, as in every dialog of the desktop.
    m_buttonOK->SetDefault();
    buttons->AddButton(m_buttonOK);
    m_buttonCancel = new wxButton(this, wxID_CANCEL);
    buttons->AddButton(m_buttonCancel);
    buttons->Realize();
    // The only item with a proportion: spare height goes here and the groups keep theirs.
    main->Add(buttons, 1, wxEXPAND | wxALL, 5);

    SetSizer(main);
    Layout();
    Centre(wxBOTH);

    Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(TargetDialog::OnInitDialog));
    // The last argument makes the dialog, not the check box, the object the handler runs on.
    // SetValue sends no such event, so code that ticks the box must update dependent controls
    // itself.
    m_checkM3U->Connect(wxEVT_CHECKBOX, wxCommandEventHandler(TargetDialog::OnBnClickedCheck1),
                        nullptr, this);
    // Runs ahead of wxDialog's own OK handling, which follows only if the handler skips the event.
    // Cancel is left to wxDialog.
    m_buttonOK->Connect(wxEVT_BUTTON, wxCommandEventHandler(TargetDialog::OnOK), nullptr, this);
}

// The sink must be passed again, or Disconnect finds no match.
TargetDialog::~TargetDialog() {
    Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(TargetDialog::OnInitDialog));
    m_checkM3U->Disconnect(wxEVT_CHECKBOX, wxCommandEventHandler(TargetDialog::OnBnClickedCheck1),
                           nullptr, this);
    m_buttonOK->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(TargetDialog::OnOK), nullptr, this);
}
