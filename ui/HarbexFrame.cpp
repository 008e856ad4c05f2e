// The main window's construction and destruction.
#include "HarbexFrame.h"

#include <wx/filename.h>
#include <wx/menu.h>

#include "HarbexApp.h"
#include "SItemData.h"

namespace {
const wxString kResources = "Harbex.app/Contents/Resources/";
}

HarbexFrame::HarbexFrame(wxWindow* parent)
    : GUIFrame(parent, wxID_ANY, "Harbex for Mac", wxDefaultPosition, wxSize(800, 600),
               wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL) {
    m_pListMenu = new wxMenu();
    m_pListMenu->Append(1004, "Check &All", "Check all items in current list.");
    m_pListMenu->Append(1005, "&Uncheck All", "Uncheck all items in current list.");
    m_pListMenu->Append(1006, "Check &Selected", "Check selected items.");
    m_pListMenu->Append(1007, "U&ncheck Selected", "Uncheck selected items.");
    BindPostedEvents();
    BindTreeAndListEvents();
}

HarbexFrame::~HarbexFrame() {
    // First of all: from here on posting calls queue nothing. Events still
    // queued go with the window, which releases their waiters.
    if (wxTheApp && wxGetApp().m_pFrame == this)
        wxGetApp().SetFrame(nullptr);
    UnbindPostedEvents();
    for (SItemData* data : m_vItemData)
        delete data;
    delete m_pListMenu;
}

void HarbexFrame::Init() {
    m_tree->AddColumn(_("iPods"), 100);
    m_tree->AddColumn(_(""), 16);
    m_list->Init();
    m_tree->Init();
    m_rootId = m_tree->AddRoot(_("iPods"));
    m_tree->SetItemImage(m_rootId, 0);
    ShowInfoFile(kResources + "connect.htm");
    m_nColumnSet = 0;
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

void HarbexFrame::RedrawColumnBrowser() {}

void HarbexFrame::EnableTransferButtons(bool) {
    // The transfer buttons come with the window form.
}
