// The main window's construction, its first contents, the information pane,
// the column browser's showing and hiding, and the link handlers.
#include "HarbexFrame.h"

#include <algorithm>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/menu.h>

#include "Browser.h"
#include "BundleDir.h"
#include "HarbexApp.h"
#include "MessageBox.h"
#include "SItemData.h"
#include "XiPod.h"

namespace {
const int kPreviewTimerId = 1100;
const int kLibraryTimerId = 1101;
}  // namespace

wxBEGIN_EVENT_TABLE(HarbexFrame, GUIFrame)
    EVT_TIMER(1000, HarbexFrame::OnTimer)
wxEND_EVENT_TABLE()

HarbexFrame::HarbexFrame(wxWindow* parent)
    : GUIFrame(parent, wxID_ANY, "Harbex", wxDefaultPosition, wxSize(800, 600),
               wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
      m_timer(this, 1000) {
    SetStatusText(wxEmptyString, 0);
    SetStatusText("Harbex v8.0.0", 2);

    if (wxFileConfig* config = wxGetApp().m_pConfig) {
        m_nSortColumn = config->ReadLong("Options/Sort Column", -1);
        m_bSortAscending = config->ReadBool("Options/Sort Order", false);
        m_bColumnBrowser = config->ReadLong("Options/Column Browser", 0) != 0;
        m_bShowGenres = config->ReadLong("Options/Show Genres", 0) != 0;
        m_bShowArtists = config->ReadLong("Options/Show Artists", 0) != 0;
        m_bShowAlbums = config->ReadLong("Options/Show Albums", 0) != 0;
    }
    m_nSashPos2 = 238;
    m_nSashPos5 = 74;
    m_nSashPos4 = 320;

    m_pListMenu = new wxMenu();
    m_pListMenu->Append(ID_CHECK_ALL, "Check &All", "Check all items in current list.");
    m_pListMenu->Append(ID_UNCHECK_ALL, "&Uncheck All", "Uncheck all items in current list.");
    m_pListMenu->Append(ID_CHECK_SELECTED, "Check &Selected", "Check selected items.");
    m_pListMenu->Append(ID_UNCHECK_SELECTED, "U&ncheck Selected", "Uncheck selected items.");

    BindPostedEvents();
    BindTreeAndListEvents();
    Bind(wxEVT_MOVE, &HarbexFrame::OnMove, this);
    WatchClosesAtPrompts();
}

void HarbexFrame::Init() {
    m_filterBar.m_pGenreBox = m_listGenres;
    m_filterBar.m_pArtistBox = m_listArtists;
    m_filterBar.m_pAlbumBox = m_listAlbums;
    m_previewTimer.SetOwner(this, kPreviewTimerId);
    Bind(wxEVT_TIMER, &HarbexFrame::OnPreviewTimer, this, kPreviewTimerId);
    m_libraryTimer.SetOwner(this, kLibraryTimerId);
    Bind(wxEVT_TIMER, &HarbexFrame::OnLibraryTimer, this, kLibraryTimerId);
    m_tree->AddColumn(_("iPods"), 100);
    m_tree->AddColumn(_(""), 16);
    // The columns came after the tree's first size: fit them now.
    m_tree->SendSizeEvent();
    m_list->Init();
    m_tree->Init();
    m_rootId = m_tree->AddRoot(_("iPods"));
    m_tree->SetItemImage(m_rootId, 0);

    m_htmlTitle->SetBorders(5);
    m_htmlTitle->LoadPage(harbex::ui::ResourcesDir() + "title.htm");
    m_htmlLogo->SetBorders(0);
    m_htmlLogo->LoadPage(harbex::ui::ResourcesDir() + "logo.htm");
    ShowInfoFile(harbex::ui::ResourcesDir() + "connect.htm");
    // The icon the desktop entry names: the title bar and the task bar show it.
    wxIconBundle icons;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        wxIcon icon;
        if (icon.LoadFile(harbex::ui::ResourcesDir() + harbex::ui::kIconsSubdir +
                              wxString::Format("org.harbex.Harbex-%d.png", size),
                          wxBITMAP_TYPE_PNG))
            icons.AddIcon(icon);
    }
    SetIcons(icons);
    RedrawColumnBrowser();
    m_nColumnSet = 0;
    LoadPosition();
}

void HarbexFrame::ShowInfoFile(const wxString& path) {
    m_list->Hide();
    m_htmlInfo->LoadFile(wxFileName(path));
    m_panelInfo->Show();
    m_panelList->GetSizer()->Layout();
}

void HarbexFrame::ShowInfoMem(const wxString& html) {
    m_list->Hide();
    m_htmlInfo->SetPage(html);
    m_panelInfo->Show();
    m_panelList->GetSizer()->Layout();
}

void HarbexFrame::RedrawColumnBrowser() {
    const bool wasActive = m_filterBar.m_bEnabled;
    m_filterBar.m_bEnabled = m_bColumnBrowser;
    // Only a shown song or book list is the bar's to show again: a device
    // page or a hint must not bring back the last list.
    // After a tree selection the bar already holds the whole shown list,
    // and the list is shown: a refill would build and show the same again.
    const bool built = m_bBrowserBuilt && m_filterBar.HoldsWholeSource() &&
                       m_list->m_pShownList == m_filterBar.m_pSource;
    m_bBrowserBuilt = false;
    if (m_bSongView && !built)
        m_filterBar.RefillListData(m_bShowGenres, m_bShowArtists, m_bShowAlbums);
    if (m_bColumnBrowser && m_bSongView) {
        m_filterBar.FillLists(true, true, true);
        m_filterBar.RecalcLists(m_bShowGenres, m_bShowArtists, m_bShowAlbums);
        if (!m_splitter5->IsSplit()) {
            // The first open of a run shows at least the rows the boxes ask
            // for; a saved height is kept when it is larger.
            if (!m_bBrowserOpened)
                m_nSashPos5 = std::max(m_nSashPos5, m_panelBrowser->GetSizer()->CalcMin().y);
            m_bBrowserOpened = true;
            m_splitter5->SplitHorizontally(m_panelBrowser, m_panelList, m_nSashPos5);
            m_panelBrowser->Show();
        }
    } else {
        m_filterBar.RecalcLists(m_bShowGenres, m_bShowArtists, m_bShowAlbums);
        if (!m_splitter5->IsSplit())
            return;
        if (wasActive)
            m_nSashPos5 = m_splitter5->GetSashPosition();
        m_splitter5->Unsplit(m_panelBrowser);
        m_panelBrowser->Hide();
    }
}

void HarbexFrame::RedrawColumnBrowser(bool columnBrowser, bool genres, bool artists, bool albums) {
    m_bColumnBrowser = columnBrowser;
    m_bShowGenres = genres;
    m_bShowArtists = artists;
    m_bShowAlbums = albums;
    RedrawColumnBrowser();
}

void HarbexFrame::OnTreeSize(wxSizeEvent& event) {
    m_tree->SetColumnWidth(0, event.GetSize().GetWidth() - m_tree->GetColumnWidth(1) - 22);
    event.Skip();
}

void HarbexFrame::OnInfoLinkClicked(wxHtmlLinkEvent& event) {
    OpenOrSaySo(event.GetLinkInfo().GetHref(), _("this link"));
}

void HarbexFrame::OnLogoLinkClicked(wxHtmlLinkEvent& event) {
    const wxString href = event.GetLinkInfo().GetHref();
    wxString purpose = _("this link");
    if (href == kOnlineHelpUrl)
        purpose = _("the help page");
    else if (href == kHomePageUrl)
        purpose = _("the Harbex home page");
    OpenOrSaySo(href, purpose);
}

void HarbexFrame::OnOnlineHelp(wxCommandEvent&) {
    OpenOrSaySo(kOnlineHelpUrl, _("the help page"));
}

void HarbexFrame::OpenOrSaySo(const wxString& url, const wxString& purpose) {
    // Without a word the click would seem to do nothing at all.
    if (!OpenBrowser(url))
        ShowMessageBox(wxString::Format(_("No web browser could be started for %s.\n"
                                          "Please open %s in your web browser."),
                                        purpose, url),
                       "Message", wxOK | wxCENTRE, this);
}

void HarbexFrame::EnableTransferButtons(bool enable) {
    m_btnToFolder->Enable(enable);
    m_btnToiTunes->Enable(enable);
}
