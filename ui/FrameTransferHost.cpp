// The transfer's host in the application: HarbexApp's posting calls and the
// application's transfer session (its semaphores, answers and flags).
#include "FrameTransferHost.h"

#include <wx/defs.h>
#include <wx/thread.h>

#include "HarbexApp.h"
#include "TransferSession.h"

FrameTransferHost::FrameTransferHost(TransferSession& session) : m_session(session) {}

bool FrameTransferHost::WaitFor(wxSemaphore& semaphore) {
    // A window that goes away drops its queued events, and with them the
    // posts this wait is for. A window that is closing may never handle
    // them: a close asked inside the progress dialog's input-only yield
    // waits for the transfer while the transfer's requests stay held back
    // until that yield ends. The close has set the cancel flag.
    for (;;) {
        if (semaphore.WaitTimeout(200) == wxSEMA_NO_ERROR)
            return true;
        if (!wxGetApp().HasFrame() || m_session.m_bClosing)
            return false;
    }
}

void FrameTransferHost::Sync() {
    PostMark();
    WaitMark();
}

void FrameTransferHost::PostMark() {
    wxGetApp().NotifyUpdate1(PROGRESS_SYNC, wxString());
}

bool FrameTransferHost::TakeMark() {
    return m_session.m_semSync.TryWait() == wxSEMA_NO_ERROR;
}

bool FrameTransferHost::WaitMark() {
    return WaitFor(m_session.m_semSync);
}

void FrameTransferHost::PostUpdate1(int value, const wxString& text) {
    wxGetApp().NotifyUpdate1(value, text);
}

void FrameTransferHost::PostUpdate(int value, const wxString& text) {
    wxGetApp().NotifyUpdate(value, text);
}

void FrameTransferHost::AskReplace(const wxString& path, int& result, bool& applyAll, int& type) {
    wxGetApp().NotifyReplace(path);
    if (!WaitFor(m_session.m_semReplace)) {
        result = wxID_CANCEL;
        return;
    }
    result = m_session.m_nReplaceResult;
    applyAll = m_session.m_bReplaceAll;
    type = m_session.m_nReplaceType;
}

int FrameTransferHost::AskError(const wxString& text) {
    wxGetApp().NotifyError(text);
    if (!WaitFor(m_session.m_semError))
        return wxID_CANCEL;
    return m_session.m_nErrorResult;
}

int FrameTransferHost::Message(const wxString& text, const wxString& caption, long style) {
    return wxGetApp().NotifyMessage(text, caption, style);
}

void FrameTransferHost::Summary(const wxString& text, const wxString& caption, long style) {
    if (wxThread::IsMain()) {
        wxGetApp().NotifyMessage(text, caption, style);
        return;
    }
    wxGetApp().NotifyRunMessage(text, caption, style);
}

bool FrameTransferHost::IsCancelled() {
    return wxGetApp().Cancelled();
}

void FrameTransferHost::SetCancel() {
    wxGetApp().SetCancel();
}

void FrameTransferHost::TransferEnded() {
    // The session outlives the window, and the window's close waits for
    // this flag.
    m_session.TransferEnded();
}
