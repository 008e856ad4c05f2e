// The main window: the form of GUIFrame with the program's handlers, the
// layout, the close sequence and the wait box. Its handshake with worker and
// device threads is the application's transfer session (HarbexApp::Session).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/treebase.h>
#include <wx/utils.h>

#include "BoxStack.h"
#include "FilterBar.h"
#include "GUIFrame.h"
#include "PostCodes.h"

class CMyProgressDialog;
class CWaitingDlg;
class SItemData;
class wxImage;
class wxMenu;
class ListBase;
class iPlaylist;
class PhotoAlbum;
class CXiPod;

// Event types of the posting calls, made in this order at static
// initialisation (HarbexFramePost.cpp).
wxDECLARE_EVENT(wxEVT_UPDATE_PROGRESS, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_UPDATE_PROGRESS1, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_REPLACE_DIALOG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_ERROR_DIALOG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_SHOW_WAIT_DLG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_IPC, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_MESSAGE_DIALOG, wxCommandEvent);

// The item list's popup menu: made by the constructor, bound to the check
// handlers of HarbexFrameList.cpp.
enum {
    ID_CHECK_ALL = 1004,
    ID_UNCHECK_ALL = 1005,
    ID_CHECK_SELECTED = 1006,
    ID_UNCHECK_SELECTED = 1007
};

class HarbexFrame : public GUIFrame {
public:
    explicit HarbexFrame(wxWindow* parent = nullptr);
    ~HarbexFrame() override;

    // --- What the application, the dialogs and the tree control ask of the
    // window (main thread) ---
    void Init();
    // The first show gives the toolkit the window's real size before it
    // makes the native window (HarbexFrameShow.cpp).
    bool Show(bool show = true) override;
    // Handles queued events once and pauses briefly; the close's waits use
    // it, and so does a failed start-up (before the main loop runs).
    void PumpEvents();
    // The menu's commands (HarbexApp) and the toolbar's.
    virtual void OnQuit(wxCommandEvent& event);
    void OnOption(wxCommandEvent& event) override;
    void OnTransfer(wxCommandEvent& event) override;
    void OnTransferI(wxCommandEvent& event) override;
    // Checks changed in the tree or the item list (HarbexApp's callbacks of
    // the two controls).
    virtual void OnTreeViewCheckStateChange(wxTreeItemId& node);
    void OnListStateChange();
    // The list the item list shows (the filter bar's result) and the column
    // browser's panes (the options dialog).
    void SetPlaylist(ListBase* list);
    void RedrawColumnBrowser(bool columnBrowser, bool genres, bool artists, bool albums);
    // Every close request (the close box, the manager's close, Alt+F4,
    // Quit) comes here. The close's waits run only from the main loop and
    // never while a box stands: inside a partial yield or with a box open
    // the request is recorded and the running transfer cancelled at once;
    // the close itself follows from the main loop, once the box has gone.
    // Quit also empties the tree.
    void AskClose(bool quit);
    // A close recorded and not yet begun.
    bool CloseAsked() const { return m_bCloseAsked; }
    // Boxes now standing (the close hook of HarbexFramePrompt.cpp reads it).
    int PromptDepth() const { return box_stack::Depth(); }
    // A window's close request while a box stands, seen by the close hook
    // before the toolkit drops it: the window's is recorded as a close, the
    // progress dialog's cancels the run (once the box has its answer).
    void TakeCloseAtBox(void* window);
    // The window group made for the next box while one of the window's
    // boxes is being opened (the hook that gives a box its group takes it).
    void* TakeBoxGroup();

private:
    // The window tests' and benchmarks' way in (tests/support/HarbexFramePeer.h).
    friend class HarbexFramePeer;

    // Handlers of the posted events (main thread).
    virtual void OnShowWaitDlg(wxCommandEvent& event);     // HarbexFramePost.cpp
    // "ML" for the media library: the device-list codes of wxEVT_IPC
    // (a device added or removed, a refresh), handled by the device tree.
    virtual void OnML(wxCommandEvent& event);
    // The progress dialog: its first line (the current file) and, with the
    // "1", its second line (the whole transfer).
    virtual void OnUpdateProgress(wxCommandEvent& event);
    virtual void OnUpdateProgress1(wxCommandEvent& event);
    virtual void OnReplaceDialog(wxCommandEvent& event);
    virtual void OnErrorDialog(wxCommandEvent& event);
    virtual void OnMessageDialog(wxCommandEvent& event);   // HarbexFramePost.cpp

    CMyProgressDialog* m_pProgressDlg = nullptr;
    CWaitingDlg* m_pWaitDlg = nullptr;

    // --- Construction, layout, close and wait box (HarbexFrame.cpp,
    // HarbexFrameClose.cpp) ---
    void ShowInfoFile(const wxString& path);
    void ShowInfoMem(const wxString& html);
    void RedrawColumnBrowser();
    void SavePosition();
    void LoadPosition();
    // The saved layout, as far as its keys allow; false when it gave the
    // window no place of its own (LoadPosition then centres it).
    bool RestorePosition();
    virtual void OnAbout(wxCommandEvent& event);
    virtual void OnMove(wxMoveEvent& event);
    void OnTimer(wxTimerEvent& event);


    // One box of a posted request (a message, a question, the replace or
    // error prompt) from before it is made until after it has gone
    // (HarbexFramePrompt.cpp). It stands on the box stack, and the box gets
    // a window group of its own: its modal grab then holds only the box,
    // and the close requests of the windows below it (this one, the
    // progress dialog) come through to the close hook. Every other window
    // is disabled meanwhile, so that none takes other input than it did
    // under the grab. A box made before the scope joins its group by Take.
    class PromptScope {
    public:
        explicit PromptScope(HarbexFrame& frame);
        ~PromptScope();
        PromptScope(const PromptScope&) = delete;
        PromptScope& operator=(const PromptScope&) = delete;
        void Take(wxWindow* box);

    private:
        box_stack::Standing m_standing;
        HarbexFrame& m_frame;
        void* m_group = nullptr;  // GtkWindowGroup* of the box
        wxWindowDisabler m_others;
    };
    void* m_pPendingGroup = nullptr;  // GtkWindowGroup* for the next box
    unsigned long m_nRealizeHook = 0;

    // The box stack's rule (BoxStack.h): a box's request that comes while
    // another box stands is held here and queued again once the stack is
    // empty; the progress dialog's end that comes while one stands is held
    // until then too.
    bool HoldBox(wxEvent& event);
    std::vector<std::unique_ptr<wxEvent>> m_heldBoxes;
    bool m_bProgressDoneHeld = false;
    // The stack has emptied: the held end of the progress dialog, the held
    // boxes, then a recorded close.
    void BoxesCleared();

    SItemData* m_pShownNode = nullptr;
    int m_nSortColumn = -1;
    bool m_bSortAscending = false;
    std::vector<SItemData*> m_vItemData;   // owned; freed with the window
    int m_nColumnSet = 0;
    bool m_bColumnBrowser = false;
    bool m_bShowGenres = false;
    bool m_bShowArtists = false;
    bool m_bShowAlbums = false;
    bool m_bSongView = false;
    // The tree selection has just built the column browser's lists from the
    // list it shows; RedrawColumnBrowser need not build them again.
    bool m_bBrowserBuilt = false;
    // The column browser has been shown in this run.
    bool m_bBrowserOpened = false;
    wxTimer m_timer;
    wxTreeItemId m_rootId;
    wxMenu* m_pListMenu = nullptr;
    wxImage* m_pPreviewImage = nullptr;

    // --- Device tree, item list and information pane (HarbexFrameTree.cpp,
    // HarbexFrameList.cpp, HarbexFrameInfo.cpp) ---
    void OnTreeItemStateChanged(const wxTreeItemId& node, int state, int noChildren);
    void CheckAllChild(const wxTreeItemId& node, int check);
    void PlCheckedChange(const wxTreeItemId& node, int check);
    void ListStateChanged(ListBase* list);
    void ShowList();
    void AddPlaylist(wxTreeItemId& parentItem, CXiPod* pod, iPlaylist* parent);
    void AddSmartPlaylist(wxTreeItemId& parentItem, CXiPod* pod, iPlaylist* parent);
    void AddPhotolist(wxTreeItemId& parentItem, CXiPod* pod, PhotoAlbum* album);
    void ShowiPodInfo(CXiPod* pod);
    void SortColumn(int column, bool ascending);
    // The check totals of status field 1.
    static wxString CheckTotalsText();
    // Writes them into field 1, which takes the width they need.
    void ShowCheckTotals();
    // Room around a status text: the field's margins and its border.
    static constexpr int kStatusTextMargin = 12;
    // The summary of status field 0 for a list.
    static wxString ListSummaryText(long count, long seconds, long sizeKB);
    // The summary for the books list: the count and, when known, the size.
    static wxString BooksSummaryText(long count, long sizeKB);

    void OnTvnSelchangedTree1(wxTreeEvent& event) override;
    void OnTreeColBeginDrag(wxListEvent& event);
    // Keeps the books list's Name column filling the list's width.
    void OnListSize(wxSizeEvent& event);
    void FillBooksNameColumn();
    void OnColClick(wxListEvent& event) override;
    void OnColBeginDrag(wxListEvent& event) override;
    void OnNMRclickList1(wxMouseEvent& event) override;
    void OnTexting(wxCommandEvent& event) override;
    void OnCancelFilter(wxCommandEvent& event) override;
    // The popup's four commands: check or uncheck all rows, or the
    // selected rows ("sel"), and their update-UI handlers.
    void OnCheckall(wxCommandEvent& event);
    void OnUncheckall(wxCommandEvent& event);
    void OnChecksel(wxCommandEvent& event);
    void OnUnchecksel(wxCommandEvent& event);
    void OnUpdateCheckall(wxUpdateUIEvent& event);
    void OnUpdateUncheckall(wxUpdateUIEvent& event);
    void OnUpdateChecksel(wxUpdateUIEvent& event);
    void OnUpdateUnchecksel(wxUpdateUIEvent& event);

    // --- Column browser, preview, options and transfer commands
    // (FilterBar.cpp, HarbexFramePreview.cpp, HarbexFrameTransfer.cpp) ---
    CFilterBar m_filterBar{nullptr, nullptr, nullptr};
    void OnGeresSelected(wxCommandEvent& event) override;
    void OnArtistSelected(wxCommandEvent& event) override;
    void OnAlbumSelected(wxCommandEvent& event) override;
    // Notes the row; the picture is decoded by a short one-shot timer so
    // that moving through the list is not held up (the last row wins).
    void OnMainListSelected(wxListEvent& event) override;
    void ShowPreviewOf(long row);
    void ResizePreview(wxSize& size);
    void OnPreviewSize(wxSizeEvent& event) override;
    wxTimer m_previewTimer;
    long m_nPreviewRow = -1;
    // The scaled picture last shown and the size it was made for.
    wxBitmap m_bmpScaled;
    wxSize m_scaledFor;

    void OnPreviewTimer(wxTimerEvent& event);
    // "Transfer to iTunes" goes by the tracks of iTunes' library, which
    // start-up reads on a worker thread: until that read has ended (and
    // while a transfer begun meanwhile runs) the command is held and retried
    // from the main loop (nothing blocks), with the wait box saying why once
    // it takes long; a close drops it.
    bool ITunesLibraryReady();
    void OnLibraryTimer(wxTimerEvent& event);
    wxTimer m_libraryTimer;
    wxLongLong m_libraryWaitSince;
    bool m_bLibraryWaitBox = false;  // the wait box is the held command's
    // Starts the transfer of one target after the target dialog (shared by
    // both commands).
    void StartTransfer(bool toITunes);
    // The box of a transfer command with nothing checked: connect a device,
    // or check what to copy.
    void SayNothingToCopy();
    // A photo of a shown device is checked.
    bool AnyPhotoChecked();
    // Keeps the window's close requests and Quit usable while the progress
    // dialog is up, everything else disabled (HarbexFrameTransferHold.cpp).
    void HoldDuringTransfer(CMyProgressDialog* dialog);

    // Appends one node: text, icon, check image, node data.
    wxTreeItemId AddNode(const wxTreeItemId& parent, const wxString& text, int image, int check,
                         int kind, void* object, ListBase* list);
    void BindTreeAndListEvents();
    void UnbindTreeAndListEvents();

    void OnActive(wxActivateEvent& event) override;
    void OnClose(wxCloseEvent& event) override;
    void OnSize(wxSizeEvent& event) override;
    void OnOnlineHelp(wxCommandEvent& event) override;
    void OnTreeSize(wxSizeEvent& event) override;
    void OnInfoLinkClicked(wxHtmlLinkEvent& event) override;
    void OnLogoLinkClicked(wxHtmlLinkEvent& event) override;
    // Opens an address in the browser, or says how to reach it without one;
    // purpose names what the address is for ("the help page").
    void OpenOrSaySo(const wxString& url, const wxString& purpose);

    // The shared close sequence; quit also empties the tree.
    void CloseSequence(bool quit);
    // Runs the recorded close when nothing holds it back any more, else
    // leaves it for the prompt's end or queues it for the main loop.
    void RunAskedClose();
    // Once the last standing box has gone (BoxesCleared): queues a recorded close.
    void PromptEnded();
    // The parent of a prompt: the progress dialog while it is up, so the
    // window manager keeps the prompt above it.
    wxWindow* PromptParent();
    // The toolkit drops a window's close request while any modal box is
    // open; with a prompt open the window's own request is taken here.
    void WatchClosesAtPrompts();
    void UnwatchClosesAtPrompts();
    unsigned long m_nCloseHook = 0;
    bool m_bCloseAsked = false;
    bool m_bQuitAsked = false;
    bool m_bCloseQueued = false;
    // How long the destructor tries the device list before it leaves the
    // libraries to the exit.
    static constexpr int kDeviceListWaitSeconds = 5;

    // --- Posted events (HarbexFramePost.cpp) ---
    void BindPostedEvents();
    void UnbindPostedEvents();
    // The two transfer buttons, disabled while the wait box is open.
    void EnableTransferButtons(bool enable);

    wxDECLARE_EVENT_TABLE();
};
