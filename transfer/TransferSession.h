// The transfer session: the handshake between the main window and the
// threads that wait on it (the semaphores its handlers post, the answers
// they store first), the cancel flag with its mutex, the transfer-running
// and closing flags, and the running transfer thread. The application owns
// one, which outlives the window, so that a transfer thread's waits never
// reach into a window that is gone; FrameTransferHost is the transfer's side
// of it, HarbexApp shows its flags to the device link and the model
// (TransferState.h).
#pragma once

#include <atomic>

#include <wx/thread.h>

#include "PostCodes.h"

class TransferThread;

class TransferSession {
public:
    wxSemaphore m_semReplace{0, 0};
    wxSemaphore m_semError{0, 0};
    wxSemaphore m_semSync{0, 0};
    // Questions of NotifyMessage wait on their own request record
    // (PostRequest.h) so that no thread waits on a window that is being
    // destroyed; the last answer is still stored here.
    wxSemaphore m_semMessage{0, 0};
    // Each answer is stored before its semaphore is posted and read only
    // after the wait has ended, so it needs no lock.
    int m_nReplaceType = REPLACE_AUTO;
    bool m_bReplaceAll = false;
    int m_nReplaceResult = 0;
    int m_nErrorResult = 0;
    int m_nMessageResult = 0;
    wxMutex m_mutexMessage;
    bool m_bCancel = false;  // read and written only under m_mutex
    wxMutex m_mutex{wxMUTEX_RECURSIVE};
    std::atomic<bool> m_bTransferring{false};
    // True from the window's first close request on; later requests are
    // ignored. Read by a transfer's waits on their own thread.
    std::atomic<bool> m_bClosing{false};
    // The transfer thread from its start until its last step; the thread
    // deletes itself after that.
    std::atomic<TransferThread*> m_pTransferThread{nullptr};

    bool Cancelled() {
        wxMutexLocker lock(m_mutex);
        return m_bCancel;
    }
    void SetCancel(bool cancel = true) {
        wxMutexLocker lock(m_mutex);
        m_bCancel = cancel;
    }
    // The transfer thread's last step.
    void TransferEnded() {
        m_pTransferThread = nullptr;
        m_bTransferring = false;
    }
    // A new window starts with the state a session is made with: no count
    // left on a semaphore, the answers and flags at their start.
    void Reset();
};
