// The preferences dialog "Options": artwork transfer and the column
// browser's switches, which act on the main window while it is open.
#pragma once

#include "OptionDialog.h"

class COptionForm : public OptionDialog {
public:
    explicit COptionForm(wxWindow* parent);

    void SaveSetting();

    bool m_bColumnBrowser = false;
    bool m_bShowGenres = false;
    bool m_bShowArtists = false;
    bool m_bShowAlbums = false;
    bool m_bTransferArtwork = true;

protected:
    void OnInitDialog(wxInitDialogEvent& event) override;
    void OnBnClickedCheck5(wxCommandEvent& event) override;
    void OnBnClickedCheck6(wxCommandEvent& event) override;
    void OnBnClickedCheck7(wxCommandEvent& event) override;
    void OnBnClickedCheck8(wxCommandEvent& event) override;
    void OnBnClickedCheck10(wxCommandEvent& event) override;
    void OnLbnSelchangeList1(wxCommandEvent& event) override;
    void OnOK(wxCommandEvent& event) override;

private:
    // One rule for the three list switches.
    void ListSwitchChanged(bool& member, wxCommandEvent& event);
    void Redraw();
};
