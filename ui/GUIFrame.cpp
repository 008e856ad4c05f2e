// Builds the main window's widgets and layout and wires their events to the
// form's virtual handlers.
#include "GUIFrame.h"

#include "BundleDir.h"

namespace {
// Sets up one frame in a single constructor pass: a fixed-height bar on top, nested splitters
// below it and a status bar at the foot. Each widget is created as a child of the panel or
// splitter that lays it out, and the handlers are connected last, except the idle ones of the
// splitters. Those run once, after the event loop starts, to replace the provisional sash
// positions with the m_nSashPos values, which must be assigned before then. The destructor undoes
// the other connections pair by pair, so the two lists must be kept in step.
wxBitmap ResourceBitmap(const char* name) {
    return wxBitmap(harbex::ui::ResourcesDir() + harbex::ui::kImagesSubdir + name,
                    wxBITMAP_TYPE_ANY);
}
}  // namespace

// The pointers passed to Connect name GUIFrame's virtual methods, but calling through such a
// pointer still dispatches virtually, so an override in a derived class runs without being
// connected again. The widgets belong to their parent windows and the sizers to the windows they
// are set on, so nothing made here is deleted by hand.
GUIFrame::GUIFrame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style) {
    // wxDefaultSize as the maximum leaves growth unlimited; only the lower bound of 800 x 600 is
    // enforced.
    SetSizeHints(wxSize(800, 600), wxDefaultSize);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);

    // Top bar.
    m_panelTop = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 64), wxTAB_TRAVERSAL);
    // Equal minimum and maximum heights pin the bar at 64 pixels, while -1 leaves its width to the
    // frame's sizer.
    m_panelTop->SetMinSize(wxSize(-1, 64));
    m_panelTop->SetMaxSize(wxSize(-1, 64));
    auto* topSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* titleSizer = new wxBoxSizer(wxVERTICAL);
    m_htmlTitle = new wxHtmlWindow(m_panelTop, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxHW_SCROLLBAR_NEVER | wxHW_NO_SELECTION | wxBORDER_SUNKEN);
    // The border of 5 has no effect without a side flag such as wxLEFT or wxALL, so the title
    // fills its sizer to the edge.
    titleSizer->Add(m_htmlTitle, 1, wxEXPAND, 5);
    topSizer->Add(titleSizer, 1, wxEXPAND, 5);

    auto* controlsSizer = new wxBoxSizer(wxHORIZONTAL);
    // Reserves the width that the ratio set on this sizer's item further down is based on; change
    // the two 410s together.
    controlsSizer->SetMinSize(wxSize(410, -1));
    auto* transferSizer = new wxBoxSizer(wxHORIZONTAL);
    m_btnToFolder = new wxBitmapButton(m_panelTop, wxID_ANY, ResourceBitmap("Copy2Folder.bmp"),
                                       wxDefaultPosition, wxSize(90, 60), wxBU_AUTODRAW);
    m_btnToFolder->SetMinSize(wxSize(90, 60));
    m_btnToFolder->SetMaxSize(wxSize(90, 60));
    // wxFIXED_MINSIZE holds the button at its starting size even if its best size changes later.
    // With the left borders the two buttons need 2 x (5 + 90) = 190 of the 410 pixels.
    transferSizer->Add(m_btnToFolder, 1, wxFIXED_MINSIZE | wxLEFT, 5);
    m_btnToiTunes = new wxBitmapButton(m_panelTop, wxID_ANY, ResourceBitmap("Copy2iTunes.bmp"),
                                       wxDefaultPosition, wxSize(90, 60), wxBU_AUTODRAW);
    m_btnToiTunes->SetMinSize(wxSize(90, 60));
    m_btnToiTunes->SetMaxSize(wxSize(90, 60));
    transferSizer->Add(m_btnToiTunes, 1, wxFIXED_MINSIZE | wxLEFT, 5);
    controlsSizer->Add(transferSizer, 1, wxALIGN_CENTER_VERTICAL, 5);

    auto* rightSizer = new wxBoxSizer(wxVERTICAL);
    auto* smallButtons = new wxBoxSizer(wxHORIZONTAL);
    m_btnOptions = new wxBitmapButton(m_panelTop, wxID_ANY, ResourceBitmap("Options.bmp"),
                                      wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
    smallButtons->Add(m_btnOptions, 0, wxRIGHT, 5);
    m_btnHelp = new wxBitmapButton(m_panelTop, wxID_ANY, ResourceBitmap("Help.bmp"),
                                   wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
    smallButtons->Add(m_btnHelp, 0, 0, 5);
    // Right alignment is valid here because this box is vertical, so the alignment acts across its
    // direction.
    rightSizer->Add(smallButtons, 1, wxALIGN_RIGHT, 5);
    auto* searchSizer = new wxBoxSizer(wxVERTICAL);
    m_searchFilter = new wxSearchCtrl(m_panelTop, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxSize(150, -1), 0);
    // The cancel button only sends an event; what it does to the filter is up to OnCancelFilter,
    // connected below.
    m_searchFilter->ShowCancelButton(true);
    m_searchFilter->SetMinSize(wxSize(150, -1));
    m_searchFilter->SetMaxSize(wxSize(150, -1));
    searchSizer->Add(m_searchFilter, 0, wxFIXED_MINSIZE | wxALIGN_RIGHT | wxTOP | wxLEFT, 5);
    rightSizer->Add(searchSizer, 1, wxEXPAND, 5);
    controlsSizer->Add(rightSizer, 0, wxEXPAND, 5);
    // wx 3.2 asserts on a right alignment in a horizontal box (it is the
    // box's own direction), so the item is expanded and shaped only.
    wxSizerItem* controls = topSizer->Add(controlsSizer, 0, wxEXPAND | wxSHAPED | wxFIXED_MINSIZE, 5);
    // Shaped to the bar itself (410 x 64), not to the first guess of the
    // toolkit's widget heights, so the transfer buttons keep 90 x 60.
    controls->SetRatio(410, 64);
    m_panelTop->SetSizer(topSizer);
    m_panelTop->Layout();
    frameSizer->Add(m_panelTop, 0, wxEXPAND, 5);

    // Left side: tree above the preview.
    m_splitter2 = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    // Neither side narrower than its scroll bars: squeezed to a sliver, the
    // list's horizontal bar got less than GTK's minimum (a critical).
    m_splitter2->SetMinimumPaneSize(100);
    // Connected during construction, yet it fires only once events are being processed, when both
    // panes have been put into the splitter. The last argument makes the frame the receiver;
    // without it the method would be called on the splitter object.
    m_splitter2->Connect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::m_splitter2OnIdle), nullptr, this);
    // A pane must be a direct child of the splitter that shows it, so this panel's parent is
    // m_splitter2 and not the frame.
    m_panelLeft = new wxPanel(m_splitter2, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* leftSizer = new wxBoxSizer(wxVERTICAL);
    m_splitter4 = new wxSplitterWindow(m_panelLeft, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    m_splitter4->Connect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::m_splitter4OnIdle), nullptr, this);
    m_panelTree = new wxPanel(m_splitter4, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* treeSizer = new wxBoxSizer(wxVERTICAL);
    // With wxTR_HIDE_ROOT the root item is never drawn, and its children appear as the top level
    // of the tree.
    m_tree = new CStatTreeCtrl(m_panelTree, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT | wxTR_FULL_ROW_HIGHLIGHT);
    treeSizer->Add(m_tree, 1, wxEXPAND, 5);
    m_panelTree->SetSizer(treeSizer);
    m_panelTree->Layout();
    treeSizer->Fit(m_panelTree);
    m_panelPreview = new wxPanel(m_splitter4, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* previewSizer = new wxBoxSizer(wxVERTICAL);
    // Starts without a picture. The size event is connected on the surrounding panel, not on this
    // control.
    m_bmpPreview = new wxStaticBitmap(m_panelPreview, wxID_ANY, wxNullBitmap, wxDefaultPosition,
                                      wxDefaultSize, wxSTATIC_BORDER);
    previewSizer->Add(m_bmpPreview, 1, wxEXPAND | wxALL, 5);
    m_panelPreview->SetSizer(previewSizer);
    m_panelPreview->Layout();
    previewSizer->Fit(m_panelPreview);
    // The top pane gets 320 pixels for now; m_splitter4OnIdle replaces this with m_nSashPos4.
    m_splitter4->SplitHorizontally(m_panelTree, m_panelPreview, 320);
    leftSizer->Add(m_splitter4, 1, wxEXPAND, 5);
    m_panelLeft->SetSizer(leftSizer);
    m_panelLeft->Layout();
    leftSizer->Fit(m_panelLeft);

    // Right side: column browser above the list and the information panel.
    m_panelRight = new wxPanel(m_splitter2, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* rightSideSizer = new wxBoxSizer(wxVERTICAL);
    m_splitter5 = new wxSplitterWindow(m_panelRight, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    m_splitter5->Connect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::m_splitter5OnIdle), nullptr, this);
    m_panelBrowser = new wxPanel(m_splitter5, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* browserSizer = new wxBoxSizer(wxHORIZONTAL);
    m_listGenres = new wxListBox(m_panelBrowser, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    // Equal proportions split the width evenly after the borders: a browser 315 pixels wide gives
    // (315 - 3 x 5) / 3 = 100 to each box.
    browserSizer->Add(m_listGenres, 1, wxEXPAND | wxRIGHT, 5);
    m_listArtists = new wxListBox(m_panelBrowser, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    browserSizer->Add(m_listArtists, 1, wxEXPAND | wxRIGHT, 5);
    m_listAlbums = new wxListBox(m_panelBrowser, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    browserSizer->Add(m_listAlbums, 1, wxEXPAND | wxRIGHT, 5);
    m_panelBrowser->SetSizer(browserSizer);
    m_panelBrowser->Layout();
    browserSizer->Fit(m_panelBrowser);

    m_panelList = new wxPanel(m_splitter5, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* listSizer = new wxBoxSizer(wxVERTICAL);
    // A virtual list stores no rows: it shows as many as its item count says and asks for each
    // cell's text when it draws. Without wxLC_SINGLE_SEL several rows can be selected at once.
    m_list = new CLumoListCtrl(m_panelList, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxLC_REPORT | wxLC_VIRTUAL);
    listSizer->Add(m_list, 1, wxEXPAND, 5);
    m_panelInfo = new wxPanel(m_panelList, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* infoSizer = new wxBoxSizer(wxVERTICAL);
    m_htmlInfo = new wxHtmlWindow(m_panelInfo, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxHW_SCROLLBAR_NEVER);
    infoSizer->Add(m_htmlInfo, 1, wxEXPAND, 5);
    m_htmlLogo = new wxHtmlWindow(m_panelInfo, wxID_ANY, wxDefaultPosition, wxSize(-1, 70),
                                  wxHW_SCROLLBAR_NEVER);
    // The fixed height of 70 and the proportion 0 below keep the logo constant, so m_htmlInfo
    // takes up any change in the panel's height.
    m_htmlLogo->SetMinSize(wxSize(-1, 70));
    m_htmlLogo->SetMaxSize(wxSize(-1, 70));
    infoSizer->Add(m_htmlLogo, 0, wxEXPAND, 5);
    m_panelInfo->SetSizer(infoSizer);
    m_panelInfo->Layout();
    infoSizer->Fit(m_panelInfo);
    // Same proportion as the list above, so the two share the height equally: 600 pixels give 300
    // each, as long as neither needs more as its minimum.
    listSizer->Add(m_panelInfo, 1, wxEXPAND, 5);
    m_panelList->SetSizer(listSizer);
    m_panelList->Layout();
    listSizer->Fit(m_panelList);
    // Provisional height of the column browser, until m_splitter5OnIdle applies m_nSashPos5.
    m_splitter5->SplitHorizontally(m_panelBrowser, m_panelList, 74);
    rightSideSizer->Add(m_splitter5, 1, wxEXPAND, 5);
    m_panelRight->SetSizer(rightSideSizer);
    m_panelRight->Layout();
    rightSideSizer->Fit(m_panelRight);

    // Splitting comes after both sides are filled. With the default sash gravity, resizing the
    // window changes the right side and leaves the left at its width.
    m_splitter2->SplitVertically(m_panelLeft, m_panelRight, 238);
    frameSizer->Add(m_splitter2, 1, wxEXPAND, 5);
    SetSizer(frameSizer);
    Layout();

    m_statusBar = CreateStatusBar(3, wxSTB_SIZEGRIP, wxID_ANY, "status_line");
    // Negative widths are shares of what the fixed fields leave: at about 800 pixels, the last
    // field takes 100 and the first two get roughly 350 each.
    const int widths[3] = {-1, -1, 100};
    m_statusBar->SetStatusWidths(3, widths);

    // No receiver is given for these four because the frame handles its own events. Connected
    // handlers run before wxWidgets' built-in ones, so an override that does not call Skip
    // suppresses the default action, such as destroying the window on close or laying it out on a
    // size change.
    Connect(wxEVT_ACTIVATE, wxActivateEventHandler(GUIFrame::OnActive));
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GUIFrame::OnClose));
    Connect(wxEVT_SET_FOCUS, wxFocusEventHandler(GUIFrame::OnSetFocus));
    Connect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnSize));
    // Every widget was made with wxID_ANY, so connecting on the widget itself is what tells the
    // senders apart.
    m_btnToFolder->Connect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnTransfer), nullptr, this);
    m_btnToiTunes->Connect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnTransferI), nullptr, this);
    m_btnOptions->Connect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnOption), nullptr, this);
    m_btnHelp->Connect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnOnlineHelp), nullptr, this);
    m_searchFilter->Connect(wxEVT_SEARCHCTRL_CANCEL_BTN, wxCommandEventHandler(GUIFrame::OnCancelFilter), nullptr, this);
    // Sent for changes made with SetValue as well as for typing; ChangeValue sets the text without
    // this event.
    m_searchFilter->Connect(wxEVT_TEXT, wxCommandEventHandler(GUIFrame::OnTexting), nullptr, this);
    m_tree->Connect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnTreeSize), nullptr, this);
    m_tree->Connect(wxEVT_TREE_ITEM_MENU, wxTreeEventHandler(GUIFrame::OnItemMenuTree1), nullptr, this);
    m_tree->Connect(wxEVT_TREE_KEY_DOWN, wxTreeEventHandler(GUIFrame::OnKeyDownTree1), nullptr, this);
    // Selecting an item from code raises this event too, unlike the list boxes below, which report
    // only the user's choices.
    m_tree->Connect(wxEVT_TREE_SEL_CHANGED, wxTreeEventHandler(GUIFrame::OnTvnSelchangedTree1), nullptr, this);
    m_listGenres->Connect(wxEVT_LISTBOX, wxCommandEventHandler(GUIFrame::OnGeresSelected), nullptr, this);
    m_listArtists->Connect(wxEVT_LISTBOX, wxCommandEventHandler(GUIFrame::OnArtistSelected), nullptr, this);
    m_listAlbums->Connect(wxEVT_LISTBOX, wxCommandEventHandler(GUIFrame::OnAlbumSelected), nullptr, this);
    m_list->Connect(wxEVT_LIST_COL_BEGIN_DRAG, wxListEventHandler(GUIFrame::OnColBeginDrag), nullptr, this);
    m_list->Connect(wxEVT_LIST_COL_CLICK, wxListEventHandler(GUIFrame::OnColClick), nullptr, this);
    m_list->Connect(wxEVT_RIGHT_DOWN, wxMouseEventHandler(GUIFrame::OnNMRclickList1), nullptr, this);
    m_list->Connect(wxEVT_LIST_ITEM_SELECTED, wxListEventHandler(GUIFrame::OnMainListSelected), nullptr, this);
    // If the handler skips the event, wxHtmlWindow falls back to loading the clicked link into
    // itself.
    m_htmlInfo->Connect(wxEVT_HTML_LINK_CLICKED, wxHtmlLinkEventHandler(GUIFrame::OnInfoLinkClicked), nullptr, this);
    m_htmlLogo->Connect(wxEVT_HTML_LINK_CLICKED, wxHtmlLinkEventHandler(GUIFrame::OnLogoLinkClicked), nullptr, this);
    m_panelPreview->Connect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnPreviewSize), nullptr, this);
}

// The child widgets outlive this body, since the base class destroys them afterwards, so they are
// detached first and cannot call into a form that is already gone. Disconnect finds an entry by
// its event type, method and receiver, so each line has to repeat the arguments of its Connect.
GUIFrame::~GUIFrame() {
    Disconnect(wxEVT_ACTIVATE, wxActivateEventHandler(GUIFrame::OnActive));
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GUIFrame::OnClose));
    Disconnect(wxEVT_SET_FOCUS, wxFocusEventHandler(GUIFrame::OnSetFocus));
    Disconnect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnSize));
    m_btnToFolder->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnTransfer), nullptr, this);
    m_btnToiTunes->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnTransferI), nullptr, this);
    m_btnOptions->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnOption), nullptr, this);
    m_btnHelp->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GUIFrame::OnOnlineHelp), nullptr, this);
    m_searchFilter->Disconnect(wxEVT_SEARCHCTRL_CANCEL_BTN, wxCommandEventHandler(GUIFrame::OnCancelFilter), nullptr, this);
    m_searchFilter->Disconnect(wxEVT_TEXT, wxCommandEventHandler(GUIFrame::OnTexting), nullptr, this);
    m_tree->Disconnect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnTreeSize), nullptr, this);
    m_tree->Disconnect(wxEVT_TREE_ITEM_MENU, wxTreeEventHandler(GUIFrame::OnItemMenuTree1), nullptr, this);
    m_tree->Disconnect(wxEVT_TREE_KEY_DOWN, wxTreeEventHandler(GUIFrame::OnKeyDownTree1), nullptr, this);
    m_tree->Disconnect(wxEVT_TREE_SEL_CHANGED, wxTreeEventHandler(GUIFrame::OnTvnSelchangedTree1), nullptr, this);
    m_listGenres->Disconnect(wxEVT_LISTBOX, wxCommandEventHandler(GUIFrame::OnGeresSelected), nullptr, this);
    m_listArtists->Disconnect(wxEVT_LISTBOX, wxCommandEventHandler(GUIFrame::OnArtistSelected), nullptr, this);
    m_listAlbums->Disconnect(wxEVT_LISTBOX, wxCommandEventHandler(GUIFrame::OnAlbumSelected), nullptr, this);
    m_list->Disconnect(wxEVT_LIST_COL_BEGIN_DRAG, wxListEventHandler(GUIFrame::OnColBeginDrag), nullptr, this);
    m_list->Disconnect(wxEVT_LIST_COL_CLICK, wxListEventHandler(GUIFrame::OnColClick), nullptr, this);
    m_list->Disconnect(wxEVT_RIGHT_DOWN, wxMouseEventHandler(GUIFrame::OnNMRclickList1), nullptr, this);
    m_list->Disconnect(wxEVT_LIST_ITEM_SELECTED, wxListEventHandler(GUIFrame::OnMainListSelected), nullptr, this);
    m_htmlInfo->Disconnect(wxEVT_HTML_LINK_CLICKED, wxHtmlLinkEventHandler(GUIFrame::OnInfoLinkClicked), nullptr, this);
    m_htmlLogo->Disconnect(wxEVT_HTML_LINK_CLICKED, wxHtmlLinkEventHandler(GUIFrame::OnLogoLinkClicked), nullptr, this);
    m_panelPreview->Disconnect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnPreviewSize), nullptr, this);
}

// Runs once, at the first idle event, when the window has its real size; the position given in the
// constructor was set before that size was known.
void GUIFrame::m_splitter2OnIdle(wxIdleEvent&) {
    m_splitter2->SetSashPosition(m_nSashPos2, true);
    // Idle events keep coming, so without this the sash would jump back to m_nSashPos2 each time
    // the user moved it.
    m_splitter2->Disconnect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::m_splitter2OnIdle), nullptr, this);
}

// Same one-time step for the tree and the preview: m_nSashPos4 is the height of the tree pane and
// takes over from the 320 of the constructor.
void GUIFrame::m_splitter4OnIdle(wxIdleEvent&) {
    m_splitter4->SetSashPosition(m_nSashPos4, true);
    m_splitter4->Disconnect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::m_splitter4OnIdle), nullptr, this);
}

// Same again for the column browser, whose height becomes m_nSashPos5 in place of 74.
// Disconnecting leaves later drags of the sash alone.
void GUIFrame::m_splitter5OnIdle(wxIdleEvent&) {
    m_splitter5->SetSashPosition(m_nSashPos5, true);
    m_splitter5->Disconnect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::m_splitter5OnIdle), nullptr, this);
}
