// Opens web addresses in the default browser; replaceable (tests record).
#pragma once

#include <functional>

#include <wx/string.h>

// The address of the online help.
extern const char* const kOnlineHelpUrl;

// Called with each address to open; the default hands it to the desktop's
// browser and ignores the result.
extern std::function<void(const wxString& url)> g_openBrowser;
