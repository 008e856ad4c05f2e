// CAmdConnection against the simulated device: every outcome of the copy
// engine (the device vanishing inside a data packet included), file sizes at
// the chunk edges, cancel, the mirror and its property-list rewrite, one
// mirror per device, listings and the local-folder helpers.
#include "amd_test_util.h"

#include "DeviceGlobals.h"
#include "LocalFile.h"

extern "C" {
#include "itdb_plist.h"
}

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace harbex::test;

namespace {

// Drives CAmdConnection against a simulated device that serves a temporary folder, and compares
// what lands on the local disk with what that folder holds. A test fills root_, links a device
// with Connect, may set a fault or a false answer through Do, then calls the link and checks its
// result, error code, text and files. Mirror tests call init before Attach, since init settles the
// mirror's path. The cancel flag, the message list, the progress records and the detection flag
// are shared by the tests, so they are reset around each use.
const char kUdid[] = "00008030-001A2B3C4D5E6F70";
// An id of another form than kUdid, for the test that has two devices linked at once.
const char kOtherUdid[] = "1f2e3d4c5b6a79880716253443526170a1b2c3d4";

// One call of the progress callback, kept as it came so that a test can check the whole sequence
// afterwards.
struct Progress {
    long total;
    long done;
    void* context;
};
// Global because the callback is a plain function and its context pointer is itself under test.
// SetUp clears it, and so must a test that copies more than once.
std::vector<Progress> g_progress;

void RecordProgress(long total, long done, void* context) {
    g_progress.push_back({total, done, context});
}

// Uses lstat, so a link counts as present even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names in a folder that the copy engine could have left behind.
std::vector<std::string> Leftovers(const std::string& folder) {
    // Throws when the folder does not exist, so callers name only folders that must be there.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".hbx-", 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}

class AmdConnectionTest : public ::testing::Test {
protected:
    // Puts the shared state back to a known start; TakeMessages is called for its side effect, so
    // that messages of an earlier test are not counted in this one.
    void SetUp() override {
        TestTempFolder();
        InstallTestHooks();
        TestCancelFlag() = false;
        TakeMessages();
        g_progress.clear();
        ASSERT_TRUE(sim_.ok());
        MakeDirs(root_ / "Music");
        // 200000 bytes are three full chunks of 65536 and a last one of 3392, which the fault
        // offsets in CopyOutcomes rely on.
        WriteFile(root_ / "Music/a.bin", Pattern(200000));
    }
    // The flag outlives the fixture, so a test that set it must not leave later copies cancelled.
    void TearDown() override { TestCancelFlag() = false; }

    // Expects instead of asserting, because ASSERT cannot be used in a function that returns a
    // value. A device that failed to link is still returned, with the failure recorded.
    std::unique_ptr<LinkedDevice> Connect(const std::string& udid = kUdid) {
        auto dev = std::make_unique<LinkedDevice>(sim_, udid, root_.path());
        EXPECT_TRUE(dev->ok());
        return dev;
    }

    // Declared first, so it is built before the other members and destroyed after them; the
    // removal of the temporary folders falls within its life.
    Watchdog watchdog_{60};
    SimulatedDevice& sim_ = SharedSimulatedDevice();
    TempDir root_;
    TempDir local_;
};

// One row of the CopyOutcomes table: the fault to set, the call to make, and what must be left
// afterwards.
struct CopyCase {
    const char* name;
    std::string op;      // fault set up before the copy ("" for none)
    std::string fields;
    const char* source;
    bool skipMissing;
    // Also settles the expected error code: 0 for true, 7 for false.
    bool result;
    const char* text;    // expected text, or its beginning when prefixOnly
    bool prefixOnly;
    bool replaced;       // the old local file was replaced by the source
};

// Runs one copy per row over an existing local file. skipMissing turns a failed open or seek into
// success without a copy, yet a file the device does not have at all, or a device that vanishes,
// still fails.
TEST_F(AmdConnectionTest, CopyOutcomes) {
    // Ties a fault to this one file, so other requests to the device are answered as usual.
    const std::string a = "\"path\": \"/Music/a.bin\"";
    // The offsets pick places in the 200000 bytes: 65536 is exactly one chunk, 100000 falls inside
    // the second, 131080 is 8 bytes into the third and 199990 lies 10 bytes before the end. The
    // two false sizes, 200005 and 199900, stand for a file that ends too early and one that runs
    // on too long.
    const std::vector<CopyCase> cases = {
        {"missing file", "", "", "/Music/none.bin", true, false, "Could not open file: /Music/none.bin\nError code: -8",
         false, false},
        {"open fails, skipMissing", "afc_fault", "\"operation\": \"file_open\", \"status\": 10, " + a, "/Music/a.bin",
         true, true, "", false, false},
        {"open fails", "afc_fault", "\"operation\": \"file_open\", \"status\": 10, " + a, "/Music/a.bin", false, false,
         "Could not open source file: /Music/a.bin\nError code: 10", false, false},
        {"seek fails, skipMissing", "afc_fault", "\"operation\": \"file_seek\", \"status\": 10, " + a, "/Music/a.bin",
         true, true, "", false, false},
        {"seek fails", "afc_fault", "\"operation\": \"file_seek\", \"status\": 10, " + a, "/Music/a.bin", false, false,
         "Could not seek source file: /Music/a.bin\nError code: 10", false, false},
        {"read fails", "read_fault", "\"after\": 70000, \"status\": 1, " + a, "/Music/a.bin", false, false,
         "Error while reading: /Music/a.bin\n Error Code: 1\n", false, false},
        {"device vanishes between packets", "vanish", "\"after\": 65536, " + a, "/Music/a.bin", false, false,
         "Error while reading: /Music/a.bin\n", true, false},
        {"device vanishes inside a packet", "vanish_in_packet", "\"after\": 100000, " + a, "/Music/a.bin", false,
         false, "Error while reading: /Music/a.bin\n", true, false},
        {"device vanishes inside the last packet", "vanish_in_packet", "\"after\": 199990, " + a, "/Music/a.bin",
         false, false, "Error while reading: /Music/a.bin\n", true, false},
        {"vanishes inside a packet, skipMissing", "vanish_in_packet", "\"after\": 131080, " + a, "/Music/a.bin", true,
         false, "Error while reading: /Music/a.bin\n", true, false},
        {"device reports a larger size", "file_info",
         "\"info\": {\"st_size\": \"200005\", \"st_ifmt\": \"S_IFREG\"}, " + a, "/Music/a.bin", false, false,
         "Error while reading: /Music/a.bin\nThe device sent 200000 of 200005 bytes.\n", false, false},
        {"device reports a smaller size", "file_info",
         "\"info\": {\"st_size\": \"199900\", \"st_ifmt\": \"S_IFREG\"}, " + a, "/Music/a.bin", false, false,
         "Error while reading: /Music/a.bin\nThe device sent more than the file's 199900 bytes.\n", false, false},
        {"plain copy", "", "", "/Music/a.bin", false, true, "", false, true},
    };
    // Read before the loop, as the one reference for all rows.
    const std::string source = ReadFile(root_ / "Music/a.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = Connect();
        if (!c.op.empty()) {
            // Set after linking and before the copy; the offsets count from the start of the
            // file's data.
            ASSERT_TRUE(dev->Do(c.op, c.fields));
        }
        const std::string local = local_ / "out.bin";
        // Every row begins with an old file in place, so a copy that truncates the destination
        // before it has succeeded is caught.
        WriteFile(local, "old contents");
        bool ok = dev->link().GetFileEx(wxString::FromUTF8(c.source), wxString::FromUTF8(local), c.skipMissing,
                                        nullptr, nullptr);
        EXPECT_EQ(ok, c.result);
        EXPECT_EQ(dev->link().GetErrorCode(), c.result ? 0 : 7);
        const std::string text = Utf8(dev->link().GetLastErrorText());
        // Only the start is compared for the rows where the device vanishes; the rest of the
        // message is printed if the check fails.
        if (c.prefixOnly)
            EXPECT_EQ(text.substr(0, strlen(c.text)), c.text) << text;
        else
            EXPECT_EQ(text, c.text);
        // No copy reports success with wrong bytes, and no failure leaves a
        // partial file or loses the old one.
        EXPECT_EQ(Sha256(ReadFile(local)), Sha256(c.replaced ? source : "old contents"));
        EXPECT_TRUE(Leftovers(local_.path()).empty());
    }
}

TEST_F(AmdConnectionTest, LocalFileFailures) {
    auto dev = Connect();
    // A plain file where a folder is needed: "blocker/sub" cannot be created, so the destination
    // cannot be opened.
    WriteFile(local_ / "blocker", "a file, not a folder");
    EXPECT_FALSE(dev->link().GetFileEx("/Music/a.bin", wxString::FromUTF8(local_ / "blocker/sub/out.bin"), false,
                                       nullptr, nullptr));
    EXPECT_EQ(Utf8(dev->link().GetLastErrorText()), "Could not open file for writing.\n");

    // A destination in folders that do not exist yet.
    const std::string deep = local_ / "new/folders/out.bin";
    EXPECT_TRUE(dev->link().GetFileEx("/Music/a.bin", wxString::FromUTF8(deep), false, nullptr, nullptr));
    EXPECT_EQ(ReadFile(deep), ReadFile(root_ / "Music/a.bin"));

    // A write that stops short: the file-size limit makes write() fail.
    const std::string local = local_ / "limited.bin";
    // The old contents let the test tell a failed write from one that has already damaged the
    // destination.
    WriteFile(local, "old contents");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default; ignored, the write past the limit returns an error
    // instead.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Only the soft limit is lowered, as a lowered hard limit could not be raised again without
    // privilege. 100000 is half the file: the first 65536 bytes fit and the second chunk does not.
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool ok = dev->link().GetFileEx("/Music/a.bin", wxString::FromUTF8(local), false, nullptr, nullptr);
    // Restored before the first check, because the limit holds for every file the process writes,
    // test reports included.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Utf8(dev->link().GetLastErrorText()), "Error while writing file.\n");
    EXPECT_EQ(ReadFile(local), "old contents");
    EXPECT_TRUE(Leftovers(local_.path()).empty());
}

// Copies files just under, at and over the 65536-byte chunk and checks the bytes and each progress
// call. The same two paths serve all sizes, so remains of the previous case would show in the hash
// or the size.
TEST_F(AmdConnectionTest, FilesAtTheChunkEdgesArriveWhole) {
    struct SizeCase {
        size_t size;
        size_t callbacks;
    };
    // A callback comes once per chunk that holds data: none for an empty file, two for 65537
    // bytes. 3 * 1048576 + 17 is 48 full chunks and 17 bytes, so 49.
    const SizeCase cases[] = {{0, 0}, {65535, 1}, {65536, 1}, {65537, 2}, {3 * 1048576 + 17, 49}};
    auto dev = Connect();
    int context = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = Pattern(c.size, static_cast<unsigned>(c.size));
        WriteFile(root_ / "Music/sized.bin", bytes);
        g_progress.clear();
        const std::string local = local_ / "sized.bin";
        ASSERT_TRUE(dev->link().GetFileEx("/Music/sized.bin", wxString::FromUTF8(local), false, RecordProgress,
                                          &context))
            << Utf8(dev->link().GetLastErrorText());
        EXPECT_EQ(Sha256(ReadFile(local)), Sha256(bytes));
        EXPECT_EQ(fs::file_size(local), c.size);
        // Asserted ahead of the loop, which would otherwise pass without checking anything when no
        // callback came.
        ASSERT_EQ(g_progress.size(), c.callbacks);
        for (size_t i = 0; i < g_progress.size(); ++i) {
            EXPECT_EQ(g_progress[i].total, static_cast<long>(c.size));
            // The count runs in whole chunks and is capped at the size: for 65537 bytes the calls
            // report 65536 and then 65537.
            EXPECT_EQ(g_progress[i].done, static_cast<long>(std::min(c.size, (i + 1) * 65536)));
            EXPECT_EQ(g_progress[i].context, &context);
        }
    }
}

// The same copy runs twice with the cancel flag up. While m_bLoaded is false the flag is ignored
// and the file arrives; once it is true the copy fails with an empty text, which sets a cancel
// apart from an error.
TEST_F(AmdConnectionTest, CancelCountsOnlyOnceTheDeviceHasLoaded) {
    auto dev = Connect();
    const std::string local = local_ / "out.bin";
    WriteFile(local, "old contents");
    TestCancelFlag() = true;
    EXPECT_TRUE(dev->link().GetFileEx("/Music/a.bin", wxString::FromUTF8(local), false, nullptr, nullptr));
    EXPECT_EQ(ReadFile(local), ReadFile(root_ / "Music/a.bin"));

    // The first copy replaced the file, so the old contents are put back for the second to
    // preserve.
    WriteFile(local, "old contents");
    dev->link().m_bLoaded = true;
    EXPECT_FALSE(dev->link().GetFileEx("/Music/a.bin", wxString::FromUTF8(local), false, nullptr, nullptr));
    EXPECT_EQ(dev->link().GetErrorCode(), 7);
    EXPECT_EQ(Utf8(dev->link().GetLastErrorText()), "");
    EXPECT_EQ(ReadFile(local), "old contents");
    EXPECT_TRUE(Leftovers(local_.path()).empty());

    // Listings stop as well.
    wxArrayString list;
    // /Music holds a.bin, so an empty list can only come from the cancel.
    dev->link().ParseDCIMFolder("/Music", list);
    EXPECT_EQ(list.GetCount(), 0u);
}

// A device folder laid out like an iOS device's media partition.
void BuildDevice(const TempDir& root) {
    // The builder makes the plain iTunesDB and a binary PlayCounts.plist. The id 4097 and the
    // count 9 are read back from the mirror later on.
    const std::string desc =
        R"({"control": "iTunes_Control", "tracks": [{"id": 1, "title": "One", "persistent_id": 4097}],)"
        R"( "playcounts_plist": {"format": "binary", "root": {"tracks": [{"persistentID": 4097, "playCount": 9}]}}})";
    // An ASSERT here ends only this helper; the test that called it goes on with a failure
    // recorded.
    ASSERT_EQ(RunFixtureBuilder("playcounts_builder.py", {desc, root.path()}), 0);
    WriteFile(root / "iTunes_Control/iTunes/iTunesCDB", "compressed database");
    WriteFile(root / "iTunes_Control/iTunes/iTunesPrefs", "prefs");
    WriteFile(root / "iTunes_Control/iTunes/iTunesControl", "control");
    MakeDirs(root / "iTunes_Control/iTunes/iTunes Library.itlp");
    WriteFile(root / "iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb", "sqlite");
    MakeDirs(root / "iTunes_Control/Artwork");
    WriteFile(root / "iTunes_Control/Artwork/ArtworkDB", "artwork");
    // The gap after F3001_2 and the F1028 file are deliberate cases: the mirror is expected to
    // take neither F3001_4 nor F1028_1.
    for (const char* name : {"F3001_1", "F3001_2", "F3001_4", "F3005_1", "F1028_1"})
        WriteFile(root / ("iTunes_Control/Artwork/" + std::string(name) + ".ithmb"), name);
    MakeDirs(root / "iTunes_Control/Music/F00");
    // A media file, which must not show up among the mirrored database files.
    WriteFile(root / "iTunes_Control/Music/F00/ABCD.mp3", "media");
    MakeDirs(root / "Photos/Thumbs");
    WriteFile(root / "Photos/Photo Database", "photos");
    WriteFile(root / "Photos/Thumbs/F3004_1.ithmb", "F3004_1");
    WriteFile(root / "Photos/Thumbs/F3011_1.ithmb", "F3011_1");
    WriteFile(root / "Photos/Thumbs/F3011_2.ithmb", "F3011_2");
    MakeDirs(root / "Books/Purchases");
    WriteFile(root / "Books/Purchases/Purchases.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Books</key><array/></dict></plist>");
}

// Paths relative to the folder, without the folders themselves. They are sorted because directory
// order is unspecified. The sort goes by byte, so capitals come before small letters and "iTunes
// Library.itlp" before "iTunesCDB". A missing folder throws.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory())
            out.push_back(fs::relative(e.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Follows one device through its whole course: init sets the mirror path and the capacities,
// Attach fills the mirror and the device's properties, and Detach removes the mirror again.
TEST_F(AmdConnectionTest, MirrorTakesTheDatabaseFiles) {
    BuildDevice(root_);
    auto dev = Connect();
    CAmdConnection& link = dev->link();
    link.init();
    ASSERT_EQ(link.GetErrorCode(), 0);
    const std::string mirror = PrivateFolder() + "/iPhone Mirror/" + kUdid;
    EXPECT_EQ(Utf8(link.m_strMirror), mirror);
    struct stat st;
    ASSERT_EQ(lstat(PrivateFolder().c_str(), &st), 0);
    // The private folder must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(link.GetTotalMb(), 15256);
    EXPECT_EQ(link.GetFreeMb(), 4768);

    // The return value is true even when the database could not be copied, as a later test shows,
    // so the error code carries the outcome.
    EXPECT_TRUE(link.Attach(nullptr));
    EXPECT_EQ(link.GetErrorCode(), 0);
    // The full list of 14 files, so one too many fails as well as one missing. iTunesDB is not in
    // it, because the compressed iTunesCDB is there and is taken in its place.
    const std::vector<std::string> expected = {
        "Books/Purchases/Purchases.plist",
        "Photos/Photo Database",
        "Photos/Thumbs/F3004_1.ithmb",
        "Photos/Thumbs/F3011_1.ithmb",
        "Photos/Thumbs/F3011_2.ithmb",
        "iTunes_Control/Artwork/ArtworkDB",
        "iTunes_Control/Artwork/F3001_1.ithmb",
        "iTunes_Control/Artwork/F3001_2.ithmb",
        "iTunes_Control/Artwork/F3005_1.ithmb",
        "iTunes_Control/iTunes/PlayCounts.plist",
        "iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb",
        "iTunes_Control/iTunes/iTunesCDB",
        "iTunes_Control/iTunes/iTunesControl",
        "iTunes_Control/iTunes/iTunesPrefs",
    };
    EXPECT_EQ(FilesBelow(mirror), expected);
    EXPECT_EQ(ReadFile(mirror + "/iTunes_Control/iTunes/iTunesCDB"), "compressed database");
    EXPECT_STREQ(link.m_pszSerialNumber, "C39SIM0001");
    EXPECT_STREQ(link.m_pszProductType, "iPhone5,2");
    EXPECT_STREQ(link.m_pszDeviceClass, "iPhone");
    EXPECT_STREQ(link.m_pszModelNumber, "MD297");
    EXPECT_STREQ(link.m_pszProductVersion, "9.3.5");

    // The binary play counts arrive as XML that the database library reads
    // to the same values.
    const std::string playcounts = mirror + "/iTunes_Control/iTunes/PlayCounts.plist";
    // The source must really be binary, or the check for XML in the mirror would prove nothing.
    EXPECT_EQ(ReadFile(root_ / "iTunes_Control/iTunes/PlayCounts.plist").substr(0, 8), "bplist00");
    EXPECT_EQ(ReadFile(playcounts).substr(0, 5), "<?xml");
    GError* error = nullptr;
    GValue* tree = itdb_plist_parse_from_file(playcounts.c_str(), &error);
    ASSERT_NE(tree, nullptr) << (error ? error->message : "");
    // The tables, the array and the values looked up belong to the tree and must not be freed on
    // their own.
    auto* dict = static_cast<GHashTable*>(g_value_get_boxed(tree));
    auto* tracks = static_cast<GValue*>(g_hash_table_lookup(dict, "tracks"));
    ASSERT_NE(tracks, nullptr);
    auto* array = static_cast<GArray*>(g_value_get_boxed(tracks));
    // Asserted before element 0 is read, since g_array_index does no bounds check.
    ASSERT_EQ(array->len, 1u);
    auto* entry = static_cast<GHashTable*>(g_value_get_boxed(&g_array_index(array, GValue, 0)));
    EXPECT_EQ(g_value_get_int64(static_cast<GValue*>(g_hash_table_lookup(entry, "persistentID"))), 4097);
    EXPECT_EQ(g_value_get_int64(static_cast<GValue*>(g_hash_table_lookup(entry, "playCount"))), 9);
    // g_value_unset releases what the value holds, and g_free then releases the GValue itself.
    g_value_unset(tree);
    g_free(tree);
    EXPECT_TRUE(TakeMessages().empty());

    link.Detach(nullptr, false);
    EXPECT_FALSE(Exists(mirror));
}

TEST_F(AmdConnectionTest, PlainDatabaseWithoutCompressedOne) {
    BuildDevice(root_);
    // Leaves the iTunesDB from the fixture builder as the only database on the device.
    fs::remove(root_ / "iTunes_Control/iTunes/iTunesCDB");
    auto dev = Connect();
    dev->link().init();
    dev->link().Attach(nullptr);
    EXPECT_EQ(dev->link().GetErrorCode(), 0);
    const std::string mirror = Utf8(dev->link().m_strMirror);
    EXPECT_TRUE(Exists(mirror + "/iTunes_Control/iTunes/iTunesDB"));
    EXPECT_FALSE(Exists(mirror + "/iTunes_Control/iTunes/iTunesCDB"));
}

// In the second case the plain iTunesDB is still on the device, yet the attach fails: a compressed
// database that exists but cannot be opened is not replaced by the plain one.
TEST_F(AmdConnectionTest, DatabaseThatCannotBeCopiedFailsTheAttach) {
    struct Case {
        const char* name;
        bool removeDatabases;
        std::string fault;
    };
    const Case cases[] = {
        {"no database", true, ""},
        {"database cannot be opened", false,
         "\"operation\": \"file_open\", \"status\": 10, \"path\": \"/iTunes_Control/iTunes/iTunesCDB\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, as the first one deletes its databases.
        TempDir root;
        BuildDevice(root);
        if (c.removeDatabases) {
            fs::remove(root / "iTunes_Control/iTunes/iTunesCDB");
            fs::remove(root / "iTunes_Control/iTunes/iTunesDB");
        }
        LinkedDevice dev(sim_, kUdid, root.path());
        ASSERT_TRUE(dev.ok());
        if (!c.fault.empty()) {
            ASSERT_TRUE(dev.Do("afc_fault", c.fault));
        }
        dev.link().init();
        // init must pass, so that the 7 checked below can only come from Attach.
        ASSERT_EQ(dev.link().GetErrorCode(), 0);
        EXPECT_TRUE(dev.link().Attach(nullptr));
        EXPECT_EQ(dev.link().GetErrorCode(), 7);
        EXPECT_FALSE(Utf8(dev.link().GetLastErrorText()).empty());
        // Without a database nothing else may be left in the mirror either.
        EXPECT_TRUE(FilesBelow(Utf8(dev.link().m_strMirror)).empty());
    }
}

TEST_F(AmdConnectionTest, EachDeviceHasItsOwnMirror) {
    BuildDevice(root_);
    TempDir otherRoot;
    BuildDevice(otherRoot);
    // Different contents, so that a mixed-up mirror shows in the text and not only in the path.
    WriteFile(otherRoot / "iTunes_Control/iTunes/iTunesCDB", "the other database");
    auto first = Connect(kUdid);
    auto second = std::make_unique<LinkedDevice>(sim_, kOtherUdid, otherRoot.path());
    ASSERT_TRUE(second->ok());
    first->link().init();
    first->link().Attach(nullptr);
    second->link().init();
    second->link().Attach(nullptr);
    ASSERT_EQ(first->link().GetErrorCode(), 0);
    ASSERT_EQ(second->link().GetErrorCode(), 0);
    const std::string one = Utf8(first->link().m_strMirror);
    const std::string two = Utf8(second->link().m_strMirror);
    EXPECT_NE(one, two);

    // Detaching the second device leaves the first one's mirror whole.
    second->link().Detach(nullptr, false);
    second.reset();
    EXPECT_FALSE(Exists(two));
    EXPECT_EQ(ReadFile(one + "/iTunes_Control/iTunes/iTunesCDB"), "compressed database");
    // The count taken by MirrorTakesTheDatabaseFiles: nothing of the first mirror went with the
    // second.
    EXPECT_EQ(FilesBelow(one).size(), 14u);
}

// Ids that differ only in characters a folder name cannot keep as they are
// still get mirrors of their own.
TEST_F(AmdConnectionTest, IdsThatCleanAlikeKeepTheirOwnMirrors) {
    // The first two pairs would meet if "+" or "." were turned into "_". The third would meet if
    // "+" were written as "%2B" while a "%" already in the id was kept as it is.
    const std::pair<std::string, std::string> pairs[] = {
        {std::string(kUdid) + "+1", std::string(kUdid) + "_1"},
        {std::string(kUdid) + ".1", std::string(kUdid) + "_1"},
        {std::string(kUdid) + "%2B1", std::string(kUdid) + "+1"},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a + " and " + b);
        TempDir rootA, rootB;
        BuildDevice(rootA);
        BuildDevice(rootB);
        WriteFile(rootB / "iTunes_Control/iTunes/iTunesCDB", "the other database");
        auto first = std::make_unique<LinkedDevice>(sim_, a, rootA.path());
        auto second = std::make_unique<LinkedDevice>(sim_, b, rootB.path());
        ASSERT_TRUE(first->ok());
        ASSERT_TRUE(second->ok());
        first->link().init();
        first->link().Attach(nullptr);
        second->link().init();
        second->link().Attach(nullptr);
        const std::string one = Utf8(first->link().m_strMirror);
        const std::string two = Utf8(second->link().m_strMirror);
        EXPECT_NE(one, two);
        // The cleaned name must still lie below the mirror folder.
        EXPECT_EQ(one.rfind(PrivateFolder() + "/iPhone Mirror/", 0), 0u);
        // Dropped without a Detach of its own, and the first mirror must survive that too.
        second.reset();
        EXPECT_EQ(ReadFile(one + "/iTunes_Control/iTunes/iTunesCDB"), "compressed database");
        // The pairs share ids, so both devices are gone before the next pair links them again.
        first.reset();
    }
}

TEST_F(AmdConnectionTest, ThumbnailFilesStopAt499) {
    MakeDirs(root_ / "iTunes_Control/iTunes");
    // A database is needed for the attach to succeed at all; its text is never looked at.
    WriteFile(root_ / "iTunes_Control/iTunes/iTunesDB", "database");
    MakeDirs(root_ / "iTunes_Control/Artwork");
    // Numbered from 1 without a gap and two past the limit, so only the limit can end the copying.
    for (int n = 1; n <= 501; ++n)
        WriteFile(root_ / ("iTunes_Control/Artwork/F3002_" + std::to_string(n) + ".ithmb"), "t");
    auto dev = Connect();
    dev->link().init();
    dev->link().Attach(nullptr);
    ASSERT_EQ(dev->link().GetErrorCode(), 0);
    const std::string artwork = Utf8(dev->link().m_strMirror) + "/iTunes_Control/Artwork";
    EXPECT_TRUE(Exists(artwork + "/F3002_499.ithmb"));
    EXPECT_FALSE(Exists(artwork + "/F3002_500.ithmb"));
    // No ArtworkDB was made, so the folder holds thumbnails alone and the count is exact.
    EXPECT_EQ(FilesBelow(artwork).size(), 499u);
}

// What the device was asked, as the peer logged it.
std::string AfcLog(SimulatedDevice& sim, const std::string& udid) {
    return sim.Request(R"({"op": "afc_log", "udid": ")" + udid + "\"}");
}

// Starts the next search one character past the last match, so overlapping matches count too.
// Called with the opening bracket and quote of a log entry, it counts the requests.
size_t Occurrences(const std::string& text, const std::string& entry) {
    size_t count = 0;
    for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1))
        count++;
    return count;
}

// A device file over the size its reader takes is refused before it is
// opened: the message names the file and its size, the mirror has no file of
// that name, and only the database's refusal fails the attach.
TEST_F(AmdConnectionTest, MirrorRefusesFilesLargerThanTheirReadersTake) {
    struct Case {
        const char* path;
        uint64_t size;
        const char* limit;
        int error;
    };
    // Each size is one byte over its limit: 2^30 + 1 against 1073741824 for the database, and 64 *
    // 2^20 + 1 against 67108864 for the others. Only the database's row expects error 7.
    const Case cases[] = {
        {"/iTunes_Control/iTunes/iTunesCDB", (uint64_t(1) << 30) + 1, "1073741824", 7},
        {"/iTunes_Control/Artwork/ArtworkDB", (uint64_t(64) << 20) + 1, "67108864", 0},
        {"/Photos/Photo Database", (uint64_t(64) << 20) + 1, "67108864", 0},
        {"/iTunes_Control/iTunes/PlayCounts.plist", (uint64_t(64) << 20) + 1, "67108864", 0},
        {"/Books/Purchases/Purchases.plist", (uint64_t(64) << 20) + 1, "67108864", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir root;
        BuildDevice(root);
        // Sparse: the peer would serve every byte of it if it were asked.
        fs::resize_file(root.path() + c.path, c.size);
        LinkedDevice dev(sim_, kUdid, root.path());
        ASSERT_TRUE(dev.ok());
        dev.link().init();
        ASSERT_EQ(dev.link().GetErrorCode(), 0);
        EXPECT_TRUE(dev.link().Attach(nullptr));
        EXPECT_EQ(dev.link().GetErrorCode(), c.error);
        const std::string text = std::string("The device file ") + c.path + " is " + std::to_string(c.size) +
                                 " bytes, more than the " + c.limit + " bytes it may have: it was not copied.";
        const auto messages = TakeMessages();
        // One refused file gives one message, whether or not the attach fails because of it.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, text);
        EXPECT_EQ(messages[0].caption, "Message");
        if (c.error != 0) {
            EXPECT_EQ(Utf8(dev.link().GetLastErrorText()), text);
        }
        const std::string mirror = Utf8(dev.link().m_strMirror);
        EXPECT_FALSE(Exists(mirror + c.path));
        const std::vector<std::string> files = FilesBelow(mirror);
        // A refused database leaves the mirror empty; any other refusal costs just that file, so
        // 13 of the 14 remain.
        EXPECT_EQ(files.size(), c.error ? 0u : 13u);
        // The refusal must rest on the reported size alone, so the log may hold no open of this
        // path.
        EXPECT_EQ(Occurrences(AfcLog(sim_, kUdid), std::string("[\"file_open\", \"") + c.path + "\"]"), 0u);
    }
}

// Once the detection ends, an attach copies nothing more: not before its
// first copy, not inside the thumbnail files. What it stopped leaves no
// partial file, and the attach fails so that nothing is registered.
TEST_F(AmdConnectionTest, DetectionEndingStopsTheMirror) {
    struct Case {
        const char* name;
        bool before;  // ended before the attach; else during the thumbnails
    };
    for (const Case c : {Case{"ended before", true}, Case{"ended in the thumbnails", false}}) {
        SCOPED_TRACE(c.name);
        TempDir root;
        BuildDevice(root);
        // With 499 small files the thumbnail stage lasts long enough for the flag to be raised in
        // the middle of it.
        for (int n = 1; n <= 499; ++n)
            WriteFile(root / ("iTunes_Control/Artwork/F3002_" + std::to_string(n) + ".ithmb"), Pattern(3000, n));
        LinkedDevice dev(sim_, kUdid, root.path());
        ASSERT_TRUE(dev.ok());
        dev.link().init();
        ASSERT_EQ(dev.link().GetErrorCode(), 0);
        const std::string mirror = Utf8(dev.link().m_strMirror);
        size_t asked = 0;
        if (c.before) {
            g_bDetectionEnding = true;
            // Counted before Attach starts, so whatever it asks the device is in the difference
            // below.
            asked = Occurrences(AfcLog(sim_, kUdid), "[\"");
            dev.link().Attach(nullptr);
        } else {
            // Attach runs on a thread of its own so that this one can watch the log and raise the
            // flag meanwhile.
            std::thread attach([&] { dev.link().Attach(nullptr); });
            const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(30));
            // Waits until the twentieth file has been asked for. On a timeout the loop just ends,
            // so the thread is still joined and the checks below report the failure.
            while (AfcLog(sim_, kUdid).find("/F3002_20.ithmb") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            g_bDetectionEnding = true;
            // Counted after the flag is up: requests made before that are not held against the
            // attach.
            asked = Occurrences(AfcLog(sim_, kUdid), "[\"");
            // Joined before the link is looked at, as Attach may still be changing it.
            attach.join();
        }
        const std::string log = AfcLog(sim_, kUdid);
        // Lowered before the checks, or the next case and later tests would have their attaches
        // stopped.
        g_bDetectionEnding = false;
        // The request under way and the close of its file at most.
        EXPECT_LE(Occurrences(log, "[\"") - asked, 3u) << log.substr(log.size() - std::min<size_t>(log.size(), 600));
        EXPECT_EQ(dev.link().GetErrorCode(), 7);
        EXPECT_EQ(Leftovers(mirror + "/iTunes_Control/iTunes"), std::vector<std::string>{});
        EXPECT_EQ(Leftovers(mirror + "/iTunes_Control/Artwork"), std::vector<std::string>{});
        const size_t thumbs = FilesBelow(mirror + "/iTunes_Control/Artwork").size();
        if (c.before) {
            EXPECT_EQ(Occurrences(log, "[\"file_read\""), 0u);
            EXPECT_TRUE(FilesBelow(mirror).empty());
        } else {
            // At least 20 shows that copying was under way, and fewer than 480 that it ended well
            // before the last of the 499.
            EXPECT_GE(thumbs, 20u);
            EXPECT_LT(thumbs, 480u);
        }
        EXPECT_TRUE(TakeMessages().empty());
    }
}

// A device that reports a block size of 0 makes init itself fail, with 10 and not the 7 of a
// failed copy. The total stays 0 although the reply does give the total bytes.
TEST_F(AmdConnectionTest, BlockSizeZeroGivesNoCapacity) {
    auto dev = Connect();
    ASSERT_TRUE(dev->Do("devinfo", R"("info": {"FSTotalBytes": "16000000000", "FSFreeBytes": "1", "FSBlockSize": "0"})"));
    dev->link().init();
    EXPECT_EQ(dev->link().GetErrorCode(), 10);
    EXPECT_EQ(dev->link().GetTotalMb(), 0);
}

TEST_F(AmdConnectionTest, StoreDownloadListsAndNamesFromTheDevice) {
    // A folder with the name of a download; it must be neither copied nor listed.
    MakeDirs(root_ / "Purchases/111111.plist");
    // The names try the filter: the ending counts in either case and a leading "+" passes as part
    // of the number, but "12345a" does not. StorePurchasesInfo.plist is copied without being
    // listed.
    for (const char* name : {"123456.plist", "654321.PLIST", "+12345.plist", "12345a.plist", "StorePurchasesInfo.plist",
                             "notes.txt"})
        WriteFile(root_ / ("Purchases/" + std::string(name)), name);
    auto dev = Connect();
    dev->link().init();
    ASSERT_EQ(dev->link().GetErrorCode(), 0);
    const std::string mirror = Utf8(dev->link().m_strMirror);
    // A name that would leave the folder; the sentinel beside the mirror must
    // stay as it is.
    const std::string sentinel = PrivateFolder() + "/iPhone Mirror/sentinel.plist";
    WriteFile(sentinel, "keep");
    ASSERT_TRUE(dev->Do("listing", R"("path": "/Purchases", "names": [".", "..", "../../sentinel.plist",)"
                                   R"( "..", "123456.plist", "654321.PLIST", "+12345.plist", "12345a.plist",)"
                                   R"( "StorePurchasesInfo.plist", "notes.txt", "111111.plist"])"));
    // Makes the device describe that name as an ordinary 4-byte file, so it cannot be dropped
    // merely for not existing.
    ASSERT_TRUE(dev->Do("file_info", R"("path": "/Purchases/../../sentinel.plist",)"
                                     R"( "info": {"st_size": "4", "st_ifmt": "S_IFREG"})"));
    wxArrayString list;
    dev->link().ParsePurchases("/Purchases", list);
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(Utf8(list[0]), "/Purchases/123456.plist");
    EXPECT_EQ(Utf8(list[1]), "/Purchases/654321.PLIST");
    EXPECT_EQ(Utf8(list[2]), "/Purchases/+12345.plist");
    // "+" sorts before the digits, so that name leads here although it was the last one listed.
    EXPECT_EQ(FilesBelow(mirror + "/Purchases"),
              (std::vector<std::string>{"+12345.plist", "123456.plist", "654321.PLIST", "StorePurchasesInfo.plist"}));
    EXPECT_EQ(ReadFile(sentinel), "keep");
    // It lies outside the temporary folders, so nothing else would remove it.
    fs::remove(sentinel);
}

TEST_F(AmdConnectionTest, DeviceListingsSkipLinksAndSizesAreRead) {
    MakeDirs(root_ / "DCIM/100APPLE");
    MakeDirs(root_ / "Elsewhere");
    WriteFile(root_ / "DCIM/100APPLE/IMG_0001.JPG", "jpeg");
    WriteFile(root_ / "DCIM/100APPLE/IMG_0002.MOV", "movie!");
    WriteFile(root_ / "DCIM/.MISC", "x");
    WriteFile(root_ / "Elsewhere/hidden.jpg", "no");
    // The target is absolute as seen from the device's root, where /Elsewhere is a real folder.
    // Following the link would bring hidden.jpg into the list.
    ASSERT_EQ(symlink("/Elsewhere", (root_ / "DCIM/link").c_str()), 0);
    auto dev = Connect();
    wxArrayString list;
    dev->link().ParseDCIMFolder("/DCIM/", list);
    std::vector<std::string> got;
    for (const auto& item : list)
        got.push_back(Utf8(item));
    // Compared without sorting, so the order of the walk is checked too. A name that begins with
    // "." is kept here, whereas the local listing in the next test leaves it out.
    EXPECT_EQ(got, (std::vector<std::string>{"/DCIM/.MISC", "/DCIM/100APPLE/IMG_0001.JPG",
                                             "/DCIM/100APPLE/IMG_0002.MOV"}));
    EXPECT_EQ(dev->link().FileSize("/DCIM/100APPLE/IMG_0002.MOV"), 6);
    EXPECT_EQ(dev->link().m_nAttrError, 0);
    // A size of 0 could also be an empty file; m_nAttrError is what tells the two apart.
    EXPECT_EQ(dev->link().FileSize("/DCIM/none"), 0);
    EXPECT_EQ(dev->link().m_nAttrError, -8);
    EXPECT_TRUE(dev->link().FileExists("/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_FALSE(dev->link().FileExists("/DCIM/100APPLE/IMG_0003.JPG"));
}

// The victim folder lies outside the tree and is linked from it twice, as a folder and as a file.
// Listing and deleting the tree must never reach through either link.
TEST(LocalFolders, DeleteAndListNeverFollowALink) {
    TempDir top;
    MakeDirs(top / "victim/keep");
    WriteFile(top / "victim/keep/file", "precious");
    MakeDirs(top / "tree/sub/deeper");
    WriteFile(top / "tree/a", "a");
    WriteFile(top / "tree/sub/b", "b");
    WriteFile(top / "tree/sub/deeper/c", "c");
    WriteFile(top / "tree/.hidden", "dot");
    ASSERT_EQ(symlink((top / "victim").c_str(), (top / "tree/sub/link").c_str()), 0);
    ASSERT_EQ(symlink((top / "victim/keep/file").c_str(), (top / "tree/filelink").c_str()), 0);

    wxArrayString list;
    ParseDCIMFolderG(wxString::FromUTF8(top / "tree"), list);
    std::vector<std::string> got;
    for (const auto& item : list)
        got.push_back(Utf8(item));
    // Local directory order is unspecified, so the names are sorted before the comparison.
    std::sort(got.begin(), got.end());
    // Neither link nor the hidden file is listed, and nothing of victim/keep.
    EXPECT_EQ(got, (std::vector<std::string>{top / "tree/a", top / "tree/sub/b", top / "tree/sub/deeper/c"}));

    // A folder that is itself a link is left alone.
    ASSERT_EQ(symlink((top / "victim").c_str(), (top / "folderlink").c_str()), 0);
    // The trailing slash is the harder form: the system resolves a link whose path ends in "/", so
    // a plain lstat of this path would see a folder.
    DeleteDirectory(wxString::FromUTF8(top / "folderlink/"));
    EXPECT_EQ(ReadFile(top / "victim/keep/file"), "precious");

    DeleteDirectory(wxString::FromUTF8(top / "tree"));
    EXPECT_EQ(ReadFile(top / "victim/keep/file"), "precious");
    // The entry beginning with "." stays, and with it the folder.
    EXPECT_EQ(FilesBelow(top / "tree"), (std::vector<std::string>{".hidden"}));
}

}  // namespace
