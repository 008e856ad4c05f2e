// The generated form of the file-exists prompt: icon, path, the four answer
// buttons with their descriptions, "Apply to All" and Cancel.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

class ReplaceDialog : public wxDialog {
public:
    ReplaceDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                  const wxSize& size, long style);
    ~ReplaceDialog() override;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    // The four answer buttons, whose names do not say which is which:
    virtual void OnBnClickedYesAll(wxCommandEvent& event) { event.Skip(); }  // "Replace"
    virtual void OnBnClickedNo(wxCommandEvent& event) { event.Skip(); }      // "Rename"
    virtual void OnBnClickedNoAll(wxCommandEvent& event) { event.Skip(); }   // "Skip"
    virtual void OnBnClickedOk(wxCommandEvent& event) { event.Skip(); }      // "Auto"
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }

    wxStaticBitmap* m_bitmap = nullptr;
    wxStaticText* m_staticText1 = nullptr;     // "This file already exists:"
    wxStaticText* m_staticFileName = nullptr;
    wxStaticText* m_staticText3 = nullptr;     // the question above the buttons
    wxButton* m_buttonReplace = nullptr;
    wxButton* m_buttonRename = nullptr;
    wxButton* m_buttonSkip = nullptr;
    wxButton* m_buttonAuto = nullptr;
    wxCheckBox* m_checkApplyAll = nullptr;
    wxButton* m_buttonCancel = nullptr;
};
