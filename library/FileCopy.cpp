// Copy of a local file on a mounted iPod to the computer. The source is
// opened below the volume's root through no link; the copy goes to a
// temporary file beside the target and is renamed into place only when
// every byte of the source's size has arrived, so a failed or short copy
// leaves no partial file and an old target stays as it was.
#include <string>

#include <wx/log.h>

#include "CopyLoop.h"
#include "XiPod.h"

bool CopyFileBelow(const std::string& root, const wchar_t* source, const wchar_t* target) {
    if (!source || !target)
        return false;
    wxLogNull noLog;
    return harbex::io::CopyLocalFile(root, std::string(wxString(source).utf8_str()),
                                           std::string(wxString(target).utf8_str()),
                                           harbex::io::kLocalCopyStep) ==
           harbex::io::LocalCopyEnd::Done;
}

bool MyCopyFileEx2(const wchar_t* source, const wchar_t* target) {
    return CopyFileBelow(std::string(), source, target);
}
