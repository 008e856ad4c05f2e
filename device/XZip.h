// Packs a local folder into a ZIP archive (the rebuilt ePub books). Entry
// names are UTF-8 and marked so; the archive is written under a temporary
// name beside the target and renamed over it only when complete.
#pragma once

#include <wx/string.h>

class wxZipOutputStream;

// folder ends with the path separator. True when the archive was written.
bool ZipFolder(const wxString& folder, const wxString& zipFile);
// Packs folderName (ending with the separator) under the entry-name prefix
// ("" at the top) into the open writer.
bool ZipFolder(const wxString& folderName, const wxString& prefix, wxZipOutputStream& zip);
