// End to end: a simulated iOS device holding the files of the real
// device-v73 set is connected, mirrored and loaded as a device library, and
// holds the same songs as the same files loaded as a disk-mode root.
#include "amd_test_util.h"

#include "DeviceAppHooks.h"
#include "DeviceGlobals.h"
#include "HarbexApp.h"
#include "Library.h"
#include "TestSeams.h"
#include "TransferState.h"
#include "model_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace harbex::test;
using harbex::test::GLogCapture;

namespace {

const char kUdid[] = "5c0ffee05c0ffee05c0ffee05c0ffee05c0ffee0";

std::vector<std::string> Titles(const CXiPod& pod) {
    std::vector<std::string> out;
    for (long i = 0; i < pod.m_Songs.count; i++) {
        auto* song = static_cast<Song*>(pod.m_Songs.Get(i));
        out.push_back(std::string(song->m_strTitle.utf8_str()) + " / " + std::string(song->m_strArtist.utf8_str()));
    }
    return out;
}

void Unlist(CXiPod* pod) {
    for (long i = 0; i < iPods->count; i++) {
        if (iPods->Get(i) == pod) {
            iPods->Del(i);
            return;
        }
    }
}

TEST(IosLibrary, MirroredDeviceLoadsLikeTheDiskModeRoot) {
    TestTempFolder();
    ScriptedDialogs dialogs;
    SimulatedDevice& sim = SharedSimulatedDevice();
    ASSERT_TRUE(sim.ok());

    TempDir disk;
    CopyTree(SharedFixture("real/device-v73"), disk.path());
    auto diskPod = std::make_unique<CXiPod>(disk.path().c_str(), nullptr, L"000A2700135F0B7C");
    ASSERT_NE(diskPod->m_pItdb, nullptr);
    const std::vector<std::string> expected = Titles(*diskPod);
    ASSERT_EQ(expected.size(), 142u);
    Unlist(diskPod.get());
    diskPod.reset();

    // An iOS device keeps the same files under "iTunes_Control".
    TempDir root;
    CopyTree(SharedFixture("real/device-v73"), root.path());
    fs::rename(root / "iPod_Control", root / "iTunes_Control");
    ASSERT_TRUE(sim.Attach(kUdid, root.path(),
                           R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                           R"( "SerialNumber": "C39SIM0073", "DeviceClass": "iPhone", "ModelNumber": "MD297"})"));
    auto* device = new CiDevice();
    ASSERT_TRUE(device->InitByID(kUdid)) << device->m_szError;
    auto* fuse = new CiFuse();
    fuse->m_pDevice = device;
    ASSERT_EQ(fuse->BindApp(nullptr, false), 0) << fuse->m_szError;
    auto* link = new CAmdConnection();
    link->m_pFuse = fuse;
    link->m_sh.connected = true;
    link->init();
    ASSERT_EQ(link->GetErrorCode(), 0);
    link->Attach(nullptr);
    ASSERT_EQ(link->GetErrorCode(), 0) << Utf8(link->GetLastErrorText());
    const std::string mirror = Utf8(link->m_strMirror);
    EXPECT_TRUE(fs::exists(mirror + "/iTunes_Control/iTunes/iTunesDB"));

    // The library owns the link and the connection from here on. The set's
    // artwork formats belong to a Video iPod, not to the iPhone the device
    // claims to be, and the model tables are built on this first lookup by
    // serial: those warnings, and only those, are expected.
    GLogCapture log;
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    auto pod = std::make_unique<CXiPod>(mirror.c_str(), link, L"5c0ffee05c0ffee05c0ffee05c0ffee05c0ffee0");
    link->m_bLoaded = true;
    for (const auto& m : log.messages()) {
        const bool known = m.text.find("Unexpected image type in mhni") != std::string::npos ||
                           m.text.find("Inconsistent ipod model tables") != std::string::npos;
        EXPECT_TRUE(known) << m.text;
    }
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_EQ(Titles(*pod), expected);
    EXPECT_EQ(pod->m_strMasterName, "this is the name of the ipod");
    EXPECT_TRUE(dialogs.Messages().empty());

    Unlist(pod.get());
    pod.reset();
    EXPECT_FALSE(fs::exists(mirror));
    sim.Detach(kUdid);
}

// Property lists crafted to cost far more than their size, in the three
// places the mirror rewrites as XML: each is refused at once and said so in
// one log line that names the device's file; the device loads with its
// songs, and no box is shown.
TEST(IosLibrary, ListsTooCostlyToRewriteAreLeftOutNotTheDevice) {
    TestTempFolder();
    ScriptedDialogs dialogs;
    SimulatedDevice& sim = SharedSimulatedDevice();
    ASSERT_TRUE(sim.ok());
    TempDir root;
    CopyTree(SharedFixture("real/device-v73"), root.path());
    fs::rename(root / "iPod_Control", root / "iTunes_Control");
    TempDir hostile;
    ASSERT_EQ(RunFixtureBuilder("hostile_plists.py",
                                {hostile.path(), "shared-arrays-20-levels.bin", "shared-string-2m-refs.bin"}),
              0);
    fs::create_directories(root / "Books/Purchases");
    fs::create_directories(root / "Recordings");
    fs::copy_file(hostile / "shared-arrays-20-levels.bin", root / "iTunes_Control/iTunes/PlayCounts.plist");
    fs::copy_file(hostile / "shared-string-2m-refs.bin", root / "Books/Purchases/Purchases.plist");
    fs::copy_file(BuiltFixtures("plist_builder.py") / "depth65.bin", root / "Recordings/CustomLabels.plist");
    ASSERT_TRUE(sim.Attach(kUdid, root.path(),
                           R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                           R"( "SerialNumber": "C39SIM0073", "DeviceClass": "iPhone", "ModelNumber": "MD297"})"));
    auto* device = new CiDevice();
    ASSERT_TRUE(device->InitByID(kUdid)) << device->m_szError;
    auto* fuse = new CiFuse();
    fuse->m_pDevice = device;
    ASSERT_EQ(fuse->BindApp(nullptr, false), 0) << fuse->m_szError;
    auto* link = new CAmdConnection();
    link->m_pFuse = fuse;
    link->m_sh.connected = true;
    link->init();
    ASSERT_EQ(link->GetErrorCode(), 0);
    const double start = CpuSeconds();
    testing::internal::CaptureStderr();
    link->Attach(nullptr);
    const std::string attachLog = testing::internal::GetCapturedStderr();
    EXPECT_LT(CpuSeconds() - start, 10.0);
    ASSERT_EQ(link->GetErrorCode(), 0) << Utf8(link->GetLastErrorText());
    const std::string mirror = Utf8(link->m_strMirror);
    const struct {
        const char* path;
        const char* why;
    } refused[] = {
        {"/iTunes_Control/iTunes/PlayCounts.plist", "would be too large as XML"},
        {"/Books/Purchases/Purchases.plist", "would be too large as XML"},
        {"/Recordings/CustomLabels.plist", "nested more than 64 deep"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        const std::string line =
            std::string("Property list ") + r.path + " of the device " + kUdid + " not read: " + r.why + ".\n";
        const size_t at = attachLog.find(line);
        EXPECT_NE(at, std::string::npos) << attachLog;
        EXPECT_EQ(attachLog.find(line, at + 1), std::string::npos);
        EXPECT_FALSE(fs::exists(mirror + r.path));
    }

    GLogCapture log;
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    testing::internal::CaptureStderr();
    auto pod = std::make_unique<CXiPod>(mirror.c_str(), link, L"5c0ffee05c0ffee05c0ffee05c0ffee05c0ffee0");
    const std::string loadLog = testing::internal::GetCapturedStderr();
    link->m_bLoaded = true;
    for (const auto& m : log.messages()) {
        const bool known = m.text.find("Unexpected image type in mhni") != std::string::npos ||
                           m.text.find("Inconsistent ipod model tables") != std::string::npos;
        EXPECT_TRUE(known) << m.text;
    }
    EXPECT_EQ(loadLog.find("Property list"), std::string::npos) << loadLog;
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_EQ(pod->m_Songs.count, 142);
    EXPECT_EQ(pod->m_strMasterName, "this is the name of the ipod");
    EXPECT_TRUE(dialogs.Messages().empty());

    Unlist(pod.get());
    pod.reset();
    sim.Detach(kUdid);
}

// How often the device was asked about path with operation, from the
// simulator's log of AFC requests.
size_t Asked(SimulatedDevice& sim, const char* udid, const std::string& operation, const std::string& path) {
    const std::string log = sim.Request(std::string(R"({"op": "afc_log", "udid": ")") + udid + "\"}");
    const std::string entry = "[\"" + operation + "\", \"" + path + "\"]";
    size_t count = 0;
    for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1))
        count++;
    return count;
}

// Voice memos take one file-information answer per file (kind and size
// together); a listing takes at most its bound of entries, says so, and
// stops when the detection ends.
TEST(IosLibrary, DeviceListingsAskOncePerFileAndAreBounded) {
    TestTempFolder();
    ScriptedDialogs dialogs;
    SimulatedDevice& sim = SharedSimulatedDevice();
    ASSERT_TRUE(sim.ok());
    const char udid[] = "5c0ffee05c0ffee05c0ffee05c0ffee05c0ffee1";
    TempDir root;
    CopyTree(SharedFixture("real/device-v73"), root.path());
    fs::rename(root / "iPod_Control", root / "iTunes_Control");
    const std::vector<std::string> memos = {"/Recordings/a.m4a", "/Recordings/b.m4a",
                                            "/Recordings/old/c.m4a"};
    for (const auto& memo : memos)
        WriteFile(root.path() + memo, std::string(5000, 'm'));
    ASSERT_TRUE(sim.Attach(udid, root.path(),
                           R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                           R"( "SerialNumber": "C39SIM0074", "DeviceClass": "iPhone", "ModelNumber": "MD297"})"));
    auto* device = new CiDevice();
    ASSERT_TRUE(device->InitByID(udid)) << device->m_szError;
    auto* fuse = new CiFuse();
    fuse->m_pDevice = device;
    ASSERT_EQ(fuse->BindApp(nullptr, false), 0) << fuse->m_szError;
    auto* link = new CAmdConnection();
    link->m_pFuse = fuse;
    link->m_sh.connected = true;
    link->init();
    link->Attach(nullptr);
    ASSERT_EQ(link->GetErrorCode(), 0) << Utf8(link->GetLastErrorText());
    const std::string mirror = Utf8(link->m_strMirror);

    GLogCapture log;
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    auto pod = std::make_unique<CXiPod>(mirror.c_str(), link, L"5c0ffee05c0ffee05c0ffee05c0ffee05c0ffee1");
    link->m_bLoaded = true;
    ASSERT_NE(pod->m_pItdb, nullptr);
    std::vector<long> sizes;
    for (long i = 0; i < pod->m_Photos.count; i++) {
        auto* memo = static_cast<Photo*>(pod->m_Photos.Get(i));
        if (memo->m_bVoiceMemo)
            sizes.push_back(memo->m_nSizeKB);
    }
    EXPECT_EQ(sizes, (std::vector<long>{4, 4, 4}));
    for (const auto& memo : memos)
        EXPECT_EQ(Asked(sim, udid, "get_file_info", memo), 1u) << memo;

    // A bound of two entries: "a.m4a" and "b.m4a" of the four, then a word.
    static std::vector<std::string> told;
    told.clear();
    struct Telling : DeviceAppHooks {
        int NotifyMessage(const wxString& text, const wxString&, long) override {
            told.push_back(std::string(text.utf8_str()));
            return int(wxOK);
        }
    } telling;
    DeviceAppHooks* before = SetDeviceAppHooks(&telling);
    // No transfer runs here: the application's window-less answer (cancelled)
    // is not this test's.
    TransferState idle;
    TransferState* stateBefore = SetTransferState(&idle);
    harbex::seams::SetMaxListing(*link, 2);
    wxArrayString listed;
    std::vector<long> listedSizes;
    link->ParseDCIMFolder("/Recordings/", listed, &listedSizes);
    EXPECT_EQ(listed.GetCount(), 2u);
    EXPECT_EQ(listedSizes, (std::vector<long>{5000, 5000}));
    SetDeviceAppHooks(before);
    SetTransferState(stateBefore);
    EXPECT_EQ(told, std::vector<std::string>{
                        "The device folder /Recordings/ holds too many entries: only the first 2 were read."});

    // Once the detection ends, a listing takes nothing more.
    harbex::seams::SetMaxListing(*link, kMaxListingEntries);
    g_bDetectionEnding = true;
    listed.Clear();
    link->ParseDCIMFolder("/Recordings/", listed);
    g_bDetectionEnding = false;
    EXPECT_EQ(listed.GetCount(), 0u);

    Unlist(pod.get());
    pod.reset();
    sim.Detach(udid);
}

}  // namespace
