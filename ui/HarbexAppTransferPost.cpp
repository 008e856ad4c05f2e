// The transfer's posting calls of the application object: progress of the
// two lines, the replace prompt and the error prompt.
#include <algorithm>

#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "ThreadCategoryEvent.h"

namespace {

// The gauges assert outside their range.
int ProgressValue(int value) {
    if (value == PROGRESS_SYNC || value == PROGRESS_DONE)
        return value;
    return std::clamp(value, 0, 100);
}

}  // namespace

void HarbexApp::NotifyUpdate1(int value, const wxString& text) {
    auto* event = new ThreadCategoryEvent(wxEVT_UPDATE_PROGRESS, 0);
    value = ProgressValue(value);
    event->SetInt(value == 100 ? 99 : value);
    event->SetString(text.Clone());
    PostToFrame(event);
}

void HarbexApp::NotifyUpdate(int value, const wxString& text) {
    auto* event = new ThreadCategoryEvent(wxEVT_UPDATE_PROGRESS1, 0);
    event->SetInt(std::clamp(value, 0, 100));
    event->SetString(text.Clone());
    PostToFrame(event);
}

void HarbexApp::NotifyReplace(const wxString& path) {
    auto* event = new ThreadCategoryEvent(wxEVT_REPLACE_DIALOG, 0);
    event->SetString(path.Clone());
    PostToFrame(event);
}

void HarbexApp::NotifyError(const wxString& text) {
    auto* event = new ThreadCategoryEvent(wxEVT_ERROR_DIALOG, 0);
    event->SetString(text.Clone());
    PostToFrame(event);
}

bool HarbexApp::HasFrame() {
    wxMutexLocker lock(m_frameLock);
    return m_pFrame != nullptr;
}
