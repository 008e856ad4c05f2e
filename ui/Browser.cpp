// The default browser launcher behind a replaceable function.
#include "Browser.h"

#include <wx/utils.h>

const char* const kOnlineHelpUrl = "https://harbex.org/help/";

std::function<bool(const wxString& url)> g_openBrowser = [](const wxString& url) {
    return wxLaunchDefaultBrowser(url);
};
