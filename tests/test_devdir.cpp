// CDevDir against the simulated device: listings of the AFC root and of app
// containers, entry status, folder creation, rename and removal with their
// failures, the binding message, and the gathering of an app's data files.
#include "CiDevice.h"
#include "CiFuse.h"
#include "DevDir.h"
#include "DeviceAppHooks.h"
#include "SimulatedDevice.h"
#include "GuiSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/progdlg.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using harbex::test::MakeDirs;
using harbex::test::SimulatedDevice;
using harbex::test::TempDir;
using harbex::test::Watchdog;
using harbex::test::WriteFile;

namespace {

// Runs CDevDir trees against a simulated device whose AFC root and two app containers are
// temporary local folders, so what an operation did on the device can be checked on the disk. The
// fixture fills those folders, attaches the device and keeps one CiFuse, which trees made with
// Root() share. Tests load the nodes, change entries through them and provoke failures with fault
// and service requests. Notices raised on the way collect in g_notices, and the teardown turns
// captured warnings into test failures. wxWidgets is started in main before the tests, as the
// gathering tests build real progress dialogs.
const char kUdid[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c";
const char kApp[] = "com.example.reader";
const char kOddApp[] = "com.example.odd";

struct Notice {
    std::string text;
    std::string caption;
    long style;
};
// Global, so it outlives a single test: SetUp empties it, and a test that counts notices per case
// must empty it again for each case.
std::vector<Notice> g_notices;

struct RecordNotices : DeviceAppHooks {
    // Answers at once with wxOK, so no message box can hold up the run.
    int NotifyMessage(const wxString& text, const wxString& caption, long style) override {
        g_notices.push_back({std::string(text.utf8_str()), std::string(caption.utf8_str()), style});
        return wxOK;
    }
};

// Copies the bytes, because the buffer that utf8_str() returns may live only until the end of the
// expression.
std::string Utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

// Keeps the order in which the node holds its entries, so comparisons check the sorting too: ".."
// first, then capitals before small letters, as in "Sub" before "book.epub".
std::vector<std::string> Names(CDevDir& node) {
    std::vector<std::string> names;
    for (size_t i = 0; i < node.GetSubs().GetCount(); ++i)
        names.push_back(Utf8(node.GetSubs()[i].GetName()));
    return names;
}

// Points at the entry inside the node, not at a copy, so a rename or deletion through it changes
// the tree. Gives nullptr when no name matches; look an entry up again after a deletion.
CDevDir* Child(CDevDir& node, const std::string& name) {
    for (size_t i = 0; i < node.GetSubs().GetCount(); ++i) {
        if (Utf8(node.GetSubs()[i].GetName()) == name)
            return &node.GetSubs()[i];
    }
    return nullptr;
}

std::vector<std::string> Strings(const wxArrayString& array) {
    std::vector<std::string> out;
    for (size_t i = 0; i < array.GetCount(); ++i)
        out.push_back(Utf8(array[i]));
    return out;
}

// A progress dialog whose user cancels at the given pulse.
class CancellingDialog : public wxProgressDialog {
public:
    // With 0 the dialog never cancels by itself and merely counts its pulses.
    explicit CancellingDialog(int cancelAt)
        : wxProgressDialog(wxT("Gathering"), wxT("Files"), 100, nullptr, wxPD_CAN_ABORT), cancelAt_(cancelAt) {}
    // The pulse is counted before the check, so cancelAt 1 refuses the very first one and the
    // refused pulse is part of the count. Later pulses are refused as well, since the count stays
    // at or above the limit.
    bool Pulse(const wxString& message = wxEmptyString, bool* skip = nullptr) override {
        ++pulses_;
        if (cancelAt_ > 0 && pulses_ >= cancelAt_)
            return false;
        return wxProgressDialog::Pulse(message, skip);
    }
    int pulses() const { return pulses_; }

private:
    int cancelAt_;
    int pulses_ = 0;
};

class DevDirTest : public ::testing::Test {
protected:
    // Builds the folders before the device is attached and opened. The sizes, names and times set
    // here are the numbers the tests compare with, so a change to a file must be carried over to
    // them.
    void SetUp() override {
        ASSERT_TRUE(sim_.ok());
        g_notices.clear();
        SetDeviceAppHooks(&hooks_);

        MakeDirs(root_ / "Music");
        MakeDirs(root_ / "Empty");
        MakeDirs(root_ / "Delete/sub");
        WriteFile(root_ / "Music/a.mp3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        WriteFile(root_ / "Music/b.m4a", "m4a!");
        WriteFile(root_ / "Delete/x.txt", "x");
        WriteFile(root_ / "Delete/sub/y.txt", "y");
        // A fixed modification time for GetTime to be compared with. It has to be set after the
        // file is written, because writing sets the current time.
        struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "Music/a.mp3").c_str(), times, 0), 0);

        MakeDirs(app_ / "Library/Preferences");
        MakeDirs(app_ / "Library/Caches");
        MakeDirs(app_ / "Documents/Sub");
        MakeDirs(app_ / "Documents/Empty");
        MakeDirs(app_ / "tmp/Library");
        // The gathering test expects this file, the PeoplePicker one and the
        // .GlobalPreferences.plist under Documents/Sub to be left out, while the app's own
        // preferences below are gathered.
        WriteFile(app_ / "Library/Preferences/.GlobalPreferences.plist", "0123456789");
        WriteFile(app_ / "Library/Preferences/com.apple.PeoplePicker.plist", "people");
        WriteFile(app_ / "Library/Preferences/com.example.reader.plist", std::string(100, 'p'));
        // Five bytes more than 3 MiB: the gathered size is expected as 3, which shows that it
        // counts whole MiB and drops the rest.
        WriteFile(app_ / "Library/Caches/big.bin", std::string((3u << 20) + 5, 'b'));
        WriteFile(app_ / "Documents/book.epub", "epub");
        WriteFile(app_ / "Documents/Sub/.GlobalPreferences.plist", "global");
        WriteFile(app_ / "Documents/Sub/notes.txt", "notes!!");
        WriteFile(app_ / "tmp/cache.bin", "tmp");
        // A folder named Library below tmp: its file must not be gathered, since only the Library
        // and Documents at the top of the container count.
        WriteFile(app_ / "tmp/Library/x.plist", "x");
        WriteFile(app_ / "Top.txt", "top");
        // An app whose "Library" is a file and whose "Documents" is a folder.
        WriteFile(odd_ / "Library", "not a folder");
        MakeDirs(odd_ / "Documents");
        WriteFile(odd_ / "Documents/only.txt", "only");

        // Maps each app id to the local folder that plays its container; an id absent from this
        // map has no container to bind to.
        const std::string apps = std::string("\"apps\": {\"") + kApp + "\": " + SimulatedDevice::Quote(app_.path()) +
                                 ", \"" + kOddApp + "\": " + SimulatedDevice::Quote(odd_.path()) + "}";
        ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5"}, )" + apps));
        device_ = std::make_unique<CiDevice>();
        ASSERT_TRUE(device_->InitByID(kUdid)) << device_->m_szError;
        fuse_ = std::make_unique<CiFuse>();
        // A plain pointer to a device owned by the fixture, so the CiFuse has to go before the
        // device does.
        fuse_->m_pDevice = device_.get();
    }

    void TearDown() override {
        // The desktop libraries log debug lines of their own; warnings fail.
        for (const auto& m : log_.messages()) {
            if (m.level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
                ADD_FAILURE() << "unexpected log message: " << m.text;
        }
        // hooks_ is a member of this fixture, so it is unregistered before it is destroyed and no
        // later notice can reach a dead object.
        SetDeviceAppHooks(nullptr);
        // Released before the device it points to.
        fuse_.reset();
        device_.reset();
        // The simulator is shared between tests; detaching lets the next SetUp attach the same id
        // with new folders.
        sim_.Request(R"({"op": "detach", "udid": ")" + std::string(kUdid) + "\"}");
    }

    bool Do(const std::string& op, const std::string& fields) { return sim_.Do(op, kUdid, fields); }
    // An empty app id selects the AFC root, another one that app's container. Nothing is listed
    // yet when the node is returned, so entries loaded later take the caller's object as their
    // parent.
    CDevDir Root(const char* app = "") {
        return CDevDir(device_.get(), fuse_.get(), wxT("/"), wxEmptyString, wxString::FromUTF8(app), wxT("tag"));
    }

    Watchdog watchdog_{120};
    RecordNotices hooks_;
    harbex::test::GLogCapture log_;
    SimulatedDevice& sim_ = harbex::test::SharedSimulatedDevice();
    TempDir root_;
    TempDir app_;
    TempDir odd_;
    // Declared before fuse_, so that fuse_ is destroyed first even where TearDown has not reset
    // them.
    std::unique_ptr<CiDevice> device_;
    std::unique_ptr<CiFuse> fuse_;
};

TEST_F(DevDirTest, ListsTheAfcRootLazily) {
    CDevDir root = Root();
    EXPECT_EQ(Utf8(root.GetFullPath()), "/");
    // Creating a node lists nothing; the entries appear with LoadSubs.
    EXPECT_EQ(root.GetSubs().GetCount(), 0u);
    ASSERT_TRUE(root.LoadSubs());
    EXPECT_EQ(Names(root), (std::vector<std::string>{"..", "Delete", "Empty", "Music"}));
    for (size_t i = 0; i < root.GetSubs().GetCount(); ++i) {
        EXPECT_EQ(Utf8(root.GetSubs()[i].GetFolder()), "/");
        // Entries keep the address of their parent, so a loaded node must stay where it is.
        EXPECT_EQ(root.GetSubs()[i].GetParent(), &root);
        EXPECT_EQ(Utf8(root.GetSubs()[i].GetTag()), "tag");
        EXPECT_EQ(root.GetSubs()[i].GetFuse(), fuse_.get());
    }
    // Loaded once: a new entry shows only in a new tree.
    MakeDirs(root_ / "Later");
    // The second call succeeds without listing again: the count stays at four although the device
    // now has a fifth entry, "Later".
    EXPECT_TRUE(root.LoadSubs());
    EXPECT_EQ(root.GetSubs().GetCount(), 4u);

    CDevDir* music = Child(root, "Music");
    ASSERT_NE(music, nullptr);
    EXPECT_TRUE(music->IsDir());
    ASSERT_TRUE(music->LoadSubs());
    EXPECT_EQ(Names(*music), (std::vector<std::string>{"..", "a.mp3", "b.m4a"}));
    CDevDir* a = Child(*music, "a.mp3");
    EXPECT_EQ(Utf8(a->GetFolder()), "/Music/");
    EXPECT_EQ(Utf8(a->GetFullPath()), "/Music/a.mp3");
    // Listing fetches names only; the status of an entry is fetched when something asks for it.
    EXPECT_FALSE(music->IsSubStated());
    EXPECT_FALSE(a->IsDir());
    EXPECT_EQ(a->GetSize(), 26);
    EXPECT_EQ(a->GetTime(), 1500000000);
    // Now a.mp3 has its status, but ".." and b.m4a do not, and the folder counts as stated only
    // once all its entries are.
    EXPECT_FALSE(music->IsSubStated());
    for (size_t i = 0; i < music->GetSubs().GetCount(); ++i)
        music->GetSubs()[i].GetStat(false);
    EXPECT_TRUE(music->IsSubStated());
}

TEST_F(DevDirTest, ListingOfOnlyDotsGivesTheParentEntry) {
    CDevDir root = Root();
    ASSERT_TRUE(root.LoadSubs());
    CDevDir* empty = Child(root, "Empty");
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(empty->LoadSubs());
    ASSERT_EQ(Names(*empty), std::vector<std::string>{".."});
    CDevDir& up = empty->GetSubs()[0];
    EXPECT_EQ(Utf8(up.GetFolder()), "/Empty/");
    struct stat* own = empty->GetStat(false);
    ASSERT_NE(own, nullptr);
    // The ".." entry hands out the status of the folder that lists it, the very same pointer, even
    // when called with true. It therefore lasts no longer than that folder's own.
    EXPECT_EQ(up.GetStat(false), own);
    EXPECT_EQ(up.GetStat(true), own);
    EXPECT_TRUE(up.IsDir());
    // Size and time stay 0 although a status is there, so ".." never shows the folder's values as
    // its own.
    EXPECT_EQ(up.GetSize(), 0);
    EXPECT_EQ(up.GetTime(), 0);
}

TEST_F(DevDirTest, FailedListingAndStatusLeaveNothingLoaded) {
    // Built by hand rather than taken from a listing, so the node can name a folder the device
    // does not have yet.
    CDevDir missing(device_.get(), fuse_.get(), wxT("/"), wxT("Later"), wxEmptyString, wxEmptyString);
    EXPECT_FALSE(missing.LoadSubs());
    EXPECT_EQ(missing.GetStat(false), nullptr);
    EXPECT_FALSE(missing.IsDir());
    EXPECT_EQ(missing.GetSize(), 0);
    // Nothing was kept: once the folder exists, the same node lists it.
    MakeDirs(root_ / "Later/inner");
    // The earlier failure was not remembered: the same node asks the device again and now gets an
    // answer.
    EXPECT_NE(missing.GetStat(false), nullptr);
    EXPECT_TRUE(missing.LoadSubs());
    EXPECT_EQ(Names(missing), (std::vector<std::string>{"..", "inner"}));

    // The path ends in a slash because that is how the listing asks for the folder.
    ASSERT_TRUE(Do("afc_fault", R"("operation": "read_dir", "path": "/Music/", "status": 10)"));
    CDevDir music(device_.get(), fuse_.get(), wxT("/"), wxT("Music"), wxEmptyString, wxEmptyString);
    EXPECT_FALSE(music.LoadSubs());
    // A failed listing is reported by the return value alone; notices come from a failed binding.
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(DevDirTest, AppContainerTreesAndRebinding) {
    CDevDir app = Root(kApp);
    CDevDir media = Root();
    ASSERT_TRUE(app.LoadSubs());
    EXPECT_EQ(Names(app), (std::vector<std::string>{"..", "Documents", "Library", "Top.txt", "tmp"}));
    EXPECT_EQ(Utf8(device_->m_strAppId), kApp);
    // The shared service is rebound for each tree as it is used.
    ASSERT_TRUE(media.LoadSubs());
    EXPECT_EQ(Utf8(device_->m_strAppId), "");
    EXPECT_EQ(Names(media), (std::vector<std::string>{"..", "Delete", "Empty", "Music"}));
    CDevDir* top = Child(app, "Top.txt");
    ASSERT_NE(top, nullptr);
    // The shared service was last bound to the AFC root, which has no Top.txt, so the size 3 can
    // be had only if the node binds its own app again before asking.
    EXPECT_EQ(top->GetSize(), 3);
    EXPECT_EQ(Utf8(device_->m_strAppId), kApp);
    EXPECT_EQ(Utf8(top->GetAppId()), kApp);
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(DevDirTest, NodeWithoutServiceMakesItsOwn) {
    CDevDir root(device_.get(), nullptr, wxT("/"), wxEmptyString, wxString::FromUTF8(kApp), wxEmptyString);
    ASSERT_TRUE(root.LoadSubs());
    ASSERT_NE(root.GetFuse(), nullptr);
    CDevDir* docs = Child(root, "Documents");
    ASSERT_NE(docs, nullptr);
    // The service made for the root is handed on to its entries; they do not each make another.
    EXPECT_EQ(docs->GetFuse(), root.GetFuse());
    ASSERT_TRUE(docs->LoadSubs());
    EXPECT_EQ(Names(*docs), (std::vector<std::string>{"..", "Empty", "Sub", "book.epub"}));
}

TEST_F(DevDirTest, BindingFailuresAreShown) {
    struct Case {
        const char* app;
        bool serviceOff;
        std::string text;
    };
    // The first app is unknown to the device, while the second is known but its service is off.
    // The service is not switched on again in the loop, so that case has to stay last.
    const std::vector<Case> cases = {
        {"com.example.gone", false,
         "App lookup failed, if the App removed from your device, please select User Applications then click "
         "Refresh button."},
        {kApp, true, "Failed to start AFC service 'com.apple.mobile.house_arrest' on the device.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        g_notices.clear();
        if (c.serviceOff) {
            ASSERT_TRUE(Do("service", R"("name": "com.apple.mobile.house_arrest", "on": false)"));
        }
        CDevDir root = Root(c.app);
        EXPECT_FALSE(root.InitFuse());
        EXPECT_FALSE(root.LoadSubs());
        EXPECT_EQ(root.GetStat(false), nullptr);
        // One notice for each of the three calls above: a failed binding is tried anew, and
        // reported anew, every time it is needed.
        ASSERT_EQ(g_notices.size(), 3u);
        EXPECT_EQ(g_notices[0].text, c.text);
        EXPECT_EQ(g_notices[0].caption, "Message");
        EXPECT_EQ(g_notices[0].style, wxOK | wxCENTRE);
    }
}

TEST_F(DevDirTest, MakesAndRenamesEntries) {
    CDevDir root = Root();
    ASSERT_TRUE(root.LoadSubs());
    CDevDir* music = Child(root, "Music");
    ASSERT_TRUE(music->LoadSubs());

    // Takes the full device path and splits it at the last slash, here into "/Music/" and "New".
    CDevDir* made = music->NewSubDir(wxT("/Music/New"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Utf8(made->GetFolder()), "/Music/");
    EXPECT_EQ(Utf8(made->GetName()), "New");
    EXPECT_EQ(made->GetParent(), music);
    EXPECT_TRUE(fs::is_directory(root_ / "Music/New"));
    EXPECT_TRUE(made->IsDir());
    EXPECT_EQ(music->NewSubDir(wxT("/No/Such/Folder")), nullptr);
    // A new folder goes to the end without sorting, and the refused one above has left no entry
    // behind.
    EXPECT_EQ(Names(*music), (std::vector<std::string>{"..", "a.mp3", "b.m4a", "New"}));

    CDevDir* b = Child(*music, "b.m4a");
    EXPECT_EQ(b->GetSize(), 4);
    ASSERT_TRUE(b->Rename(wxT("c.m4a")));
    EXPECT_EQ(Utf8(b->GetFullPath()), "/Music/c.m4a");
    EXPECT_TRUE(fs::exists(root_ / "Music/c.m4a"));
    EXPECT_FALSE(fs::exists(root_ / "Music/b.m4a"));
    EXPECT_FALSE(music->IsSubStated());
    // Still 4 bytes, now asked for under the new path.
    EXPECT_EQ(b->GetSize(), 4);

    // Names that would reach another folder are refused, and so is a
    // rename the device refuses.
    ASSERT_TRUE(Do("afc_fault", R"("operation": "rename_path", "path": "/Music/a.mp3", "status": 10)"));
    // The first four are refused as names; "z.mp3" is a proper name and fails through the fault
    // set above.
    for (const wchar_t* name : {L"a/b", L"..", L".", L"", L"z.mp3"}) {
        SCOPED_TRACE(wxString(name).utf8_str());
        EXPECT_FALSE(Child(*music, "a.mp3")->Rename(name));
    }
    EXPECT_FALSE(Child(*music, "..")->Rename(wxT("Up")));
    // After a refusal the node keeps its old name, in step with the file on the device.
    EXPECT_EQ(Utf8(Child(*music, "a.mp3")->GetFullPath()), "/Music/a.mp3");
    EXPECT_TRUE(fs::exists(root_ / "Music/a.mp3"));
    EXPECT_TRUE(fs::is_directory(root_ / "Empty"));
}

TEST_F(DevDirTest, DeleteReportsWhatTheDeviceDid) {
    CDevDir root = Root();
    ASSERT_TRUE(root.LoadSubs());
    CDevDir* del = Child(root, "Delete");
    ASSERT_TRUE(del->LoadSubs());
    EXPECT_EQ(Names(*del), (std::vector<std::string>{"..", "sub", "x.txt"}));

    // Not a child.
    CDevDir stranger(device_.get(), fuse_.get(), wxT("/Delete/"), wxT("x.txt"), wxEmptyString, wxEmptyString);
    EXPECT_FALSE(del->DeleteSub(&stranger));
    EXPECT_FALSE(root.Delete());
    // The parent entry is never removed through "..".
    EXPECT_FALSE(Child(*del, "..")->Delete());
    EXPECT_TRUE(fs::exists(root_ / "Music/a.mp3"));

    // Refused by the device: false, and the node stays.
    ASSERT_TRUE(Do("afc_fault", R"("operation": "remove_path", "path": "/Delete/x.txt", "status": 10)"));
    ASSERT_TRUE(Do("afc_fault", R"("operation": "remove_path", "path": "/Delete/sub", "status": 10)"));
    EXPECT_FALSE(Child(*del, "x.txt")->Delete());
    CDevDir* sub = Child(*del, "sub");
    // Loaded before the deletion, so that a list exists which the half-finished deletion makes out
    // of date.
    ASSERT_TRUE(sub->LoadSubs());
    // The contents go first and the folder last. Here y.txt is removed, then the folder itself is
    // refused, so the result is false although something is gone.
    EXPECT_FALSE(sub->Delete());
    EXPECT_EQ(Names(*del), (std::vector<std::string>{"..", "sub", "x.txt"}));
    EXPECT_TRUE(fs::exists(root_ / "Delete/x.txt"));
    EXPECT_TRUE(fs::is_directory(root_ / "Delete/sub"));
    // What went from the folder is listed afresh.
    EXPECT_FALSE(fs::exists(root_ / "Delete/sub/y.txt"));
    // Elsewhere a second LoadSubs keeps the old list; this one shows the change because the failed
    // deletion dropped what was loaded.
    EXPECT_TRUE(sub->LoadSubs());
    EXPECT_EQ(Names(*sub), std::vector<std::string>{".."});

    ASSERT_TRUE(Do("clear_faults", ""));
    EXPECT_TRUE(Child(*del, "x.txt")->Delete());
    EXPECT_TRUE(Child(*del, "sub")->Delete());
    EXPECT_EQ(Names(*del), std::vector<std::string>{".."});
    EXPECT_TRUE(fs::is_empty(root_ / "Delete"));

    // A folder with contents goes with them.
    CDevDir* music = Child(root, "Music");
    // The test never listed this folder, so the deletion has to find a.mp3 and b.m4a by itself.
    EXPECT_TRUE(root.DeleteSub(music));
    EXPECT_FALSE(fs::exists(root_ / "Music"));
    EXPECT_EQ(Names(root), (std::vector<std::string>{"..", "Delete", "Empty"}));
}

TEST_F(DevDirTest, GathersTheDataFilesOfAnApp) {
    struct Case {
        const char* app;
        std::vector<std::string> paths;
        std::vector<long> sizes;
        uint64_t total;
    };
    // For the first app the total is 1000 + 7 + 4 + 3145733 + 100 = 3146844 bytes, where 1000 is
    // the starting value. Sizes are whole MiB, so the small files give 0 and 3145733 bytes give 3.
    // The second app adds only the 4 bytes of only.txt, because its Library is a file and cannot
    // be walked.
    const std::vector<Case> cases = {
        {kApp,
         {"/Documents/Sub/notes.txt", "/Documents/book.epub", "/Library/Caches/big.bin",
          "/Library/Preferences/com.example.reader.plist"},
         {0, 0, 3, 0},
         1000 + 7 + 4 + (3u << 20) + 5 + 100},
        {kOddApp, {"/Documents/only.txt"}, {0}, 1000 + 4},
    };
    CancellingDialog dialog(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        CDevDir root = Root(c.app);
        wxArrayString appIds, tags, labels, paths;
        // An entry from before the call must survive, since the gathering appends to the arrays
        // and does not clear them.
        appIds.Add(wxT("earlier"));
        wxArrayLong sizes;
        uint64_t total = 1000;
        // Returns the number of files added by this call, 4 for the first app, not the length of
        // appIds, which is 5.
        const int n = root.GetDataFiles(appIds, tags, wxT("Books"), labels, paths, sizes, &dialog, total);
        ASSERT_EQ(n, static_cast<int>(c.paths.size()));
        EXPECT_EQ(Strings(paths), c.paths);
        std::vector<long> gotSizes(sizes.begin(), sizes.end());
        EXPECT_EQ(gotSizes, c.sizes);
        EXPECT_EQ(total, c.total);
        std::vector<std::string> ids = {"earlier"};
        ids.insert(ids.end(), c.paths.size(), c.app);
        EXPECT_EQ(Strings(appIds), ids);
        EXPECT_EQ(Strings(tags), std::vector<std::string>(c.paths.size(), "tag"));
        EXPECT_EQ(Strings(labels), std::vector<std::string>(c.paths.size(), "Books"));
    }
    EXPECT_GT(dialog.pulses(), 10);
}

TEST_F(DevDirTest, CancelledGatheringKeepsWhatItHas) {
    struct Case {
        int cancelAt;
        size_t kept;
    };
    // Pulses: the start, then one per child of each folder walked.
    const std::vector<Case> cases = {{1, 0}, {2, 0}, {8, 0}, {9, 1}, {10, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAt);
        CancellingDialog dialog(c.cancelAt);
        CDevDir root = Root(kApp);
        wxArrayString appIds, tags, labels, paths;
        wxArrayLong sizes;
        uint64_t total = 0;
        // Cancelling gives -1 instead of a count; the caller still finds the files gathered so far
        // in the arrays.
        EXPECT_EQ(root.GetDataFiles(appIds, tags, wxT("L"), labels, paths, sizes, &dialog, total), -1);
        // The walk ends at the first refused pulse and sends no more.
        EXPECT_EQ(dialog.pulses(), c.cancelAt);
        EXPECT_EQ(paths.GetCount(), c.kept);
        EXPECT_EQ(sizes.GetCount(), c.kept);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The application object is set by hand, as no wx macro creates one here, and it must be in
    // place before wxEntryStart initialises it.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    wxSetAssertHandler(harbex::test::FailOnWxAssert);
    // The result is held back so that wxWidgets is shut down after the last test and before the
    // program ends.
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
