// The test seams: each call sets one hook, which stays with the code it
// changes (a folder's own internal header says where). Built only into the
// tests' own library.
#include "TestSeams.h"

#include "AmdConnectionSeam.h"
#include "SafePathSeam.h"
#include "TestSeamHooks.h"

namespace harbex::seams {

void SetTransferStartFault(std::function<wxThreadError(TransferStartStep)> fault) {
    hooks::transferStartFault = std::move(fault);
}

void SetMakeDetection(std::function<std::unique_ptr<CDetection>()> make) {
    hooks::makeDetection = std::move(make);
}

void SetStarted(std::function<void()> started) {
    hooks::started = std::move(started);
}

void SetBeforeLibraryRead(std::function<void(const std::atomic<bool>& stop)> beforeRead) {
    hooks::beforeLibraryRead = std::move(beforeRead);
}

void SetOpenBrowser(std::function<bool(const wxString& url)> open) {
    hooks::openBrowser = std::move(open);
}

void UseOpenat2(bool use) {
    hooks::useOpenat2 = use;
}

void SetMaxListing(CAmdConnection& link, long entries) {
    AmdConnectionSeam::SetMaxListing(link, entries);
}

}  // namespace harbex::seams
