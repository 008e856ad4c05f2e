// The posting calls of the application object: every thread but the main
// one reaches the main window only through these. Reading the window pointer
// and queueing happen under m_frameLock, which the window's destructor also
// takes, so nothing is ever queued into a window that is being destroyed.
#include <memory>

#include <wx/msgdlg.h>

#include "DeviceGlobals.h"
#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "MessageBox.h"
#include "PostRequest.h"
#include "ThreadCategoryEvent.h"

namespace {

// How often a waiting question looks whether detection is ending.
constexpr int kQuestionPollMs = 20;

}  // namespace

void HarbexApp::SetFrame(HarbexFrame* frame) {
    wxMutexLocker lock(m_frameLock);
    if (frame && frame != m_pFrame)
        m_session.Reset();
    m_pFrame = frame;
}

bool HarbexApp::PostToFrame(wxEvent* event) {
    wxMutexLocker lock(m_frameLock);
    if (!m_pFrame) {
        delete event;
        return false;
    }
    wxQueueEvent(m_pFrame, event);
    return true;
}

void HarbexApp::OnWaiting(int code, const wxString& text) {
    auto* event = new ThreadCategoryEvent(wxEVT_SHOW_WAIT_DLG, 0);
    event->SetInt(code);
    event->SetString(text.Clone());
    PostToFrame(event);
}

void HarbexApp::OnIPC(void* data, int code) {
    auto* event = new ThreadCategoryEvent(wxEVT_IPC, 0);
    event->SetInt(code);
    event->SetClientData(data);
    PostToFrame(event);
}

void HarbexApp::OnIPCAndWait(void* data, int code) {
    if (wxThread::IsMain()) {
        OnIPC(data, code);
        return;
    }
    auto request = std::make_shared<PostRequest>();
    auto* event = new PostedEvent(wxEVT_IPC, std::make_shared<PostNotifier>(request));
    event->SetInt(code);
    event->SetClientData(data);
    // Without a window the event is deleted at once, which posts the request.
    PostToFrame(event);
    request->done.Wait();
}

void HarbexApp::NotifyRunMessage(const wxString& text, const wxString& caption, long style) {
    auto request = std::make_shared<PostRequest>();
    request->caption = caption.Clone();
    request->style = style;
    request->ofRun = true;
    auto* event = new PostedEvent(wxEVT_MESSAGE_DIALOG, std::make_shared<PostNotifier>(request));
    event->SetInt(0);
    event->SetString(text.Clone());
    event->SetExtraLong(style);
    PostToFrame(event);
}

int HarbexApp::NotifyMessage(const wxString& text, const wxString& caption, long style) {
    const bool question = (style & wxYES_NO) == wxYES_NO;
    if (wxThread::IsMain())
        return ShowMessageBox(text, caption, style, nullptr);

    auto request = std::make_shared<PostRequest>();
    request->caption = caption.Clone();
    request->style = style;
    request->answer = wxNO;  // what a dropped question answers
    if (!question) {
        auto* event = new PostedEvent(wxEVT_MESSAGE_DIALOG, std::make_shared<PostNotifier>(request));
        event->SetInt(0);
        event->SetString(text.Clone());
        event->SetExtraLong(style);
        PostToFrame(event);
        return wxOK;
    }
    wxMutexLocker one(m_questionLock);
    auto* event = new PostedEvent(wxEVT_MESSAGE_DIALOG, std::make_shared<PostNotifier>(request));
    event->SetInt(1);
    event->SetString(text.Clone());
    event->SetExtraLong(style);
    if (!PostToFrame(event))
        return wxNO;
    // The window answers from its main loop; once detection is ending the
    // question is moot and the asker goes on as No would have it.
    while (request->done.WaitTimeout(kQuestionPollMs) != wxSEMA_NO_ERROR) {
        if (g_bDetectionEnding) {
            request->abandoned = true;
            return wxNO;
        }
    }
    return request->answer;
}

bool HarbexApp::Cancelled() {
    wxMutexLocker lock(m_frameLock);
    if (!m_pFrame)
        return true;
    return m_session.Cancelled();
}

bool HarbexApp::IsTransferring() {
    wxMutexLocker lock(m_frameLock);
    return m_pFrame && m_session.m_bTransferring;
}

void HarbexApp::SetCancel() {
    wxMutexLocker lock(m_frameLock);
    if (!m_pFrame)
        return;
    m_session.SetCancel();
}
