// "Target Folder": the folders and naming options of a transfer, asked
// before it starts and saved under "Options".
#pragma once

#include "TargetDialog.h"

// Makes a folder with its missing parents, each new one with `mode`; true
// when it exists afterwards.
bool EnsureFolder(const wxString& path, int mode = 0777);

class CDlgFolder : public TargetDialog {
public:
    explicit CDlgFolder(wxWindow* parent);

    wxString m_strMediaFolder;
    wxString m_strSeparator;
    wxString m_strPhotoFolder;
    wxString m_strFolderStruct;
    wxString m_strFileNaming;
    int m_bITunesMode = 0;
    // In the iTunes mode the photo folder is made only when a photo is to
    // be copied into it.
    bool m_bPhotoChecked = true;
    bool m_bM3U = false;
    bool m_bM3U8 = false;
    bool m_bAbsolutePath = false;

protected:
    void OnInitDialog(wxInitDialogEvent& event) override;
    void OnBnClickedCheck1(wxCommandEvent& event) override;
    void OnOK(wxCommandEvent& event) override;
};
