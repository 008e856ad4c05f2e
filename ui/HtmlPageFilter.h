// Lets the HTML panes read the bundle's ".htm" pages as HTML whatever MIME
// type the desktop's tables give the extension (some name it
// application/xhtml+xml, which the toolkit would show as plain text).
#pragma once

#include <wx/html/htmlfilt.h>

class CHtmlPageFilter : public wxHtmlFilter {
public:
    bool CanRead(const wxFSFile& file) const override;
    wxString ReadFile(const wxFSFile& file) const override;
};

// Registers the filter once with every HTML window.
void RegisterHtmlPageFilter();
