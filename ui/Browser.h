// Opens web addresses in the default browser; replaceable (tests record).
#pragma once

#include <functional>

#include <wx/string.h>

// The address of the online help.
extern const char* const kOnlineHelpUrl;

// Called with each address to open; false when no browser could be started.
// The default hands the address to the desktop's browser.
extern std::function<bool(const wxString& url)> g_openBrowser;
