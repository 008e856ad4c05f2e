// The device information page: the product-type table, the values taken
// from device records of several models and from a connection, the page
// with device text escaped, the values a connected simulated iOS device's
// connection keeps, and the page shown for a loaded device.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <string>

#include "AmdConnection.h"
#include "HarbexFramePeer.h"
#include "amd_test_util.h"
#include "LumoListCtrl.h"
#include "TestSupport.h"
#include "iPodInfo.h"
#include "itdb_device.h"
#include "model_support.h"
#include "window_support.h"

using harbex::test::MakeDirs;
using harbex::test::ScriptedDialogs;
using harbex::test::TempDir;
using harbex::test::WindowFixture;
using harbex::test::WriteFile;

namespace {

std::string U(const wxString& s) {
    return std::string(s.utf8_str());
}

TEST(iPodInfo, ProductTypeLookupIsExact) {
    struct Case {
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {"iPad1,1", "iPad"},           {"iPhone6,2", "iPhone 5s Global"},
        {"iPad6,11", "iPad 5"},        {"iPad6,1", ""},
        {"ipad6,11", ""},              {"iPod7,1", "iPod Touch 6G"},
        {"iPhone10,3", "iPhone X"},    {"iPhone10,6", "iPhone X"},
        {"", ""},                      {"iPhone6,2 ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(GetiPadiPhoneModel(c.type)), c.name) << c.type;
    EXPECT_STREQ(g_iPadiPhoneModels[0][0], L"iPad1,1");
    EXPECT_STREQ(g_iPadiPhoneModels[kiPadiPhoneModelCount - 1][1], L"iPod Touch 6G");
}

// A device record; the strings it borrows live in the test.
struct Device {
    Device() : device(itdb_device_new()) {}
    ~Device() { itdb_device_free(device); }
    Itdb_Device* device;
};

std::string Row(const iPodInfoValues& v) {
    return U(v.model + "|" + v.generation + "|" + v.serial + "|" + v.version + "|" + v.capacity +
             "|" + v.freeSpace + "|" + v.videos + "|" + v.photos) +
           "|" + std::to_string(v.picture);
}

TEST(iPodInfo, ValuesOfModels) {
    // The library's serial tables name rows it lacks; it says so once.
    harbex::test::GLogCapture log;
    // Nothing identifies the device.
    {
        Device d;
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", nullptr)),
                  "Nano|6G|Unknown|Unknown|Unknown|Unknown|Yes|Yes|0");
    }
    // iOS devices: the connection's values; the generation by product type.
    DeviceConnectionInfo phone;
    phone.hasFuse = true;
    phone.productType = "iPhone6,2";
    phone.totalMb = 15259;
    phone.freeMb = 1024;
    {
        Device d;
        d.device->fallback_model = "xiPhone1";
        d.device->model_number = "ME432";  // not in the table: the fallback decides
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", &phone)),
                  "iPhone|iPhone 5s Global|||14.90 GB|1.00 GB|Yes|Yes|21");
        phone.productType = "iPhone99,1";
        phone.serialNumber = "F2LL";
        phone.productVersion = "12.4";
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", &phone)),
                  "iPhone|iPhone|F2LL|12.4|14.90 GB|1.00 GB|Yes|Yes|21");
        phone.hasFuse = false;  // no AFC link: no look-up
        phone.productType = "iPhone6,2";
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", &phone)),
                  "iPhone|iPhone|F2LL|12.4|14.90 GB|1.00 GB|Yes|Yes|21");
    }
    {
        Device d;
        d.device->fallback_model = "xiTouch1";
        d.device->model_number = "MC540";
        phone.hasFuse = true;
        phone.productType = "iPod4,1";
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", &phone)),
                  "Touch (Silver)|Touch (4th Gen.)|F2LL|12.4|14.90 GB|1.00 GB|Yes|Yes|31");
    }
    // A disk-mode iPod without SysInfoExtended: no serial or version, and
    // the sizes its volume gave at the load (none when it could not be
    // measured).
    TempDir dir;
    MakeDirs(dir / "iPod_Control/Device");
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA446\n");
    VolumeInfo volume;
    volume.measured = true;
    volume.capacityBytes = 30ull << 30;                // 30 GiB
    volume.freeBytes = (3ull << 30) + (512ull << 20);  // 3.5 GiB
    VolumeInfo unmeasured;
    unmeasured.capacityBytes = volume.capacityBytes;
    {
        Device d;
        itdb_device_set_mountpoint(d.device, dir.path().c_str());
        itdb_device_read_sysinfo(d.device);
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", nullptr)),
                  "Video (Black)|Video (2nd Gen.)|Unknown|Unknown|Unknown|Unknown|Yes|Yes|17");
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", nullptr, &unmeasured)),
                  "Video (Black)|Video (2nd Gen.)|Unknown|Unknown|Unknown|Unknown|Yes|Yes|17");
        EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", nullptr, &volume)),
                  "Video (Black)|Video (2nd Gen.)|Unknown|Unknown|30.00 GB|3.50 GB|Yes|Yes|17");
    }
    // With SysInfoExtended: its serial number and firmware, and the volume's
    // sizes.
    WriteFile(dir / "iPod_Control/Device/SysInfoExtended",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>SerialNumber</key><string>8K1234ABCDE</string>"
              "<key>VisibleBuildID</key><string>0x1&lt;2</string></dict></plist>\n");
    {
        Device d;
        itdb_device_set_mountpoint(d.device, dir.path().c_str());
        itdb_device_read_sysinfo(d.device);
        const iPodInfoValues v = CollectiPodInfo(d.device, "x", nullptr, &volume);
        EXPECT_EQ(U(v.serial), "8K1234ABCDE");
        EXPECT_EQ(U(v.version), "0x1<2");
        EXPECT_EQ(U(v.capacity), "30.00 GB");
        EXPECT_EQ(U(v.freeSpace), "3.50 GB");
        const iPodInfoValues none = CollectiPodInfo(d.device, "x", nullptr, &unmeasured);
        EXPECT_EQ(U(none.serial), "8K1234ABCDE");
        EXPECT_EQ(U(none.capacity), "Unknown");
    }
}

// The connection's values come from the device's lockdown answers and its
// file system sizes.
TEST(iPodInfo, ValuesOfAConnectedDevice) {
    harbex::test::TestTempFolder();
    // The library's serial tables name rows it lacks; it may say so here.
    harbex::test::GLogCapture log;
    log.Allow({"Inconsistent ipod model tables"});
    harbex::test::SimulatedDevice& sim = harbex::test::SharedSimulatedDevice();
    ASSERT_TRUE(sim.ok());
    TempDir root;
    MakeDirs(root / "iTunes_Control/iTunes");
    WriteFile(root / "iTunes_Control/iTunes/iTunesDB", "database");
    harbex::test::LinkedDevice dev(sim, "0ddba11c0ddba11c0ddba11c0ddba11c0ddba11c", root.path());
    ASSERT_TRUE(dev.ok());
    ASSERT_TRUE(dev.Do("devinfo", R"("info": {"FSTotalBytes": "16000000000", "FSFreeBytes": "5368709120",)"
                                  R"( "FSBlockSize": "4096"})"));
    CAmdConnection& link = dev.link();
    link.init();
    ASSERT_EQ(link.GetErrorCode(), 0);
    link.Attach(nullptr);
    ASSERT_EQ(link.GetErrorCode(), 0) << U(link.GetLastErrorText());

    DeviceConnectionInfo info;
    info.serialNumber = "stale";
    ASSERT_TRUE(ReadConnectionInfo(&link, &info));
    EXPECT_TRUE(info.hasFuse);
    EXPECT_EQ(U(info.productType), "iPhone5,2");
    EXPECT_EQ(U(info.serialNumber), "C39SIM0001");
    EXPECT_EQ(U(info.productVersion), "9.3.5");
    EXPECT_EQ(info.totalMb, 15256.0);
    EXPECT_EQ(info.freeMb, 5120.0);

    Device d;
    d.device->fallback_model = "xiPhone1";
    d.device->model_number = "ME432";
    EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", &info)),
              "iPhone|iPhone 5 Global|C39SIM0001|9.3.5|14.90 GB|5.00 GB|Yes|Yes|21");

    // A connection without its link or lockdown values: empty texts and no
    // look-up of the product type, but still the connection's values.
    CAmdConnection bare;
    ASSERT_TRUE(ReadConnectionInfo(&bare, &info));
    EXPECT_FALSE(info.hasFuse);
    EXPECT_EQ(U(info.productType), "");
    EXPECT_EQ(U(info.serialNumber), "");
    EXPECT_EQ(Row(CollectiPodInfo(d.device, "x", &info)), "iPhone|iPhone|||0.00 GB|0.00 GB|Yes|Yes|21");
    EXPECT_FALSE(ReadConnectionInfo(nullptr, &info));
}

TEST(iPodInfo, PageEscapesDeviceText) {
    iPodInfoValues v;
    v.title = "<b>&x</b>";
    v.model = "Nano";
    v.generation = "6G";
    v.version = "1'2\"";
    v.picture = 7;
    const std::string page = U(BuildiPodInfoPage(v));
    EXPECT_EQ(page,
              "<html><body><center><font size='-1'><table width='420'><tr><td rowspan='9' "
              "width='128'><img src='images/7.bmp' /></td><td colspan='2' bgcolor='#e5ecf9' "
              "align=center><br /><strong>&lt;b&gt;&amp;x&lt;/b&gt;</strong><br /></td></tr>"
              "<tr><td nowrap='nowrap'><strong>Model:</strong></td><td nowrap='nowrap'><font "
              "color=green>Nano</font></td></tr><tr><td nowrap='nowrap'><strong>Generation:"
              "</strong></td><td nowrap='nowrap'><font color=green>6G</font></td></tr><tr><td "
              "nowrap='nowrap'><strong>Serial Number:</strong></td><td nowrap='nowrap'><font "
              "color=green>Unknown</font></td></tr><tr><td nowrap='nowrap'><strong>Software "
              "Version:</strong></td><td nowrap='nowrap'><font color=green>1&#39;2&quot;"
              "</font></td></tr><tr><td nowrap='nowrap'><strong>Capacity:</strong></td><td "
              "nowrap='nowrap'><font color=green>Unknown</font></td></tr><tr><td "
              "nowrap='nowrap'><strong>Free Space:</strong></td><td nowrap='nowrap'><font "
              "color=green>Unknown</font></td></tr><tr><td nowrap='nowrap'><strong>Play "
              "Videos:</strong></td><td nowrap='nowrap'><font color=green>No</font></td></tr>"
              "<tr><td nowrap='nowrap' valign=top><strong>Display Photos:</strong></td><td "
              "nowrap='nowrap' valign=top><font color=green>No</font></td></tr></table></font>"
              "</center></body></html>");
}

TEST(iPodInfo, ShownForALoadedDevice) {
    ScriptedDialogs dialogs;
    WindowFixture w;
    CXiPod* pod = w.LoadCopy("real/device-v73");
    // The device's name is device data: it shows as text.
    pod->m_strMasterName = "<b>&x</b>";
    w.peer().ShowiPodInfo(pod);
    EXPECT_TRUE(w.peer().m_panelInfo->IsShown());
    EXPECT_FALSE(w.peer().m_list->IsShown());
    const std::string text = U(w.peer().m_htmlInfo->ToText());
    EXPECT_NE(text.find("<b>&x</b>"), std::string::npos) << text;
    EXPECT_NE(text.find("Serial Number:"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown"), std::string::npos) << text;
    // The disk-mode iPod's volume was measured when it loaded: its sizes
    // are on the page, as the file system gives them.
    ASSERT_TRUE(pod->m_bVolumeMeasured);
    struct statvfs fs;
    ASSERT_EQ(statvfs(pod->m_szRoot.c_str(), &fs), 0);
    const unsigned long long block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    EXPECT_EQ(pod->m_nVolumeBytes, block * fs.f_blocks);
    const std::string capacity =
        U(wxString::Format("%.2f GB", double((block * fs.f_blocks) >> 20) / 1024.0));
    EXPECT_NE(text.find("Capacity:\n" + capacity), std::string::npos)
        << capacity << " in " << text;
}

}  // namespace
