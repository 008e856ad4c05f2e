// The transfer-target form "Target Folder": its widgets and three
// do-nothing virtual handlers for CDlgFolder. Generated-style.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

class TargetDialog : public wxDialog {
public:
    TargetDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style);
    ~TargetDialog() override;

    wxDirPickerCtrl* m_dirMedia;
    wxChoice* m_choiceFolderStruct;
    wxChoice* m_choiceFileNaming;
    wxTextCtrl* m_textSeparator;
    wxCheckBox* m_checkM3U;
    wxCheckBox* m_checkM3U8;
    wxCheckBox* m_checkAbsolutePath;
    wxDirPickerCtrl* m_dirPhoto;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

protected:
    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    // The M3U box changed (it enables the M3U8 and absolute-path boxes).
    virtual void OnBnClickedCheck1(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
};
