// What the transfer thread needs of the main window: the progress posts, the
// sync step, the replace, error and message prompts and the cancel flag. The
// application's host (in ui/) goes through HarbexApp's posting calls and its
// transfer session; tests and benchmarks hand in their own.
#pragma once

#include <wx/string.h>

class TransferHost {
public:
    virtual ~TransferHost() = default;

    // Returns once everything posted before has been handled.
    virtual void Sync() = 0;
    // The same in two halves, for progress that need not wait: a mark
    // posted after everything posted so far, and the test for a mark the
    // window has handled since (true takes one). A host whose posts are
    // handled at once has every mark back at once.
    virtual void PostMark() {}
    virtual bool TakeMark() { return true; }
    // Waits for one mark to come back; false when the window went away.
    virtual bool WaitMark() { return true; }
    // First line (current file; also PROGRESS_SYNC / PROGRESS_DONE) and
    // second line (whole transfer), posted without waiting.
    virtual void PostUpdate1(int value, const wxString& text) = 0;
    virtual void PostUpdate(int value, const wxString& text) = 0;
    // Asks about an existing destination and waits: the modal result
    // (wxID_CANCEL aborts), the apply-to-all answer and the REPLACE_TYPE.
    virtual void AskReplace(const wxString& path, int& result, bool& applyAll, int& type) = 0;
    // Shows the error prompt and waits: wxID_YES, wxID_NO or wxID_CANCEL.
    virtual int AskError(const wxString& text) = 0;
    // A message box on the main thread (a notice does not wait).
    virtual int Message(const wxString& text, const wxString& caption, long style) = 0;
    // The run's summary, a notice: moot, and not shown, once the run has
    // been stopped (an unplug, a close, a Cancel) before it is.
    virtual void Summary(const wxString& text, const wxString& caption, long style) { Message(text, caption, style); }
    // The session's m_bCancel, under its m_mutex.
    virtual bool IsCancelled() = 0;
    virtual void SetCancel() = 0;
    // The thread's last step: clears the session's m_bTransferring.
    virtual void TransferEnded() = 0;
};
