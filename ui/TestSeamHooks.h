// The hooks of ui/ behind the tests' seams (tests/seams/TestSeams.h): read
// by the code they change and set only through the seams, which only the
// tests link. Empty unless a test sets one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <wx/string.h>
#include <wx/thread.h>

class CDetection;

// The steps of starting the transfer thread.
enum class TransferStartStep { Create, Run };

namespace harbex::seams::hooks {

extern std::function<wxThreadError(TransferStartStep)> transferStartFault;  // HarbexFrameTransfer.cpp
extern std::function<std::unique_ptr<CDetection>()> makeDetection;          // HarbexApp.cpp
extern std::function<void()> started;                                       // HarbexApp.cpp
extern std::function<void(const std::atomic<bool>& stop)> beforeLibraryRead;  // HarbexApp.cpp
extern std::function<bool(const wxString& url)> openBrowser;               // Browser.cpp

}  // namespace harbex::seams::hooks
