// The program's test seams in one place: each call replaces one piece of the
// running program (a fault, the detection, the browser, a device limit) for
// the tests. Only the tests link these calls (tests/seams/, a library of
// their own); with no seam set the program runs as it does for the user.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <wx/string.h>
#include <wx/thread.h>

#include "TestSeamHooks.h"

class CAmdConnection;
class CDetection;

namespace harbex::seams {

// Called before each step of starting the transfer thread; a result other
// than wxTHREAD_NO_ERROR is taken as that step's failure and the step is not
// made. Empty: no faults.
void SetTransferStartFault(std::function<wxThreadError(TransferStartStep)> fault);

// Start-up: makes the detection behind the two threads (empty: the running
// system's); called at the end of a successful OnInit (tests script the run
// there); handed to the iTunes library reader (CiTunesXml::m_beforeRead).
void SetMakeDetection(std::function<std::unique_ptr<CDetection>()> make);
void SetStarted(std::function<void()> started);
void SetBeforeLibraryRead(std::function<void(const std::atomic<bool>& stop)> beforeRead);

// Called with each address to open instead of the desktop's browser; false
// when no browser could be started. Empty: the desktop's browser.
void SetOpenBrowser(std::function<bool(const wxString& url)> open);

// Safe paths: openat2 (true, the default) or the per-component walk.
void UseOpenat2(bool use);

// The most entries one listing of the device link takes.
void SetMaxListing(CAmdConnection& link, long entries);

}  // namespace harbex::seams
