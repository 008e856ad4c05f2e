// The settings file's folder and the one-time move out of the home folder.
#include "SettingsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <wx/filefn.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace harbex::ui {

namespace {

// Makes every missing folder of path, each with mode 0700.
bool MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        struct stat st;
        if (stat(prefix.c_str(), &st) != 0 && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// Moves the file at legacy to current when legacy is a regular file and
// nothing is at current. Across file systems it is copied, and the old
// file goes only once the copy is complete.
void TakeOver(const std::string& legacy, const std::string& current) {
    struct stat st;
    if (legacy == current || lstat(legacy.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (lstat(current.c_str(), &st) == 0 || errno != ENOENT)
        return;  // the folder has its own settings: both stay
    if (std::rename(legacy.c_str(), current.c_str()) == 0 || errno != EXDEV)
        return;
    const wxString from = wxString::FromUTF8(legacy), to = wxString::FromUTF8(current);
    if (wxCopyFile(from, to, false))
        wxRemoveFile(from);
}

}  // namespace

wxString PrepareSettingsFile(const wxString& name) {
    wxStandardPaths& paths = wxStandardPaths::Get();
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
    const std::string folder(paths.GetUserConfigDir().utf8_str());
    const std::string current = folder + "/" + std::string(name.utf8_str());
    if (MakeFolders(folder))
        TakeOver(std::string(wxGetHomeDir().utf8_str()) + "/" + std::string(name.utf8_str()), current);
    return wxString::FromUTF8(current);
}

}  // namespace harbex::ui
