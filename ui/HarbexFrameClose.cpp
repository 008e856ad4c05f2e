// The main window's life at its edges: the saved layout, the close sequence
// that keeps worker and device threads out of harm's way, the destructor,
// and keeping the wait box centred and in front.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "CiTunesXml.h"
#include "Detection.h"
#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "LibraryGlobals.h"
#include "MuxSockets.h"
#include "MyProgressDialog.h"
#include "SItemData.h"
#include "ThreadCategoryEvent.h"
#include "WaitingDlg.h"
#include "XiPod.h"

void HarbexFrame::SavePosition() {
    wxFileConfig* config = wxGetApp().m_pConfig;
    if (!config)
        return;
    const wxSize screen = wxGetDisplaySize();
    config->Write("Options/Screen Width", long(screen.GetWidth()));
    config->Write("Options/Screen Height", long(screen.GetHeight()));
    const wxPoint position = GetPosition();
    const wxSize size = GetSize();
    config->Write("Options/Window Position X", long(position.x));
    config->Write("Options/Window Position Y", long(position.y));
    config->Write("Options/Window Width", long(size.GetWidth()));
    config->Write("Options/Window Height", long(size.GetHeight()));
    config->Write("Options/Window Maximized", IsMaximized() ? 1L : 0L);
    config->Write("Options/Splitter Pos 1", long(m_splitter2->GetSashPosition()));
    config->Write("Options/Splitter Pos 4", long(m_splitter4->GetSashPosition()));
    config->Write("Options/Splitter Pos 5", long(m_nSashPos5));
}

namespace {

// The display that shows most of rect; wxNOT_FOUND when none shows any of it.
int DisplayShowing(const wxRect& rect) {
    int best = wxNOT_FOUND;
    long bestArea = 0;
    for (unsigned i = 0; i < wxDisplay::GetCount(); i++) {
        const wxRect shown = wxDisplay(i).GetGeometry().Intersect(rect);
        const long area = shown.IsEmpty() ? 0 : long(shown.width) * shown.height;
        if (area > bestArea) {
            bestArea = area;
            best = int(i);
        }
    }
    return best;
}

}  // namespace

void HarbexFrame::LoadPosition() {
    // Without a usable saved place the window opens centred on the screen:
    // left to itself a window manager may put it partly off the display.
    if (!RestorePosition())
        CentreOnScreen(wxBOTH);
}

bool HarbexFrame::RestorePosition() {
    wxFileConfig* config = wxGetApp().m_pConfig;
    if (!config)
        return false;
    const wxSize screen = wxGetDisplaySize();
    if (screen.GetWidth() < config->ReadLong("Options/Screen Width", 0) ||
        screen.GetHeight() < config->ReadLong("Options/Screen Height", 0))
        return false;  // saved on a larger display
    bool placed = true;
    if (config->ReadLong("Options/Window Maximized", 0) == 1) {
        Maximize();
    } else {
        const long x = config->ReadLong("Options/Window Position X", 0);
        const long y = config->ReadLong("Options/Window Position Y", 0);
        const long width = config->ReadLong("Options/Window Width", 0);
        const long height = config->ReadLong("Options/Window Height", 0);
        if (width < 800 || height < 600)
            return false;
        const wxRect saved{int(x), int(y), int(width), int(height)};
        const int display = DisplayShowing(saved);
        if (display == wxNOT_FOUND) {
            // Saved on a display that is no longer there: the size holds,
            // the place does not.
            SetSize(saved.GetSize());
            placed = false;
        } else {
            // Kept within the display that shows most of it.
            const wxRect area = wxDisplay(unsigned(display)).GetClientArea();
            wxRect fitted = saved;
            fitted.x = std::max(area.x, std::min(fitted.x, area.GetRight() + 1 - fitted.width));
            fitted.y = std::max(area.y, std::min(fitted.y, area.GetBottom() + 1 - fitted.height));
            SetSize(fitted.x, fitted.y, fitted.width, fitted.height, wxSIZE_AUTO);
        }
    }
    m_nSashPos4 = int(config->ReadLong("Options/Splitter Pos 4", 320));
    m_splitter4->SetSashPosition(m_nSashPos4, true);
    m_nSashPos5 = int(config->ReadLong("Options/Splitter Pos 5", 100));
    m_splitter5->SetSashPosition(m_nSashPos5, true);
    m_nSashPos2 = int(config->ReadLong("Options/Splitter Pos 1", 238));
    m_splitter2->SetSashPosition(m_nSashPos2, true);
    return placed;
}

void HarbexFrame::PumpEvents() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        while (loop->Pending())
            loop->Dispatch();
    }
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    wxMilliSleep(5);
}

void HarbexFrame::OnClose(wxCloseEvent& event) {
    if (!wxGetApp().Session().m_bClosing) {
        AskClose(false);
        if (wxGetApp().Session().m_bClosing)
            return;  // closed, or the window already gone
    }
    // Recorded for later, or a request that arrives during the close's own
    // waits.
    if (event.CanVeto())
        event.Veto();
}

void HarbexFrame::OnQuit(wxCommandEvent&) {
    AskClose(true);
}

void HarbexFrame::AskClose(bool quit) {
    TransferSession& session = wxGetApp().Session();
    if (session.m_bClosing)
        return;
    if (quit)
        m_bQuitAsked = true;
    if (PromptDepth() > 0 || PartialYieldActive()) {
        // The close waits for the transfer and for detection, and both may
        // wait for requests that are held back here: nothing waits now.
        // The transfer stops at its next test.
        m_bCloseAsked = true;
        if (session.m_bTransferring)
            session.SetCancel();
        if (PromptDepth() == 0 && !m_bCloseQueued) {
            m_bCloseQueued = true;
            QueueEvent(new MainLoopCall(this, [this] { RunAskedClose(); }));
        }
        return;
    }
    m_bCloseAsked = false;
    CloseSequence(m_bQuitAsked);
}

void HarbexFrame::RunAskedClose() {
    m_bCloseQueued = false;
    if (!m_bCloseAsked || wxGetApp().Session().m_bClosing || PromptDepth() > 0)
        return;  // nothing asked, begun already, or the prompt's end runs it
    AskClose(m_bQuitAsked);
}

void HarbexFrame::PromptEnded() {
    if (m_bCloseAsked && PromptDepth() == 0 && !m_bCloseQueued && !wxGetApp().Session().m_bClosing) {
        m_bCloseQueued = true;
        QueueEvent(new MainLoopCall(this, [this] { RunAskedClose(); }));
    }
}

void HarbexFrame::CloseSequence(bool quit) {
    TransferSession& session = wxGetApp().Session();
    session.m_bClosing = true;
    g_bExit = true;
    // An attach waiting for iTunes' library gives up on g_bExit; the read
    // itself ends at its next element.
    if (CiTunesXml* reader = wxGetApp().m_pITunesXml)
        reader->StopLoading();

    // A device call blocked on a silent device returns at once: its
    // multiplexer sockets are cut, whether the transfer or an attach waits.
    CutAllMuxSockets();
    if (session.m_bTransferring) {
        session.SetCancel();
        // The thread may wait on a prompt it has posted: keep answering.
        while (session.m_bTransferring)
            PumpEvents();
    }

    HarbexApp& app = wxGetApp();
    const auto pump = [this] { PumpEvents(); };
    if (app.m_pDetection) {
        app.m_pDetection->EndPhone(pump);
        // A disk-mode detach waits for the window to drop its views, so
        // the wait for that thread keeps handling events too.
        app.m_pDetection->WaitPod(pump);
    }

    wxMilliSleep(g_startOptions.shutdownSleepMs);

    if (quit && m_rootId.IsOk()) {
        m_tree->ForgetItemData();
        m_tree->DeleteChildren(m_rootId);
        m_tree->Delete(m_rootId);
        m_rootId = wxTreeItemId();
    }
    m_pShownNode = nullptr;
    m_list->SetItemCount(0);
    SavePosition();
    Destroy();
    // The toolkit deletes the window at its next idle time, but the waits
    // above have already run the idle round that the close request woke,
    // and GTK starts another only on the next input event: without this
    // the window would stay until the pointer moves.
    wxWakeUpIdle();
}

HarbexFrame::~HarbexFrame() {
    // First of all: from here on posting calls queue nothing. Events still
    // queued go now, which releases their waiters.
    if (wxTheApp && wxGetApp().m_pFrame == this)
        wxGetApp().SetFrame(nullptr);
    DeletePendingEvents();

    HarbexApp& app = wxGetApp();
    if (wxFileConfig* config = app.m_pConfig) {
        config->Write("Options/Sort Column", long(m_nSortColumn));
        config->Write("Options/Sort Order", m_bSortAscending);
    }

    // Normally the close has done both; a window destroyed without its
    // close (a failed start) still leaves no detection thread running.
    // Nothing waits for this window any more, so plain sleeps will do.
    g_bExit = true;
    if (app.m_pDetection) {
        const auto sleep = [] { wxMilliSleep(5); };
        app.m_pDetection->EndPhone(sleep);
        app.m_pDetection->WaitPod(sleep);
    }

    // No detection thread is left, and a transfer only ever tries the list:
    // it is free within one try. Should anything still hold it, the
    // libraries stay where they are rather than the program hanging here.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kDeviceListWaitSeconds);
    const bool freed = g_devices.TryVisit([giveUp] { return std::chrono::steady_clock::now() > giveUp; },
                                          [](C_ItemList*& pods) {
        if (!pods)
            return;
        while (pods->count > 0) {
            auto* library = static_cast<CXiPod*>(pods->Get(0));
            delete library;
            pods->Del(0);
        }
        delete pods;
        pods = nullptr;
    });
    if (!freed)
        fprintf(stderr, "The device list is still in use: its libraries are left to the exit.\n");

    m_tree->ForgetItemData();
    for (SItemData* data : m_vItemData)
        delete data;
    m_vItemData.clear();

    // Every binding of the constructor, so that nothing of this window
    // answers while the toolkit destroys its children.
    UnbindPostedEvents();
    UnwatchClosesAtPrompts();
    Unbind(wxEVT_MOVE, &HarbexFrame::OnMove, this);
    UnbindTreeAndListEvents();
    delete m_pListMenu;
    m_pListMenu = nullptr;
    delete m_pPreviewImage;
    m_pPreviewImage = nullptr;
}

void HarbexFrame::OnActive(wxActivateEvent&) {
    // The boxes stay in front of the window when it comes to the front.
    if (m_pWaitDlg && m_pWaitDlg->IsShown())
        m_pWaitDlg->Raise();
    if (m_pProgressDlg && m_pProgressDlg->IsShown())
        m_pProgressDlg->Raise();
}

void HarbexFrame::OnSize(wxSizeEvent& event) {
    if (m_pWaitDlg)
        m_pWaitDlg->CentreOnParent(wxBOTH);
    event.Skip();
}

void HarbexFrame::OnMove(wxMoveEvent& event) {
    if (m_pWaitDlg)
        m_pWaitDlg->CentreOnParent(wxBOTH);
    event.Skip();
}

void HarbexFrame::OnAbout(wxCommandEvent&) {
    // The About box is the application's.
}

void HarbexFrame::OnTimer(wxTimerEvent& event) {
    event.Skip();
}
