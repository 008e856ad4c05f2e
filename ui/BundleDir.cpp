// The program's resource folder, found from where its binary is.
#include "BundleDir.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harbex::ui {

namespace {

bool IsFolder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as one, and a path that can't be
    // read counts as missing.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ResourcesOf(const std::string& executable, bool (*hasFolder)(const std::string&)) {
    static const std::string kInside = "/Harbex.app/Contents/MacOS/";
    const std::size_t slash = executable.rfind('/');
    // Only an absolute path with a file name after its last slash can be placed; "harbex" or
    // "/opt/" gives an empty result.
    if (slash == std::string::npos || slash + 1 == executable.size() || executable[0] != '/')
        return {};
    const std::string folder = executable.substr(0, slash + 1);
    // "/b/Harbex.app/Contents/MacOS/harbex" has the folder "/b/Harbex.app/Contents/MacOS/";
    // dropping "MacOS/" and adding "Resources/" gives "/b/Harbex.app/Contents/Resources/". This
    // match is made on the text alone, without asking hasFolder.
    if (folder.size() >= kInside.size() &&
        folder.compare(folder.size() - kInside.size(), kInside.size(), kInside) == 0)
        return folder.substr(0, folder.size() - std::string("MacOS/").size()) + "Resources/";
    if (hasFolder && hasFolder(folder + "resources"))
        return folder + "resources/";
    return {};
}

const wxString& ResourcesDir() {
    static const wxString folder = [] {
        char buffer[PATH_MAX];
        // readlink writes no terminating null, so the string is built from the returned length; a
        // failure returns -1 and leads to the fallback.
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        const std::string found =
            length > 0 ? ResourcesOf(std::string(buffer, std::size_t(length)), IsFolder) : std::string();
        return found.empty() ? wxString(kResourcesDir) : wxString::FromUTF8(found.c_str());
    }();
    return folder;
}

std::string ExpectedResourcesDir() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return kResourcesDir;
    // The callback says yes to every folder, so the installed layout's path comes back even when
    // that folder is absent, which is just when the message needs it.
    return ResourcesOf(std::string(buffer, std::size_t(length)),
                       [](const std::string&) { return true; });
}

std::string MissingResource(const std::string& folder) {
    // The search stops at the first file not found, so the result names one path even when several
    // are missing.
    for (const char* name : {"title.htm", "logo.htm", "connect.htm", "images/Copy2Folder.bmp",
                             "images/Check.bmp", "icons/org.harbex.Harbex-48.png"})
        if (!IsFile(folder + name))
            return folder + name;
    return {};
}

}  // namespace harbex::ui
