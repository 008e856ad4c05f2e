// The window tests' and benchmarks' one way into the main window: the
// members and handlers they read and call, by the window's own names. The
// window befriends this class; nothing else reaches its private part.
#pragma once

#include "HarbexFrame.h"

// Gives tests the private state of a HarbexFrame through references bound in the constructor, so
// reading or assigning a member here reads or assigns the window's own variable. The handlers and
// calls are passed on to the same window. The peer owns nothing and must not be used after the
// window is gone. Several peers of one window see the same state.
class HarbexFramePeer {
public:
    // The pointer is dereferenced at once, so it must not be null.
    explicit HarbexFramePeer(HarbexFrame* frame) : HarbexFramePeer(*frame) {}
    // Each reference needs the exact type of the window's member: when a type changes there, it
    // must change here too, or the binding does not compile. Members are initialised in the order
    // of their declarations below, which this list follows.
    explicit HarbexFramePeer(HarbexFrame& frame)
        : m_frame(frame),
          m_pProgressDlg(frame.m_pProgressDlg),
          m_pWaitDlg(frame.m_pWaitDlg),
          m_pShownNode(frame.m_pShownNode),
          m_nSortColumn(frame.m_nSortColumn),
          m_bSortAscending(frame.m_bSortAscending),
          m_nColumnSet(frame.m_nColumnSet),
          m_bColumnBrowser(frame.m_bColumnBrowser),
          m_bSongView(frame.m_bSongView),
          m_rootId(frame.m_rootId),
          m_pListMenu(frame.m_pListMenu),
          m_pPreviewImage(frame.m_pPreviewImage),
          m_filterBar(frame.m_filterBar),
          m_panelTop(frame.m_panelTop),
          m_htmlTitle(frame.m_htmlTitle),
          m_btnToFolder(frame.m_btnToFolder),
          m_btnToiTunes(frame.m_btnToiTunes),
          m_btnOptions(frame.m_btnOptions),
          m_btnHelp(frame.m_btnHelp),
          m_searchFilter(frame.m_searchFilter),
          m_splitter2(frame.m_splitter2),
          m_panelLeft(frame.m_panelLeft),
          m_splitter4(frame.m_splitter4),
          m_tree(frame.m_tree),
          m_bmpPreview(frame.m_bmpPreview),
          m_panelRight(frame.m_panelRight),
          m_splitter5(frame.m_splitter5),
          m_panelBrowser(frame.m_panelBrowser),
          m_listGenres(frame.m_listGenres),
          m_listArtists(frame.m_listArtists),
          m_listAlbums(frame.m_listAlbums),
          m_list(frame.m_list),
          m_panelInfo(frame.m_panelInfo),
          m_htmlInfo(frame.m_htmlInfo),
          m_htmlLogo(frame.m_htmlLogo),
          m_statusBar(frame.m_statusBar),
          m_nSashPos5(frame.m_nSashPos5),
          m_nSashPos2(frame.m_nSashPos2),
          m_nSashPos4(frame.m_nSashPos4) {}

    // The window's own handlers and calls; a subclass's override of a
    // handler is passed by, so that a recording subclass can hand on to it.
    void OnShowWaitDlg(wxCommandEvent& event) { m_frame.HarbexFrame::OnShowWaitDlg(event); }
    // A direct call: the handler runs on the caller's thread and has finished when this returns,
    // with no event queue in between.
    void OnML(wxCommandEvent& event) { m_frame.HarbexFrame::OnML(event); }
    void OnUpdateProgress(wxCommandEvent& event) { m_frame.HarbexFrame::OnUpdateProgress(event); }
    void OnUpdateProgress1(wxCommandEvent& event) { m_frame.HarbexFrame::OnUpdateProgress1(event); }
    void OnMessageDialog(wxCommandEvent& event) { m_frame.HarbexFrame::OnMessageDialog(event); }
    void OnMainListSelected(wxListEvent& event) { m_frame.HarbexFrame::OnMainListSelected(event); }
    // Called without the class name, unlike the handlers above, so an override would be used if
    // the window's function is virtual.
    void SortColumn(int column, bool ascending) { m_frame.SortColumn(column, ascending); }
    void ShowiPodInfo(CXiPod* pod) { m_frame.ShowiPodInfo(pod); }
    void ShowPreviewOf(long row) { m_frame.ShowPreviewOf(row); }
    // Takes a non-const reference, so the caller needs a variable of its own and can't pass a
    // temporary.
    void ResizePreview(wxSize& size) { m_frame.ResizePreview(size); }
    // The text functions are static and can be tested without making a window.
    static wxString CheckTotalsText() { return HarbexFrame::CheckTotalsText(); }
    static wxString ListSummaryText(long count, long seconds, long sizeKB) {
        return HarbexFrame::ListSummaryText(count, seconds, sizeKB);
    }
    static wxString BooksSummaryText(long count, long sizeKB) {
        return HarbexFrame::BooksSummaryText(count, sizeKB);
    }

private:
    // As a reference it can't be bound again, so a peer can be copied but not assigned to; a copy
    // works on the same window.
    HarbexFrame& m_frame;

public:
    // The window's state.
    CMyProgressDialog*& m_pProgressDlg;
    // A reference to the pointer, not a copy of it: when the window makes or clears the dialog
    // later, an existing peer sees the new value.
    CWaitingDlg*& m_pWaitDlg;
    SItemData*& m_pShownNode;
    // Assigning here changes the variable and nothing else; to have the window sort, call
    // SortColumn.
    int& m_nSortColumn;
    bool& m_bSortAscending;
    int& m_nColumnSet;
    bool& m_bColumnBrowser;
    bool& m_bSongView;
    wxTreeItemId& m_rootId;
    wxMenu*& m_pListMenu;
    wxImage*& m_pPreviewImage;
    CFilterBar& m_filterBar;

    // The form's widgets and sash positions.
    wxPanel*& m_panelTop;
    wxHtmlWindow*& m_htmlTitle;
    wxBitmapButton*& m_btnToFolder;
    wxBitmapButton*& m_btnToiTunes;
    wxBitmapButton*& m_btnOptions;
    wxBitmapButton*& m_btnHelp;
    wxSearchCtrl*& m_searchFilter;
    wxSplitterWindow*& m_splitter2;
    wxPanel*& m_panelLeft;
    wxSplitterWindow*& m_splitter4;
    CStatTreeCtrl*& m_tree;
    wxStaticBitmap*& m_bmpPreview;
    wxPanel*& m_panelRight;
    wxSplitterWindow*& m_splitter5;
    wxPanel*& m_panelBrowser;
    wxListBox*& m_listGenres;
    wxListBox*& m_listArtists;
    wxListBox*& m_listAlbums;
    CLumoListCtrl*& m_list;
    wxPanel*& m_panelInfo;
    wxHtmlWindow*& m_htmlInfo;
    wxHtmlWindow*& m_htmlLogo;
    wxStatusBar*& m_statusBar;
    // The stored numbers, not the splitters: assigning one moves no sash by itself.
    int& m_nSashPos5;
    int& m_nSashPos2;
    int& m_nSashPos4;
};

// The peer of a window, for one expression: FramePeer(w.frame).m_tree.
inline HarbexFramePeer FramePeer(HarbexFrame* frame) {
    // The temporary peer ends with the full expression, but a reference taken from it, as in auto&
    // tree = FramePeer(frame).m_tree, refers to the window's member and stays good as long as the
    // window does.
    return HarbexFramePeer(frame);
}
