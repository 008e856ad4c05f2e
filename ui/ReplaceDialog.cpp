// Layout and bindings of the file-exists prompt's form.
#include "ReplaceDialog.h"

#include <wx/bitmap.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include "BundleDir.h"

namespace {

// Builds the prompt from the question down through four answer rows to the check box and Cancel,
// then wires its events. One helper adds each answer row to the column and returns its button,
// which the constructor keeps for binding. Handlers are bound as pointers to virtual methods, so a
// click reaches a derived class's override. The destructor takes the same bindings off, so the two
// lists must change together.
wxButton* AddOption(wxWindow* parent, wxSizer* column, const wxString& label,
                    const wxString& description) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* button = new wxButton(parent, wxID_ANY, label);
    // Equal minimum and maximum widths line up the descriptions, though each row is a sizer of its
    // own: the text starts 10 + 90 + 10 + 10 = 120 pixels from the left.
    button->SetMinSize(wxSize(90, -1));
    button->SetMaxSize(wxSize(90, -1));
    row->Add(button, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    auto* text = new wxStaticText(parent, wxID_ANY, description);
    text->Wrap(400);
    row->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(row, 1, wxEXPAND, 5);
    return button;
}

}  // namespace

ReplaceDialog::ReplaceDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* main = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap icon;
    {
        wxLogNull noLog;  // a missing icon leaves its place empty
        icon.LoadFile(harbex::ui::ResourcesDir() + harbex::ui::kImagesSubdir + "replace.ico",
                      wxBITMAP_TYPE_ANY);
    }
    m_bitmap = new wxStaticBitmap(this, wxID_ANY, icon);
    top->Add(m_bitmap, 0, wxALL, 5);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    m_staticText1 = new wxStaticText(this, wxID_ANY, "This file already exists:");
    texts->Add(m_staticText1, 0, wxALL, 5);
    m_staticFileName = new wxStaticText(this, wxID_ANY, "This folder already cotains a file named");
    m_staticFileName->SetMinSize(wxSize(450, 32));
    m_staticFileName->SetMaxSize(wxSize(450, 32));
    // Wraps the text present now; a label set later has to be wrapped again. The fixed 450 by 32
    // above keeps a long name from making the sizer ask for more room.
    m_staticFileName->Wrap(450);
    texts->Add(m_staticFileName, 1, wxALL, 5);
    m_staticText3 = new wxStaticText(this, wxID_ANY, "Would you like to replace the existing file?");
    texts->Add(m_staticText3, 0, wxALL, 5);
    top->Add(texts, 1, 0, 15);
    main->Add(top, 0, wxEXPAND | wxBOTTOM, 15);

    auto* options = new wxBoxSizer(wxVERTICAL);
    // The letters marked with & (R, N, S, A) are the Alt shortcuts and must stay distinct.
    m_buttonReplace = AddOption(this, options, "&Replace",
                                "Replace the destination file with the new one.");
    m_buttonRename = AddOption(this, options, "Re&name",
                               "Retain the destination file and rename the new one as \"name + "
                               "(number index)\"");
    m_buttonSkip = AddOption(this, options, "&Skip",
                             "Do not copy this file, retain the original file.");
    m_buttonAuto = AddOption(this, options, "&Auto",
                             "Compare contents of two file, if same then retain the original "
                             "file, otherwise rename the new one as \"name + (number index)\"");
    auto* last = new wxBoxSizer(wxHORIZONTAL);
    m_checkApplyAll = new wxCheckBox(this, wxID_ANY, "Apply to All");
    m_checkApplyAll->SetValue(false);
    last->Add(m_checkApplyAll, 0, wxEXPAND | wxALL, 10);
    auto* buttons = new wxStdDialogButtonSizer();
    // The stock id supplies the label, tells the button sizer where to place it and lets Escape
    // act as a click on it.
    m_buttonCancel = new wxButton(this, wxID_CANCEL);
    buttons->AddButton(m_buttonCancel);
    buttons->Realize();
    last->Add(buttons, 1, wxEXPAND, 5);
    options->Add(last, 1, wxEXPAND, 5);
    main->Add(options, 1, wxEXPAND, 5);

    SetSizer(main);
    Layout();
    Centre(wxBOTH);

    // Sent when the dialog is shown, not during construction, so an override finds the widgets in
    // place.
    Bind(wxEVT_INIT_DIALOG, &ReplaceDialog::OnInitDialog, this);
    m_buttonReplace->Bind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedYesAll, this);
    m_buttonRename->Bind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedNo, this);
    m_buttonSkip->Bind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedNoAll, this);
    m_buttonAuto->Bind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedOk, this);
    m_buttonCancel->Bind(wxEVT_BUTTON, &ReplaceDialog::OnCancel, this);
}

// The body runs before the base class destroys the child windows, so the button pointers still
// hold. Unbind needs the same event, method and object as the Bind.
ReplaceDialog::~ReplaceDialog() {
    Unbind(wxEVT_INIT_DIALOG, &ReplaceDialog::OnInitDialog, this);
    m_buttonReplace->Unbind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedYesAll, this);
    m_buttonRename->Unbind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedNo, this);
    m_buttonSkip->Unbind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedNoAll, this);
    m_buttonAuto->Unbind(wxEVT_BUTTON, &ReplaceDialog::OnBnClickedOk, this);
    m_buttonCancel->Unbind(wxEVT_BUTTON, &ReplaceDialog::OnCancel, this);
}
