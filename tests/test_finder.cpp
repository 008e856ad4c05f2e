// Tests of the disk-mode iPod finder: the sysfs and mount-table scan, the
// registry's refresh, the assembly of the device description from VPD pages,
// GetExtSysInfo's buffer rules and the SG_IO wrapper's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "CiPodsMac.h"
#include "DeviceGlobals.h"
#include "DiskFinder.h"
#include "ScsiInquiry.h"
#include "TestSupport.h"
#include "finder_fake_ipod.h"

using namespace finder_test;
using harbex::platform::DiskFinderPaths;
using harbex::platform::FindAppleDisks;
using harbex::platform::FoundDisk;
using harbex::platform::VpdAnswer;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// Both serials are plain ASCII. The scan reports the serial as the disk's uid, and the registry
// keeps one entry for each uid, so a test that wants two separate devices must use both constants.
constexpr const char* kSerialB = "000A27001A2B3C4D";
constexpr const char* kSerialC = "000A270013F0E1D2";

// Builds a disk that passes for an iPod as it stands: vendor, model and USB vendor keep the
// defaults of FakeDisk, and a case that needs another identity overwrites them afterwards. The
// partitions carry only a name and a minor number, since the major is the disk's own.
FakeDisk Ipod(const std::string& name, unsigned major, unsigned minor, const char* serial,
              std::vector<FakePartition> partitions = {}) {
    FakeDisk disk;
    disk.name = name;
    disk.major = major;
    disk.minor = minor;
    // A null serial leaves the member at its default, which is the "no serial" case. Assigning the
    // null pointer to a string would be undefined behaviour, and an empty string would be a
    // different case, tested on its own.
    if (serial)
        disk.serial = serial;
    disk.partitions = std::move(partitions);
    return disk;
}

// A disk that is found but not mounted has mountPoint nullopt. That differs from a disk that is
// passed over, which has no entry here at all.
struct Expected {
    std::string name;
    std::string uid;
    std::optional<std::string> mountPoint;
};

// The fake disks are created in the order given, while expected is compared index by index with
// the result, so it must be written in kernel-name order. The mountinfo text goes into the file
// unchanged.
struct ScanCase {
    const char* what;
    std::vector<FakeDisk> disks;
    std::string mountinfo;
    std::vector<Expected> expected;
};

// The root file system sits on 8:2, the number of sda2 in SystemDisk(). A case that uses both
// therefore holds a mounted partition on a disk that the scan must pass over.
std::string BaseMounts() {
    // The system disk and a few virtual file systems, as on any machine.
    return "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
           "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
           "24 22 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n";
}

// Starts from a complete iPod and replaces only the identity. The disk still has a serial and
// numbered partitions, so nothing but vendor, model and USB vendor can be the reason it is left
// out.
FakeDisk SystemDisk() {
    FakeDisk disk = Ipod("sda", 8, 0, "S3Z9NB0K", {{"sda1", 1}, {"sda2", 2}});
    disk.vendor = "ATA";
    disk.model = "Samsung SSD 860";
    disk.usbVendor.clear();
    return disk;
}

// Device numbers follow the kernel's scheme for sd disks, 16 minors to a disk: sdb is 8:16, its
// first partition 8:17, and sdc is 8:32. Major 65 starts at the 17th disk, so sdaa, the 27th, is
// 65:160 and sdaa1 is 65:161. A new case must keep its mount lines in step with these numbers.
std::vector<ScanCase> ScanCases() {
    FakeDisk sandisk = Ipod("sdc", 8, 32, "4C530001230", {{"sdc1", 33}});
    sandisk.vendor = "SanDisk";
    sandisk.model = "Cruzer Blade";
    FakeDisk appleNamedStick = Ipod("sdd", 8, 48, "AA00BB11", {{"sdd1", 49}});
    appleNamedStick.usbVendor = "0781";  // says Apple iPod, but the USB device is not Apple's
    FakeDisk shuffle = Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}});
    shuffle.model = "iPod Shuffle";
    // The iPhone keeps the Apple vendor values and a valid serial. It has no mount, but an
    // unmounted iPod is still listed, so only the model can rule it out.
    FakeDisk iphone = Ipod("sdc", 8, 32, kSerialC);
    iphone.model = "iPhone";
    // Two ways to lack a serial: the member left unset, and set to an empty string. Both disks are
    // mounted in their case, so the missing serial is the only reason to skip them.
    FakeDisk noSerial = Ipod("sdb", 8, 16, nullptr, {{"sdb1", 17}});
    FakeDisk emptySerial = Ipod("sdc", 8, 32, kSerialC, {{"sdc1", 33}});
    emptySerial.serial = "";

    // Mount points are written as the kernel writes them, with octal escapes: in the escaped case
    // \040 becomes a space, \134 a backslash and \011 a tab. Where a disk has two mounts, the
    // order of the lines decides, not the partition number: sdb2 is listed before sdb1, so
    // /media/anna/SECOND wins. A line whose root is not "/" is passed over even when it comes
    // first.
    return {
        {"a mounted partition",
         {SystemDisk(), Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}, {"sdb2", 18}})},
         BaseMounts() + MountLine(8, 18, "/media/anna/IPOD", "/dev/sdb2"),
         {{"sdb", kSerialB, "/media/anna/IPOD"}}},
        {"an unmounted disk",
         {SystemDisk(), Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}})},
         BaseMounts(),
         {{"sdb", kSerialB, std::nullopt}}},
        {"a file system on the whole disk",
         {Ipod("sdb", 8, 16, kSerialB)},
         BaseMounts() + MountLine(8, 16, "/media/anna/NANO", "/dev/sdb"),
         {{"sdb", kSerialB, "/media/anna/NANO"}}},
        {"two iPods, listed in kernel-name order",
         {Ipod("sdc", 8, 32, kSerialC, {{"sdc1", 33}}), Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}})},
         BaseMounts() + MountLine(8, 33, "/media/anna/CLASSIC", "/dev/sdc1") +
             MountLine(8, 17, "/media/anna/MINI", "/dev/sdb1"),
         {{"sdb", kSerialB, "/media/anna/MINI"}, {"sdc", kSerialC, "/media/anna/CLASSIC"}}},
        {"sda beside sdaa1: the mount of sdaa1 is not sda's",
         {Ipod("sdaa", 65, 160, kSerialC, {{"sdaa1", 161}}), Ipod("sda", 8, 0, kSerialB)},
         MountLine(65, 161, "/media/anna/OTHER", "/dev/sdaa1"),
         {{"sda", kSerialB, std::nullopt}, {"sdaa", kSerialC, "/media/anna/OTHER"}}},
        {"an escaped mount point is decoded",
         {Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}})},
         MountLine(8, 17, "/media/anna/Anna\\040\\134s\\011iPod", "/dev/sdb1"),
         {{"sdb", kSerialB, "/media/anna/Anna \\s\tiPod"}}},
        {"the first mount of the disk's partitions in table order",
         {Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}, {"sdb2", 18}})},
         MountLine(8, 18, "/media/anna/SECOND", "/dev/sdb2") +
             MountLine(8, 17, "/media/anna/FIRST", "/dev/sdb1"),
         {{"sdb", kSerialB, "/media/anna/SECOND"}}},
        {"a bind mount of a sub-folder is not the volume",
         {Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}})},
         MountLine(8, 17, "/srv/music", "/dev/sdb1", "/iPod_Control/Music") +
             MountLine(8, 17, "/media/anna/IPOD", "/dev/sdb1"),
         {{"sdb", kSerialB, "/media/anna/IPOD"}}},
        {"non-Apple disks are not iPods",
         {SystemDisk(), sandisk, appleNamedStick},
         BaseMounts() + MountLine(8, 33, "/media/anna/STICK", "/dev/sdc1") +
             MountLine(8, 49, "/media/anna/FAKE", "/dev/sdd1"),
         {}},
        {"the model must start with iPod",
         {shuffle, iphone},
         MountLine(8, 17, "/media/anna/SHUFFLE", "/dev/sdb1"),
         {{"sdb", kSerialB, "/media/anna/SHUFFLE"}}},
        {"a disk without a USB serial is skipped",
         {noSerial, emptySerial},
         MountLine(8, 17, "/media/anna/IPOD", "/dev/sdb1") +
             MountLine(8, 33, "/media/anna/IPOD2", "/dev/sdc1"),
         {}},
    };
}

// Each case gets its own temporary folder, so disks of one case cannot show up in the next. The
// scan reads only the two paths handed to it, the fake sysfs tree and the fake mount table.
TEST(DiskFinderTest, FindsIpodsAndTheirVolumes) {
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const FakeDisk& disk : c.disks)
            AddFakeDisk(dir / "sys", disk);
        WriteFile(dir / "mountinfo", c.mountinfo);

        const auto found = FindAppleDisks({dir / "sys", dir / "mountinfo"});
        ASSERT_TRUE(found.has_value());
        // This has to be an ASSERT: after a shorter result the loop below would index past the end
        // of found.
        ASSERT_EQ(found->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ((*found)[i].name, c.expected[i].name);
            EXPECT_EQ((*found)[i].uid, c.expected[i].uid);
            EXPECT_EQ((*found)[i].mountPoint, c.expected[i].mountPoint);
        }
    }
}

// The loop device has the same Apple identity as the real disk, a serial and a mount of the whole
// device, so only its kernel name can exclude it.
TEST(DiskFinderTest, OnlySdDisksAreLookedAt) {
    TempDir dir;
    AddFakeDisk(dir / "sys", Ipod("loop0", 7, 0, kSerialB));
    AddFakeDisk(dir / "sys", Ipod("sdb", 8, 16, kSerialC));
    WriteFile(dir / "mountinfo", MountLine(7, 0, "/media/loop") + MountLine(8, 16, "/media/b"));
    const auto found = FindAppleDisks({dir / "sys", dir / "mountinfo"});
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].name, "sdb");
}

// The caller must be able to tell "no iPod here" from "could not look", since the registry clears
// presence on the first and keeps it on the second. A sysfs root that exists but holds nothing
// counts as a failure too. The last check shows that the same folder works once both sources are
// there.
TEST(DiskFinderTest, UnreadableSourcesAreAFailureNotAnEmptyResult) {
    TempDir dir;
    AddFakeDisk(dir / "sys", Ipod("sdb", 8, 16, kSerialB));
    WriteFile(dir / "mountinfo", MountLine(8, 16, "/media/b"));
    harbex::test::MakeDirs(dir / "empty-sys");

    EXPECT_FALSE(FindAppleDisks({dir / "missing", dir / "mountinfo"}).has_value());
    EXPECT_FALSE(FindAppleDisks({dir / "empty-sys", dir / "mountinfo"}).has_value());
    EXPECT_FALSE(FindAppleDisks({dir / "sys", dir / "no-mountinfo"}).has_value());
    EXPECT_TRUE(FindAppleDisks({dir / "sys", dir / "mountinfo"}).has_value());
}

TEST(DiskFinderTest, DecodesMountinfoEscapes) {
    // An escape is a backslash and three octal digits for one byte. \303\251 gives the two bytes
    // C3 A9, one UTF-8 character, while \400 would be 256 and fits no byte. In \134040 the first
    // four characters give a backslash and the scan goes on after them, so the remaining 040 stays
    // text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/media/plain", "/media/plain"},
        {"/media/My\\040iPod", "/media/My iPod"},
        {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},
        {"/caf\\303\\251", "/caf\xc3\xa9"},
        {"/trailing\\04", "/trailing\\04"},   // too short: kept as it stands
        {"/not\\8octal", "/not\\8octal"},
        {"/high\\400", "/high\\400"},         // above \377: not an escape
        {"\\134040", "\\040"},                // decoded once, not twice
    };
    for (const auto& [field, decoded] : cases)
        EXPECT_EQ(harbex::platform::DecodeMountField(field), decoded) << field;
}

TEST(DiskFinderTest, ParsesMountinfoLinesAndSkipsBrokenOnes) {
    // Three of these lines are usable. A line without fields, a major that is no number, an empty
    // line and a line that stops before the mount point are dropped without ending the parse. The
    // last line has no newline and must still count. Its major 259 also shows that the number is
    // not cut to eight bits.
    const std::string text =
        "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw\n"
        "garbage\n"
        "37 35 x:1 / /bad rw - ext4 /dev/sdz rw\n"
        "38 35 8:17 / /media/My\\040iPod rw - vfat /dev/sdb1 rw\n"
        "\n"
        "39 35 8:18 /\n"
        "40 35 259:3 / /last rw - ext4 /dev/nvme0n1p3 rw";
    const auto entries = harbex::platform::ParseMountInfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    // The fourth field is the root within the file system and the fifth is the mount point.
    // Swapping them would break the test for bind mounts of sub-folders, which looks at the root.
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mountPoint, "/mnt/parent");
    EXPECT_EQ(entries[1].major, 8u);
    EXPECT_EQ(entries[1].minor, 17u);
    EXPECT_EQ(entries[1].mountPoint, "/media/My iPod");
    EXPECT_EQ(entries[2].major, 259u);
    EXPECT_EQ(entries[2].minor, 3u);
    EXPECT_EQ(entries[2].mountPoint, "/last");
}

std::string Utf8(const wxString& text) {
    // The converted bytes are held in a named buffer while the string is built from them. Passing
    // the length keeps a zero byte inside the text, which would otherwise cut the comparison
    // short.
    const auto bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// ---- registry refresh -------------------------------------------------------

TEST(CiPodsMacTest, RefreshAddsAMountedIpodWithItsDescription) {
    FakeSystem system;
    MakeFakeSystem(system, kSerialB, "/media/anna/Anna's iPod", "<plist>nano</plist>");
    CiPodsMac registry;
    registry.Refresh(system.sources);

    ASSERT_EQ(registry.m_Pods.size(), 1u);
    const SiPodMac& pod = registry.m_Pods[0];
    // The raw device is the node of the whole disk, not of the mounted partition, because the
    // inquiries are sent to the disk.
    EXPECT_EQ(Utf8(pod.m_strRawDevice), "/dev/sdb");
    EXPECT_EQ(Utf8(pod.m_strVolume), "/media/anna/Anna's iPod");
    EXPECT_EQ(Utf8(pod.m_strXml), "<plist>nano</plist>");
    EXPECT_EQ(Utf8(pod.m_strUid), kSerialB);
    EXPECT_EQ(pod.m_nPresent, 1);
    // A refresh sets presence only. The attached flag belongs to the detection thread, so a new
    // entry starts with 0.
    EXPECT_EQ(pod.m_nAttached, 0);
}

// All steps run on one registry, each rewriting the mount table before a refresh. A step's
// expectation therefore depends on the steps before it, and they cannot be reordered on their own.
TEST(CiPodsMacTest, PresenceFollowsTheVolumeAndEntriesStay) {
    TempDir dir;
    AddFakeDisk(dir / "sys", Ipod("sdb", 8, 16, kSerialB, {{"sdb1", 17}}));
    AddFakeDisk(dir / "sys", Ipod("sdc", 8, 32, kSerialC, {{"sdc1", 33}}));
    const std::string mountB = MountLine(8, 17, "/media/anna/B");
    const std::string mountC = MountLine(8, 33, "/media/anna/C");
    const std::string mountBElsewhere = MountLine(8, 17, "/media/anna/B2");

    // Counts the inquiries of one step and is set back to 0 before each refresh. The lambda holds
    // it by reference, so it must outlive sources.
    int inquiries = 0;
    CiPodsMac::Sources sources;
    sources.paths = {dir / "sys", dir / "mountinfo"};
    sources.inquire = [&inquiries](const std::string& device, std::uint8_t page, VpdAnswer& answer) {
        ++inquiries;
        return DescriptionInquiry({{"/dev/sdb", "<b/>"}, {"/dev/sdc", "<c/>"}})(device, page, answer);
    };

    CiPodsMac registry;
    // presence and volumes run in parallel, one element for each registry entry. The loop takes
    // its range from presence and uses the same index for volumes, so both lists need the same
    // length.
    struct Step {
        const char* what;
        std::string mountinfo;
        std::vector<std::pair<const char*, int>> presence;  // uid, m_nPresent, in registry order
        std::vector<const char*> volumes;
        bool readsDescriptions;
    };
    // An entry is added when its volume is first seen mounted and is not removed later. When B
    // goes, its presence falls to 0 but its volume text stays. When B returns at /media/anna/B2,
    // presence is 1 again, the volume still reads /media/anna/B, and no inquiry is sent.
    const std::vector<Step> steps = {
        {"nothing mounted: nothing registered", "", {}, {}, false},
        {"B mounted", mountB, {{kSerialB, 1}}, {"/media/anna/B"}, true},
        {"B stays", mountB, {{kSerialB, 1}}, {"/media/anna/B"}, false},
        {"B gone, C mounted", mountC, {{kSerialB, 0}, {kSerialC, 1}}, {"/media/anna/B", "/media/anna/C"}, true},
        {"nothing mounted", "", {{kSerialB, 0}, {kSerialC, 0}}, {"/media/anna/B", "/media/anna/C"}, false},
        {"B back elsewhere keeps its first mount point", mountBElsewhere,
         {{kSerialB, 1}, {kSerialC, 0}}, {"/media/anna/B", "/media/anna/C"}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        WriteFile(dir / "mountinfo", step.mountinfo);
        inquiries = 0;
        // The detection thread's flag is left alone.
        const bool attached = !registry.m_Pods.empty();
        // The registry is still empty before the first two steps, so the flag is first set before
        // the third. From then on entry 0 is B, because entries keep their place.
        if (attached)
            registry.m_Pods[0].m_nAttached = 1;
        registry.Refresh(sources);
        ASSERT_EQ(registry.m_Pods.size(), step.presence.size());
        for (std::size_t i = 0; i < step.presence.size(); ++i) {
            EXPECT_EQ(Utf8(registry.m_Pods[i].m_strUid), step.presence[i].first);
            EXPECT_EQ(registry.m_Pods[i].m_nPresent, step.presence[i].second);
            EXPECT_EQ(Utf8(registry.m_Pods[i].m_strVolume), step.volumes[i]);
        }
        if (attached) {
            EXPECT_EQ(registry.m_Pods[0].m_nAttached, 1);
        }
        // The description is read when a device enters the registry. Inquiries can take seconds,
        // so repeating them for a known device at every refresh would be costly.
        EXPECT_EQ(inquiries > 0, step.readsDescriptions);
    }
    // The last reading of B was four steps ago and that of C two steps ago, so these texts show
    // that later refreshes leave a stored description alone.
    EXPECT_EQ(Utf8(registry.m_Pods[0].m_strXml), "<b/>");
    EXPECT_EQ(Utf8(registry.m_Pods[1].m_strXml), "<c/>");
}

TEST(CiPodsMacTest, TheInquiriesRunOutsideTheLock) {
    FakeSystem system;
    MakeFakeSystem(system, kSerialB, "/media/anna/IPOD", "<slow/>");
    const auto answer = system.sources.inquire;
    std::vector<bool> lockFree;
    system.sources.inquire = [&](const std::string& device, std::uint8_t page, VpdAnswer& out) {
        // Another thread must be able to take g_cs (to run GetExtSysInfo)
        // while an inquiry, which may take seconds, is under way.
        bool taken = false;
        // The try has to come from another thread. wxCriticalSection lets its owner enter again,
        // so a TryEnter on the refreshing thread would succeed even if Refresh held the lock.
        std::thread other([&taken] {
            taken = g_cs.TryEnter();
            if (taken)
                g_cs.Leave();
        });
        // The join makes the value of taken visible here and ensures that the helper has left g_cs
        // before the inquiry goes on.
        other.join();
        lockFree.push_back(taken);
        return answer(device, page, out);
    };
    CiPodsMac registry;
    registry.Refresh(system.sources);
    ASSERT_EQ(registry.m_Pods.size(), 1u);
    EXPECT_EQ(Utf8(registry.m_Pods[0].m_strXml), "<slow/>");
    // Two inquiries are expected for this short text, one for the page list and one for its single
    // description page. The lock must be free during both.
    EXPECT_EQ(lockFree, (std::vector<bool>{true, true}));
}

TEST(CiPodsMacTest, AFailedScanKeepsEveryFlag) {
    FakeSystem system;
    MakeFakeSystem(system, kSerialB, "/media/anna/IPOD", "<x/>");
    CiPodsMac registry;
    registry.Refresh(system.sources);
    ASSERT_EQ(registry.m_Pods.size(), 1u);

    // Without the mount table the scan gives no value, so the refresh knows nothing new and
    // presence stays 1. A scan that succeeds with nothing mounted would set it to 0.
    std::filesystem::remove(system.dir / "mountinfo");
    registry.Refresh(system.sources);
    ASSERT_EQ(registry.m_Pods.size(), 1u);
    EXPECT_EQ(registry.m_Pods[0].m_nPresent, 1);

    CiPodsMac::Sources noSysfs = system.sources;
    noSysfs.paths.sysfsRoot = system.dir / "gone";
    registry.Refresh(noSysfs);
    EXPECT_EQ(registry.m_Pods[0].m_nPresent, 1);
}

TEST(CiPodsMacTest, UnusableIdentitiesAndVolumesAreNotRegistered) {
    TempDir dir;
    AddFakeDisk(dir / "sys", Ipod("sdb", 8, 16, "000A2700\xc3\xa9", {{"sdb1", 17}}));  // not ASCII
    AddFakeDisk(dir / "sys", Ipod("sdc", 8, 32, kSerialC, {{"sdc1", 33}}));
    AddFakeDisk(dir / "sys", Ipod("sdd", 8, 48, kSerialC, {{"sdd1", 49}}));  // same uid again
    WriteFile(dir / "mountinfo", MountLine(8, 17, "/media/anna/B") +
                                     MountLine(8, 33, "/media/anna/\\377bad") +  // not UTF-8
                                     MountLine(8, 49, "/media/anna/D"));
    CiPodsMac registry;
    // The disks are looked at in name order. sdc is rejected for its mount point, so its uid is
    // still free when sdd comes with the same one, and sdd is the single entry. The inquiry knows
    // no device here: a missing description does not keep an iPod out, it only leaves the text
    // empty.
    registry.Refresh({{dir / "sys", dir / "mountinfo"}, DescriptionInquiry({})});
    ASSERT_EQ(registry.m_Pods.size(), 1u);
    EXPECT_EQ(Utf8(registry.m_Pods[0].m_strUid), kSerialC);
    EXPECT_EQ(Utf8(registry.m_Pods[0].m_strVolume), "/media/anna/D");
    EXPECT_EQ(Utf8(registry.m_Pods[0].m_strXml), "");
}

// Whatever the system holds, a refresh registers only devices with an
// identity and a mounted volume, once each, and a second refresh keeps them.
// The running system (with no iPod in CI) and a fake one that has a device.
void ExpectRefreshInvariants(const std::function<void(CiPodsMac&)>& refresh, std::size_t atLeast) {
    CiPodsMac registry;
    refresh(registry);
    const std::size_t first = registry.m_Pods.size();
    // The lower bound is 0 for the running system, where no iPod need be attached, and 1 for the
    // fake one, so that the checks in the loop below run at least once.
    EXPECT_GE(first, atLeast);
    refresh(registry);
    EXPECT_EQ(registry.m_Pods.size(), first);
    for (std::size_t i = 0; i < registry.m_Pods.size(); ++i) {
        const SiPodMac& pod = registry.m_Pods[i];
        EXPECT_FALSE(pod.m_strUid.empty());
        EXPECT_TRUE(pod.m_strVolume.StartsWith("/"));
        EXPECT_EQ(pod.m_nPresent, 1);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(registry.m_Pods[j].m_strUid, pod.m_strUid);
    }
}

TEST(CiPodsMacTest, RefreshOfTheRunningSystemKeepsItsInvariants) {
    // Refresh without arguments looks at the real system. Its mounts must not change between the
    // two refreshes, or the counts could differ.
    ExpectRefreshInvariants([](CiPodsMac& registry) { registry.Refresh(); }, 0);

    FakeSystem system;
    MakeFakeSystem(system, kSerialB, "/media/anna/IPOD", "<d/>");
    ExpectRefreshInvariants([&system](CiPodsMac& registry) { registry.Refresh(system.sources); }, 1);
}

// ---- description assembly ---------------------------------------------------

// A page answer: page code, length byte and data (the rest stays zero).
struct Page {
    bool ok = true;
    std::uint8_t code = 0;
    // Kept apart from the size of data, so that a case can let the two disagree: length 3 with
    // "abcdef" must give "abc".
    std::uint8_t length = 0;
    std::string data;
};

// Lays the answer out as the device would: the page code in byte 1, the length in byte 3 and the
// data from byte 4. An answer has 255 bytes, which leaves 251 for data, and the copy is capped
// there so that it cannot run past the end.
VpdAnswer Answer(const Page& page) {
    VpdAnswer answer{};
    answer[1] = page.code;
    answer[3] = page.length;
    std::copy_n(page.data.begin(), std::min<std::size_t>(page.data.size(), 251), answer.begin() + 4);
    return answer;
}

// The code can be overridden to make a list answer that claims to be another page, which must be
// refused. The length is one byte, so a list that states its true size can have at most 255 codes.
Page List(std::vector<std::uint8_t> codes, std::uint8_t code = 0xC0) {
    return {true, code, static_cast<std::uint8_t>(codes.size()), std::string(codes.begin(), codes.end())};
}

Page Data(std::uint8_t code, const std::string& data) {
    return {true, code, static_cast<std::uint8_t>(data.size()), data};
}

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The map key is the page that is asked for, while Page::code is what the answer claims to be.
// They differ in the case with the wrong page code.
struct AssemblyCase {
    const char* what;
    std::map<std::uint8_t, Page> pages;  // pages not listed fail
    std::string expected;
};

std::vector<AssemblyCase> AssemblyCases() {
    Page overlong = Data(0xC1, std::string(251, 'x'));
    overlong.length = 255;
    // Starts as an empty list to get the right page code, then claims 255 codes where 251 arrive.
    // Each of them names page C1, so its two bytes "ab" are appended 251 times, 502 bytes in all.
    Page longList = List({});
    longList.length = 255;  // more codes than an answer holds
    longList.data = std::string(251, '\xC1');

    // Assembly stops at the first page that fails, so "<three/>" is not added although its page
    // would answer. UTF-8 is checked on the joined text, not on each page: C3 at the end of one
    // page and A9 at the start of the next make one character, while a lone C3 at the end empties
    // the whole description. A zero byte ends the text, and later pages add nothing after it.
    return {
        {"listed pages in list order",
         {{0xC0, List({0xC2, 0xC1, 0xC3})}, {0xC1, Data(0xC1, "<dict>")},
          {0xC2, Data(0xC2, "<plist>")}, {0xC3, Data(0xC3, "</dict></plist>")}},
         "<plist><dict></dict></plist>"},
        {"page data counted by the length byte",
         {{0xC0, List({0xC1})}, {0xC1, {true, 0xC1, 3, "abcdef"}}},
         "abc"},
        {"a listed page of length 0 adds nothing",
         {{0xC0, List({0xC1, 0xC2})}, {0xC1, Data(0xC1, "")}, {0xC2, Data(0xC2, "<a/>")}},
         "<a/>"},
        {"wrong page code in the list answer",
         {{0xC0, List({0xC1}, 0xC1)}, {0xC1, Data(0xC1, "<a/>")}},
         ""},
        {"a list of length 0", {{0xC0, List({})}, {0xC1, Data(0xC1, "<a/>")}}, ""},
        {"the list inquiry fails", {{0xC1, Data(0xC1, "<a/>")}}, ""},
        {"a failing second page keeps the first",
         {{0xC0, List({0xC1, 0xC2, 0xC3})}, {0xC1, Data(0xC1, "<one/>")}, {0xC3, Data(0xC3, "<three/>")}},
         "<one/>"},
        {"a length above 251 takes the 251 bytes received",
         {{0xC0, List({0xC1})}, {0xC1, overlong}},
         std::string(251, 'x')},
        {"a list longer than its answer reads only the codes received",
         {{0xC0, longList}, {0xC1, Data(0xC1, "ab")}},
         Repeat("ab", 251)},
        {"invalid UTF-8 gives an empty description",
         {{0xC0, List({0xC1})}, {0xC1, Data(0xC1, "<a>\xff</a>")}},
         ""},
        {"a character split across two pages",
         {{0xC0, List({0xC1, 0xC2})}, {0xC1, Data(0xC1, "caf\xc3")}, {0xC2, Data(0xC2, "\xa9")}},
         "caf\xc3\xa9"},
        {"a truncated character at the end",
         {{0xC0, List({0xC1})}, {0xC1, Data(0xC1, "caf\xc3")}},
         ""},
        {"the description ends at a zero byte",
         {{0xC0, List({0xC1, 0xC2})}, {0xC1, Data(0xC1, std::string("<a/>\0junk", 9))}, {0xC2, Data(0xC2, "more")}},
         "<a/>"},
    };
}

TEST(CiPodsMacTest, AssemblesTheDescriptionFromTheListedPages) {
    for (const AssemblyCase& c : AssemblyCases()) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        MakeFakeSystem(system, kSerialB, "/media/anna/IPOD", "");
        // Replaces the inquiry set up by MakeFakeSystem. A page missing from the map returns
        // false, as a failed command would.
        system.sources.inquire = [&c](const std::string& device, std::uint8_t page, VpdAnswer& answer) {
            EXPECT_EQ(device, "/dev/sdb");
            const auto found = c.pages.find(page);
            if (found == c.pages.end() || !found->second.ok)
                return false;
            answer = Answer(found->second);
            return true;
        };
        CiPodsMac registry;
        registry.Refresh(system.sources);
        // The iPod is registered in every case, also where the expected description is empty.
        ASSERT_EQ(registry.m_Pods.size(), 1u);
        EXPECT_EQ(Utf8(registry.m_Pods[0].m_strXml), c.expected);
    }
}

// ---- GetExtSysInfo ----------------------------------------------------------

// Registers iPods in the global registry once; their serials are used by no
// other test.
void RegisterGlobalIpods() {
    // The registry is global and outlives a single test, so the set-up runs once per process. Each
    // test that needs these iPods calls it, since the tests may be run singly or in another order.
    static bool done = false;
    if (done)
        return;
    done = true;
    struct Fake {
        const char* serial;
        const char* name;
        const char* description;
    };
    // Each fake system holds one iPod, so each refresh marks the ones before it as absent. Their
    // entries stay, and GetExtSysInfo still answers for them, so the lookup does not depend on
    // presence.
    for (const Fake& fake : {Fake{"GXS0000000000001", "sdb", "<dict/>"},
                             Fake{"GXS0000000000002", "sdc", ""},
                             Fake{"GXS0000000000003", "sdd", "caf\xc3\xa9"}}) {
        FakeSystem system;
        MakeFakeSystem(system, fake.serial, std::string("/media/") + fake.name, fake.description,
                       fake.name);
        iPodsMac.Refresh(system.sources);
    }
}

TEST(GetExtSysInfoTest, CopiesOnlyWhatFitsWithItsZero) {
    RegisterGlobalIpods();
    struct Case {
        const char* what;
        const char* key;
        unsigned long size;
        int result;
        std::string buffer;  // the first bytes afterwards; '#' is untouched
    };
    // "<dict/>" has 7 bytes and needs 8 with its zero: size 8 succeeds, size 7 returns 0 and
    // writes nothing, not even a cut text. The accented text has 4 characters but 5 bytes, so it
    // needs 6. Keys must match whole and in the same case.
    const std::vector<Case> cases = {
        {"fits exactly", "GXS0000000000001", 8, 1, std::string("<dict/>\0#", 9)},
        {"one byte short", "GXS0000000000001", 7, 0, "#########"},
        {"size 0", "GXS0000000000001", 0, 0, "#########"},
        {"the caller's usual buffer", "GXS0000000000001", 65536, 1, std::string("<dict/>\0#", 9)},
        {"unknown key", "GXS0000000000009", 65536, 0, "#########"},
        {"a prefix of a key", "GXS000000000000", 65536, 0, "#########"},
        {"another case", "gxs0000000000001", 65536, 0, "#########"},
        {"a null key", nullptr, 65536, 0, "#########"},
        {"a non-ASCII key", "GXS000000000000\xc3\xa9", 65536, 0, "#########"},
        {"an empty description fits in one byte", "GXS0000000000002", 1, 1, std::string("\0########", 9)},
        {"an empty description needs one byte", "GXS0000000000002", 0, 0, "#########"},
        {"size counts UTF-8 bytes", "GXS0000000000003", 6, 1, std::string("caf\xc3\xa9\0###", 9)},
        {"size counts UTF-8 bytes, short", "GXS0000000000003", 5, 0, "#########"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The real buffer is larger than most of the sizes passed, so a write beyond c.size would
        // change a '#' instead of damaging memory.
        std::vector<char> buffer(65536, '#');
        EXPECT_EQ(GetExtSysInfo("/ignored", c.key, buffer.data(), c.size), c.result);
        EXPECT_EQ(std::string(buffer.data(), 9), c.buffer);
    }
    // The key is known and the size is ample, so the null buffer alone gives the 0. A null first
    // argument does no harm, as the next test shows.
    EXPECT_EQ(GetExtSysInfo(nullptr, "GXS0000000000001", nullptr, 65536), 0);
}

TEST(GetExtSysInfoTest, TheLongestDescriptionPassesWhole) {
    // 251 pages of 251 bytes: the most one page list can name.
    const std::string description = Repeat("<string>0123456789</string>", 2400).substr(0, 63001);
    FakeSystem system;
    MakeFakeSystem(system, "GXS0000000000004", "/media/classic", description, "sde");
    iPodsMac.Refresh(system.sources);

    struct Case {
        unsigned long size;
        int result;
    };
    // 251 times 251 is 63001 bytes, and the closing zero makes 63002 the smallest size that works.
    for (const Case& c : {Case{63001, 0}, Case{63002, 1}, Case{65536, 1}}) {
        SCOPED_TRACE(c.size);
        std::vector<char> buffer(65536, '#');
        ASSERT_EQ(GetExtSysInfo(nullptr, "GXS0000000000004", buffer.data(), c.size), c.result);
        // The text is measured only after a success. After a failure the buffer is all '#' with no
        // zero, and strlen would run past its end.
        if (c.result == 1) {
            EXPECT_EQ(std::strlen(buffer.data()), 63001u);
            EXPECT_EQ(std::string(buffer.data(), 28), "<string>0123456789</string><");
            // One piece is 27 bytes long and 2333 of them make 62991. Offset 62990 is thus the
            // last '>' of a whole piece, followed by the 10 bytes of the piece that was cut off.
            EXPECT_EQ(std::string(buffer.data() + 62990, 11), "><string>01");
            EXPECT_EQ(buffer[63001], '\0');
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
}

TEST(GetExtSysInfoTest, RunsWhileTheCallerHoldsTheLock) {
    RegisterGlobalIpods();
    char buffer[16] = {};
    {
        // The call below enters g_cs a second time on the same thread. That works only while the
        // lock is recursive; with another kind of lock this would hang.
        wxCriticalSectionLocker outer(g_cs);
        EXPECT_EQ(GetExtSysInfo(nullptr, "GXS0000000000001", buffer, sizeof buffer), 1);
    }
    EXPECT_STREQ(buffer, "<dict/>");

    // Another thread waits for the lock instead of reading mid-change.
    int result = -1;
    // Declared outside the block so that it can be joined after the lock is released. Joining
    // inside would wait for a thread that itself waits for g_cs.
    std::thread reader;
    {
        wxCriticalSectionLocker held(g_cs);
        reader = std::thread([&result] {
            char other[16];
            result = GetExtSysInfo(nullptr, "GXS0000000000003", other, sizeof other);
        });
        // Gives the reader time to reach the lock. A slow start cannot fail the test, since result
        // is then still -1 as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(result, -1);
    }
    reader.join();
    EXPECT_EQ(result, 1);
}

// ---- SG_IO wrapper ----------------------------------------------------------

TEST(ScsiInquiryTest, FailsOnAnythingThatIsNotASCSIDevice) {
    TempDir dir;
    WriteFile(dir / "regular", std::string(4096, 'x'));
    harbex::test::MakeDirs(dir / "folder");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a character device without SCSI", "/dev/null"},
        {"another character device", "/dev/zero"},
        {"a regular file", dir / "regular"},
        {"a folder", dir / "folder"},
        {"a missing node", dir / "sdq"},
        {"an empty path", ""},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        VpdAnswer answer;
        // A non-zero filling makes an untouched answer visible; the count below expects all 255
        // bytes to be zero.
        answer.fill(0x5A);
        EXPECT_FALSE(harbex::platform::ScsiVpdInquiry(path, 0xC0, answer));
        // The answer is cleared before anything is tried, so no stale page
        // survives a failure.
        EXPECT_EQ(std::count(answer.begin(), answer.end(), 0), 255);
    }
}

}  // namespace
