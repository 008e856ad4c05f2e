// Opens web addresses in the default browser (the tests replace it through
// TestSeams.h).
#pragma once

#include <wx/string.h>

// The address of the online help.
extern const char* const kOnlineHelpUrl;
// The address of the program's home page (the footer links to it).
extern const char* const kHomePageUrl;

// Hands the address to the desktop's browser; false when no browser could
// be started.
bool OpenBrowser(const wxString& url);
