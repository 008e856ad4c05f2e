// The handshake between the main window and the threads that wait on it:
// the semaphores its handlers post, the answers they store first, the
// cancel flag with its mutex, and the transfer-running and closing flags.
// The main window owns one; FrameTransferHost is the transfer's side of it.
#pragma once

#include <atomic>

#include <wx/thread.h>

#include "PostCodes.h"

struct TransferHandshake {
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

    bool Cancelled() {
        wxMutexLocker lock(m_mutex);
        return m_bCancel;
    }
    void SetCancel(bool cancel = true) {
        wxMutexLocker lock(m_mutex);
        m_bCancel = cancel;
    }
};
