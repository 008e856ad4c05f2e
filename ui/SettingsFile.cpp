// The settings file's folder, the one-time move out of the home folder, and
// the whole file's write.
#include "SettingsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "RegularFile.h"
#include "SafeWriter.h"
#include "TempFile.h"

namespace harbex::ui {

namespace {

// Larger is no settings file of this program's.
constexpr off_t kMostSettingsBytes = off_t(64) << 20;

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
    struct stat old;
    if (legacy == current || lstat(legacy.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return;
    struct stat st;
    if (lstat(current.c_str(), &st) == 0 || errno != ENOENT)
        return;  // the folder has its own settings: both stay
    if (std::rename(legacy.c_str(), current.c_str()) == 0) {
        harbex::io::FlushFolder(harbex::io::FolderOf(current));
        harbex::io::FlushFolder(harbex::io::FolderOf(legacy));
        return;
    }
    if (errno != EXDEV)
        return;
    // The copy keeps the old file's mode, as the rename would.
    std::string bytes;
    off_t size = 0;
    if (!harbex::io::ReadRegularFile(legacy, kMostSettingsBytes, SIZE_MAX, bytes, &size) ||
        off_t(bytes.size()) != size)
        return;
    harbex::io::SafeWriter writer;
    writer.CommitAlone();
    if (!writer.Open(current))
        return;
    writer.SetFinalMode(old.st_mode);
    if (writer.Write(bytes.data(), bytes.size()) && writer.Commit())
        std::remove(legacy.c_str());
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

wxFileConfig* NewSettingsStore(const wxString& localFile) {
    auto* config = new wxFileConfig("Harbex", "harbex.org", localFile, wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE, wxConvAuto());
    config->DisableAutoSave();
    config->SetExpandEnvVars(false);
    return config;
}

bool SaveSettingsFile(wxFileConfig& config, const wxString& path) {
    wxMemoryOutputStream out;
    if (!config.Save(out, wxConvUTF8))
        return false;
    const std::string target(path.utf8_str());
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    harbex::io::SafeWriter writer;
    writer.CommitAlone();
    if (!writer.Open(target))
        return false;
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        writer.SetFinalMode(st.st_mode);
    return writer.Write(bytes.data(), bytes.size()) && writer.Commit();
}

}  // namespace harbex::ui
