// The transfer session's start for a new window.
#include "TransferSession.h"

#include <initializer_list>

// Drains the semaphores without blocking, then restores the answers and flags, the cancel flag
// under its mutex.
void TransferSession::Reset() {
    // A count left over would end a later wait at once, before its own answer is stored.
    for (wxSemaphore* semaphore : {&m_semReplace, &m_semError, &m_semSync, &m_semMessage})
        while (semaphore->TryWait() == wxSEMA_NO_ERROR) {
        }
    m_nReplaceType = REPLACE_AUTO;
    m_bReplaceAll = false;
    m_nReplaceResult = 0;
    m_nErrorResult = 0;
    m_nMessageResult = 0;
    SetCancel(false);
    m_bTransferring = false;
    m_bClosing = false;
    m_pTransferThread = nullptr;
}
