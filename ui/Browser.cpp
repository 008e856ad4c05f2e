// The default browser launcher behind a replaceable function.
#include "Browser.h"

#include <wx/utils.h>

const char* const kOnlineHelpUrl = "https://harbex.org/help/";

std::function<void(const wxString& url)> g_openBrowser = [](const wxString& url) {
    wxLaunchDefaultBrowser(url);
};
