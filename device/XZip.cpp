// ZIP writer for rebuilt books on wx's wxZipOutputStream.
//
// At every level each sub-folder's directory entry comes first, followed at
// once by everything below it, then the level's own files; names beginning
// with "." are not packed. No method is set per entry, so the writer stores
// entries whose first block is 6 bytes or shorter and deflates the others.
#include "XZip.h"

#include "LocalFile.h"

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/strconv.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

// Marks its name as UTF-8 (general-purpose flag bit 11), so that readers
// do not take it for code page 437.
class Utf8ZipEntry : public wxZipEntry {
public:
    Utf8ZipEntry(const wxString& name, const wxDateTime& when, wxFileOffset size = wxInvalidOffset)
        : wxZipEntry(name, when, size) {
        SetFlags(GetFlags() | wxZIP_LANG_ENC_UTF8);
    }
};

wxString EntryName(const wxString& prefix, const wxString& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

bool PackFolder(const wxString& folderName, const wxString& prefix, wxZipOutputStream& zip, int depth) {
    if (!folderName.EndsWith(wxFileName::GetPathSeparator()) || depth > kMaxFolderDepth)
        return false;
    wxDir dir(folderName);
    if (!dir.IsOpened())
        return false;

    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS | wxDIR_NO_FOLLOW); more;
         more = dir.GetNext(&name)) {
        if (name.StartsWith("."))
            continue;
        const wxString entry = EntryName(prefix, name);
        auto* record = new Utf8ZipEntry(entry + "/", wxDateTime::Now());
        record->SetIsDir(true);
        if (!zip.PutNextEntry(record))
            return false;
        if (!PackFolder(folderName + name + wxFileName::GetPathSeparator(), entry, zip, depth + 1))
            return false;
    }
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_NO_FOLLOW); more;
         more = dir.GetNext(&name)) {
        if (name.StartsWith("."))
            continue;
        const wxString path = folderName + name;
        struct stat st;
        wxDateTime when;
        if (stat(path.utf8_str(), &st) == 0)
            when = wxDateTime(static_cast<time_t>(st.st_ctime));
        auto* record = new Utf8ZipEntry(EntryName(prefix, name), when);
        if (!zip.PutNextEntry(record))
            return false;
        wxFileInputStream input(path);
        if (!input.IsOk())
            return false;
        zip.Write(input);
        if (!zip.IsOk() || !(input.Eof() || input.GetLastError() == wxSTREAM_NO_ERROR))
            return false;
    }
    return true;
}

}  // namespace

bool ZipFolder(const wxString& folderName, const wxString& prefix, wxZipOutputStream& zip) {
    return PackFolder(folderName, prefix, zip, 0);
}

bool ZipFolder(const wxString& folder, const wxString& zipFile) {
    const std::string target(zipFile.utf8_str());
    std::string temp;
    int fd = CreateTempBeside(target, &temp);
    if (fd < 0)
        return false;
    close(fd);
    bool ok;
    {
        wxFFileOutputStream file(wxString::FromUTF8(temp), "wb");
        if (!file.IsOk()) {
            unlink(temp.c_str());
            return false;
        }
        wxZipOutputStream zip(file, -1, wxConvUTF8);
        ok = ZipFolder(folder, wxString(), zip);
        ok = zip.Close() && ok;
        ok = file.Close() && ok;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    return CommitTemp(temp, target);
}
