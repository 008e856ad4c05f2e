// Device detection end to end: the real libimobiledevice subscription
// against the simulated device (plug in, unplug, unplug during the attach,
// a password-protected device, shutdown during an attach) and the disk-mode
// search over a fake sysfs tree and mount table, all posting to a window
// that records what it is asked to show.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <usbmuxd.h>
#include <wx/msgdlg.h>

#include "DatabaseCallbacks.h"
#include "DeviceDetect.h"
#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "Library.h"
#include "PostRequest.h"
#include "Purchased.h"
#include "SimulatedDevice.h"
#include "StalledVolume.h"
#include "TestSupport.h"
#include "finder_fake_ipod.h"
#include "model_support.h"

using namespace harbex::test;

namespace {

struct Post {
    std::string kind;  // "wait", "ipc", "message"
    int code;
    std::string text;
    void* data;
};

// The main window as the detection code sees it: it records every request
// and answers questions from a script.
class RecordingFrame : public HarbexFrame {
public:
    std::function<int(const std::string&)> answer = [](const std::string&) { return int(wxNO); };

    void OnShowWaitDlg(wxCommandEvent& event) override {
        Record({"wait", event.GetInt(), std::string(event.GetString().utf8_str()), nullptr});
    }
    void OnML(wxCommandEvent& event) override {
        Record({"ipc", event.GetInt(), "", event.GetClientData()});
    }
    void OnMessageDialog(wxCommandEvent& event) override {
        const std::string text(event.GetString().utf8_str());
        auto* posted = dynamic_cast<PostedEvent*>(&event);
        PostRequest* request = posted ? posted->request() : nullptr;
        Record({"message", event.GetInt(), text + "|" + std::string(request ? request->caption.utf8_str() : ""),
                nullptr});
        if (event.GetInt() == 1 && request)
            request->answer = answer(text);
    }

    std::vector<Post> Posts() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_posts.clear();
    }
    bool Has(const std::string& kind, int code) {
        for (const Post& p : Posts())
            if (p.kind == kind && p.code == code)
                return true;
        return false;
    }

private:
    void Record(const Post& post) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_posts.push_back(post);
    }
    std::mutex m_lock;
    std::vector<Post> m_posts;
};

constexpr const char* kTrying = "Trying to connect to device...";
constexpr const char* kLoading = "Loading database from device, please wait...";

long Totals() {
    return g_totalSongs + g_totalSize + g_totalPhotos + g_totalPhotoSize + g_checkedSongs +
           g_checkedSize + g_checkedPls;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// g_cs is free when another thread can take it at once.
bool CsFree() {
    bool taken = false;
    std::thread([&] {
        if (g_cs.TryEnter()) {
            taken = true;
            g_cs.Leave();
        }
    }).join();
    return taken;
}

CXiPod* ListedPod() {
    wxCriticalSectionLocker lock(g_cs);
    return iPods->count > 0 ? static_cast<CXiPod*>(iPods->Get(0)) : nullptr;
}

// A device-v73 copy laid out as an iOS device's media area, with store
// downloads, a camera roll, voice memos and books.
void MakeIosRoot(const std::string& root) {
    CopyTree(SharedFixture("real/device-v73"), root);
    std::filesystem::rename(root + "/iPod_Control", root + "/iTunes_Control");
    // Its covers are in formats of a Video iPod, not of the iPhone it claims
    // to be: left out, so that no warning about them is expected.
    std::filesystem::remove_all(root + "/iTunes_Control/Artwork");
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"downloads", root}), 0);
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"extras", root}), 0);
}

const char kValues[] =
    R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5", "SerialNumber": "C39DET0001",)"
    R"( "DeviceClass": "iPhone", "ModelNumber": "MD297"})";

// GLib warnings of the device threads, kept under a lock. The model tables
// are built on the first lookup by serial, whose warnings about the tables
// themselves are expected; any other warning fails the test.
std::mutex g_logLock;
std::vector<std::string> g_warnings;

void RecordWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))) {
        g_log_default_handler(domain, level, message, nullptr);
        return;
    }
    std::lock_guard<std::mutex> lock(g_logLock);
    g_warnings.push_back(message ? message : "");
}

class Detection : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousLog = g_log_set_default_handler(RecordWarning, nullptr);
        TempDir* tmp = new TempDir();
        m_tmp.reset(tmp);
        setenv("TMPDIR", tmp->path().c_str(), 1);
        ASSERT_TRUE(m_sim.ok());
        InstallDatabaseCallbacks();
        InstallPurchasedReader();
        m_frame = new RecordingFrame();
        wxGetApp().SetFrame(m_frame);
        m_fake.sources.paths.sysfsRoot = m_fake.dir / "nosys";
        m_fake.sources.paths.mountinfo = m_fake.dir / "nomountinfo";
        m_fake.sources.inquire = finder_test::DescriptionInquiry({});
    }
    void Start() {
        // A window destroyed before (the last test's) leaves the flag set.
        g_bExit = false;
        m_detection = MakeDeviceDetection(m_fake.sources);
        ASSERT_TRUE(m_detection->StartPhone(m_frame));
        ASSERT_TRUE(m_detection->StartPod());
        ASSERT_TRUE(m_sim.WaitForListeners(1));
    }
    // The window's close: the exit flag, the subscription, the disk loop.
    void Shutdown() {
        g_bExit = true;
        if (m_detection) {
            m_detection->EndPhone(Pump);
            m_detection->WaitPod(Pump);
        }
        m_detection.reset();
    }
    static void Pump() {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    void TearDown() override {
        Shutdown();
        // What is left listed goes as at window close.
        while (iPods->count > 0) {
            auto* pod = static_cast<CXiPod*>(iPods->Get(0));
            iPods->Del(0);
            delete pod;
            RunEventLoopUntil([] { return true; }, 100);
        }
        RunEventLoopUntil([] { return true; }, 100);
        wxGetApp().SetFrame(nullptr);
        // The window's destructor takes the device list with it.
        delete m_frame;
        if (!iPods)
            iPods = new C_ItemList();
        EXPECT_EQ(Totals(), 0);
        unsetenv("TMPDIR");
        g_log_set_default_handler(m_previousLog, nullptr);
        std::lock_guard<std::mutex> lock(g_logLock);
        for (const std::string& text : g_warnings)
            EXPECT_NE(text.find("Inconsistent ipod model tables"), std::string::npos) << text;
        g_warnings.clear();
    }
    bool Wait(const std::function<bool()>& done, int ms) { return RunEventLoopUntil(done, ms); }
    // Waits, without handling events, until the device's log of lockdown
    // requests holds `request`.
    bool DeviceSaw(const std::string& udid, const std::string& request) {
        const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(20));
        while (m_sim.Request(R"({"op": "log", "udid": ")" + udid + "\"}").find(request) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string Mirror(const std::string& udid) {
        return m_tmp->path() + "/harbex-" + std::to_string(getuid()) + "/iPhone Mirror/" + udid;
    }

    SimulatedDevice& m_sim = SharedSimulatedDevice();
    std::unique_ptr<TempDir> m_tmp;
    RecordingFrame* m_frame = nullptr;
    finder_test::FakeSystem m_fake;
    ScriptedDialogs m_dialogs;
    GLogFunc m_previousLog = nullptr;
    std::unique_ptr<CDetection> m_detection;
};

}  // namespace

TEST_F(Detection, PlugInAndUnplug) {
    TempDir root;
    MakeIosRoot(root.path());
    Start();
    const std::string udid = "00008030-000A11B22C33D44E";
    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_sim.Attach(udid, root.path(), kValues));
    ASSERT_TRUE(Wait([&] { return m_frame->Has("wait", WAIT_HIDE); }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, Scaled(std::chrono::seconds(20)));

    CXiPod* pod = ListedPod();
    ASSERT_NE(pod, nullptr);
    EXPECT_STREQ(pod->m_szName, udid.c_str());
    // 142 tracks of the database, 9 store downloads, 2 books.
    EXPECT_EQ(pod->m_Songs.count, 153);
    EXPECT_EQ(g_totalSongs, 153);
    EXPECT_TRUE(Exists(Mirror(udid) + "/iTunes_Control/iTunes/iTunesDB"));
    // Camera roll and voice memos listed over AFC, named below their folders.
    std::vector<std::string> albums;
    for (long i = 0; i < pod->m_PhotoAlbums.count; i++) {
        auto* album = static_cast<PhotoAlbum*>(pod->m_PhotoAlbums.Get(i));
        std::string line(album->m_strName.utf8_str());
        std::vector<std::string> names;
        for (long k = 0; k < album->m_Items.count; k++)
            names.push_back(std::string(static_cast<Photo*>(album->m_Items.Get(k))->m_strName.utf8_str()));
        std::sort(names.begin(), names.end());
        for (const auto& n : names)
            line += "|" + n.substr(0, 24);
        albums.push_back(line);
    }
    EXPECT_EQ(albums, (std::vector<std::string>{
                          "Photos", "Photo Library", "Camera Roll|100APPLE_IMG_0001.JPG|100APPLE_IMG_0003.mov|101APPLE_clip.M4V",
                          "Voice Memos|Memo 2.m4a|[Lunch_ notes_] Memo 1.m|[xxxxxxxxxxxxxxxxxxxxxxx"}));

    // In order: the wait box, its texts, the refresh, the new device, the
    // box closing; nothing else is asked of the window.
    const auto posts = m_frame->Posts();
    ASSERT_GE(posts.size(), 5u);
    EXPECT_EQ(posts.front().kind, "wait");
    EXPECT_EQ(posts.front().code, WAIT_SHOW);
    EXPECT_EQ(posts.front().text, kTrying);
    EXPECT_EQ(posts[1].code, WAIT_UPDATE);
    EXPECT_EQ(posts[1].text, kLoading);
    EXPECT_EQ(posts.back().kind, "wait");
    EXPECT_EQ(posts.back().code, WAIT_HIDE);
    std::vector<int> ipc;
    for (const Post& p : posts) {
        EXPECT_NE(p.kind, "message") << p.text;
        if (p.kind == "ipc")
            ipc.push_back(p.code);
        if (p.kind == "wait" && &p != &posts.front()) {
            EXPECT_NE(p.code, WAIT_SHOW);
        }
    }
    EXPECT_EQ(ipc, (std::vector<int>{IPC_REFRESH, IPC_DEVICE_ADDED}));
    EXPECT_EQ(posts[posts.size() - 2].kind, "ipc");
    EXPECT_EQ(posts[posts.size() - 2].data, pod);

    // The same device announced again: the wait box opens and closes.
    m_frame->Clear();
    attachDevice(udid.c_str());
    ASSERT_TRUE(Wait([&] { return m_frame->Posts().size() >= 2; }, 10000));
    const auto again = m_frame->Posts();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].code, WAIT_SHOW);
    EXPECT_EQ(again[1].code, WAIT_HIDE);

    m_frame->Clear();
    ASSERT_TRUE(m_sim.Detach(udid));
    ASSERT_TRUE(Wait([&] { return m_frame->Has("ipc", IPC_REFRESH); }, 10000));
    const auto removed = m_frame->Posts();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].code, IPC_DEVICE_REMOVED);
    EXPECT_EQ(removed[0].data, pod);
    EXPECT_EQ(removed[1].code, IPC_REFRESH);
    EXPECT_EQ(iPods->count, 0);
    EXPECT_FALSE(Exists(Mirror(udid)));
    EXPECT_EQ(Totals(), 0);
    EXPECT_TRUE(CsFree());
}

TEST_F(Detection, UnplugDuringTheAttach) {
    TempDir root;
    MakeIosRoot(root.path());
    Start();
    const std::string udid = "00008030-000A11B22C33D44F";
    ASSERT_TRUE(m_sim.Attach(udid, root.path(), kValues));
    // The device goes while the library loads (inside the store-download
    // reader): the load completes, then the removal deletes the library.
    ASSERT_TRUE(m_sim.Do("vanish", udid, R"("path": "/Purchases/100001.plist", "after": 10)"));
    auto ipcCodes = [&] {
        std::vector<int> codes;
        for (const Post& p : m_frame->Posts())
            if (p.kind == "ipc")
                codes.push_back(p.code);
        return codes;
    };
    ASSERT_TRUE(Wait([&] { return ipcCodes().size() >= 4; }, 30000))
        << "added: " << m_frame->Has("ipc", IPC_DEVICE_ADDED);
    ASSERT_TRUE(Wait([&] { return iPods->count == 0 && Totals() == 0 && CsFree(); }, 10000));
    const std::vector<int> ipc = ipcCodes();
    EXPECT_EQ(ipc, (std::vector<int>{IPC_REFRESH, IPC_DEVICE_ADDED, IPC_DEVICE_REMOVED, IPC_REFRESH}));
    EXPECT_FALSE(Exists(Mirror(udid)));
    EXPECT_TRUE(CsFree());
}

TEST_F(Detection, PasswordProtectedAnsweredYesThenNo) {
    TempDir root;
    MakeIosRoot(root.path());
    Start();
    const std::string udid = "00008030-000A11B22C33D450";
    std::atomic<int> asked{0};
    m_frame->answer = [&](const std::string&) { return ++asked == 1 ? int(wxYES) : int(wxNO); };
    ASSERT_TRUE(m_sim.Attach(udid, root.path(), std::string(kValues) + R"(, "password": true)"));
    ASSERT_TRUE(Wait([&] { return asked == 2 && m_frame->Posts().size() >= 6; }, 30000));
    harbex::test::PumpEvents(200);
    const auto posts = m_frame->Posts();
    ASSERT_EQ(posts.size(), 6u);
    const std::vector<std::pair<std::string, int>> want = {
        {"wait", WAIT_SHOW}, {"wait", WAIT_HIDE}, {"message", 1},
        {"wait", WAIT_SHOW}, {"wait", WAIT_HIDE}, {"message", 1}};
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(posts[i].kind, want[i].first) << i;
        EXPECT_EQ(posts[i].code, want[i].second) << i;
    }
    EXPECT_NE(posts[2].text.find("\nDo you want to retry?|Error"), std::string::npos) << posts[2].text;
    EXPECT_EQ(posts[3].text, kTrying);
    EXPECT_EQ(iPods->count, 0);
    EXPECT_FALSE(Exists(Mirror(udid)));
    EXPECT_TRUE(CsFree());
    ASSERT_TRUE(m_sim.Detach(udid));
}

// A device that serves no file service: the connection cannot be set up,
// and the notice says why, not only that it failed.
TEST_F(Detection, AttachWithoutTheFileServiceSaysWhy) {
    TempDir root;
    MakeIosRoot(root.path());
    Start();
    const std::string udid = "00008030-000A11B22C33D451";
    ASSERT_TRUE(m_sim.Attach(udid, root.path(),
                             std::string(kValues) + R"(, "services": ["com.apple.mobile.house_arrest"])"));
    ASSERT_TRUE(Wait([&] { return m_frame->Has("message", 0); }, 8000));
    RunEventLoopUntil([] { return false; }, 200);
    std::vector<std::string> messages;
    for (const Post& p : m_frame->Posts())
        if (p.kind == "message")
            messages.push_back(p.text);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "Could not initialize connection!\n"
              "Failed to start AFC service 'com.apple.afc' on the device.|Error!");
    EXPECT_EQ(iPods->count, 0);
    EXPECT_FALSE(Exists(Mirror(udid)));
    EXPECT_TRUE(CsFree());
    ASSERT_TRUE(m_sim.Detach(udid));
}

TEST_F(Detection, ShutdownWhileAnAttachWaitsForItsQuestion) {
    TempDir root;
    MakeIosRoot(root.path());
    Start();
    const std::string udid = "00008030-000A11B22C33D451";
    std::atomic<bool> asked{false};
    // The question stays open until the shutdown has begun; then Yes.
    m_frame->answer = [&](const std::string&) {
        asked = true;
        return int(wxYES);
    };
    ASSERT_TRUE(m_sim.Attach(udid, root.path(), std::string(kValues) + R"(, "password": true)"));
    // Let the attach reach its question; nothing is handled meanwhile. The
    // device refusing the session is the attach in flight, past the gate
    // that the shutdown closes, whatever the machine's speed.
    ASSERT_TRUE(DeviceSaw(udid, R"("Request": "StartSession")"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(asked);
    const auto started = std::chrono::steady_clock::now();
    Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, Scaled(std::chrono::seconds(20)));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(CsFree());
    EXPECT_EQ(iPods->count, 0);
    // Events after the shutdown change nothing.
    ASSERT_TRUE(m_sim.Do("password", udid, R"("on": false)"));
    attachDevice(udid.c_str());
    EXPECT_EQ(iPods->count, 0);
    ASSERT_TRUE(m_sim.Detach(udid));
}

// The close asked as the mirror copy of a 1 GiB database (the largest the
// reader takes) begins: the copy stops at its next chunk, so the shutdown
// ends within moments and the device is asked for a handful of reads more;
// no mirror is left, nothing is registered and nothing is told.
TEST_F(Detection, ShutdownAsTheMirrorCopyOfAHugeDatabaseBegins) {
    TempDir root;
    const std::string database = root.path() + "/iTunes_Control/iTunes/iTunesDB";
    std::filesystem::create_directories(root.path() + "/iTunes_Control/iTunes");
    WriteFile(database, "");
    std::filesystem::resize_file(database, std::uintmax_t(1) << 30);
    Start();
    const std::string udid = "00008030-000A11B22C33D453";
    const std::string read = R"(["file_read", "/iTunes_Control/iTunes/iTunesDB"])";
    auto reads = [&] {
        const std::string log = m_sim.Request(R"({"op": "afc_log", "udid": ")" + udid + "\"}");
        size_t count = 0;
        for (size_t at = log.find(read); at != std::string::npos; at = log.find(read, at + 1))
            count++;
        return count;
    };
    ASSERT_TRUE(m_sim.Attach(udid, root.path(), kValues));
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(20));
    while (reads() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t before = reads();
    ASSERT_GT(before, 0u);
    const auto asked = std::chrono::steady_clock::now();
    Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, Scaled(std::chrono::seconds(2)));
    EXPECT_LE(reads() - before, 8u);
    RunEventLoopUntil([] { return false; }, 200);
    for (const Post& p : m_frame->Posts())
        EXPECT_NE(p.kind, "message") << p.text;
    EXPECT_EQ(iPods->count, 0);
    EXPECT_FALSE(Exists(Mirror(udid)));
    EXPECT_TRUE(CsFree());
    ASSERT_TRUE(m_sim.Detach(udid));
}

// A device that stops answering while it is being attached: the copy into
// the mirror that waits on it fails at the device deadline, the attach asks
// it nothing more and gives up with its notice; nothing is registered, no
// mirror stays and the device list's lock is free again.
TEST_F(Detection, SilentDeviceDuringTheAttachGivesUp) {
    struct Case {
        const char* name;
        const char* path;  // the mirror copy that stalls
        int after;
    };
    const Case cases[] = {
        {"the database", "/iTunes_Control/iTunes/iTunesDB", 100000},
        {"a file after the database", "/iTunes_Control/iTunes/iTunesPrefs", 0},
    };
    Start();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        MakeIosRoot(root.path());
        m_frame->Clear();
        const std::string udid = "00008030-000A11B22C33D46" + std::to_string(n++);
        ASSERT_TRUE(m_sim.Attach(udid, root.path(), kValues));
        ASSERT_TRUE(m_sim.Do("read_stall", udid,
                             std::string(R"("path": ")") + c.path + R"(", "after": )" + std::to_string(c.after)));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(Wait([&] { return m_frame->Has("message", 0); }, 10000 + Scaled(5000)));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, std::chrono::seconds(10));
        RunEventLoopUntil([] { return false; }, 200);
        std::vector<std::string> messages;
        for (const Post& p : m_frame->Posts())
            if (p.kind == "message")
                messages.push_back(p.text);
        EXPECT_EQ(messages, std::vector<std::string>{"Could not load database from device!|Error!"});
        EXPECT_EQ(iPods->count, 0);
        EXPECT_FALSE(Exists(Mirror(udid)));
        EXPECT_TRUE(CsFree());
        ASSERT_TRUE(m_sim.Do("clear_faults", udid, ""));
        ASSERT_TRUE(m_sim.Detach(udid));
    }
}

TEST_F(Detection, DiskModeIpodComesAndGoes) {
    TempDir volume;
    CopyTree(SharedFixture("real/device-v73"), volume.path());
    const std::string serial = "000A2700135F0B7C";
    finder_test::MakeFakeSystem(m_fake, serial, volume.path(),
                                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
    const std::string mounted = harbex::test::ReadFile(m_fake.dir / "mountinfo");
    WriteFile(m_fake.dir / "mountinfo", "");
    Start();
    harbex::test::PumpEvents(300);
    EXPECT_EQ(iPods->count, 0);

    WriteFile(m_fake.dir / "mountinfo", mounted);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Wait([] { return iPods->count == 1; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(std::chrono::seconds(10)));
    ASSERT_TRUE(Wait([&] { return m_frame->Has("wait", WAIT_HIDE); }, 10000));
    CXiPod* pod = ListedPod();
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(std::string(pod->m_strName.utf8_str()), serial);
    EXPECT_EQ(pod->m_szRoot, volume.path());
    EXPECT_EQ(pod->m_Songs.count, 142);
    const auto posts = m_frame->Posts();
    ASSERT_GE(posts.size(), 3u);
    EXPECT_EQ(posts[0].code, WAIT_SHOW);
    EXPECT_EQ(posts[0].text, kTrying);
    EXPECT_EQ(posts[1].text, kLoading);

    m_frame->Clear();
    WriteFile(m_fake.dir / "mountinfo", "");
    t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Wait([] { return iPods->count == 0; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(std::chrono::seconds(10)));
    ASSERT_TRUE(Wait([&] { return m_frame->Has("ipc", IPC_REFRESH); }, 10000));
    EXPECT_TRUE(m_frame->Has("ipc", IPC_DEVICE_REMOVED));
    EXPECT_EQ(Totals(), 0);
    EXPECT_TRUE(CsFree());
}

// A mounted iPod whose volume stops answering while the attach reads its
// databases: the attach gives up at the deadline, or at once on a close.
TEST_F(Detection, SilentDiskModeIpodDuringTheAttachGivesUp) {
    struct Case {
        const char* name;
        const char* path;  // the volume file whose reads stall
        long long after;
        bool close;  // the window closes during the stall
    };
    const Case cases[] = {
        {"the database", "/iPod_Control/iTunes/iTunesDB", 4096, false},
        {"the database's first bytes", "/iPod_Control/iTunes/iTunesDB", 0, false},
        {"the device's preferences", "/iPod_Control/Device/Preferences", 0, false},
        {"a file after the database", "/iPod_Control/iTunes/Play Counts", 0, false},
        {"a close during the stall", "/iPod_Control/iTunes/iTunesDB", 4096, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir backing;
        CopyTree(SharedFixture("real/device-v73"), backing.path());
        harbex::test::StalledVolume volume(backing.path(), c.path, c.after);
        if (!volume.ok() && !harbex::test::StalledVolume::Possible())
            GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
        ASSERT_TRUE(volume.ok());
        finder_test::FakeSystem fake;
        fake.sources.paths.sysfsRoot = fake.dir / "nosys";
        fake.sources.inquire = finder_test::DescriptionInquiry({});
        // Each case another device: one that failed is not tried again.
        finder_test::MakeFakeSystem(fake, "000A2700135F0B7" + std::to_string(n++), volume.root(),
                                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
        m_fake.sources = fake.sources;
        m_frame->Clear();
        InstallDatabaseCallbacks([] { return g_bExit.load(); });
        const auto started = std::chrono::steady_clock::now();
        Start();
        ASSERT_TRUE(Wait([&] { return m_frame->Posts().size() >= 2; }, Scaled(10000)));
        if (c.close) {
            harbex::test::PumpEvents(300);
            const auto closed = std::chrono::steady_clock::now();
            Shutdown();
            EXPECT_LT(std::chrono::steady_clock::now() - closed, Scaled(std::chrono::seconds(4)));
        } else {
            ASSERT_TRUE(Wait([&] { return m_frame->Has("message", 0); }, 10000 + Scaled(5000)));
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
            RunEventLoopUntil([] { return false; }, 200);
            std::vector<std::string> messages;
            for (const Post& p : m_frame->Posts())
                if (p.kind == "message")
                    messages.push_back(p.text);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].rfind("The device did not answer within 10 seconds.\n", 0), 0u) << messages[0];
            Shutdown();
        }
        EXPECT_EQ(iPods->count, 0);
        EXPECT_TRUE(CsFree());
    }
    InstallDatabaseCallbacks();
}

namespace {

// Standard error into a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Restore(); }
    void Restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    std::string Text() const { return harbex::test::ReadFile(m_path); }

private:
    std::string m_path;
    int m_saved = -1;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

// No multiplexer at start-up: one line in the log says so, disk-mode iPods
// come as ever, and an iOS device is found once the multiplexer is there.
TEST_F(Detection, NoMultiplexerSaysSoOnceAndKeepsListening) {
    TempDir root, volume;
    MakeIosRoot(root.path());
    CopyTree(SharedFixture("real/device-v73"), volume.path());
    finder_test::MakeFakeSystem(m_fake, "000A2700135F0B7D", volume.path(),
                                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
    const std::string socket = m_tmp->path() + "/mux";
    struct Address {
        explicit Address(const std::string& to) : back(SharedSimulatedDevice().address()) {
            setenv("USBMUXD_SOCKET_ADDRESS", to.c_str(), 1);
        }
        ~Address() { setenv("USBMUXD_SOCKET_ADDRESS", back.c_str(), 1); }
        std::string back;
    } address("UNIX:" + socket);
    const std::string said =
        "The USB multiplexer (usbmuxd) cannot be reached: iOS devices appear once it runs.";
    StderrCapture err(m_tmp->path() + "/stderr.txt");
    // The client library as the program starts with it: waiting for a
    // socket in /var/run, where one at this address never shows.
    struct LibraryDefault {
        LibraryDefault() { libusbmuxd_set_use_inotify(1); }
        ~LibraryDefault() { libusbmuxd_set_use_inotify(0); }
    } libraryDefault;

    g_bExit = false;
    m_detection = MakeDeviceDetection(m_fake.sources);
    ASSERT_TRUE(m_detection->StartPhone(m_frame));
    ASSERT_TRUE(m_detection->StartPod());
    ASSERT_TRUE(Wait([&] { return err.Text().find(said) != std::string::npos; }, 10000));
    ASSERT_TRUE(Wait([] { return iPods->count == 1; }, 10000));

    // The multiplexer comes up where the client looks for it.
    ASSERT_EQ(symlink(m_sim.socket_path().c_str(), socket.c_str()), 0);
    ASSERT_TRUE(m_sim.WaitForListeners(1, 10000));
    const std::string udid = "00008030-000A11B22C33D453";
    ASSERT_TRUE(m_sim.Attach(udid, root.path(), kValues));
    ASSERT_TRUE(Wait([] { return iPods->count == 2; }, 20000));
    ASSERT_TRUE(Wait([&] { return CsFree() && !m_frame->Posts().empty() &&
                                  m_frame->Posts().back().code == WAIT_HIDE; }, 20000));
    const std::string text = err.Text();
    err.Restore();
    EXPECT_EQ(Occurrences(text, said), 1u) << text;
    EXPECT_EQ(Occurrences(text, "usbmuxd"), 1u) << text;
    for (const Post& p : m_frame->Posts())
        EXPECT_NE(p.kind, "message") << p.text;

    ASSERT_TRUE(m_sim.Detach(udid));
    ASSERT_TRUE(Wait([] { return iPods->count == 1; }, 10000));
}

// The multiplexer started after the program, at the system's own path
// (/var/run/usbmuxd) with no address in the environment: the device comes
// as soon as it listens. Runs in a private mount namespace whose /var/run is
// its own (test_detection_late_system_multiplexer); elsewhere it is skipped.
TEST_F(Detection, LateMultiplexerAtTheSystemPath) {
    if (!std::getenv("HARBEX_PRIVATE_VAR_RUN"))
        GTEST_SKIP() << "needs a private /var/run";
    const std::string socket = "/var/run/usbmuxd";
    ASSERT_FALSE(std::filesystem::exists(socket));
    struct Environment {
        Environment() : back(SharedSimulatedDevice().address()) {
            unsetenv("USBMUXD_SOCKET_ADDRESS");
            libusbmuxd_set_use_inotify(1);
        }
        ~Environment() {
            setenv("USBMUXD_SOCKET_ADDRESS", back.c_str(), 1);
            libusbmuxd_set_use_inotify(0);
        }
        std::string back;
    } environment;
    TempDir root;
    MakeIosRoot(root.path());
    const std::string said =
        "The USB multiplexer (usbmuxd) cannot be reached: iOS devices appear once it runs.";
    StderrCapture err(m_tmp->path() + "/stderr.txt");

    g_bExit = false;
    m_detection = MakeDeviceDetection(m_fake.sources);
    ASSERT_TRUE(m_detection->StartPhone(m_frame));
    ASSERT_TRUE(m_detection->StartPod());
    ASSERT_TRUE(Wait([&] { return err.Text().find(said) != std::string::npos; }, 10000));
    // A while with no multiplexer, then it comes up.
    Wait([] { return false; }, 2000);
    SimulatedDevice late(socket);
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(late.WaitForListeners(1, 15000));
    const std::string udid = "00008030-000A11B22C33D454";
    ASSERT_TRUE(late.Attach(udid, root.path(), kValues));
    ASSERT_TRUE(Wait([] { return iPods->count == 1; }, 20000));
    ASSERT_TRUE(Wait([&] { return CsFree() && !m_frame->Posts().empty() &&
                                  m_frame->Posts().back().code == WAIT_HIDE; }, 20000));
    err.Restore();
    ASSERT_TRUE(late.Detach(udid));
    ASSERT_TRUE(Wait([] { return iPods->count == 0; }, 10000));
    Shutdown();
}

TEST(DetectionCalls, OtherEventKindsAndTheHelperKillDoNothing) {
    idevice_event_t event{};
    event.event = static_cast<idevice_event_type>(3);
    event.udid = "00008030-000A11B22C33D452";
    onDeviceEvent(&event, nullptr);
    KillItunesHelper(L"ignored");
    EXPECT_EQ(iPods->count, 0);
}
