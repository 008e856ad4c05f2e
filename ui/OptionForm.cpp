// The preferences: loading and saving the five settings and the live
// column-browser switches.
#include "OptionForm.h"

#include <wx/fileconf.h>
#include <wx/statbox.h>

#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "LibraryGlobals.h"

// Keeps the five settings in members, which are read from the configuration when the dialog opens
// and written back only by OK. The check box handlers update the members first, and those of the
// column browser then pass all four browser switches to the main frame, so a change shows while
// the dialog is still open. The main switch and its three list switches are kept consistent: the
// browser is turned off once no list is left to show.
COptionForm::COptionForm(wxWindow* parent)
    : OptionDialog(parent, wxID_ANY, "Options", wxDefaultPosition, wxSize(491, 450),
                   wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER) {}

void COptionForm::OnInitDialog(wxInitDialogEvent& event) {
    // Without a configuration the members keep the values they already have. A missing key counts
    // as off, except for artwork, which is on by default; a nonzero number counts as on.
    if (wxFileConfig* config = wxGetApp().m_pConfig) {
        m_bColumnBrowser = config->ReadLong("Options/Column Browser", 0) != 0;
        m_bShowGenres = config->ReadLong("Options/Show Genres", 0) != 0;
        m_bShowArtists = config->ReadLong("Options/Show Artists", 0) != 0;
        m_bShowAlbums = config->ReadLong("Options/Show Albums", 0) != 0;
        m_bTransferArtwork = config->ReadLong("Options/Transfer Artwork", 1) != 0;
    }
    // Has to come before the fitting below, because a sizer leaves hidden items out of the size it
    // computes.
    m_sizerSkin->ShowItems(false);
    m_sizerSkin->GetStaticBox()->Hide();
    // Fitted without the hidden group the contents need less than 330
    // pixels: a minimum height of 330 left a blank band under the buttons.
    // The dialog keeps its minimum width of 491 and takes the height its
    // contents need.
    SetSizerAndFit(GetSizer(), false);
    wxSize size = GetSize();
    // Raises the width only: a fitted size of 300 x 280 becomes 491 x 280, while 520 x 280 stays
    // as it is.
    size.IncTo(wxSize(491, 0));
    SetSizeHints(wxSize(491, size.GetHeight()), wxDefaultSize);
    SetSize(size);
    // SetValue sends no check box event, so filling the form neither runs the handlers below nor
    // redraws the browser.
    m_checkTransferArtwork->SetValue(m_bTransferArtwork);
    m_checkColumnBrowser->SetValue(m_bColumnBrowser);
    m_checkGenres->SetValue(m_bShowGenres);
    m_checkArtists->SetValue(m_bShowArtists);
    m_checkAlbums->SetValue(m_bShowAlbums);
    m_checkGenres->Enable(m_bColumnBrowser);
    m_checkArtists->Enable(m_bColumnBrowser);
    m_checkAlbums->Enable(m_bColumnBrowser);
    event.Skip();
}

// Hands over the members, not the widgets' states, so callers must update the members first. Does
// nothing when there is no main frame.
void COptionForm::Redraw() {
    if (HarbexFrame* frame = wxGetApp().m_pFrame)
        frame->RedrawColumnBrowser(m_bColumnBrowser, m_bShowGenres, m_bShowArtists, m_bShowAlbums);
}

// Switches all three lists along with the browser, in both directions: turning it on ticks Genres,
// Artists and Albums whatever they were before.
void COptionForm::OnBnClickedCheck5(wxCommandEvent& event) {
    const bool on = m_checkColumnBrowser->GetValue();
    m_bColumnBrowser = m_bShowGenres = m_bShowArtists = m_bShowAlbums = on;
    for (wxCheckBox* box : {m_checkGenres, m_checkArtists, m_checkAlbums}) {
        box->SetValue(on);
        box->Enable(on);
    }
    Redraw();
    event.Skip();
}

// Shared by the three list boxes; member is the flag of the box that was clicked. With only
// Artists on, unticking it leaves no list, so the main switch goes off and the three boxes are
// greyed. The way back is then the main switch, which turns all three on.
void COptionForm::ListSwitchChanged(bool& member, wxCommandEvent& event) {
    member = event.IsChecked();
    if (!m_bShowGenres && !m_bShowArtists && !m_bShowAlbums) {
        m_bColumnBrowser = false;
        m_checkColumnBrowser->SetValue(false);
        m_checkGenres->Disable();
        m_checkArtists->Disable();
        m_checkAlbums->Disable();
    }
    Redraw();
    event.Skip();
}

void COptionForm::OnBnClickedCheck6(wxCommandEvent& event) {
    ListSwitchChanged(m_bShowGenres, event);
}

void COptionForm::OnBnClickedCheck7(wxCommandEvent& event) {
    ListSwitchChanged(m_bShowArtists, event);
}

void COptionForm::OnBnClickedCheck8(wxCommandEvent& event) {
    ListSwitchChanged(m_bShowAlbums, event);
}

void COptionForm::OnBnClickedCheck10(wxCommandEvent& event) {
    m_bTransferArtwork = event.IsChecked();
    event.Skip();
}

void COptionForm::OnLbnSelchangeList1(wxCommandEvent&) {}

// Saves before Skip, which passes the click on to wxDialog's own OK handling, the part that closes
// the dialog.
void COptionForm::OnOK(wxCommandEvent& event) {
    SaveSetting();
    event.Skip();
}

void COptionForm::SaveSetting() {
    if (wxFileConfig* config = wxGetApp().m_pConfig) {
        config->Write("Options/Column Browser", long(m_bColumnBrowser ? 1 : 0));
        config->Write("Options/Show Genres", long(m_bShowGenres ? 1 : 0));
        config->Write("Options/Show Artists", long(m_bShowArtists ? 1 : 0));
        config->Write("Options/Show Albums", long(m_bShowAlbums ? 1 : 0));
        config->Write("Options/Transfer Artwork", long(m_bTransferArtwork ? 1 : 0));
    }
    // Outside the test, so the artwork choice takes effect in the running program even without a
    // configuration to store it in.
    g_bCopyArtwork = m_bTransferArtwork;
}
