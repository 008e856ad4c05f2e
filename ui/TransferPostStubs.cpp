// Placeholders of the progress, replace and error requests until the
// transfer's own files bring them: the posting calls queue their events and
// the handlers answer at once, so no worker is left waiting. Delete this
// file when the real ones land.
#include "HarbexApp.h"
#include "HarbexFrame.h"

void HarbexApp::NotifyUpdate1(int value, const wxString& text) {
    auto* event = new wxCommandEvent(wxEVT_UPDATE_PROGRESS, 0);
    event->SetInt(value == 100 ? 99 : value);
    event->SetString(text.Clone());
    PostToFrame(event);
}

void HarbexApp::NotifyUpdate(int value, const wxString& text) {
    auto* event = new wxCommandEvent(wxEVT_UPDATE_PROGRESS1, 0);
    event->SetInt(value);
    event->SetString(text.Clone());
    PostToFrame(event);
}

void HarbexApp::NotifyReplace(const wxString& path) {
    auto* event = new wxCommandEvent(wxEVT_REPLACE_DIALOG, 0);
    event->SetString(path.Clone());
    PostToFrame(event);
}

void HarbexApp::NotifyError(const wxString& text) {
    auto* event = new wxCommandEvent(wxEVT_ERROR_DIALOG, 0);
    event->SetString(text.Clone());
    PostToFrame(event);
}

void HarbexFrame::OnUpdateProgress(wxCommandEvent& event) {
    if (event.GetInt() == PROGRESS_SYNC)
        m_semSync.Post();
    else if (event.GetInt() == PROGRESS_DONE)
        m_pProgressDlg = nullptr;
}

void HarbexFrame::OnUpdateProgress1(wxCommandEvent&) {}

void HarbexFrame::OnReplaceDialog(wxCommandEvent&) {
    m_semReplace.Post();
}

void HarbexFrame::OnErrorDialog(wxCommandEvent&) {
    m_semError.Post();
}
