// Device time zone from the "Preferences" file or the host, and the
// conversions between device Mac times and host times. The host's shift,
// the zone-file folder and the clock are fixed by the tests.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_device.h"
#include "itdb_tzinfo.h"

using harbex::test::CopyTree;
using harbex::test::GLogCapture;
using harbex::test::MakeDirs;
using harbex::test::RunFixtureBuilder;
using harbex::test::SharedFixture;
using harbex::test::TempDir;

namespace {

// Stands for "the host's zone": no rule below can give it.
constexpr gint kDefault = 1234;

// Clock readings (seconds since 1970, UTC).
constexpr gint64 kJuly2020 = 1593561600;    // 2020-07-01: northern summer
// A city's shift depends on the clock reading: New York gives -14400 in July 2020 and -18000 here,
// while city 180 gives 43200 in July and the default here, its summer shift being beyond the
// accepted 12 hours.
constexpr gint64 kJanuary2021 = 1610668800; // 2021-01-15: northern winter
constexpr gint64 kJanuary2019 = 1546300800; // before the listed changes
constexpr gint64 kYear2030 = 1893456000;    // after the last listed change

struct DeviceDeleter {
    void operator()(Itdb_Device* d) const { itdb_device_free(d); }
};
using DevicePtr = std::unique_ptr<Itdb_Device, DeviceDeleter>;

// One device folder and its expected shift. The name doubles as the folder name and as the first
// part of the builder's "name:size:value" argument, so it must be unique and free of colons.
struct PrefsCase {
    const char* name;
    int size;
    int value;
    gint64 now;
    gint expected;
};

// The halving rounds down, not toward zero: index 23 gives floor(-1 / 2) = -1 hour, and index 25
// gives floor(1 / 2) = 0. In the minutes layout 540 gives (540 - 480) * 60 = 3600. Rows on both
// sides of each limit, such as 48 and 49 or 1200 and 1201, pin where the default takes over.
const std::vector<PrefsCase> kPrefsCases = {
    // 2892 bytes: zone index, floor((index - 24) / 2) hours.
    {"index0", 2892, 0, kJuly2020, -43200},
    {"index1", 2892, 1, kJuly2020, -43200},
    {"index23", 2892, 23, kJuly2020, -3600},
    {"index24", 2892, 24, kJuly2020, 0},
    {"index25", 2892, 25, kJuly2020, 0},
    {"index26", 2892, 26, kJuly2020, 3600},
    {"index47", 2892, 47, kJuly2020, 39600},
    {"index48", 2892, 48, kJuly2020, 43200},
    {"index49", 2892, 49, kJuly2020, kDefault},
    {"indexFFFF", 2892, -1, kJuly2020, kDefault},
    // 2924 bytes: minutes, UTC at 480.
    {"minutes480", 2924, 480, kJuly2020, 0},
    {"minutes540", 2924, 540, kJuly2020, 3600},
    {"minutes1200", 2924, 1200, kJuly2020, 43200},
    {"minutes1201", 2924, 1201, kJuly2020, kDefault},
    {"minusMinutes240", 2924, -240, kJuly2020, -43200},
    {"minusMinutes241", 2924, -241, kJuly2020, kDefault},
    // 2952, 2956, 2960 bytes: city id, its zone's offset at the clock.
    {"newYorkSummer", 2956, 41, kJuly2020, -14400},
    {"newYorkWinter", 2956, 41, kJanuary2021, -18000},
    {"newYorkBeforeChanges", 2952, 41, kJanuary2019, -18000},
    {"newYorkAfterChanges", 2960, 41, kYear2030, -18000},
    {"berlinSummer", 2952, 88, kJuly2020, 7200},
    {"berlinWinter", 2960, 99, kJanuary2021, 3600},
    {"aucklandSummerOutOfRange", 2956, 180, kJanuary2021, kDefault},
    {"aucklandWinter", 2956, 180, kJuly2020, 43200},
    {"oddOffsetCutToMinutes", 2956, 33, kJuly2020, -17760},
    {"wholeMinutesKept", 2956, 190, kJuly2020, 20700},
    {"versionTwoFile", 2956, 191, kJuly2020, 32400},
    {"emptyZoneName", 2956, 149, kJuly2020, kDefault},
    {"cityZero", 2956, 0, kJuly2020, kDefault},
    {"city206", 2956, 206, kJuly2020, kDefault},
    {"cityNegative", 2956, -3, kJuly2020, kDefault},
    {"zoneFileMissing", 2956, 1, kJuly2020, kDefault},
    {"zoneFileTruncated", 2956, 38, kJuly2020, kDefault},
    {"zoneFileWithoutMagic", 2956, 117, kJuly2020, kDefault},
    {"zoneFileShorterThanHeader", 2956, 146, kJuly2020, kDefault},
    {"typeIndexBeyondTypes", 2956, 93, kJuly2020, kDefault},
    {"earlierTypeIndexBeyondTypes", 2956, 105, kJuly2020, kDefault},
    {"countsBeyondFile", 2956, 157, kJuly2020, kDefault},
    // Sizes without a layout.
    {"size2900", 2900, 480, kJuly2020, kDefault},
    {"size0", 0, 0, kJuly2020, kDefault},
    {"size2891", 2891, 0, kJuly2020, kDefault},
};

// The generated device folders and zone files are built once and shared by the tests of this
// suite. A test that alters them must keep to a folder no other test reads, as the one that
// renames inside "caseless" does.
class TimezoneFromPreferences : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        RunFixtureBuilder("tzif_builder.py", {(*dir_) / "zoneinfo"});
        // The extra "caseless" device stores 600 minutes, which is (600 - 480) * 60 = 7200
        // seconds. It stays out of the table because a test renames its files.
        std::vector<std::string> args = {dir_->path(), "caseless:2924:600"};
        for (const auto& c : kPrefsCases)
            args.push_back(std::string(c.name) + ":" + std::to_string(c.size) + ":" +
                           std::to_string(c.value));
        RunFixtureBuilder("preferences_builder.py", args);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Runs the reader on a fresh device and returns the shift it stored. The field starts at -1,
    // which is neither the default nor an expected value of the tests, so a reader that leaves it
    // untouched is noticed.
    static gint ShiftFor(const std::string& mountpoint, gint64 now) {
        DevicePtr device(itdb_device_new());
        device->mountpoint = g_strdup(mountpoint.c_str());
        device->timezone_shift = -1;
        itdb_device_read_timezone_shift_with(device.get(), kDefault,
                                             ((*dir_) / "zoneinfo").c_str(), now);
        return device->timezone_shift;
    }

    static TempDir* dir_;
};
TempDir* TimezoneFromPreferences::dir_ = nullptr;

TEST_F(TimezoneFromPreferences, EverySizeAndRule) {
    for (const auto& c : kPrefsCases)
        EXPECT_EQ(ShiftFor((*dir_) / c.name, c.now), c.expected) << c.name;
}

TEST_F(TimezoneFromPreferences, RealPreferencesFile) {
    // The device-v73 set stores 540 minutes: one hour east of UTC.
    TempDir mount;
    // The stored 540 minutes give (540 - 480) * 60 = 3600. Working on a copy keeps the shared
    // fixture as it is.
    CopyTree(SharedFixture("real/device-v73"), mount.path());
    EXPECT_EQ(ShiftFor(mount.path(), kJuly2020), 3600);
}

TEST_F(TimezoneFromPreferences, NamesMatchedWithoutRegardToCase) {
    const TempDir& mounts = *dir_;
    // The file is renamed before its folder, since both paths of this first rename still go
    // through "Device".
    ASSERT_EQ(g_rename((mounts / "caseless/iPod_Control/Device/Preferences").c_str(),
                       (mounts / "caseless/iPod_Control/Device/PREFERENCES").c_str()),
              0);
    ASSERT_EQ(g_rename((mounts / "caseless/iPod_Control/Device").c_str(),
                       (mounts / "caseless/iPod_Control/device").c_str()),
              0);
    EXPECT_EQ(ShiftFor(mounts / "caseless", kJuly2020), 7200);
}

TEST_F(TimezoneFromPreferences, MissingPiecesKeepTheDefault) {
    TempDir mount;
    MakeDirs(mount / "mirror/iTunes_Control/iTunes");            // iOS mirror: no Device folder
    MakeDirs(mount / "nopreferences/iPod_Control/Device");
    MakeDirs(mount / "folder/iPod_Control/Device/Preferences");  // not a file
    EXPECT_EQ(ShiftFor(mount / "mirror", kJuly2020), kDefault);
    EXPECT_EQ(ShiftFor(mount / "nopreferences", kJuly2020), kDefault);
    EXPECT_EQ(ShiftFor(mount / "folder", kJuly2020), kDefault);
    EXPECT_EQ(ShiftFor(mount / "absent", kJuly2020), kDefault);

    // This device gets no mount point from the test, and the zone folder does not exist either;
    // the reader must still store the default.
    DevicePtr device(itdb_device_new());
    itdb_device_read_timezone_shift_with(device.get(), kDefault, "/nonexistent", kJuly2020);
    EXPECT_EQ(device->timezone_shift, kDefault);
}

// Without a setting on the device the host's standard-time offset holds.
TEST(Timezone, HostZoneIsTheDefault) {
    const char* old = getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv; afterwards the old
    // pointer is only compared with null.
    std::string saved = old ? old : "";
    // POSIX zone strings count westward, so "-5:30" lies east of UTC: 5.5 * 3600 = 19800 seconds.
    setenv("TZ", "<+0530>-5:30", 1);
    TempDir mount;
    MakeDirs(mount / "iPod_Control/Device");
    DevicePtr device(itdb_device_new());
    device->mountpoint = g_strdup(mount.path().c_str());
    itdb_device_read_timezone_shift(device.get());
    EXPECT_EQ(device->timezone_shift, 19800);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored TZ, so later tests in this process do not run in
    // the test's zone.
    tzset();
}

struct MacCase {
    gint shift;
    guint64 mac;
    gint64 host;
};

TEST(Timezone, MacTimeToHostTime) {
    // The host time is mac - 2082844800 - shift: 3600000000 - 2082844800 + 18000 = 1517173200. A
    // Mac time of 0 means no time and stays 0 whatever the shift. The largest value wraps to -1
    // before the subtraction, giving -1 - 2082844800 - 7200 = -2082852001.
    const std::vector<MacCase> cases = {
        {0, 0, 0},
        {3600, 0, 0},
        {0, 2082844800ULL, 0},
        {3600, 2082848400ULL, 0},
        {-18000, 3600000000ULL, 1517173200},
        {0, 1, -2082844799},
        {7200, UINT64_MAX, -2082852001},
    };
    Itdb_Device device{};
    for (const auto& c : cases) {
        device.timezone_shift = c.shift;
        EXPECT_EQ(device_time_mac_to_time_t(&device, c.mac), c.host)
            << c.shift << " " << c.mac;
    }
}

TEST(Timezone, HostTimeToMacTime) {
    struct Case {
        gint shift;
        gint64 host;
        guint64 mac;
    };
    // The reverse sum is host + 2082844800 + shift: 1600000000 + 2082844800 + 3600 = 3682848400.
    // Here too a time of 0 stays 0, even with a shift of -3600.
    const std::vector<Case> cases = {
        {0, 0, 0},
        {-3600, 0, 0},
        {3600, 1600000000, 3682848400ULL},
        {-18000, 1517173200, 3600000000ULL},
        {0, -2082844800, 0},
    };
    Itdb_Device device{};
    for (const auto& c : cases) {
        device.timezone_shift = c.shift;
        EXPECT_EQ(device_time_time_t_to_mac(&device, c.host), c.mac) << c.shift << " " << c.host;
    }
}

TEST(Timezone, RoundTripWithShift) {
    Itdb_Device device{};
    for (gint shift : {-43200, -18000, 0, 19800, 43200}) {
        device.timezone_shift = shift;
        // None of these values becomes host time 0 under the listed shifts, which would come back
        // as 0 instead of the original. The first is one second past 2082844800 for that reason,
        // and the last is the largest 32-bit value.
        for (guint64 mac : {2082844801ULL, 3700000000ULL, 4294967295ULL})
            EXPECT_EQ(device_time_time_t_to_mac(&device, device_time_mac_to_time_t(&device, mac)),
                      mac);
    }
}

TEST(Timezone, NullDeviceWarnsAndGivesZero) {
    {
        // Each call has a capture of its own, so the message that is found must come from that
        // call and not from an earlier one.
        GLogCapture log;
        EXPECT_EQ(device_time_mac_to_time_t(nullptr, 3600000000ULL), 0);
        EXPECT_TRUE(log.Contains({"device_time_mac_to_time_t", "'device'"}));
    }
    {
        GLogCapture log;
        EXPECT_EQ(device_time_time_t_to_mac(nullptr, 1600000000), 0u);
        EXPECT_TRUE(log.Contains({"device_time_time_t_to_mac", "'device'"}));
    }
    {
        GLogCapture log;
        // With no return value to compare, the logged message is the only sign of the refusal.
        itdb_device_read_timezone_shift(nullptr);
        EXPECT_TRUE(log.Contains({"itdb_device_read_timezone_shift", "'device'"}));
    }
}

}  // namespace
