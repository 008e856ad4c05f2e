// "Target Folder": the folders and naming options of a transfer, asked
// before it starts and saved under "Options".
#pragma once

#include "TargetDialog.h"

// Makes a folder with its missing parents, each new one with `mode`; true
// when it exists afterwards.
bool EnsureFolder(const wxString& path, int mode = 0777);

// A folder as the user typed it: a leading "~", alone or before a "/", is the
// home folder; nothing else is expanded (no "$HOME", no "~user"). Empty for
// a path that would still be relative: the program's working folder is no
// place the user chose.
wxString FolderAsTyped(const wxString& typed);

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
