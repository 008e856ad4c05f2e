// The main window's form: every widget, the sizers and splitters, the status
// bar, and a do-nothing virtual handler per widget event for the window
// class to override. Generated-style: no program logic lives here.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/treectrl.h>

#include "LumoListCtrl.h"
#include "StatTreeCtrl.h"

class GUIFrame : public wxFrame {
public:
    GUIFrame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
             const wxSize& size, long style);
    ~GUIFrame() override;

protected:
    void m_splitter2OnIdle(wxIdleEvent& event);
    void m_splitter4OnIdle(wxIdleEvent& event);
    void m_splitter5OnIdle(wxIdleEvent& event);

    // The widgets, used directly by the window's parts.
    wxPanel* m_panelTop;
    wxHtmlWindow* m_htmlTitle;
    wxBitmapButton* m_btnToFolder;
    wxBitmapButton* m_btnToiTunes;
    wxBitmapButton* m_btnOptions;
    wxBitmapButton* m_btnHelp;
    wxSearchCtrl* m_searchFilter;
    wxSplitterWindow* m_splitter2;     // left side | right side
    wxPanel* m_panelLeft;
    wxSplitterWindow* m_splitter4;     // tree above the preview
    wxPanel* m_panelTree;
    CStatTreeCtrl* m_tree;
    wxPanel* m_panelPreview;
    wxStaticBitmap* m_bmpPreview;
    wxPanel* m_panelRight;
    wxSplitterWindow* m_splitter5;     // column browser above the list
    wxPanel* m_panelBrowser;
    wxListBox* m_listGenres;
    wxListBox* m_listArtists;
    wxListBox* m_listAlbums;
    wxPanel* m_panelList;
    CLumoListCtrl* m_list;
    wxPanel* m_panelInfo;
    wxHtmlWindow* m_htmlInfo;
    wxHtmlWindow* m_htmlLogo;
    wxStatusBar* m_statusBar;

    // Sash positions applied on each splitter's first idle event.
    int m_nSashPos5;
    int m_nSashPos2;
    int m_nSashPos4;

    // Widget events; each only passes the event on.
    virtual void OnActive(wxActivateEvent& event) { event.Skip(); }
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnSetFocus(wxFocusEvent& event) { event.Skip(); }
    virtual void OnSize(wxSizeEvent& event) { event.Skip(); }
    virtual void OnTransfer(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTransferI(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOption(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOnlineHelp(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelFilter(wxCommandEvent& event) { event.Skip(); }
    // The filter box's text changed.
    virtual void OnTexting(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTreeSize(wxSizeEvent& event) { event.Skip(); }
    // "Tree1" is m_tree: its context menu, key-down and selection change.
    virtual void OnItemMenuTree1(wxTreeEvent& event) { event.Skip(); }
    virtual void OnKeyDownTree1(wxTreeEvent& event) { event.Skip(); }
    virtual void OnTvnSelchangedTree1(wxTreeEvent& event) { event.Skip(); }
    // A genre chosen in m_listGenres (the name keeps its old misspelling).
    virtual void OnGeresSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnArtistSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAlbumSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnColBeginDrag(wxListEvent& event) { event.Skip(); }
    virtual void OnColClick(wxListEvent& event) { event.Skip(); }
    // A right click in m_list ("List1"): opens the popup menu.
    virtual void OnNMRclickList1(wxMouseEvent& event) { event.Skip(); }
    virtual void OnMainListSelected(wxListEvent& event) { event.Skip(); }
    virtual void OnInfoLinkClicked(wxHtmlLinkEvent& event) { event.Skip(); }
    virtual void OnLogoLinkClicked(wxHtmlLinkEvent& event) { event.Skip(); }
    virtual void OnPreviewSize(wxSizeEvent& event) { event.Skip(); }
};
