// The working folder of the application: the folder holding its bundle.
#include "BundleDir.h"

#include <limits.h>
#include <unistd.h>

namespace harbex::ui {

std::string BundleParentOf(const std::string& executable) {
    static const std::string kInside = "/Harbex.app/Contents/MacOS/";
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos || slash + 1 == executable.size())
        return {};
    const std::string folder = executable.substr(0, slash + 1);
    if (folder.size() < kInside.size() ||
        folder.compare(folder.size() - kInside.size(), kInside.size(), kInside) != 0)
        return {};
    const std::string parent = folder.substr(0, folder.size() - kInside.size());
    return parent.empty() ? "/" : parent;
}

bool EnterBundleParent() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return false;
    const std::string parent = BundleParentOf(std::string(buffer, std::size_t(length)));
    return !parent.empty() && chdir(parent.c_str()) == 0;
}

}  // namespace harbex::ui
