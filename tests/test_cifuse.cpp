// CiFuse against the simulated device: binding to the AFC root and to app
// containers, file information, listings, file-system totals, reads that
// fail or lose the device, and the write-side operations.
#include "CiDevice.h"
#include "CiFuse.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using harbex::test::MakeDirs;
using harbex::test::ReadFile;
using harbex::test::SimulatedDevice;
using harbex::test::TempDir;
using harbex::test::Watchdog;
using harbex::test::WriteFile;

namespace {

// The same id is spelled out in the error text that UnpluggedMidReadReturnsAnError expects, so
// change both together.
const char kUdid[] = "9a8b7c6d5e4f30211203f4e5d6c7b8a9f0e1d2c3";
// BindsToAnAppContainerAndBack compares this id with two near misses, one a letter shorter and one
// a letter longer; they have to follow any change here.
const char kApp[] = "com.example.reader";
// Content of /Music/a.mp3. Each byte is unique, so a read shows which offset it came from: offset
// 3 starts at "D", offset 20 at "U", and the end of the file is at 26.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Copies the text into a std::string because the buffer that utf8_str() returns may be a temporary
// that ends with the expression.
std::string Utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

// Gives each test a fresh media folder, app container, CiDevice and CiFuse, with kUdid attached to
// the shared simulator. SetUp leaves the CiFuse unbound, so a test can first set faults with Do
// and then call Bind or BindApp. Both folders are real host directories, which lets tests check
// results on disk as well as through the client.
class CiFuseTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body but still run TearDown, which copes
    // with pointers that were never set.
    void SetUp() override {
        ASSERT_TRUE(sim_.ok());
        MakeDirs(root_ / "Music");
        MakeDirs(root_ / "Empty");
        WriteFile(root_ / "Music/a.mp3", kAlphabet);
        WriteFile(root_ / "Music/b.m4a", "m4a!");
        // The link text is absolute as the device sees it, not as the host does. Its 12 characters
        // are the size that the GetAttr test expects for the link.
        ASSERT_EQ(symlink("/Music/a.mp3", (root_ / "Music/link").c_str()), 0);
        // One nanosecond short of 1,500,000,000 seconds.
        struct timespec times[2] = {{1499999999, 999999999}, {1499999999, 999999999}};
        // The fraction is as large as it can be, so rounding to the nearest second would give
        // 1,500,000,000, while dropping it gives the 1,499,999,999 that the GetAttr test expects.
        ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "Music/a.mp3").c_str(), times, 0), 0);
        MakeDirs(container_ / "Documents");
        WriteFile(container_ / "Documents/book.epub", "epub");

        // The last argument is a run of JSON members without outer braces. Quote has to encode the
        // container path, since it is spliced in as a JSON value beside the app id.
        ASSERT_TRUE(sim_.Attach(kUdid, root_.path(),
                                R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5"}, "apps": {")" +
                                    std::string(kApp) + "\": " + SimulatedDevice::Quote(container_.path()) + "}"));
        // InitByID looks the device up by its id, so it can only succeed after Attach.
        device_ = std::make_unique<CiDevice>();
        ASSERT_TRUE(device_->InitByID(kUdid)) << device_->m_szError;
        fuse_ = std::make_unique<CiFuse>();
        // A plain pointer: device_ keeps ownership, and BindApp works on whatever device is set
        // here.
        fuse_->m_pDevice = device_.get();
    }

    void TearDown() override {
        // The device library deletes the device first, then its file service.
        device_.reset();
        // At this point m_pDevice refers to a destroyed object, so the CiFuse destructor must not
        // reach through it.
        fuse_.reset();
        // The simulator outlives the test, so the id has to be released before the next SetUp
        // attaches it again. The answer is ignored because the DeviceGone case has already
        // detached it.
        sim_.Request(R"({"op": "detach", "udid": ")" + std::string(kUdid) + "\"}");
    }

    // Binds to the AFC root, which is what a null app id selects. The ASSERT returns from this
    // helper only; after a failure the calling test still runs on, with a failure recorded.
    void Bind() { ASSERT_EQ(fuse_->BindApp(nullptr, false), 0) << fuse_->m_szError; }
    // Sends a simulator request for this test's device. The fields are JSON members without
    // braces, and tests assert the result so that a rejected setup is not mistaken for a CiFuse
    // failure.
    bool Do(const std::string& op, const std::string& fields) { return sim_.Do(op, kUdid, fields); }

    // Declared first, so it is constructed before the other members and destroyed after them.
    Watchdog watchdog_{20};
    // A reference to one instance shared between tests, which is why TearDown has to detach the
    // device.
    SimulatedDevice& sim_ = harbex::test::SharedSimulatedDevice();
    TempDir root_;
    TempDir container_;
    std::unique_ptr<CiDevice> device_;
    std::unique_ptr<CiFuse> fuse_;
};

// A root binding keeps the AFC client and its service descriptor. The lockdown client is needed
// only while binding and must be gone afterwards, and no house-arrest client may appear.
TEST_F(CiFuseTest, BindsToTheAfcRoot) {
    Bind();
    EXPECT_NE(fuse_->m_pAfc, nullptr);
    EXPECT_NE(fuse_->m_pService, nullptr);
    EXPECT_EQ(fuse_->m_pHouseArrest, nullptr);
    EXPECT_EQ(fuse_->m_pLockdown, nullptr);
    EXPECT_EQ(Utf8(device_->m_strAppId), "");
    EXPECT_TRUE(fuse_->FileExist("/Music/a.mp3"));
    // The log is searched for one run of text, so the check depends on the simulator's key order
    // and spacing as well as on the values.
    std::string log = sim_.Request(R"({"op": "log", "udid": ")" + std::string(kUdid) + "\"}");
    EXPECT_NE(log.find(R"("Request": "StartService", "Label": "Ferrybox", "Service": "com.apple.afc")"),
              std::string::npos)
        << log;
}

// A container binding holds a house-arrest client where a root binding holds a service descriptor,
// so exactly one of the two pointers is set. The app id is stored on the CiDevice, not on the
// CiFuse, and NeedNew's answers follow from the device and app id together.
TEST_F(CiFuseTest, BindsToAnAppContainerAndBack) {
    ASSERT_EQ(fuse_->BindApp(kApp, true), 0) << fuse_->m_szError;
    EXPECT_NE(fuse_->m_pAfc, nullptr);
    EXPECT_NE(fuse_->m_pHouseArrest, nullptr);
    EXPECT_EQ(fuse_->m_pService, nullptr);
    EXPECT_EQ(Utf8(device_->m_strAppId), kApp);
    EXPECT_TRUE(fuse_->FileExist("/Documents/book.epub"));
    EXPECT_FALSE(fuse_->FileExist("/Music/a.mp3"));

    // Never initialised: it differs from the bound device only by being another object, which is
    // enough for NeedNew to ask for a new binding.
    CiDevice other;
    struct {
        CiDevice* device;
        const char* app;
        bool need;
    } const cases[] = {
        {device_.get(), kApp, false},
        {device_.get(), "com.example.reade", true},
        {device_.get(), "com.example.readers", true},
        {device_.get(), "", true},
        {&other, kApp, true},
        {nullptr, kApp, true},
    };
    // The ids one letter shorter and one letter longer than kApp must both count as different, so
    // comparing only a common prefix would fail one of these rows.
    for (const auto& c : cases)
        EXPECT_EQ(fuse_->NeedNew(c.device, wxString::FromUTF8(c.app)), c.need) << c.app;

    // Rebinds with no CleanUp in between, so BindApp itself has to drop the container's clients
    // and clear the stored app id.
    Bind();
    EXPECT_EQ(Utf8(device_->m_strAppId), "");
    EXPECT_EQ(fuse_->m_pHouseArrest, nullptr);
    EXPECT_TRUE(fuse_->FileExist("/Music/a.mp3"));
    EXPECT_FALSE(fuse_->FileExist("/Documents/book.epub"));
    // After a root binding the stored id is empty, so an empty id now matches; the same question
    // had the answer true while the container was bound.
    EXPECT_FALSE(fuse_->NeedNew(device_.get(), wxString()));
}

// One way for BindApp to fail: the simulator request that causes it, the app to bind and the
// complete error text.
struct BindFailure {
    const char* name;
    const char* op;  // simulator request that sets the failure up
    const char* fields;
    // Null binds the AFC root, anything else an app container. The two take different routes, so
    // the same fault can give a different text.
    const char* app;
    const char* expected;
};

// googletest picks this overload up by argument-dependent lookup. Without it, a parameter is
// printed as raw bytes, here mostly pointer values that mean nothing to a reader.
void PrintTo(const BindFailure& c, std::ostream* os) {
    *os << c.name;
}

// Uses WithParamInterface because CiFuseTest already derives from ::testing::Test; TestWithParam
// would bring in a second copy of that base.
class CiFuseBindFailure : public CiFuseTest, public ::testing::WithParamInterface<BindFailure> {};

// Sets the fault up after SetUp has connected the CiDevice, so the failure arises in BindApp and
// not in InitByID. Each cause gives the same return value 1; only the text tells them apart.
TEST_P(CiFuseBindFailure, GivesTheTextAndLeavesNoClient) {
    const BindFailure& c = GetParam();
    ASSERT_TRUE(Do(c.op, c.fields));
    EXPECT_EQ(fuse_->BindApp(c.app, false), 1);
    EXPECT_STREQ(fuse_->m_szError, c.expected);
    EXPECT_EQ(fuse_->m_pAfc, nullptr);
    EXPECT_EQ(fuse_->m_pLockdown, nullptr);

    // Without a client every request is refused.
    struct stat st;
    EXPECT_EQ(fuse_->GetAttr("/Music/a.mp3", &st), -7);
    struct statvfs sv;
    EXPECT_EQ(fuse_->Statfs(nullptr, &sv), -7);
    // A recognisable address to start from: if a failing ReadDir stored anything in the
    // out-pointer, even null, the comparison below would notice.
    folder_file sentinel{nullptr};
    folder_file* entries = &sentinel;
    EXPECT_EQ(fuse_->ReadDir("/Music", &entries), -2);
    EXPECT_EQ(entries, &sentinel);
    EXPECT_FALSE(fuse_->FileExist("/Music/a.mp3"));
}

// UnknownApp needs no fault, so its request only clears them. NoAfcService and NoHouseArrest each
// switch off the service that their binding starts first, which is why one passes a null app and
// the other kApp. The names become part of the test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, CiFuseBindFailure,
    ::testing::Values(
        BindFailure{"UnknownApp", "clear_faults", "", "com.example.gone", "ERROR: ApplicationLookupFailed\n"},
        BindFailure{"PasswordProtected", "password", R"("on": true)", nullptr,
                    "Please disable the password protection on your device and try again.\n"
                    "The device does not allow pairing as long as a password has been set.\n"
                    "You can enable it again after the connection succeeded.\n"},
        BindFailure{"NoAfcService", "service", R"("name": "com.apple.afc", "on": false)", nullptr,
                    "Failed to start AFC service 'com.apple.afc' on the device.\n"},
        BindFailure{"NoHouseArrest", "service", R"("name": "com.apple.mobile.house_arrest", "on": false)", kApp,
                    "Failed to start AFC service 'com.apple.mobile.house_arrest' on the device.\n"},
        BindFailure{"ContainerRefused", "refuse", R"("on": true)", kApp,
                    "Could not start document sharing service!\n"},
        BindFailure{"ContainerSilent", "silent", R"("on": true)", kApp,
                    "Could not get result from document sharing service!\n"},
        BindFailure{"DeviceGone", "detach", "", nullptr,
                    "Failed to connect to lockdownd service on the device.\n"
                    "Try again. If it still fails try rebooting your device.\n"}),
    [](const ::testing::TestParamInfo<BindFailure>& info) { return std::string(info.param.name); });

// An error text longer than the buffer is cut at a whole character: cut
// inside one, the text would read as empty once decoded.
TEST_F(CiFuseTest, ALongErrorTextIsCutAtAWholeCharacter) {
    // The single "x" decides where the cut falls. "ERROR: x" takes 8 bytes, so the two-byte
    // characters after it start at even offsets, and a limit of 1,023 text bytes lands in the
    // middle of one.
    std::string text = "x";
    for (int i = 0; i < 600; ++i)
        text += "\xc3\xa9";
    ASSERT_TRUE(Do("house_arrest_error", R"("text": )" + SimulatedDevice::Quote(text)));
    EXPECT_EQ(fuse_->BindApp(kApp, false), 1);
    std::string expected = "ERROR: x";
    // 8 bytes plus 507 characters of 2 bytes make 1,022, or 1,023 with the terminator. One more
    // character would need 1,025.
    for (int i = 0; i < 507; ++i)
        expected += "\xc3\xa9";
    EXPECT_EQ(std::string(fuse_->m_szError), expected);
    // FromUTF8 returns an empty string for invalid UTF-8, so the full length of 515 characters
    // shows that no half character was left at the end.
    EXPECT_EQ(wxString::FromUTF8(fuse_->m_szError).length(), 8u + 507u);
}

// The same "refuse" request gives a document-sharing message when an app is bound, but for the AFC
// root BindApp neither writes nor clears the text. A caller must therefore go by the return value,
// since m_szError may still hold an older message.
TEST_F(CiFuseTest, AnAfcClientThatCannotConnectLeavesTheTextAsItWas) {
    ASSERT_TRUE(Do("refuse", R"("on": true)"));
    strcpy(fuse_->m_szError, "earlier");
    EXPECT_EQ(fuse_->BindApp(nullptr, false), 1);
    EXPECT_STREQ(fuse_->m_szError, "earlier");
    EXPECT_EQ(fuse_->m_pAfc, nullptr);
    struct stat st;
    EXPECT_EQ(fuse_->GetAttr("/Music/a.mp3", &st), -7);
}

// A failed binding must leave nothing behind that blocks the next one on the same CiFuse and
// CiDevice.
TEST_F(CiFuseTest, RebindingAfterAFailureWorks) {
    EXPECT_EQ(fuse_->BindApp("com.example.gone", false), 1);
    Bind();
    EXPECT_TRUE(fuse_->FileExist("/Music/a.mp3"));
}

// The device reports times in nanoseconds and GetAttr keeps whole seconds: 1199145600999999999
// becomes 1199145600. st_ctime is filled from st_birthtime. The reported size of 4096 for a file
// of 4 bytes shows that the device's answer is used as it comes.
TEST_F(CiFuseTest, GetAttrFillsSizeTypeAndTimes) {
    ASSERT_TRUE(Do("file_info", R"("path": "/Music/b.m4a", "info": {"st_size": "4096", "st_blocks": "8",
        "st_nlink": "1", "st_ifmt": "S_IFREG", "st_mtime": "1262304000000000000",
        "st_birthtime": "1199145600999999999"})"));
    // A type other than a folder leaves the mode 0, a negative size is passed through, and times
    // that are not reported stay 0.
    ASSERT_TRUE(Do("file_info", R"("path": "/Odd", "info": {"st_ifmt": "S_IFBLK", "st_size": "-5"})"));
    ASSERT_TRUE(Do("file_info", R"("path": "/NoInfo", "info": {})"));
    ASSERT_TRUE(Do("afc_fault", R"("operation": "get_file_info", "path": "/Locked", "status": 10)"));
    Bind();

    // Marks a value that is not compared, such as a folder's size, which depends on the host file
    // system. It must differ from every real expectation, including the -5 of "/Odd".
    const long kAny = -999;
    struct {
        const char* path;
        int result;
        long long size;
        mode_t mode;
        long mtime;
        long ctime;
    } const cases[] = {
        {"/Music/a.mp3", 0, 26, 0, 1499999999, 1499999999},
        {"/Music/b.m4a", 0, 4096, 0, 1262304000, 1199145600},
        {"/Music", 0, kAny, S_IFDIR, kAny, kAny},
        {"/Music/link", 0, 12, 0, kAny, kAny},  // a link is not a folder
        {"/Odd", 0, -5, 0, 0, 0},
        {"/Missing", -8, 0, 0, 0, 0},
        {"/Locked", -10, 0, 0, 0, 0},
        {"/NoInfo", -1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        struct stat st;
        // Fills the struct with non-zero bytes, so each zero expected below must have been written
        // by GetAttr. That includes the rows that fail: the struct is cleared on errors too.
        memset(&st, 0xAB, sizeof st);
        EXPECT_EQ(fuse_->GetAttr(c.path, &st), c.result) << c.path;
        if (c.size != kAny) {
            EXPECT_EQ(st.st_size, c.size) << c.path;
        }
        // Compared in each row. Only folders get a type; regular files and links are expected to
        // have mode 0, with no permission bits.
        EXPECT_EQ(st.st_mode, c.mode) << c.path;
        if (c.mtime != kAny) {
            EXPECT_EQ(st.st_mtime, c.mtime) << c.path;
        }
        if (c.ctime != kAny) {
            EXPECT_EQ(st.st_ctime, c.ctime) << c.path;
        }
        // Zero although the device reports one link and 8 blocks for /Music/b.m4a: GetAttr does
        // not pass these fields on.
        EXPECT_EQ(st.st_nlink, 0u) << c.path;
        EXPECT_EQ(st.st_blocks, 0) << c.path;
        EXPECT_EQ(st.st_atime, 0) << c.path;
    }
}

// ReadDir returns the number of entries and hands over an array that the caller frees with
// FreeFolderFiles and that same count. "." and ".." appear only because the device lists them. A
// missing path, a plain file and an empty answer all give -2.
TEST_F(CiFuseTest, ReadDirListsWhatTheDeviceReports) {
    ASSERT_TRUE(Do("listing", R"("path": "/Hollow", "names": [])"));
    ASSERT_TRUE(Do("listing", R"("path": "/Odd", "names": ["z", "..", "a"])"));
    Bind();
    struct {
        const char* path;
        int result;
        std::vector<std::string> names;
    } const cases[] = {
        {"/Music", 5, {".", "..", "a.mp3", "b.m4a", "link"}},
        {"/Empty", 2, {".", ".."}},
        {"/Odd", 3, {"z", "..", "a"}},  // the device's order, nothing added
        {"/Hollow", -2, {}},            // an empty answer is no listing
        {"/Missing", -2, {}},
        {"/Music/a.mp3", -2, {}},
    };
    for (const auto& c : cases) {
        folder_file sentinel{nullptr};
        folder_file* entries = &sentinel;
        int n = fuse_->ReadDir(c.path, &entries);
        EXPECT_EQ(n, c.result) << c.path;
        // On failure the out-pointer still holds the sentinel's address, which must not be passed
        // to FreeFolderFiles.
        if (n <= 0) {
            EXPECT_EQ(entries, &sentinel) << c.path;
            continue;
        }
        // Copies the names out, so the comparison does not depend on the order in which the array
        // is freed.
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back(entries[i].name);
        EXPECT_EQ(names, c.names) << c.path;
        FreeFolderFiles(entries, n);
    }
}

// True means that the device gave information for the path. /Music/b.m4a is on disk, but its query
// is refused, so a false result does not prove that a file is absent.
TEST_F(CiFuseTest, FileExist) {
    ASSERT_TRUE(Do("afc_fault", R"("operation": "get_file_info", "path": "/Music/b.m4a", "status": 10)"));
    Bind();
    struct {
        const char* path;
        bool exists;
    } const cases[] = {
        {"/Music/a.mp3", true}, {"/Music", true}, {"/", true}, {"/Music/link", true},
        {"/Music/c.mp3", false}, {"/Music/b.m4a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuse_->FileExist(c.path), c.exists) << c.path;
}

// One answer to the device-information request and the totals it leads to. The three size fields
// are compared only when result is 0.
struct StatfsCase {
    const char* name;
    const char* setup;  // devinfo or afc_fault request fields
    // Chooses the request that setup belongs to: afc_fault when true, devinfo when false.
    bool fault;
    int result;
    unsigned long bsize;
    unsigned long blocks;
    unsigned long bfree;
};

// Prints the case name in place of the struct's raw bytes, as for BindFailure.
void PrintTo(const StatfsCase& c, std::ostream* os) {
    *os << c.name;
}

class CiFuseStatfs : public CiFuseTest, public ::testing::WithParamInterface<StatfsCase> {};

// f_blocks times f_bsize gives kilobytes, not bytes, because each counted unit is 1,024 device
// blocks. For 16,000,000,000 bytes: divided by 4,096 that is 3,906,250 blocks, divided by 1,024
// and cut off 3,814 units, and 3,814 x 4,096 = 15,622,144 KB.
TEST_P(CiFuseStatfs, CountsInUnitsOf1024Blocks) {
    const StatfsCase& c = GetParam();
    ASSERT_TRUE(Do(c.fault ? "afc_fault" : "devinfo", c.setup));
    Bind();
    struct statvfs sv;
    // Non-zero filling, so the zeros expected for an unusable block size must come from Statfs
    // itself.
    memset(&sv, 0xAB, sizeof sv);
    ASSERT_EQ(fuse_->Statfs(nullptr, &sv), c.result);
    // After an error only the return value is checked; the struct's content is left open.
    if (c.result != 0)
        return;
    EXPECT_EQ(sv.f_bsize, c.bsize);
    EXPECT_EQ(sv.f_frsize, c.bsize);
    EXPECT_EQ(sv.f_blocks, c.blocks);
    EXPECT_EQ(sv.f_bfree, c.bfree);
    EXPECT_EQ(sv.f_bavail, c.bfree);
    // The file counts and the name length are fixed values: none of the device answers below
    // contains them, and they hold even when the block size is unusable.
    EXPECT_EQ(sv.f_files, 1000000000u);
    EXPECT_EQ(sv.f_ffree, 1000000000u);
    EXPECT_EQ(sv.f_namemax, 255u);
}

// A block size that is zero, absent or negative gives zero totals with result 0, so no division by
// it may take place. A missing total zeroes only f_blocks, and the free count is still worked out.
// An empty answer is an error of its own, -2, while a refusal returns the device's status negated.
INSTANTIATE_TEST_SUITE_P(
    DeviceInfo, CiFuseStatfs,
    ::testing::Values(
        // 16,000,000,000 and 5,000,000,000 bytes in 4,096-byte blocks:
        // 15,622,144 KB and 4,882,432 KB.
        StatfsCase{"Example",
                   R"("info": {"Model": "iPhone5,2", "FSTotalBytes": "16000000000",
                       "FSFreeBytes": "5000000000", "FSBlockSize": "4096"})",
                   false, 0, 4096, 3814, 1192},
        StatfsCase{"BlockSizeZero",
                   R"("info": {"FSTotalBytes": "16000000000", "FSFreeBytes": "5000000000", "FSBlockSize": "0"})",
                   false, 0, 0, 0, 0},
        StatfsCase{"BlockSizeMissing", R"("info": {"FSTotalBytes": "16000000000", "FSFreeBytes": "5000000000"})",
                   false, 0, 0, 0, 0},
        StatfsCase{"BlockSizeNegative",
                   R"("info": {"FSTotalBytes": "16000000000", "FSFreeBytes": "5000000000", "FSBlockSize": "-4096"})",
                   false, 0, 0, 0, 0},
        StatfsCase{"TotalMissing", R"("info": {"FSFreeBytes": "5000000000", "FSBlockSize": "4096"})", false, 0,
                   4096, 0, 1192},
        StatfsCase{"NoInformation", R"("info": {})", false, -2, 0, 0, 0},
        StatfsCase{"DeviceRefuses", R"("operation": "get_devinfo", "status": 20)", true, -20, 0, 0, 0}),
    [](const ::testing::TestParamInfo<StatfsCase>& info) { return std::string(info.param.name); });

// Read positions the file by its offset argument and finds it through fi alone, so the path may be
// null. At offset 20 only 6 of the 10 requested bytes are left and a short count comes back; at
// 26, the end of the file, the result is 0 and not an error.
TEST_F(CiFuseTest, ReadsAtAnOffset) {
    Bind();
    // The first member holds the open flags, the second the handle that Open fills in and that
    // Read, Write and Release rely on.
    fuse_file_info fi{O_RDONLY, 0};
    ASSERT_EQ(fuse_->Open("/Music/a.mp3", &fi), 0);
    EXPECT_NE(fi.fh, 0u);
    char buf[64] = {};
    EXPECT_EQ(fuse_->Read(nullptr, buf, 10, 3, &fi), 10);
    EXPECT_EQ(std::string(buf, 10), "DEFGHIJKLM");
    EXPECT_EQ(fuse_->Read(nullptr, buf, 10, 20, &fi), 6);
    // Only the returned count of bytes is compared, since the rest of buf still holds data from
    // the read before.
    EXPECT_EQ(std::string(buf, 6), "UVWXYZ");
    EXPECT_EQ(fuse_->Read(nullptr, buf, 10, 26, &fi), 0);
    EXPECT_EQ(fuse_->Read(nullptr, buf, 0, 0, &fi), 0);
    EXPECT_EQ(fuse_->Release(nullptr, &fi), 0);

    fuse_file_info missing{O_RDONLY, 0};
    EXPECT_EQ(fuse_->Open("/Music/none.mp3", &missing), -8);
}

// Bytes that arrived before the fault are returned as a short count, and the error is reported by
// the next read, which gets none. A caller must not take a short read as the end of the file; it
// has to read again.
TEST_F(CiFuseTest, AReadFailingAfterSomeBytes) {
    ASSERT_TRUE(Do("read_fault", R"("path": "/Music/a.mp3", "after": 5, "status": 4)"));
    Bind();
    fuse_file_info fi{O_RDONLY, 0};
    ASSERT_EQ(fuse_->Open("/Music/a.mp3", &fi), 0);
    char buf[64] = {};
    EXPECT_EQ(fuse_->Read(nullptr, buf, sizeof buf, 0, &fi), 5);
    EXPECT_EQ(std::string(buf, 5), "ABCDE");
    EXPECT_EQ(fuse_->Read(nullptr, buf, sizeof buf, 5, &fi), -4);
    EXPECT_EQ(fuse_->Release(nullptr, &fi), 0);
    // The client is still usable.
    EXPECT_TRUE(fuse_->FileExist("/Music/b.m4a"));
}

// The connection breaks after 8 bytes. As with a read fault, those bytes are delivered first, and
// from then on each request sent to the device fails with the same -30, while Release still
// returns 0.
TEST_F(CiFuseTest, UnpluggedMidReadReturnsAnError) {
    ASSERT_TRUE(Do("vanish", R"("path": "/Music/a.mp3", "after": 8)"));
    Bind();
    fuse_file_info fi{O_RDONLY, 0};
    ASSERT_EQ(fuse_->Open("/Music/a.mp3", &fi), 0);
    char buf[64] = {};
    // Times all the calls up to the Release, so that a request which waits for a time-out on the
    // lost connection fails the test even if it returns the right code.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fuse_->Read(nullptr, buf, sizeof buf, 0, &fi), 8);
    // The connection is gone: the AFC layer's multiplexer error, at once.
    EXPECT_EQ(fuse_->Read(nullptr, buf, sizeof buf, 8, &fi), -30);
    EXPECT_EQ(fuse_->Read(nullptr, buf, sizeof buf, 8, &fi), -30);
    EXPECT_FALSE(fuse_->FileExist("/Music/b.m4a"));
    struct stat st;
    EXPECT_EQ(fuse_->GetAttr("/Music/b.m4a", &st), -30);
    struct statvfs sv;
    EXPECT_EQ(fuse_->Statfs(nullptr, &sv), -30);
    EXPECT_EQ(fuse_->Release(nullptr, &fi), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, harbex::test::Scaled(std::chrono::seconds(5)));

    // The device is gone for new connections too.
    CiDevice again;
    EXPECT_FALSE(again.InitByID(kUdid));
    // The expected text is exactly 100 bytes: 78 for the first line with the id and 22 for the
    // second. Anything that follows it is ignored.
    EXPECT_EQ(std::string(again.m_szError).substr(0, 100),
              "ERROR: Can't connect to device UDID=9a8b7c6d5e4f30211203f4e5d6c7b8a9f0e1d2c3.\n"
              "The device not found.\n");
    // The CiDevice object still exists, but binding has to reach the device again and so fails.
    EXPECT_EQ(fuse_->BindApp(nullptr, false), 1);
}

TEST_F(CiFuseTest, RmDirRRemovesTheTree) {
    MakeDirs(root_ / "Delete/sub/deeper");
    WriteFile(root_ / "Delete/sub/deeper/x.txt", "x");
    WriteFile(root_ / "Delete/y.txt", "y");
    MakeDirs(root_ / "Keep");
    WriteFile(root_ / "Keep/k.txt", "k");
    // For the simulated device "/Keep" is the folder created above. A recursion that followed the
    // link would delete k.txt in it.
    ASSERT_EQ(symlink("/Keep", (root_ / "Delete/link").c_str()), 0);
    Bind();
    EXPECT_EQ(fuse_->RmDirR("/Delete"), 0);
    EXPECT_FALSE(fs::exists(root_ / "Delete"));
    // The link went, not what it points at.
    EXPECT_TRUE(fs::exists(root_ / "Keep/k.txt"));
}

// The result is 0 although y.txt, and with it /Delete, is still there. A caller that needs to know
// whether the tree is gone has to look. z.txt sorts after y.txt, so its removal shows that the
// loop did not stop at the refusal.
TEST_F(CiFuseTest, RmDirRGoesOnPastWhatItCannotRemove) {
    MakeDirs(root_ / "Delete/sub");
    WriteFile(root_ / "Delete/sub/x.txt", "x");
    WriteFile(root_ / "Delete/y.txt", "y");
    WriteFile(root_ / "Delete/z.txt", "z");
    ASSERT_TRUE(Do("afc_fault", R"("operation": "remove_path", "path": "/Delete/y.txt", "status": 10)"));
    Bind();
    EXPECT_EQ(fuse_->RmDirR("/Delete"), 0);
    EXPECT_TRUE(fs::exists(root_ / "Delete/y.txt"));
    EXPECT_FALSE(fs::exists(root_ / "Delete/sub"));
    EXPECT_FALSE(fs::exists(root_ / "Delete/z.txt"));
}

// Faults are matched by the exact path, which makes the path that RmDirR builds visible. A child
// of "/" must be named "/Top"; with a doubled slash the fault would not match and the folder would
// vanish. The fault on "/" keeps the served folder itself in place.
TEST_F(CiFuseTest, RmDirRUnderTheRootUsesASingleSlash) {
    MakeDirs(root_ / "Top/inner");
    ASSERT_TRUE(Do("afc_fault", R"("operation": "remove_path", "path": "/Top", "status": 10)"));
    ASSERT_TRUE(Do("afc_fault", R"("operation": "remove_path", "path": "/", "status": 10)"));
    Bind();
    EXPECT_EQ(fuse_->RmDirR("/"), 0);
    // Only the refused "/Top" stays (emptied); a "//Top" would have gone.
    EXPECT_TRUE(fs::is_directory(root_ / "Top"));
    EXPECT_FALSE(fs::exists(root_ / "Top/inner"));
    EXPECT_FALSE(fs::exists(root_ / "Music"));
    EXPECT_FALSE(fs::exists(root_ / "Empty"));
}

TEST_F(CiFuseTest, RmDirRSkipsNamesThatLeaveTheFolder) {
    MakeDirs(root_ / "Delete");
    MakeDirs(root_ / "Keep");
    WriteFile(root_ / "Keep/k.txt", "k");
    // A device listing that names an entry outside the folder.
    ASSERT_TRUE(Do("listing", R"("path": "/Delete", "names": [".", "..", "../Keep/k.txt", ""])"));
    Bind();
    EXPECT_EQ(fuse_->RmDirR("/Delete"), 0);
    EXPECT_TRUE(fs::exists(root_ / "Keep/k.txt"));
    EXPECT_FALSE(fs::exists(root_ / "Delete"));
}

// Every operation hands back the device's status negated; the few that
// always succeed do so whatever the device answered.
TEST_F(CiFuseTest, EachOperationReturnsTheDeviceStatusNegated) {
    // A separate file for nearly every case, because faults are tied to a path and would otherwise
    // affect other calls. o.bin is left out on purpose: its open is refused, so it never has to
    // exist.
    for (const char* name : {"r.bin", "s.bin", "w.bin", "f.bin", "t.bin", "u.bin", "rn.bin", "ut.bin", "cl.bin"})
        WriteFile(root_ / (std::string("Music/") + name), "data");
    // The device operation, the path it is refused on and the status to answer with. The path must
    // be the one that the matching row in cases uses, or that row meets no fault.
    struct Fault {
        const char* operation;
        const char* path;
        int status;
    } const faults[] = {
        {"file_open", "/Music/o.bin", 10},      {"file_seek", "/Music/s.bin", 5},
        {"file_read", "/Music/r.bin", 4},       {"file_write", "/Music/w.bin", 18},
        {"truncate", "/Music/t.bin", 10},       {"file_set_size", "/Music/f.bin", 17},
        {"make_link", "/Music/sl", 16},         {"make_link", "/Music/hl", 9},
        {"remove_path", "/Music/u.bin", 10},    {"rename_path", "/Music/rn.bin", 17},
        {"make_dir", "/Music/md", 16},          {"set_file_mod_time", "/Music/ut.bin", 20},
        {"get_file_info", "/Music/rl", 10},     {"file_close", "/Music/cl.bin", 20},
        {"make_dir", "/Music/mr", 10},
    };
    for (const auto& f : faults) {
        ASSERT_TRUE(Do("afc_fault", std::string(R"("operation": ")") + f.operation + R"(", "path": ")" + f.path +
                                        R"(", "status": )" + std::to_string(f.status)));
    }
    Bind();

    // Opens path with flags, runs the call on the open file, releases it.
    auto onOpenFile = [](CiFuse& fuse, const char* path, int flags, auto call) {
        fuse_file_info fi{flags, 0};
        if (int opened = fuse.Open(path, &fi); opened != 0)
            return 1000 + opened;
        int result = call(fi);
        // The result is dropped here because the row is about the call; ReleaseWhenCloseFails
        // covers a failing close.
        fuse.Release(nullptr, &fi);
        return result;
    };
    char buf[16];
    // The second entry is the modification time, the one that Utimens sends.
    const struct timespec tv[2] = {{0, 0}, {1600000000, 0}};
    struct {
        const char* name;
        std::function<int(CiFuse&)> call;
        int expected;
    } const cases[] = {
        {"Open", [](CiFuse& f) { fuse_file_info fi{O_RDONLY, 0}; return f.Open("/Music/o.bin", &fi); }, -10},
        {"Create", [](CiFuse& f) { fuse_file_info fi{O_WRONLY | O_TRUNC, 0}; return f.Create("/Music/o.bin", 0644, &fi); },
         -10},
        {"ReadSeekFails",
         [&](CiFuse& f) {
             // The seek fault is met before any data moves, so both Read and Write must report -5
             // and not go on at the wrong position.
             return onOpenFile(f, "/Music/s.bin", O_RDONLY,
                               [&](fuse_file_info& fi) { return f.Read(nullptr, buf, 4, 1, &fi); });
         },
         -5},
        {"WriteSeekFails",
         [&](CiFuse& f) {
             return onOpenFile(f, "/Music/s.bin", O_RDWR,
                               [&](fuse_file_info& fi) { return f.Write(nullptr, "xy", 2, 1, &fi); });
         },
         -5},
        {"Read",
         [&](CiFuse& f) {
             return onOpenFile(f, "/Music/r.bin", O_RDONLY,
                               [&](fuse_file_info& fi) { return f.Read(nullptr, buf, 4, 0, &fi); });
         },
         -4},
        {"Write",
         [&](CiFuse& f) {
             return onOpenFile(f, "/Music/w.bin", O_RDWR,
                               [&](fuse_file_info& fi) { return f.Write(nullptr, "xy", 2, 0, &fi); });
         },
         -18},
        {"Ftruncate",
         [&](CiFuse& f) {
             return onOpenFile(f, "/Music/f.bin", O_RDWR,
                               [&](fuse_file_info& fi) { return f.Ftruncate(nullptr, 1, &fi); });
         },
         -17},
        {"ReleaseWhenCloseFails",
         [](CiFuse& f) {
             // Release returns 0 even when the device refuses to close the file. The -1000 only
             // marks an Open that failed unexpectedly.
             fuse_file_info fi{O_RDONLY, 0};
             return f.Open("/Music/cl.bin", &fi) == 0 ? f.Release(nullptr, &fi) : -1000;
         },
         0},
        {"Truncate", [](CiFuse& f) { return f.Truncate("/Music/t.bin", 1); }, -10},
        {"SymLink", [](CiFuse& f) { return f.SymLink("/Music/a.mp3", "/Music/sl"); }, -16},
        {"Link", [](CiFuse& f) { return f.Link("/Music/a.mp3", "/Music/hl"); }, -9},
        {"Unlink", [](CiFuse& f) { return f.Unlink("/Music/u.bin"); }, -10},
        {"Rename", [](CiFuse& f) { return f.Rename("/Music/rn.bin", "/Music/rn2.bin"); }, -17},
        {"MkDir", [](CiFuse& f) { return f.MkDir("/Music/md", 0755); }, -16},
        {"MkDirRIgnoresFailures", [](CiFuse& f) { return f.MkDirR("/Music/mr/inner/", 0755); }, 0},
        {"Utimens", [&](CiFuse& f) { return f.Utimens("/Music/ut.bin", tv); }, -20},
        {"ReadLink", [&](CiFuse& f) { return f.ReadLink("/Music/rl", buf, sizeof buf); }, -10},
        {"GetAttr", [](CiFuse& f) { struct stat st; return f.GetAttr("/Music/rl", &st); }, -10},
    };
    // Rows run in table order on one CiFuse, so a refused call must also leave the client fit for
    // the next.
    for (const auto& c : cases)
        EXPECT_EQ(c.call(*fuse_), c.expected) << c.name;
    // Nothing the device refused was done.
    EXPECT_EQ(ReadFile(root_ / "Music/t.bin"), "data");
    EXPECT_EQ(ReadFile(root_ / "Music/f.bin"), "data");
    EXPECT_EQ(ReadFile(root_ / "Music/w.bin"), "data");
    EXPECT_TRUE(fs::exists(root_ / "Music/u.bin"));
    EXPECT_TRUE(fs::exists(root_ / "Music/rn.bin"));
    EXPECT_FALSE(fs::exists(root_ / "Music/md"));
    EXPECT_FALSE(fs::exists(root_ / "Music/mr"));
    EXPECT_FALSE(fs::exists(root_ / "Music/sl"));
    EXPECT_FALSE(fs::exists(root_ / "Music/hl"));
}

// The simulated device keeps every request under the folder it serves,
// whatever "..", symlinks or app containers the client's paths name.
TEST_F(CiFuseTest, PathsStayUnderTheServedFolder) {
    // A folder beside the served one, used as the target that no request may reach.
    TempDir outside;
    WriteFile(outside / "secret.txt", "secret");
    // The target is an absolute host path, so a simulator that resolved it on the host would end
    // up in the outside folder.
    ASSERT_EQ(symlink(outside.path().c_str(), (root_ / "Music/out").c_str()), 0);
    // The outside folder as a sibling of the served one: "/../<name>".
    const std::string name = fs::path(outside.path()).filename().string();
    const std::string up = "/../" + name;
    // From /Music the first ".." reaches the root and the second would step above it, so this form
    // fails if only a leading ".." is handled.
    const std::string upTwice = "/Music/../../" + name;
    Bind();

    struct stat st;
    fuse_file_info fi{O_RDONLY, 0};
    fuse_file_info wfi{O_WRONLY | O_TRUNC, 0};
    // The listing's names joined by blanks, or the error.
    auto list = [&](const char* path) {
        folder_file* entries = nullptr;
        int n = fuse_->ReadDir(path, &entries);
        std::string names = n < 0 ? std::to_string(n) : "";
        for (int i = 0; i < n; ++i)
            names += (i ? " " : "") + std::string(entries[i].name);
        FreeFolderFiles(entries, n);
        return names;
    };
    EXPECT_EQ(list("/.."), ". .. Empty Music");
    // Resolves to "/": each ".." drops the name before it or stops at the root. The outside name
    // does not exist under the root, yet it causes no error because it is cancelled again.
    EXPECT_EQ(list((upTwice + "/../..").c_str()), ". .. Empty Music");
    EXPECT_EQ(list("/Music/out"), "-2");
    // The two codes separate the two barriers: -8 means the path was held at the root and nothing
    // was found there, -10 that the link itself was refused. RmDirR has to stay the last row,
    // since it removes the link that the rows before it go through.
    struct {
        std::string name;
        std::function<int()> call;
        int expected;
    } const cases[] = {
        // ".." stops at the served folder, where the outside name is missing.
        {"GetAttrUp", [&] { return fuse_->GetAttr((up + "/secret.txt").c_str(), &st); }, -8},
        {"GetAttrUpTwice", [&] { return fuse_->GetAttr((upTwice + "/secret.txt").c_str(), &st); }, -8},
        {"OpenUp", [&] { return fuse_->Open((up + "/secret.txt").c_str(), &fi); }, -8},
        {"CreateUp", [&] { return fuse_->Create((up + "/new.txt").c_str(), 0644, &wfi); }, -8},
        {"UnlinkUp", [&] { return fuse_->Unlink((upTwice + "/secret.txt").c_str()); }, -8},
        {"MkDirUp", [&] { return fuse_->MkDir((up + "/made").c_str(), 0755); }, -8},
        {"RenameUp", [&] { return fuse_->Rename("/Music/b.m4a", (up + "/b.m4a").c_str()); }, -8},
        // A link inside that points outside is not followed.
        {"GetAttrThroughLink", [&] { return fuse_->GetAttr("/Music/out/secret.txt", &st); }, -10},
        {"OpenThroughLink", [&] { return fuse_->Open("/Music/out/secret.txt", &fi); }, -10},
        {"CreateThroughLink", [&] { return fuse_->Create("/Music/out/new.txt", 0644, &wfi); }, -10},
        {"TruncateThroughLink", [&] { return fuse_->Truncate("/Music/out/secret.txt", 0); }, -10},
        {"UnlinkThroughLink", [&] { return fuse_->Unlink("/Music/out/secret.txt"); }, -10},
        {"RenameThroughLink", [&] { return fuse_->Rename("/Music/b.m4a", "/Music/out/b.m4a"); }, -10},
        {"MkDirThroughLink", [&] { return fuse_->MkDir("/Music/out/made", 0755); }, -10},
        {"LinkToOutside", [&] { return fuse_->Link("/Music/out/secret.txt", "/Music/hard"); }, -10},
        {"RmDirRRemovesOnlyTheLink", [&] { return fuse_->RmDirR("/Music/out"); }, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    // The return codes alone would not show a request that was carried out and then reported as
    // failed, so the folders are checked on disk as well.
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(outside / "b.m4a"));
    EXPECT_FALSE(fs::exists(root_ / "Music/out"));
    EXPECT_TRUE(fs::exists(root_ / "Music/b.m4a"));

    // An app container is its own root: ".." does not reach the media folder.
    ASSERT_EQ(fuse_->BindApp(kApp, false), 0) << fuse_->m_szError;
    // Names the media folder as a sibling of the container, the same trick as with the outside
    // folder above.
    const std::string media = "/../" + fs::path(root_.path()).filename().string() + "/Music/a.mp3";
    EXPECT_FALSE(fuse_->FileExist(media.c_str()));
    // ".." at the root stays at the root, so this is /Documents/book.epub inside the container.
    EXPECT_TRUE(fuse_->FileExist("/../Documents/book.epub"));
}

// The flags passed to Open decide what a write at offset 0 does to "hello": truncating leaves
// "XY", appending ignores the offset and gives "helloXY", and neither overwrites the start to give
// "XYllo". O_ACCMODE is not one of the three access modes, so Open refuses it with -1, and the
// row's write_result is not used.
TEST_F(CiFuseTest, OpenModesFollowTheFlags) {
    Bind();
    struct {
        int flags;
        int open_result;
        int write_result;
        const char* content;
    } const cases[] = {
        {O_WRONLY | O_TRUNC, 0, 2, "XY"},
        {O_WRONLY | O_APPEND, 0, 2, "helloXY"},
        {O_WRONLY | O_TRUNC | O_APPEND, 0, 2, "XY"},
        {O_WRONLY, 0, 2, "XYllo"},
        {O_RDWR | O_TRUNC, 0, 2, "XY"},
        {O_RDWR | O_APPEND, 0, 2, "helloXY"},
        {O_RDWR, 0, 2, "XYllo"},
        {O_RDONLY | O_TRUNC, 0, -1, "hello"},  // read only: nothing truncated or written
        {O_ACCMODE, -1, 0, "hello"},
    };
    for (const auto& c : cases) {
        // Restores the content for each row, so no row depends on what the one before wrote.
        WriteFile(root_ / "Music/w.txt", "hello");
        fuse_file_info fi{c.flags, 0};
        ASSERT_EQ(fuse_->Open("/Music/w.txt", &fi), c.open_result) << c.flags;
        if (c.open_result == 0) {
            EXPECT_EQ(fuse_->Write(nullptr, "XY", 2, 0, &fi), c.write_result) << c.flags;
            EXPECT_EQ(fuse_->Release(nullptr, &fi), 0);
        }
        // Read only after Release, when the write and the close have both been through the device.
        EXPECT_EQ(ReadFile(root_ / "Music/w.txt"), c.content) << c.flags;
    }
    // Create leaves a handle ready for writing: three bytes go in, Ftruncate cuts them to two, and
    // "ne" remains.
    fuse_file_info fi{O_WRONLY | O_TRUNC, 0};
    ASSERT_EQ(fuse_->Create("/Music/new.txt", 0644, &fi), 0);
    EXPECT_EQ(fuse_->Write(nullptr, "new", 3, 0, &fi), 3);
    EXPECT_EQ(fuse_->Ftruncate(nullptr, 2, &fi), 0);
    EXPECT_EQ(fuse_->Release(nullptr, &fi), 0);
    EXPECT_EQ(ReadFile(root_ / "Music/new.txt"), "ne");
}

// Only the part of the path before each slash is created. "/x/y/z" makes /x and /x/y but not z,
// which suits a file's path; to get the last folder too, the path must end in a slash, as
// "/p/q/r/" does.
TEST_F(CiFuseTest, MkDirRMakesTheFoldersBeforeEachSlash) {
    Bind();
    EXPECT_EQ(fuse_->MkDirR("/x/y/z", 0755), 0);
    EXPECT_TRUE(fs::is_directory(root_ / "x/y"));
    EXPECT_FALSE(fs::exists(root_ / "x/y/z"));
    EXPECT_EQ(fuse_->MkDirR("/p/q/r/", 0755), 0);
    EXPECT_TRUE(fs::is_directory(root_ / "p/q/r"));
}

// Only the second time is used, and its nanoseconds reach the file. Status 6 from the device is
// turned into 0, while other refusals come back negated.
TEST_F(CiFuseTest, UtimensSetsTheModificationTime) {
    ASSERT_TRUE(Do("afc_fault", R"("operation": "set_file_mod_time", "path": "/Music/b.m4a", "status": 6)"));
    ASSERT_TRUE(Do("afc_fault", R"("operation": "set_file_mod_time", "path": "/Empty", "status": 10)"));
    Bind();
    struct timespec tv[2] = {{100, 0}, {1600000000, 123456789}};
    EXPECT_EQ(fuse_->Utimens("/Music/a.mp3", tv), 0);
    struct stat st;
    ASSERT_EQ(stat((root_ / "Music/a.mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(fuse_->Utimens("/Music/b.m4a", tv), 0);  // status 6 counts as done
    EXPECT_EQ(fuse_->Utimens("/Empty", tv), -10);
    EXPECT_EQ(fuse_->Utimens("/Music/none", tv), -8);
}

// Unlike readlink(2), success returns 0 instead of a length, and the text is terminated. A buffer
// of 4 bytes gets "/Mu" and still yields 0, so a shortened target cannot be told from the result.
TEST_F(CiFuseTest, ReadLink) {
    Bind();
    char buf[64];
    EXPECT_EQ(fuse_->ReadLink("/Music/link", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/Music/a.mp3");
    EXPECT_EQ(fuse_->ReadLink("/Music/link", buf, 4), 0);
    EXPECT_STREQ(buf, "/Mu");
    EXPECT_EQ(fuse_->ReadLink("/Music/a.mp3", buf, sizeof buf), -1);
    // The buffer held "/Mu" from the call before, so the empty string shows that it is cleared
    // when the path is not a link.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(fuse_->ReadLink("/Music/none", buf, sizeof buf), -8);
    // A null buffer, a zero size and a null path are each refused with -22, unlike the codes for a
    // path that is not a link or not there.
    EXPECT_EQ(fuse_->ReadLink("/Music/link", nullptr, sizeof buf), -22);
    EXPECT_EQ(fuse_->ReadLink("/Music/link", buf, 0), -22);
    EXPECT_EQ(fuse_->ReadLink(nullptr, buf, sizeof buf), -22);
}

// The steps build on one another: b.m4a moves to /New, is cut to one byte there and is then
// linked, so a failure early on shows up in the later checks too.
TEST_F(CiFuseTest, PathOperations) {
    Bind();
    EXPECT_EQ(fuse_->MkDir("/New", 0755), 0);
    EXPECT_TRUE(fs::is_directory(root_ / "New"));
    EXPECT_EQ(fuse_->Rename("/Music/b.m4a", "/New/b.m4a"), 0);
    EXPECT_EQ(ReadFile(root_ / "New/b.m4a"), "m4a!");
    EXPECT_EQ(fuse_->Truncate("/New/b.m4a", 1), 0);
    EXPECT_EQ(ReadFile(root_ / "New/b.m4a"), "m");
    // The existing path comes first and the new name second, for Link as for SymLink.
    EXPECT_EQ(fuse_->Link("/New/b.m4a", "/New/hard.m4a"), 0);
    EXPECT_EQ(ReadFile(root_ / "New/hard.m4a"), "m");
    EXPECT_EQ(fuse_->SymLink("/New/b.m4a", "/New/soft.m4a"), 0);
    // Reads the link on the host without following it, so the stored text must be the device path
    // exactly as given.
    EXPECT_EQ(fs::read_symlink(root_ / "New/soft.m4a").string(), "/New/b.m4a");
    EXPECT_EQ(fuse_->Unlink("/New/hard.m4a"), 0);
    EXPECT_FALSE(fs::exists(root_ / "New/hard.m4a"));
    EXPECT_EQ(fuse_->Unlink("/New/none"), -8);
    EXPECT_EQ(fuse_->Rename("/New/none", "/New/other"), -8);
    // The value is the AFC status number itself, not the host's ENOENT, so the negative results in
    // these tests must not be read as system error numbers.
    EXPECT_EQ(fuse_->get_afc_error_as_errno(AFC_E_OBJECT_NOT_FOUND), 8);
    EXPECT_EQ(fuse_->Fsync(nullptr, 0, nullptr), 0);
    EXPECT_EQ(fuse_->Flush(nullptr, nullptr), 0);
    // Drops the client as a failed binding does: m_pAfc is null, and later requests are refused
    // until the next BindApp.
    fuse_->CleanUp();
    EXPECT_EQ(fuse_->m_pAfc, nullptr);
    EXPECT_FALSE(fuse_->FileExist("/Music/a.mp3"));
}

}  // namespace

namespace {

// The upload is a CiDevice method that works through the client held by the CiFuse, so Bind has to
// come first. Errors are written to the device's m_szError, not to that of the CiFuse.
TEST_F(CiFuseTest, UploadsALocalFileInPieces) {
    ASSERT_TRUE(Do("afc_fault", R"("operation": "file_open", "path": "/Locked/up.bin", "status": 10)"));
    ASSERT_TRUE(Do("afc_fault", R"("operation": "file_write", "path": "/Music/full.bin", "status": 18)"));
    Bind();
    // 20,000 bytes go out as 8,192, 8,192 and 3,616. Because 8,192 is not a multiple of 26, the
    // pieces start with "a", "c" and "e", so one that is repeated or swapped would change the
    // content.
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>('a' + i % 26);
    TempDir local;
    WriteFile(local / "up.bin", data);
    const std::string missing = local / "none.bin";
    struct {
        std::string from;
        const char* to;
        int result;
        std::string error;
    } const cases[] = {
        {local / "up.bin", "/Music/up.bin", 0, ""},
        {missing, "/Music/none.bin", -1, "fopen: " + missing + ": No such file or directory\n"},
        {local / "up.bin", "/Locked/up.bin", -1, "afc_file_open on '/Locked/up.bin' failed!\n"},
        {local / "up.bin", "/Music/full.bin", -1, "Error: wrote only 0 of 8192\n"},
    };
    for (const auto& c : cases) {
        // Cleared before each row, because a successful upload is expected to leave the text empty
        // and an older message would hide that.
        device_->m_szError[0] = '\0';
        EXPECT_EQ(device_->afc_upload_file(fuse_->m_pAfc, c.from.c_str(), c.to), c.result) << c.to;
        EXPECT_EQ(std::string(device_->m_szError), c.error) << c.to;
    }
    EXPECT_EQ(ReadFile(root_ / "Music/up.bin"), data);
    // The target folder already exists and already holds an up.bin from the first row; neither may
    // make the upload of the folder fail.
    EXPECT_EQ(device_->afc_upload_dir(fuse_->m_pAfc, local.path().c_str(), "/Music"), 0);
}

}  // namespace
