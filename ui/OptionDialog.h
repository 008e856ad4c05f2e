// The preferences form: its widgets and a do-nothing virtual handler per
// event for COptionForm to override. Generated-style: no logic lives here.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

class OptionDialog : public wxDialog {
public:
    OptionDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style);
    ~OptionDialog() override;

    wxCheckBox* m_checkTransferArtwork;
    wxCheckBox* m_checkColumnBrowser;
    wxCheckBox* m_checkGenres;
    wxCheckBox* m_checkArtists;
    wxCheckBox* m_checkAlbums;
    wxListBox* m_listSkin;
    wxStaticBoxSizer* m_sizerSkin;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

protected:
    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    // The check boxes, numbered as in the form they come from.
    virtual void OnBnClickedCheck5(wxCommandEvent& event) { event.Skip(); }   // "Show Column Browser"
    virtual void OnBnClickedCheck6(wxCommandEvent& event) { event.Skip(); }   // "Genres"
    virtual void OnBnClickedCheck7(wxCommandEvent& event) { event.Skip(); }   // "Artists"
    virtual void OnBnClickedCheck8(wxCommandEvent& event) { event.Skip(); }   // "Albums"
    virtual void OnBnClickedCheck10(wxCommandEvent& event) { event.Skip(); }  // "Transfer Artwork"
    // A skin chosen in m_listSkin.
    virtual void OnLbnSelchangeList1(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
};
