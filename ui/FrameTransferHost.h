// The transfer's host in the application: HarbexApp's posting calls to the
// main window and the application's transfer session (its semaphores,
// answers and flags).
#pragma once

#include "TransferHost.h"

class TransferSession;
class wxSemaphore;

class FrameTransferHost : public TransferHost {
public:
    explicit FrameTransferHost(TransferSession& session);

    void Sync() override;
    void PostMark() override;
    bool TakeMark() override;
    bool WaitMark() override;
    void PostUpdate1(int value, const wxString& text) override;
    void PostUpdate(int value, const wxString& text) override;
    void AskReplace(const wxString& path, int& result, bool& applyAll, int& type) override;
    int AskError(const wxString& text) override;
    int Message(const wxString& text, const wxString& caption, long style) override;
    void Summary(const wxString& text, const wxString& caption, long style) override;
    bool IsCancelled() override;
    void SetCancel() override;
    void TransferEnded() override;

private:
    // Waits for a handler's post; false when the window went away first.
    bool WaitFor(wxSemaphore& semaphore);

    TransferSession& m_session;
};
