// The transfer from an iOS device: a simulated device holding the files of
// the real device-v73 set and a purchased book is mirrored, loaded and
// transferred into a folder; every song arrives byte for byte, a book kept
// as a folder as an archive of it and a book kept as one file as that file; a read that fails gives the error prompt with
// the device link's reason, a device that vanishes inside a file gives none,
// and neither leaves a file behind; a device that stops answering ends the
// run at the device deadline with one notice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <libimobiledevice/libimobiledevice.h>

#include "FlushProbe.h"
#include "amd_test_util.h"
#include "transfer_test_util.h"

namespace fs = std::filesystem;
using namespace harbex::test;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

const char kUdid[] = "7ea5ed007ea5ed007ea5ed007ea5ed007ea5ed00";

// Name and SHA-256 of every file entry of an archive, by name.
std::map<std::string, std::string> ArchiveHashes(const std::string& path) {
    static const char kScript[] =
        "import hashlib, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for n in z.namelist():\n"
        "    if not n.endswith('/'):\n"
        "        print(hashlib.sha256(z.read(n)).hexdigest(), n)\n";
    std::string output;
    EXPECT_EQ(RunCommand({"python3", "-c", kScript, path}, &output, 10000), 0) << output;
    std::map<std::string, std::string> out;
    std::istringstream lines(output);
    std::string sum, name;
    while (lines >> sum && std::getline(lines, name))
        out[name.substr(1)] = sum;
    return out;
}

class IosTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        TestTempFolder();
        InstallTestHooks();
        ASSERT_TRUE(sim_.ok());
        // The device keeps its database under "iTunes_Control"; the songs
        // stay where the database's locations point.
        MakeV73(root_.path());
        MakeDirs(root_ / "iTunes_Control/iTunes");
        CopyTree(root_ / "iPod_Control/iTunes", root_ / "iTunes_Control/iTunes");
        const std::string book = root_ / "Books/Purchases/Walden.epub";
        MakeDirs(book + "/META-INF");
        MakeDirs(book + "/OEBPS");
        WriteFile(book + "/mimetype", "application/epub+zip");
        WriteFile(book + "/META-INF/container.xml", std::string(300, 'c'));
        WriteFile(book + "/OEBPS/ch1.xhtml", Pattern(150000, 7));
        WriteFile(root_ / "Books/Purchases/Purchases.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Books</key>"
                  "<array><dict><key>Path</key><string>Walden.epub</string><key>Name</key><string>Walden"
                  "</string><key>Artist</key><string>Thoreau</string></dict>"
                  "<dict><key>Path</key><string>Guide.pdf</string><key>Name</key><string>Field Guide</string>"
                  "</dict><dict><key>Path</key><string>Packed.epub</string><key>Name</key><string>Packed"
                  "</string></dict></array></dict></plist>\n");
        // Books the device keeps as one file each.
        WriteFile(root_ / "Books/Purchases/Guide.pdf", "%PDF-1.4\n" + Pattern(120000, 11));
        WriteFile(root_ / "Books/Purchases/Packed.epub", "PK\x03\x04" + Pattern(30000, 12));

        ASSERT_TRUE(sim_.Attach(kUdid, root_.path(),
                                R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                                R"( "SerialNumber": "C39SIM0073", "DeviceClass": "iPhone", "ModelNumber": "MD297"})"));
        // Owned here until the library takes them.
        auto device = std::make_unique<CiDevice>();
        auto fuse = std::make_unique<CiFuse>();
        auto link = std::make_unique<CAmdConnection>();
        fuse->m_pDevice = device.get();
        link->m_pFuse = fuse.get();
        ASSERT_TRUE(device->InitByID(kUdid)) << device->m_szError;
        ASSERT_EQ(fuse->BindApp(nullptr, false), 0) << fuse->m_szError;
        link->m_sh.connected = true;
        link->init();
        ASSERT_EQ(link->GetErrorCode(), 0);
        link->Attach(nullptr);
        ASSERT_EQ(link->GetErrorCode(), 0) << U8(link->GetLastErrorText());
        pod_ = std::make_unique<LoadedDevice>(U8(link->m_strMirror), L"Test iPhone", link.get());
        device.release();
        fuse.release();
        CAmdConnection* owned = link.release();
        owned->m_bLoaded = true;
        ASSERT_NE((*pod_)->m_pItdb, nullptr);

        for (auto& category : (*pod_)->m_Categories)
            category.SetChecked(0);
        for (long i = 0; i < (*pod_)->m_Songs.count; i++) {
            Song* song = SongAt(i);
            if ((song->m_nMediaType & 0x400000) && song->m_strTitle == "Walden")
                book_ = song;
        }
        ASSERT_NE(book_, nullptr);
        settings_.mediaFolder = out_.path();
        settings_.folderStruct = "Same Folder";
        settings_.fileNaming = "Title";
    }
    void TearDown() override {
        for (Song* song : checked_)
            if (song->m_bChecked) {
                song->m_bChecked = false;
                g_checkedSongs -= 1;
            }
        pod_.reset();
        // A vanished device is gone already.
        sim_.Request(std::string(R"({"op": "detach", "udid": ")") + kUdid + "\"}");
        for (const auto& m : TakeMessages())
            ADD_FAILURE() << "message: " << m.text;
    }
    Song* SongAt(long i) { return static_cast<Song*>((*pod_)->m_Songs.Get(i)); }
    void Check(Song* song) {
        song->m_bChecked = true;
        g_checkedSongs += 1;
        checked_.push_back(song);
    }
    // The device file behind a song, in the folder the device serves.
    std::string DeviceFile(Song* song) {
        return root_.path() + (*pod_)->getPcFilename(song->m_pTrack->device_path);
    }

    Watchdog watchdog_{100};
    SimulatedDevice& sim_ = SharedSimulatedDevice();
    TempDir root_, out_;
    std::unique_ptr<LoadedDevice> pod_;
    Song* book_ = nullptr;
    std::vector<Song*> checked_;
    TransferSettings settings_;
};

TEST_F(IosTransfer, SongsAndBookArriveIntact) {
    for (long i = 0; i < 6; i++)
        Check(SongAt(i));
    Check(book_);
    ScriptedHost host;
    ASSERT_TRUE(RunTransfer(host, settings_));
    EXPECT_TRUE(host.errors.empty()) << testing::PrintToString(host.errors);
    EXPECT_EQ(host.badValues, 0);
    EXPECT_EQ(host.lastOverall, 100);

    for (long i = 0; i < 6; i++) {
        Song* song = SongAt(i);
        SCOPED_TRACE(U8(song->m_strTitle));
        const std::string dest = U8(song->m_strCopiedTo);
        ASSERT_FALSE(dest.empty());
        EXPECT_EQ(dest.rfind(out_.path() + "/", 0), 0u) << dest;
        EXPECT_EQ(Sha256File(dest), Sha256File(DeviceFile(song)));
    }
    const std::string archive = U8(book_->m_strCopiedTo);
    EXPECT_EQ(archive, out_.path() + "/Books/Walden.epub");
    const std::string book = root_ / "Books/Purchases/Walden.epub";
    const std::map<std::string, std::string> expected = {
        {"mimetype", Sha256File(book + "/mimetype")},
        {"META-INF/container.xml", Sha256File(book + "/META-INF/container.xml")},
        {"OEBPS/ch1.xhtml", Sha256File(book + "/OEBPS/ch1.xhtml")},
    };
    EXPECT_EQ(ArchiveHashes(archive), expected);
    EXPECT_EQ(ListFiles(out_.path()).size(), 7u);
    EXPECT_TRUE(TempLeftovers(out_.path()).empty());
}

// Books kept as one file arrive as those files, under their destination
// names with their own extensions, beside the book rebuilt from its folder.
TEST_F(IosTransfer, BooksKeptAsFilesArriveAsTheyAre) {
    for (long i = 0; i < (*pod_)->m_Songs.count; i++)
        if (SongAt(i)->m_nMediaType & 0x400000)
            Check(SongAt(i));
    ASSERT_EQ(checked_.size(), 3u);
    ScriptedHost host;
    ASSERT_TRUE(RunTransfer(host, settings_));
    EXPECT_TRUE(host.errors.empty()) << testing::PrintToString(host.errors);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Finished!\n3 files copied.\n0 duplicate files skipped.");
    EXPECT_EQ(ListFiles(out_.path()),
              (std::vector<std::string>{"Books/Field Guide.pdf", "Books/Packed.epub", "Books/Walden.epub"}));
    EXPECT_EQ(Sha256File(out_ / "Books/Field Guide.pdf"), Sha256File(root_ / "Books/Purchases/Guide.pdf"));
    EXPECT_EQ(Sha256File(out_ / "Books/Packed.epub"), Sha256File(root_ / "Books/Purchases/Packed.epub"));
    EXPECT_EQ(ArchiveHashes(out_ / "Books/Walden.epub").size(), 3u);
    EXPECT_TRUE(TempLeftovers(out_.path()).empty());
}

// Songs and a rebuilt book from the device: each named only after the flush
// of its bytes, every folder entry flushed before the summary.
TEST_F(IosTransfer, EveryNameFollowsTheFlushOfItsBytes) {
    for (long i = 0; i < 6; i++)
        Check(SongAt(i));
    Check(book_);
    struct Summary : ScriptedHost {
        int Message(const wxString& text, const wxString& caption, long style) override {
            RecordSummary();
            return ScriptedHost::Message(text, caption, style);
        }
    } host;
    TakeFlushEvents();
    ArmFlushProbe(true);
    const bool ended = RunTransfer(host, settings_);
    ArmFlushProbe(false);
    ASSERT_TRUE(ended);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Finished!\n7 files copied.\n0 duplicate files skipped."});
    const std::vector<std::string> faults = FlushOrderFaults(TakeFlushEvents(), out_.path());
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    EXPECT_EQ(ListFiles(out_.path()).size(), 7u);
    EXPECT_TRUE(TempLeftovers(out_.path()).empty());
}

// A read that fails while the device stays gives the error prompt with the
// device link's reason. A device that vanishes inside a file gives none: no
// retry could succeed, and its detach tells the user and stops the run
// (here a thread sets the cancel flag once the device is gone, as the detach
// does). Either way no file is left behind.
struct CopyFailure {
    const char* name;
    const char* op;  // of the simulated device, on the song's path
    const char* fields;
    bool vanishes;
};

void PrintTo(const CopyFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class IosCopyFailure : public IosTransfer, public ::testing::WithParamInterface<CopyFailure> {};

bool Listed(const char* udid) {
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, udid, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return false;
    idevice_free(device);
    return true;
}

TEST_P(IosCopyFailure, PromptsOnlyWhileTheDeviceIsThere) {
    const CopyFailure failure = GetParam();
    Song* song = SongAt(1);
    Check(song);
    // Large enough that the failure comes between two packets of it.
    const std::string source = DeviceFile(song);
    WriteFile(source, Pattern(200000, 3));
    const std::string devicePath = (*pod_)->getPcFilename(song->m_pTrack->device_path);
    ASSERT_TRUE(sim_.Do(failure.op, kUdid,
                        std::string(failure.fields) + "\"path\": " + SimulatedDevice::Quote(devicePath)));

    ScriptedHost host;
    host.errorAnswers = {wxID_CANCEL};
    std::atomic<bool> running{true};
    std::thread detach([&] {
        while (running && Listed(kUdid))
            wxMilliSleep(5);
        if (running) {
            wxMilliSleep(100);
            host.SetCancel();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const bool ended = RunTransfer(host, settings_);
    running = false;
    detach.join();
    ASSERT_TRUE(ended);
    if (failure.vanishes) {
        EXPECT_TRUE(host.errors.empty()) << testing::PrintToString(host.errors);
        // It waited for the stop, not for its own time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    } else {
        ASSERT_EQ(host.errors.size(), 1u);
        const std::string dest = out_.path() + "/Music/" + U8(song->m_strTitle) + ".mp3";
        const std::string prompt = "Error occurred when copy to:\n" + dest + "\nError while reading: " + devicePath + "\n";
        EXPECT_EQ(host.errors[0].substr(0, prompt.size()), prompt) << host.errors[0];
    }
    EXPECT_TRUE(host.cancel);
    EXPECT_EQ(host.done, 1);
    EXPECT_TRUE(host.messages.empty()) << testing::PrintToString(host.messages);
    EXPECT_TRUE(ListFiles(out_.path()).empty()) << testing::PrintToString(ListFiles(out_.path()));
    EXPECT_TRUE(song->m_strCopiedTo.empty());
    EXPECT_TRUE(TempLeftovers(out_.path()).empty());
    if (!failure.vanishes) {
        EXPECT_TRUE(sim_.Do("clear_faults", kUdid));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IosCopyFailure,
    ::testing::Values(CopyFailure{"ReadFails", "read_fault", "\"after\": 65536, \"status\": 1, ", false},
                      CopyFailure{"DeviceVanishes", "vanish", "\"after\": 65536, ", true}),
    [](const ::testing::TestParamInfo<CopyFailure>& info) { return std::string(info.param.name); });

// A device that stops answering in the middle of a song: the copy fails at
// the deadline, the user is told once (no retry question: a silent device
// would be silent again), the run ends as cancelled without a summary, and
// the songs before it stay whole.
TEST_F(IosTransfer, SilentDeviceEndsTheRunAtTheDeadline) {
    for (long i = 0; i < 3; i++)
        Check(SongAt(i));
    Song* song = SongAt(1);
    const std::string source = DeviceFile(song);
    WriteFile(source, Pattern(200000, 5));
    const std::string devicePath = (*pod_)->getPcFilename(song->m_pTrack->device_path);
    ASSERT_TRUE(sim_.Do("read_stall", kUdid, "\"after\": 65536, \"path\": " + SimulatedDevice::Quote(devicePath)));

    ScriptedHost host;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunTransfer(host, settings_));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(10) + harbex::test::Scaled(std::chrono::seconds(5)));
    EXPECT_TRUE(host.errors.empty()) << testing::PrintToString(host.errors);
    EXPECT_EQ(host.messages, std::vector<std::string>{"The device did not answer within 10 seconds.\n" + devicePath});
    EXPECT_TRUE(host.cancel);
    EXPECT_EQ(host.done, 1);
    const std::string first = U8(SongAt(0)->m_strCopiedTo);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Sha256File(first), Sha256File(DeviceFile(SongAt(0))));
    EXPECT_EQ(ListFiles(out_.path()).size(), 1u) << testing::PrintToString(ListFiles(out_.path()));
    EXPECT_TRUE(song->m_strCopiedTo.empty());
    EXPECT_TRUE(SongAt(2)->m_strCopiedTo.empty());
    EXPECT_TRUE(TempLeftovers(out_.path()).empty());
    EXPECT_TRUE(sim_.Do("clear_faults", kUdid));
}

}  // namespace
