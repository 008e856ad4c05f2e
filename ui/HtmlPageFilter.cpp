// The ".htm"/".html" page filter of the HTML panes.
#include "HtmlPageFilter.h"

#include <wx/filesys.h>
#include <wx/html/htmlwin.h>
#include <wx/sstream.h>

// Claims a page by the end of its location in any letter case, so "Help.HTM" counts, and returns
// its contents decoded as UTF-8, or empty text without a stream.
bool CHtmlPageFilter::CanRead(const wxFSFile& file) const {
    const wxString location = file.GetLocation().Lower();
    return location.EndsWith(".htm") || location.EndsWith(".html");
}

wxString CHtmlPageFilter::ReadFile(const wxFSFile& file) const {
    wxInputStream* stream = file.GetStream();
    if (!stream)
        return wxEmptyString;
    wxStringOutputStream text(nullptr, wxConvUTF8);
    stream->Read(text);
    return text.GetString();
}

void RegisterHtmlPageFilter() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // The HTML window class owns the filter from here on.
    wxHtmlWindow::AddFilter(new CHtmlPageFilter());
}
