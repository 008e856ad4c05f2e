// Shared parts of the transfer tests.
#include "transfer_test_util.h"

#include <dirent.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <wx/log.h>

#include "SafeWriter.h"

namespace harbex::test {

// GLib returns a newly allocated hex string that the caller must release, so it is copied into out
// before g_free. The size is passed explicitly, so zero bytes inside the file are hashed like any
// others.
std::string Sha256File(const std::string& path) {
    const std::string data = ReadFile(path);
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                             reinterpret_cast<const guchar*>(data.data()),
                                             data.size());
    std::string out(sum);
    g_free(sum);
    return out;
}

namespace {

// Visits each entry before descending into it, with its path relative to root: rel "a" and name
// "b" give "a/b". A folder that cannot be opened is skipped without an error. lstat does not
// follow links, so a link to a folder is reported as not regular and never entered, which keeps
// link cycles from recursing forever.
void Walk(const std::string& root, const std::string& rel,
          const std::function<void(const std::string&, bool)>& visit) {
    DIR* dir = opendir((rel.empty() ? root : root + "/" + rel).c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((root + "/" + child).c_str(), &st) != 0)
            continue;
        visit(child, S_ISREG(st.st_mode));
        if (S_ISDIR(st.st_mode))
            Walk(root, child, visit);
    }
    closedir(dir);
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& root) {
    std::vector<std::string> out;
    Walk(root, "", [&](const std::string& path, bool file) {
        if (file)
            out.push_back(path);
    });
    // readdir gives no fixed order; sorting lets two listings be compared directly.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> TempLeftovers(const std::string& root) {
    std::vector<std::string> out;
    Walk(root, "", [&](const std::string& path, bool) {
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
        // the name; "a/b.part" gives "b.part".
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // Folders count too, and ".part" matches anywhere in the name, not just at its end.
        if (name.rfind(harbex::io::kSafeTempPrefix, 0) == 0 || name.find(".part") != std::string::npos)
            out.push_back(path);
    });
    return out;
}

void MakeV73(const std::string& dir) {
    CopyTree(SharedFixture("real/device-v73"), dir);
    RunFixtureBuilder("track_files.py", {dir});
}

void AppEnvironment::SetUp() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // The instance must be set before wxEntryStart, which otherwise creates an application object
    // of its own.
    wxApp::SetInstance(new HarbexApp());
    ASSERT_TRUE(wxEntryStart(argc, argv));
    wxLog::EnableLogging(false);
    iPods = new C_ItemList();
}

void AppEnvironment::TearDown() {
    delete iPods;
    iPods = nullptr;
    wxEntryCleanup();
}

iPlaylist* PlaylistNamed(const C_ItemList& lists, const char* name) {
    for (long i = 0; i < lists.count; i++) {
        auto* list = static_cast<iPlaylist*>(lists.Get(i));
        if (U8(list->m_strName) == name)
            return list;
    }
    return nullptr;
}

}  // namespace harbex::test
