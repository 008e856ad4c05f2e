// Copy of a local file on a mounted iPod to the computer. The source is
// opened below the volume's root through no link; the copy goes to a
// temporary file beside the target and is renamed into place only when
// every byte of the source's size has arrived, so a failed or short copy
// leaves no partial file and an old target stays as it was.
#include <sys/stat.h>

#include <string>

#include <wx/log.h>

#include "CopyLoop.h"
#include "SafePath.h"
#include "SafeWriter.h"
#include "ScopedFd.h"
#include "XiPod.h"

namespace {

using harbex::platform::ScopedFd;

// Creates every missing folder of the target's path, cutting at '/' or '\'.
void MakeParentFolders(const std::string& target) {
    for (size_t i = 1; i < target.size(); i++) {
        if (target[i] == '/' || target[i] == '\\')
            mkdir(target.substr(0, i).c_str(), 0777);
    }
}

bool CopyOpened(int in, const struct stat& st, const std::string& to) {
    harbex::platform::SafeWriter out;
    if (!out.Open(to)) {
        MakeParentFolders(to);
        if (!out.Open(to))
            return false;
    }
    harbex::platform::LocalCopyStep step(in);
    harbex::platform::CopyPlan plan;
    plan.size = std::uint64_t(st.st_size);
    plan.step = harbex::platform::kLocalCopyStep;
    const auto result = harbex::platform::RunCopy(step, out.fd(), plan);
    return result.end == harbex::platform::CopyEnd::Done && out.Commit();
}

}  // namespace

bool CopyFileBelow(const std::string& root, const wchar_t* source, const wchar_t* target) {
    if (!source || !target)
        return false;
    wxLogNull noLog;
    const std::string from(wxString(source).utf8_str());
    const std::string to(wxString(target).utf8_str());
    struct stat st;
    ScopedFd in(root.empty() ? harbex::platform::OpenRegularFile(from, false, &st)
                             : harbex::platform::OpenFileUnder(root, from, &st));
    if (in.get() < 0)
        return false;
    return CopyOpened(in.get(), st, to);
}

bool MyCopyFileEx2(const wchar_t* source, const wchar_t* target) {
    return CopyFileBelow(std::string(), source, target);
}
