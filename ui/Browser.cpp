// The default browser launcher, and the tests' hook in front of it.
#include "Browser.h"

#include <wx/utils.h>

#include "TestSeamHooks.h"

const char* const kOnlineHelpUrl = "https://harbex.org/help/";
const char* const kHomePageUrl = "https://harbex.org/";

std::function<bool(const wxString& url)> harbex::seams::hooks::openBrowser;

bool OpenBrowser(const wxString& url) {
    if (harbex::seams::hooks::openBrowser)
        return harbex::seams::hooks::openBrowser(url);
    return wxLaunchDefaultBrowser(url);
}
