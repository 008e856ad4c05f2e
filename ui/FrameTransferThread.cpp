// The transfer thread of the main window, with the window's own host: made
// here, beside the window, so that the transfer engine never names it.
#include "TransferThread.h"

#include "TransferHost.h"

TransferThread::TransferThread(HarbexFrame* frame, bool toITunes, const TransferOptions& options)
    : wxThread(wxTHREAD_DETACHED), m_bToITunes(toITunes), m_pFrame(frame), m_options(options),
      m_ownHost(std::make_unique<FrameTransferHost>(frame)), m_pHost(m_ownHost.get()) {}
