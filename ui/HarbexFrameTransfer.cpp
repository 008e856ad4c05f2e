// The main window's "Transfer to Folder", "Transfer to iTunes" and
// preferences commands, and the folder maker of the target dialog.
#include "HarbexFrame.h"

#include <sys/stat.h>

#include <memory>

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>

#include "CiTunesXml.h"
#include "DlgFolder.h"
#include "FrameTransferHost.h"
#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "MessageBox.h"
#include "MyProgressDialog.h"
#include "OptionForm.h"
#include "PostCodes.h"
#include "Records.h"
#include "SItemData.h"
#include "TestSeamHooks.h"
#include "TransferThread.h"
#include "XiPod.h"
#include "iTunes.h"

std::function<wxThreadError(TransferStartStep)> harbex::seams::hooks::transferStartFault;

namespace {

bool IsFolder(const wxString& path) {
    struct stat st;
    return !path.empty() && stat(path.utf8_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

wxThreadError Step(TransferStartStep step, const std::function<wxThreadError()>& real) {
    if (harbex::seams::hooks::transferStartFault) {
        const wxThreadError fault = harbex::seams::hooks::transferStartFault(step);
        if (fault != wxTHREAD_NO_ERROR)
            return fault;
    }
    return real();
}

}  // namespace

// On Linux "\" is an ordinary character of a name: only "/" separates.
bool EnsureFolder(const wxString& path, int mode) {
    if (IsFolder(path))
        return true;
    if (path.empty())
        return false;
    for (size_t i = 0; i < path.length(); i++) {
        if (path[i] != '/')
            continue;
        const wxString prefix = path.Left(i);
        if (!prefix.empty() && !IsFolder(prefix) && !wxMkdir(prefix, mode))
            return false;
    }
    if (path.Last() != '/' && !wxMkdir(path, mode))
        return false;
    return IsFolder(path);
}

void HarbexFrame::OnOption(wxCommandEvent&) {
    const bool browser = m_bColumnBrowser, genres = m_bShowGenres, artists = m_bShowArtists,
               albums = m_bShowAlbums;
    COptionForm form(this);
    if (form.ShowModal() == wxID_OK) {
        m_bColumnBrowser = form.m_bColumnBrowser;
        m_bShowGenres = form.m_bShowGenres;
        m_bShowArtists = form.m_bShowArtists;
        m_bShowAlbums = form.m_bShowAlbums;
    } else {
        m_bColumnBrowser = browser;
        m_bShowGenres = genres;
        m_bShowArtists = artists;
        m_bShowAlbums = albums;
        RedrawColumnBrowser();
    }
}

bool HarbexFrame::AnyPhotoChecked() {
    // The devices shown in the tree: each device node holds its library.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = m_tree->GetFirstChild(m_rootId, cookie); item.IsOk();
         item = m_tree->GetNextChild(m_rootId, cookie)) {
        auto* data = static_cast<SItemData*>(m_tree->GetItemData(item));
        if (!data || data->m_nKind != NODE_DEVICE || !data->m_pData)
            continue;
        const auto* pod = static_cast<CXiPod*>(data->m_pData);
        for (long i = 0; i < pod->m_Photos.count; i++) {
            const auto* photo = static_cast<const Photo*>(pod->m_Photos.Get(i));
            if (photo && photo->m_bChecked)
                return true;
        }
    }
    return false;
}

void HarbexFrame::SayNothingToCopy() {
    // With no device there is nothing to check: the user needs to connect one.
    if (m_tree->GetCount() == 0)
        ShowMessageBox(_("No iPod, iPhone or iPad is connected.\nPlease connect your device and "
                         "wait until it appears in the list on the left."),
                       "Message", wxOK | wxCENTRE);
    else
        ShowMessageBox(_("You did not check any files to copy.\nPlease check files that you want to "
                         "copy first."),
                       "Message", wxOK | wxCENTRE);
}

void HarbexFrame::OnTransfer(wxCommandEvent&) {
    if (g_checkedSongs == 0) {
        SayNothingToCopy();
        return;
    }
    StartTransfer(false);
}

void HarbexFrame::OnTransferI(wxCommandEvent&) {
    if (g_checkedSongs == 0 && g_checkedPls == 0) {
        SayNothingToCopy();
        return;
    }
    StartTransfer(true);
}

bool HarbexFrame::ITunesLibraryReady() {
    const CiTunesXml* reader = wxGetApp().m_pITunesXml;
    if (!reader || reader->IsLoaded())
        return true;
    if (!m_libraryTimer.IsRunning()) {
        m_libraryWaitSince = wxGetLocalTimeMillis();
        m_libraryTimer.Start(50);
    }
    return false;
}

void HarbexFrame::OnLibraryTimer(wxTimerEvent&) {
    TransferSession& session = wxGetApp().Session();
    const CiTunesXml* reader = wxGetApp().m_pITunesXml;
    const bool loaded = !reader || reader->IsLoaded();
    if (loaded && !session.m_bClosing && (m_pProgressDlg || session.m_bTransferring)) {
        // A transfer begun meanwhile holds the command until it has ended:
        // its target dialog never opens over the progress dialog, nor inside
        // that dialog's update, where this timer runs too.
        if (m_bLibraryWaitBox)
            wxGetApp().OnWaiting(WAIT_HIDE, wxEmptyString);
        m_bLibraryWaitBox = false;
        return;
    }
    if (loaded || session.m_bClosing) {
        m_libraryTimer.Stop();
        if (m_bLibraryWaitBox)
            wxGetApp().OnWaiting(WAIT_HIDE, wxEmptyString);
        m_bLibraryWaitBox = false;
        if (loaded && !session.m_bClosing) {
            // The command again from its start: the checks may have changed.
            wxCommandEvent command(wxEVT_MENU, 1001);
            OnTransferI(command);
        }
        return;
    }
    if (!m_bLibraryWaitBox && !m_pWaitDlg && wxGetLocalTimeMillis() - m_libraryWaitSince > 300) {
        wxGetApp().OnWaiting(WAIT_SHOW, "Loading iTunes library information, please wait...");
        m_bLibraryWaitBox = true;
    }
}

void HarbexFrame::StartTransfer(bool toITunes) {
    if (toITunes && !ITunesLibraryReady())
        return;
    CDlgFolder dialog(this);
    if (toITunes)
        dialog.m_bITunesMode = 1;
    dialog.m_bPhotoChecked = AnyPhotoChecked();
    if (dialog.ShowModal() != wxID_OK)
        return;

    wxFileConfig* config = wxGetApp().m_pConfig;
    auto text = [config](const char* key, const wxString& def) {
        return config ? config->Read(key, def) : def;
    };
    auto flag = [config](const char* key, long def) {
        return (config ? config->ReadLong(key, def) : def) != 0;
    };
    const wxString mediaFolder = text(toITunes ? "Options/iTunes Folder" : "Options/Media Folder", "");
    const wxString photoFolder = text("Options/Photo Folder", "");
    const wxString separator = toITunes ? wxString("-") : text("Options/Separator", "-");
    const wxString folderStruct = toITunes ? wxString("Group by Artist and Album")
                                           : text("Options/Folder Struct", "Group by Artist and Album");
    const wxString fileNaming = toITunes ? wxString("Track ID + Title")
                                         : text("Options/File Naming", "Title");
    g_bCopyArtwork = flag("Options/Transfer Artwork", 1);

    m_pProgressDlg = new CMyProgressDialog(
        "Transferring from device to computer, please wait...",
        "Transferring music, video, photo, book from iPad/iPod/iPhone to folder on computer, "
        "please wait...",
        100, this, wxPD_CAN_ABORT | wxPD_APP_MODAL);
    m_pProgressDlg->SetSize(600, 230);
    m_pProgressDlg->InitMaximum2("Wait until the transfer terminates", 100);
    HoldDuringTransfer(m_pProgressDlg);
    TransferSession& session = wxGetApp().Session();
    session.SetCancel(false);
    // The dialog's Cancel (its button, Escape, the manager's close) is the
    // transfer's cancel at once, not at the next progress update: the
    // thread may be at a prompt or skipping files and post none for long.
    m_pProgressDlg->Bind(wxEVT_BUTTON, [](wxCommandEvent& event) {
        wxGetApp().Session().SetCancel();
        event.Skip();
    }, wxID_CANCEL);
    m_pProgressDlg->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        TransferSession& running = wxGetApp().Session();
        if (running.m_bTransferring)
            running.SetCancel();
        event.Skip();
    });

    // The thread owns its host, the window's way to the session.
    auto* thread = new TransferThread(std::make_unique<FrameTransferHost>(session), toITunes);
    session.m_pTransferThread = thread;
    const bool created = Step(TransferStartStep::Create, [thread] { return thread->Create(); }) ==
                         wxTHREAD_NO_ERROR;
    bool started = false;
    if (created) {
        thread->m_strMediaFolder = mediaFolder;
        thread->m_strSeparator = separator;
        thread->m_strPhotoFolder = photoFolder;
        thread->m_strFolderStruct = folderStruct;
        thread->m_strFileNaming = fileNaming;
        thread->m_bM3U = !toITunes && flag("Options/M3U", 0);
        thread->m_bM3U8 = !toITunes && flag("Options/M3U8", 0);
        thread->m_bAbsolutePath = !toITunes && flag("Options/Absolute Path", 0);
        if (toITunes)
            EnterMultiThreadMode();
        session.m_bTransferring = true;
        started = Step(TransferStartStep::Run, [thread] { return thread->Run(); }) ==
                  wxTHREAD_NO_ERROR;
    }
    if (started)
        return;

    // The thread never ran: nothing else will close the progress dialog or
    // clear the flag. A thread without a system thread is ours to delete; a
    // created one waits to be run and is told to end, freeing itself.
    session.m_bTransferring = false;
    session.m_pTransferThread = nullptr;
    if (created)
        thread->Delete();
    else
        delete thread;
    CMyProgressDialog* progress = m_pProgressDlg;
    m_pProgressDlg = nullptr;
    progress->SafeDestroy();
    ShowMessageBox(_("Can't create transfer thread!"), "Message", wxOK | wxCENTRE);
}
