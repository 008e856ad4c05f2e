// The hooks of ui/ behind TestSeams.h: read by the code they change and set
// only through TestSeams.cpp. Empty unless a test sets one.
#pragma once

#include "TestSeams.h"

namespace harbex::seams::hooks {

extern std::function<wxThreadError(TransferStartStep)> transferStartFault;  // HarbexFrameTransfer.cpp
extern std::function<std::unique_ptr<CDetection>()> makeDetection;          // HarbexApp.cpp
extern std::function<void()> started;                                       // HarbexApp.cpp
extern std::function<void(const std::atomic<bool>& stop)> beforeLibraryRead;  // HarbexApp.cpp
extern std::function<bool(const wxString& url)> openBrowser;               // Browser.cpp

}  // namespace harbex::seams::hooks
