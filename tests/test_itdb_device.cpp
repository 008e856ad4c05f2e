// Device description: SysInfo and SysInfoExtended reading, model lookup,
// capabilities, thumbnail formats, storage, FireWire id, byte order, music
// folders and the model tables themselves.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CiPodsMac.h"
#include "DatabaseCallbacks.h"
#include "TestSupport.h"
#include "finder_fake_ipod.h"
#include "itdb_artwork_format.h"
#include "itdb_device.h"
#include "itdb_sysinfo_extended.h"

using harbex::test::CopyTree;
using harbex::test::GLogCapture;
using harbex::test::MakeDirs;
using harbex::test::ReadFile;
using harbex::test::SharedFixture;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// Lets a unique_ptr release the device through the library's own function, so a failed ASSERT,
// which returns from the test early, still frees it.
struct DeviceDeleter {
    void operator()(Itdb_Device* d) const { itdb_device_free(d); }
};
using DevicePtr = std::unique_ptr<Itdb_Device, DeviceDeleter>;

// Identity strings as the caller hands them to a database open.
struct Identity {
    // Tests fill these fields by position, so their order matters: {"XXXXXXXXQQQ", "MZ999",
    // "xiPad1"} sets serial, model number and fallback and leaves the key null.
    const char* serial_number = nullptr;
    const char* model_number = nullptr;
    const char* fallback_model = nullptr;
    const char* sysinfo_key = nullptr;
};

// The identity goes in before the mount point, because setting the mount point is what reads the
// Device folder and may ask the callback with sysinfo_key; a key set afterwards would come too
// late. The identity strings are handed over as bare pointers, so they must outlive the device's
// use of them. The tests pass literals.
DevicePtr OpenDevice(const std::string& mountpoint, const Identity& id = {}) {
    DevicePtr device(itdb_device_new());
    device->serial_number = id.serial_number;
    device->model_number = id.model_number;
    device->fallback_model = id.fallback_model;
    device->sysinfo_key = id.sysinfo_key;
    itdb_device_set_mountpoint(device.get(), mountpoint.c_str());
    return device;
}

// The body is pasted in without escaping, so keys and values must not contain XML special
// characters. An empty body gives a valid description with an empty dictionary.
std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

std::string Str(const char* key, const char* value) {
    return std::string("<key>") + key + "</key><string>" + value + "</string>\n";
}
std::string Int(const char* key, long value) {
    return std::string("<key>") + key + "</key><integer>" + std::to_string(value) + "</integer>\n";
}
std::string Bool(const char* key, bool value) {
    return std::string("<key>") + key + "</key>" + (value ? "<true/>" : "<false/>") + "\n";
}
// One image-format dictionary in an array under key.
std::string FormatArray(const char* key, const std::vector<int>& format_ids) {
    std::string text = std::string("<key>") + key + "</key><array>\n";
    // The entries differ only in FormatId, which is what the tests compare; the other fields are
    // there to make each entry a complete format.
    for (int id : format_ids)
        text += "<dict>" + Int("FormatId", id) + Str("PixelFormat", "4C353635") +
                Int("RenderWidth", 60) + Int("RenderHeight", 40) + "</dict>\n";
    return text + "</array>\n";
}

// A mount point whose Device folder holds the given files.
void WriteDeviceFile(const TempDir& dir, const std::string& name, const std::string& contents) {
    // Tests call this on a fresh directory, so it relies on WriteFile to make the parent folders.
    // Writing a file therefore also brings the Device folder into being.
    WriteFile(dir / ("iPod_Control/Device/" + name), contents);
}

// Uses up the list: its cells are freed here, so callers can pass a library result straight in but
// must not touch it afterwards. The formats themselves are not freed, since the list only points
// at them. A NULL list gives an empty vector.
std::vector<int> FormatIds(GList* formats) {
    std::vector<int> ids;
    for (GList* l = formats; l; l = l->next)
        ids.push_back(static_cast<const Itdb_ArtworkFormat*>(l->data)->format_id);
    g_list_free(formats);
    return ids;
}

// ---------------------------------------------------------------------------
// Model tables

// The lookup tables are built once per process on first use; a fresh process
// checks what that build reports, and that racing first uses build it once.
void FirstUseFromManyThreads() {
    // The capture is in place before any thread starts, so messages logged while the tables are
    // built on first use end up in it.
    GLogCapture log;
    // Acts as a starting gate: each thread counts itself in and spins until all eight have
    // arrived. Without it the first thread could finish building the tables before the last one
    // had started, and no race would be tested.
    std::atomic<int> ready{0};
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed; the joins make the results visible here.
    std::vector<const Itdb_IpodInfo*> results(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < static_cast<int>(results.size())) {
            }
            results[i] = itdb_ipod_info_from_serial("XXXXXXXXA4S");
        });
    for (auto& t : threads)
        t.join();
    // Equal pointers, not just equal contents, show that the threads were all given a row of the
    // same table. The null test keeps eight failed lookups from passing as equal.
    bool same = std::all_of(results.begin(), results.end(),
                            [&](const Itdb_IpodInfo* r) { return r && r == results[0]; });
    // Two serial pairs name model numbers the model table lacks.
    bool warned = log.messages().size() == 2 &&
                  log.Contains({"Inconsistent ipod model tables, model info is missing for C604",
                                "(serial DZZ)"}) &&
                  log.Contains({"model info is missing for C606", "(serial E00)"});
    // The parent process sees only the exit code, so both conditions are folded into it: 0 when
    // they hold, 1 otherwise.
    std::exit(same && warned ? 0 : 1);
}

TEST(ItdbDeviceTables, BuiltOnceWithTwoMissingModels) {
    // In this style the child runs the test program afresh instead of continuing from a fork of
    // the current state. Tables already built by earlier tests would otherwise be inherited, and
    // there would be no first use to observe.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FirstUseFromManyThreads(), ::testing::ExitedWithCode(0), "");
}

// Walks the raw table up to the row whose model number is null. Mistakes in a row show up here
// directly instead of as a wrong answer from some later lookup.
TEST(ItdbDeviceTables, ModelTableInvariants) {
    const Itdb_IpodInfo* table = itdb_info_get_ipod_info_table();
    ASSERT_STREQ(table[0].model_number, "8513");
    std::map<std::string, int> seen;
    std::set<std::string> generic;
    size_t rows = 0;
    for (const Itdb_IpodInfo* row = table; row->model_number; ++row, ++rows) {
        ++seen[row->model_number];
        // Model codes 0 and 1 are the names "Invalid" and "Unknown", and generation 0 is
        // "Unknown", so a real row starts at model 2 and generation 1.
        EXPECT_GE(row->ipod_model, 2) << row->model_number;
        EXPECT_LT(row->ipod_model, ITDB_IPOD_MODEL_COUNT) << row->model_number;
        EXPECT_GE(row->ipod_generation, 1) << row->model_number;
        EXPECT_LT(row->ipod_generation, ITDB_IPOD_GENERATION_COUNT) << row->model_number;
        EXPECT_TRUE(row->musicdirs == 3 || row->musicdirs == 6 || row->musicdirs == 14 ||
                    row->musicdirs == 20 || row->musicdirs == 50)
            << row->model_number;
        EXPECT_EQ(row->reserved_int1, 0);
        EXPECT_EQ(row->reserved_int2, 0);
        EXPECT_EQ(row->reserved1, nullptr);
        EXPECT_EQ(row->reserved2, nullptr);
        // A capacity of -1 marks a generic row that stands for a family instead of one size. Those
        // rows are collected and compared as a set, so a new one has to be added to the
        // expectation on purpose.
        if (row->capacity == -1)
            generic.insert(row->model_number);
        else
            EXPECT_GT(row->capacity, 0) << row->model_number;
    }
    // The terminating row is not counted. The exact number makes an accidentally lost or added row
    // visible.
    EXPECT_EQ(rows, 229u);
    EXPECT_EQ(generic, (std::set<std::string>{"mobile1", "iTouch1", "iPhone1", "iPad1"}));
    std::set<std::string> repeated;
    for (const auto& [number, count] : seen)
        if (count > 1)
            repeated.insert(number);
    // A repeated number is ambiguous for a lookup by model number, so just this one is accepted;
    // the ModelNumberLookup test settles which of its rows is returned.
    EXPECT_EQ(repeated, std::set<std::string>{"B735"});
    EXPECT_STREQ(table[rows - 1].model_number, "iPad1");
}

// One number is fed to both name functions although models and generations are separate enums.
// Their ranges end at different places: 32 is the last code here with a generation name and 42 the
// last with a model name. Codes outside a range, including -1, give null.
TEST(ItdbDeviceTables, Names) {
    struct Case {
        int code;
        const char* model;
        const char* generation;
    };
    const std::vector<Case> cases = {
        {0, "Invalid", "Unknown"},
        {1, "Unknown", "Regular (1st Gen.)"},
        {14, "Video (White)", "Nano Video (3rd Gen.)"},
        {26, "iPhone", "Classic (3rd Gen.)"},
        {27, "Shuffle (Silver)", "Nano with camera (5th Gen.)"},
        {32, "Shuffle (Purple)", "Nano touch (6th Gen.)"},
        {33, "Shuffle (Red)", nullptr},
        {42, "iPad", nullptr},
        {43, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const char* model = itdb_ipod_model_name(static_cast<Itdb_IpodModel>(c.code));
        const char* generation =
            itdb_ipod_generation_name(static_cast<Itdb_IpodGeneration>(c.code));
        if (c.model)
            EXPECT_STREQ(model, c.model) << c.code;
        else
            EXPECT_EQ(model, nullptr) << c.code;
        if (c.generation)
            EXPECT_STREQ(generation, c.generation) << c.code;
        else
            EXPECT_EQ(generation, nullptr) << c.code;
    }
}

// When model_number is null the remaining fields are not looked at; the zeros in such cases are
// filler.
struct LookupCase {
    const char* key;
    const char* model_number;  // nullptr: no row
    double capacity;
    int model;
    int generation;
};

void ExpectRow(const LookupCase& c, const Itdb_IpodInfo* info) {
    if (!c.model_number) {
        EXPECT_EQ(info, nullptr) << c.key;
        return;
    }
    // An ASSERT in a helper returns from the helper only, so the calling loop still goes on to its
    // next case.
    ASSERT_NE(info, nullptr) << c.key;
    EXPECT_STREQ(info->model_number, c.model_number) << c.key;
    // Exact comparison of doubles works because the capacities used, such as 0.5, 16 and -1, have
    // exact binary forms.
    EXPECT_EQ(info->capacity, c.capacity) << c.key;
    EXPECT_EQ(info->ipod_model, c.model) << c.key;
    EXPECT_EQ(info->ipod_generation, c.generation) << c.key;
}

// The last three characters select the row: "8K1234567A4S" ends in A4S and gives C603, and "A4S"
// alone is enough, while two characters are not. Trimming touches only the ends, so "XXXXXA4 S"
// keeps its blank, has the suffix "4 S" and finds nothing.
TEST(ItdbDeviceTables, SerialSuffixLookup) {
    const std::vector<LookupCase> cases = {
        {"8K1234567A4S", "C603", 16, 39, 30},
        {"A4S", "C603", 16, 39, 30},
        {"YM1234DZZ", nullptr, 0, 0, 0},  // C604 is not in the model table
        {"XXXXXYX7", "B228", 1, 29, 10},  // later pair wins
        {"XXXXXWEE", "A446", 30, 15, 17}, // later pair wins
        {"XXXXXLG6", "8541", 5, 4, 1},
        {"XXXXXRS9", "9724", 0.5, 11, 9},
        {"XXXXX9ZU", "C297", 160, 35, 26},
        {"XXXXXa4s", nullptr, 0, 0, 0},   // case-sensitive
        {"4S", nullptr, 0, 0, 0},
        {"", nullptr, 0, 0, 0},
        // White space around the serial is no part of its suffix.
        {"4H7113FGXQV     ", "A949", 1, 29, 10},
        {"  8K1234567A4S\t\r\n", "C603", 16, 39, 30},
        {" A4S ", "C603", 16, 39, 30},
        {"XXXXXA4 S", nullptr, 0, 0, 0},  // a blank inside stays
        {" 4S   ", nullptr, 0, 0, 0},
        {"     ", nullptr, 0, 0, 0},
    };
    for (const auto& c : cases)
        ExpectRow(c, itdb_ipod_info_from_serial(c.key));
}

// The first letter is dropped whatever it is, so "MA450" and "xA450" both look up A450, while
// "A450" looks up 450 and fails. Text that starts with a digit has no letter to drop and is used
// whole. This is why tests elsewhere put an "x" before a bare table number.
TEST(ItdbDeviceTables, ModelNumberLookup) {
    const std::vector<LookupCase> cases = {
        {"MA450", "A450", 80, 15, 17},
        {"xA450", "A450", 80, 15, 17},
        {"A450", nullptr, 0, 0, 0},      // the leading letter is always dropped
        {"9282", "9282", 20, 4, 4},      // no leading letter: taken whole
        {"M9282", "9282", 20, 4, 4},
        {"MB735", "B735", 16, 39, 25},   // the later (iPhone 3GS) row wins
        {"xiPhone1", "iPhone1", -1, 26, 21},
        {"xiPad1", "iPad1", -1, 42, 29},
        {"xmobile1", "mobile1", -1, 16, 6},
        {"xC604", nullptr, 0, 0, 0},
        {"", nullptr, 0, 0, 0},
    };
    for (const auto& c : cases)
        ExpectRow(c, get_ipod_info_from_model_number(c.key));
}

// ---------------------------------------------------------------------------
// Identification of a device

struct IdentifyCase {
    // The name is also used as the name of the generated test, so it must be unique and consist of
    // letters, digits or underscores.
    const char* name;
    Identity id;
    const char* sysinfo;           // SysInfo text, nullptr: no file
    const char* extended_serial;   // SerialNumber of a SysInfoExtended file
    bool device_folder;
    const char* expected;          // model_number of the row
};

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(Identify, FindsRow) {
    const IdentifyCase& c = GetParam();
    TempDir dir;
    MakeDirs(dir / "iPod_Control/iTunes");
    // The flag makes a difference only when both file texts are null, because writing either file
    // creates the folder as well.
    if (c.device_folder)
        MakeDirs(dir / "iPod_Control/Device");
    if (c.sysinfo)
        WriteDeviceFile(dir, "SysInfo", c.sysinfo);
    if (c.extended_serial)
        WriteDeviceFile(dir, "SysInfoExtended", Plist(Str("SerialNumber", c.extended_serial)));
    DevicePtr device = OpenDevice(dir.path(), c.id);
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(device.get());
    // A failed identification still yields a row, "Invalid" or "Unknown", so null is wrong for
    // every case.
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->model_number, c.expected);
}

// The cases fix an order of precedence. A serial from the caller comes before the one in the
// description, and either comes before ModelNumStr; a serial that finds no row passes the search
// on. The fallback model is used only when a model number was given and failed. At the end, a
// ModelNumStr that matches nothing gives "Unknown", while having none gives "Invalid". For
// example, "ModelNumStr: A623" loses its A, looks up 623 and ends as "Unknown".
INSTANTIATE_TEST_SUITE_P(
    Devices, Identify,
    ::testing::Values(
        IdentifyCase{"SerialSuffix", {"8K1234567A4S"}, nullptr, nullptr, true, "C603"},
        IdentifyCase{"SerialWinsOverModelNumStr", {"XXXXXXXXW4N"}, "ModelNumStr: MA446\n",
                     nullptr, true, "A623"},
        IdentifyCase{"ExtendedSerial", {}, nullptr, "XXXXXXXX9ZS", true, "C293"},
        IdentifyCase{"ExtendedSerialWinsOverModelNumStr", {}, "ModelNumStr: MA446\n",
                     "XXXXXXXX9ZS", true, "C293"},
        IdentifyCase{"CallerSerialWinsOverExtendedSerial", {"XXXXXXXXW4N"}, nullptr,
                     "XXXXXXXX9ZS", true, "A623"},
        IdentifyCase{"UnknownCallerSerialThenExtendedSerial", {"XXXXXXXXQQQ"}, nullptr,
                     "XXXXXXXX9ZS", true, "C293"},
        IdentifyCase{"ExtendedSerialUnknownFallsToModelNumStr", {}, "ModelNumStr: xA623\n",
                     "XXXXXXXXDZZ", true, "A623"},
        IdentifyCase{"UnknownSerialFallsToModelNumStr", {"XXXXXXXXQQQ"},
                     "ModelNumStr: xA623\n", nullptr, true, "A623"},
        IdentifyCase{"ModelNumberAfterUnknownSerial", {"XXXXXXXXQQQ", "MB735", "xiPhone1"},
                     nullptr, nullptr, false, "B735"},
        IdentifyCase{"FallbackModel", {"XXXXXXXXQQQ", "MZ999", "xiPad1"}, nullptr, nullptr,
                     false, "iPad1"},
        IdentifyCase{"FallbackWithoutModelNumberNotTried", {nullptr, nullptr, "xiPad1"}, nullptr,
                     nullptr, false, "Invalid"},
        IdentifyCase{"ModelNumStrWithLetter", {}, "ModelNumStr: xA623\n", nullptr, true, "A623"},
        IdentifyCase{"ModelNumStrUnknown", {}, "ModelNumStr: xZ999\n", nullptr, true,
                     "Unknown"},
        IdentifyCase{"ModelNumStrWithoutPrefixLetter", {},
                     "ModelNumStr: A623\n", nullptr, true, "Unknown"},
        IdentifyCase{"SysInfoWithoutModel", {}, "BoardHwName: iPod Q98\n", nullptr, true,
                     "Invalid"},
        IdentifyCase{"NoSysInfo", {}, nullptr, nullptr, true, "Invalid"},
        IdentifyCase{"NoDeviceFolder", {}, nullptr, nullptr, false, "Invalid"}),
    [](const ::testing::TestParamInfo<IdentifyCase>& info) { return std::string(info.param.name); });

// A description without "SerialNumber" is ordinary device data: the lookup
// falls back quietly, through every capability test that asks for the model.
TEST(ItdbDevice, ExtendedDescriptionWithoutSerialFallsBackQuietly) {
    TempDir dir;
    WriteDeviceFile(dir, "SysInfo", "ModelNumStr: MA446\n");
    WriteDeviceFile(dir, "SysInfoExtended", Plist(Int("FamilyID", 3)));
    DevicePtr device = OpenDevice(dir.path());
    // Makes sure that the description really was loaded; otherwise the quiet fallback below would
    // prove nothing about a missing serial.
    ASSERT_NE(device->sysinfo_extended, nullptr);
    itdb_ipod_info_from_serial("XXX");  // the first lookup reports the tables' two gaps
    GLogCapture log;
    EXPECT_STREQ(itdb_device_get_ipod_info(device.get())->model_number, "A446");
    EXPECT_TRUE(itdb_device_supports_video(device.get()));
    EXPECT_TRUE(itdb_device_supports_photo(device.get()));
    EXPECT_EQ(itdb_device_get_checksum_type(device.get()), ITDB_CHECKSUM_NONE);
    // The message is evaluated only when the expectation fails, that is, when there is at least
    // one entry to index.
    EXPECT_TRUE(log.messages().empty()) << log.messages()[0].text;
}

// An iOS mirror: no Device folder, identity from the caller only.
TEST(ItdbDevice, FallbackModelOfAnIosMirror) {
    TempDir dir;
    MakeDirs(dir / "iTunes_Control/iTunes");
    // The serial's suffix QQQ has no row and neither has Z999, so the search reaches the fallback,
    // which loses its x and finds iPad1.
    DevicePtr device = OpenDevice(dir.path(), {"XXXXXXXXQQQ", "MZ999", "xiPad1"});
    EXPECT_EQ(device->sysinfo_extended, nullptr);
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(device.get());
    EXPECT_STREQ(info->model_number, "iPad1");
    EXPECT_EQ(info->capacity, -1);
    EXPECT_EQ(info->ipod_generation, 29);
    // There is no description to consult, so the checksum type and the two capabilities below
    // follow from the generation of the generic row, 29.
    EXPECT_EQ(itdb_device_get_checksum_type(device.get()), ITDB_CHECKSUM_HASHAB);
    EXPECT_TRUE(itdb_device_supports_video(device.get()));
    EXPECT_TRUE(itdb_device_supports_photo(device.get()));
}

// A SysInfoExtended that is no property list leaves no description and asks
// the program for none: the model table answers.
TEST(ItdbDevice, UnreadableExtendedDescriptionUsesModelTable) {
    TempDir dir;
    WriteDeviceFile(dir, "SysInfo", "ModelNumStr: MA623\n");
    WriteDeviceFile(dir, "SysInfoExtended", "<?xml version=\"1.0\"?><plist><dict><key>");
    // Declared outside the block so that the device outlives the log capture, which is needed only
    // while the broken file is parsed. What gets logged there is deliberately not checked.
    DevicePtr device;
    {
        GLogCapture log;
        device = OpenDevice(dir.path());
    }
    EXPECT_EQ(device->sysinfo_extended, nullptr);
    EXPECT_STREQ(itdb_device_get_ipod_info(device.get())->model_number, "A623");
    // Without a description, generation 20 of the A623 row decides: SQLite is supported and the
    // checksum is hash72.
    EXPECT_TRUE(itdb_device_supports_sqlite_db(device.get()));
    EXPECT_EQ(itdb_device_get_checksum_type(device.get()), ITDB_CHECKSUM_HASH72);
}

// The real description of a shuffle (2nd generation) pads its serial with
// five blanks; it is still found by its suffix "XQV" and shown as stored.
TEST(ItdbDevice, RealShuffleWithPaddedSerial) {
    TempDir dir;
    CopyTree(SharedFixture("real/sysinfo-shuffle-2g"), dir.path());
    DevicePtr device = OpenDevice(dir.path());
    ASSERT_NE(device->sysinfo_extended, nullptr);
    // The stored text is 16 characters, 11 of serial and 5 blanks. Its last three characters are
    // blanks, so the lookup succeeds only because it trims a serial before taking the suffix,
    // while this getter returns the text untrimmed.
    EXPECT_STREQ(itdb_sysinfo_properties_get_serial_number(device->sysinfo_extended), "4H7113FGXQV     ");
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(device.get());
    EXPECT_STREQ(info->model_number, "A949");
    EXPECT_EQ(info->ipod_generation, ITDB_IPOD_GENERATION_SHUFFLE_2);
    EXPECT_STREQ(itdb_ipod_generation_name(info->ipod_generation), "Shuffle (2nd Gen.)");
    EXPECT_STREQ(itdb_ipod_model_name(info->ipod_model), "Shuffle (Blue)");
    EXPECT_TRUE(itdb_device_is_shuffle(device.get()));
    EXPECT_EQ(itdb_device_get_shadow_db_version(device.get()), 1u);
}

TEST(ItdbDevice, RealDeviceSetWithAndWithoutModel) {
    TempDir dir;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    {
        // The first pass uses the folder as it stands. The time zone is found although the model
        // is not, so it does not depend on identification.
        DevicePtr device = OpenDevice(dir.path());
        EXPECT_STREQ(itdb_device_get_ipod_info(device.get())->model_number, "Invalid");
        EXPECT_EQ(device->sysinfo_extended, nullptr);
        EXPECT_EQ(device->timezone_shift, 3600);
        EXPECT_FALSE(itdb_device_supports_artwork(device.get()));
    }
    WriteDeviceFile(dir, "SysInfo", "ModelNumStr: MA446\n");
    // A new device is needed because the SysInfo written above is picked up when the mount point
    // is set; the earlier device had already read the folder.
    DevicePtr device = OpenDevice(dir.path());
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(device.get());
    EXPECT_STREQ(info->model_number, "A446");
    EXPECT_STREQ(itdb_ipod_model_name(info->ipod_model), "Video (Black)");
    EXPECT_STREQ(itdb_ipod_generation_name(info->ipod_generation), "Video (2nd Gen.)");
    EXPECT_EQ(FormatIds(itdb_device_get_cover_art_formats(device.get())),
              (std::vector<int>{1028, 1029}));
    EXPECT_TRUE(itdb_device_supports_video(device.get()));
    EXPECT_EQ(device->timezone_shift, 3600);
    itdb_device_autodetect_endianess(device.get());
    // byte_order uses GLib's constants: 1234 is G_LITTLE_ENDIAN and 4321 is G_BIG_ENDIAN.
    EXPECT_EQ(device->byte_order, 1234u);
}

// ---------------------------------------------------------------------------
// SysInfo

struct SysInfoCase {
    // The entries are the complete expected table, not a selection: the whole map is compared, so
    // a surplus key fails as well.
    const char* name;
    std::string text;
    std::map<std::string, std::string> entries;
};

class SysInfoLines : public ::testing::TestWithParam<SysInfoCase> {};

TEST_P(SysInfoLines, Parse) {
    const SysInfoCase& c = GetParam();
    TempDir dir;
    WriteDeviceFile(dir, "SysInfo", c.text);
    DevicePtr device = OpenDevice(dir.path());
    std::map<std::string, std::string> entries;
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, device->sysinfo);
    // The iterator hands out pointers into the device's own table; they are copied into strings
    // and not freed.
    while (g_hash_table_iter_next(&iter, &key, &value))
        entries[static_cast<const char*>(key)] = static_cast<const char*>(value);
    EXPECT_EQ(entries, c.entries);
    // Loading from a file leaves the flag clear; it stands for changes that have not been written
    // back.
    EXPECT_FALSE(device->sysinfo_changed);
}

// A key runs up to the first colon and keeps its blanks, while the value is stripped at both ends.
// "LongLineReadInPieces" shows the effect of reading in pieces of 1023 characters: "K: " takes 3,
// leaving 1020 of the 1100 letters as the value of K. The other 80 letters start the next piece,
// which is parsed as a line of its own and so becomes the key of "tail".
INSTANTIATE_TEST_SUITE_P(
    Lines, SysInfoLines,
    ::testing::Values(
        SysInfoCase{"Plain",
                    "ModelNumStr: xA623\nvisibleBuildID: 0x02208000 (2.2.1)\n",
                    {{"ModelNumStr", "xA623"}, {"visibleBuildID", "0x02208000 (2.2.1)"}}},
        SysInfoCase{"BlanksKeptInKeyStrippedFromValue",
                    "  pszSerialNumber  :  \t 8K1234567Y5N  \n",
                    {{"  pszSerialNumber  ", "8K1234567Y5N"}}},
        SysInfoCase{"SplitAtFirstColon", "FirewireGuid: 0x000A:2700\n",
                    {{"FirewireGuid", "0x000A:2700"}}},
        SysInfoCase{"NoColonOrLeadingColonSkipped", "no colon here\n: orphan value\nk: v\n",
                    {{"k", "v"}}},
        SysInfoCase{"RepeatedKeyKeepsLast", "k: one\nk: two\n", {{"k", "two"}}},
        SysInfoCase{"CarriageReturnStrippedFromValue", "k: v\r\nempty:\n",
                    {{"k", "v"}, {"empty", ""}}},
        SysInfoCase{"LastLineWithoutNewline", "a: 1\nb: 2", {{"a", "1"}, {"b", "2"}}},
        SysInfoCase{"LongLineReadInPieces",
                    "K: " + std::string(1100, 'a') + ":tail\n",
                    {{"K", std::string(1020, 'a')}, {std::string(80, 'a'), "tail"}}},
        SysInfoCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<SysInfoCase>& info) { return std::string(info.param.name); });

TEST(ItdbDevice, ReadSysInfoResultAndFirewireGuidCopy) {
    TempDir dir;
    MakeDirs(dir / "iPod_Control/Device");
    DevicePtr device = OpenDevice(dir.path());
    // With neither file present the result is false, even though the Device folder exists.
    EXPECT_FALSE(itdb_device_read_sysinfo(device.get()));

    // The lower-case name here and the capitals further down show that the files are found
    // regardless of case. Reading again explicitly picks them up without setting the mount point
    // anew.
    WriteDeviceFile(dir, "sysinfo", "FirewireGuid: 0x0011\nModelNumStr: MA446\n");
    EXPECT_TRUE(itdb_device_read_sysinfo(device.get()));
    gchar* first = itdb_device_get_sysinfo(device.get(), "FirewireGuid");
    EXPECT_STREQ(first, "0x0011");
    // Values from itdb_device_get_sysinfo belong to the caller and must be freed, unlike the
    // string from itdb_device_get_firewire_id at the end.
    g_free(first);

    WriteDeviceFile(dir, "SYSINFOEXTENDED", Plist(Str("FireWireGUID", "000A27001234ABCD")));
    EXPECT_TRUE(itdb_device_read_sysinfo(device.get()));
    EXPECT_FALSE(device->sysinfo_changed);
    ASSERT_NE(device->sysinfo_extended, nullptr);
    // SysInfo still says 0x0011, but the description's FireWireGUID has been copied over it under
    // the SysInfo spelling of the key. The copy does not count as a change that needs saving.
    gchar* guid = itdb_device_get_sysinfo(device.get(), "FirewireGuid");
    EXPECT_STREQ(guid, "000A27001234ABCD");
    g_free(guid);
    EXPECT_STREQ(itdb_device_get_firewire_id(device.get()), "000A27001234ABCD");
}

TEST(ItdbDevice, SetGetAndWriteSysInfo) {
    TempDir dir;
    WriteDeviceFile(dir, "SysInfo", "ModelNumStr: MA446\nold: gone\n");
    DevicePtr device = OpenDevice(dir.path());
    EXPECT_FALSE(device->sysinfo_changed);
    // A null value removes the key, and a removal counts as a change just like a new value does.
    itdb_device_set_sysinfo(device.get(), "old", nullptr);
    EXPECT_TRUE(device->sysinfo_changed);
    itdb_device_set_sysinfo(device.get(), "FirewireGuid", "0x000A270012345678");
    gchar* value = itdb_device_get_sysinfo(device.get(), "FirewireGuid");
    EXPECT_STREQ(value, "0x000A270012345678");
    g_free(value);
    EXPECT_EQ(itdb_device_get_sysinfo(device.get(), "old"), nullptr);

    GError* error = nullptr;
    ASSERT_TRUE(itdb_device_write_sysinfo(device.get(), &error));
    EXPECT_EQ(error, nullptr);
    // A successful write clears the flag; the WriteSysInfoFailures test covers the opposite case.
    EXPECT_FALSE(device->sysinfo_changed);
    std::string text = ReadFile(dir / "iPod_Control/Device/SysInfo");
    std::vector<std::string> lines;
    // Only text ended by a newline is collected, so a last line without one would be missing from
    // the result and fail the comparison.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // The entries are kept in a hash table, whose order is not defined, so the lines are sorted
    // before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"FirewireGuid: 0x000A270012345678",
                                               "ModelNumStr: MA446"}));
}

TEST(ItdbDevice, ClearingTheMountPointRereadsNothing) {
    TempDir dir;
    WriteDeviceFile(dir, "SysInfo", "ModelNumStr: MA446\n");
    DevicePtr device = OpenDevice(dir.path());
    // Clearing the path leaves the SysInfo entries already loaded in place, so the model is still
    // found without a mount point.
    itdb_device_set_mountpoint(device.get(), nullptr);
    EXPECT_EQ(device->mountpoint, nullptr);
    EXPECT_STREQ(itdb_device_get_ipod_info(device.get())->model_number, "A446");
}

TEST(ItdbDevice, WriteSysInfoFailures) {
    struct Case {
        const char* name;
        const char* folder;   // made under the mount point
        std::string message;  // "%s" stands for the mount point
    };
    // The second case puts a folder where the file belongs, so opening it for writing fails
    // whatever rights the test runs with, which taking away permissions would not ensure.
    const std::vector<Case> cases = {
        {"noDeviceFolder", "iPod_Control/iTunes", "Device directory does not exist."},
        {"sysInfoIsAFolder", "iPod_Control/Device/SysInfo",
         "Could not open '%s/iPod_Control/Device/SysInfo' for writing."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        MakeDirs(dir / c.folder);
        DevicePtr device = OpenDevice(dir.path());
        // Gives the device an unsaved change, so the check of sysinfo_changed at the end has
        // something to preserve.
        itdb_device_set_sysinfo(device.get(), "ModelNumStr", "MA446");
        GError* error = nullptr;
        {
            // The capture covers only the write: a failure has to reach the caller through the
            // GError alone, with nothing logged.
            GLogCapture log;
            EXPECT_FALSE(itdb_device_write_sysinfo(device.get(), &error)) << c.name;
            EXPECT_TRUE(log.messages().empty()) << c.name;
        }
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain, ITDB_FILE_ERROR) << c.name;
        EXPECT_EQ(error->code, -1) << c.name;
        std::string expected = c.message;
        // Replaces the two characters of "%s" with the real path, which is known only at run time.
        // The first message has no such mark and stays as it is.
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, dir.path());
        EXPECT_EQ(error->message, expected) << c.name;
        // A failed write must keep the flag set, or the pending change would pass for saved.
        EXPECT_TRUE(device->sysinfo_changed) << c.name;
        g_error_free(error);
    }
}

// ---------------------------------------------------------------------------
// The system-information callback

class ExtSysInfoCallback : public ::testing::Test {
protected:
    // Runs once for the whole suite. The device list is filled from the fake system first, and
    // only then are the callbacks that answer from it installed. The fake system ends with this
    // function, so the tests rely on what Refresh took from it.
    static void SetUpTestSuite() {
        finder_test::FakeSystem system;
        finder_test::MakeFakeSystem(
            system, "DEVINFO0001", "/media/ipod",
            Plist(Str("SerialNumber", "8K1234567Y5N") + Str("FireWireGUID", "0x000A2700AABBCCDD") +
                  Int("DBVersion", 2)));
        iPodsMac.Refresh(system.sources);
        InstallDatabaseCallbacks();
    }
    // Leaves no function registered, which the registration test depends on: its first open
    // expects to get no description.
    static void TearDownTestSuite() { RemoveDatabaseCallbacks(); }
};

TEST_F(ExtSysInfoCallback, Gating) {
    struct Case {
        const char* name;
        bool device_folder;
        std::string extended_file;    // SysInfoExtended contents, "": no file
        const char* key;
        const char* expected_serial;  // nullptr: no description
    };
    // The callback supplies a description only when the Device folder exists, it holds no
    // SysInfoExtended file and the key names a known device. A file that is present settles the
    // matter even if it cannot be parsed, so "unreadableFileAsksNoCallback" ends without a
    // description although its key is valid.
    const std::vector<Case> cases = {
        {"noDeviceFolder", false, "", "DEVINFO0001", nullptr},
        {"deviceFolderWithoutFile", true, "", "DEVINFO0001", "8K1234567Y5N"},
        {"fileWinsOverCallback", true, Plist(Str("SerialNumber", "XXXXXXXX9ZS")), "DEVINFO0001",
         "XXXXXXXX9ZS"},
        {"unreadableFileAsksNoCallback", true, "not a property list", "DEVINFO0001", nullptr},
        {"unknownKey", true, "", "DEVINFO9999", nullptr},
        {"nullKey", true, "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        MakeDirs(dir / "iPod_Control/iTunes");
        if (c.device_folder)
            MakeDirs(dir / "iPod_Control/Device");
        if (!c.extended_file.empty())
            WriteDeviceFile(dir, "SysInfoExtended", c.extended_file);
        Identity id;
        // The loop sets this even for the null key, which stands for a caller that cannot name its
        // device.
        id.sysinfo_key = c.key;
        DevicePtr device;
        {
            GLogCapture log;  // an unreadable file may be reported
            device = OpenDevice(dir.path(), id);
        }
        if (!c.expected_serial) {
            EXPECT_EQ(device->sysinfo_extended, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(device->sysinfo_extended, nullptr) << c.name;
        EXPECT_STREQ(itdb_sysinfo_properties_get_serial_number(device->sysinfo_extended),
                     c.expected_serial)
            << c.name;
    }
}

TEST_F(ExtSysInfoCallback, DescriptionDecidesModelAndGuid) {
    TempDir dir;
    MakeDirs(dir / "iPod_Control/Device");
    Identity id;
    id.sysinfo_key = "DEVINFO0001";
    DevicePtr device = OpenDevice(dir.path(), id);
    // The serial arrives through the callback, and its suffix Y5N leads to the row B029, with no
    // identity strings or SysInfo file involved.
    EXPECT_STREQ(itdb_device_get_ipod_info(device.get())->model_number, "B029");
    gchar* guid = itdb_device_get_sysinfo(device.get(), "FirewireGuid");
    // The GUID is copied as it was written, with its 0x prefix; parsing it into bytes is a
    // separate step.
    EXPECT_STREQ(guid, "0x000A2700AABBCCDD");
    g_free(guid);
    // DBVersion 2 overrides the Classic's own hash58.
    EXPECT_EQ(itdb_device_get_checksum_type(device.get()), ITDB_CHECKSUM_NONE);
}

// The library asks exactly the function registered with it, and nothing when
// none is registered.
struct ExtSysInfoCall {
    // Holds copies of the arguments, since the pointers passed to the callback need not stay valid
    // after it returns.
    std::string mountpoint, key;
    unsigned long size;
};
// The callback is a plain function pointer with no argument for user data, so its calls have to be
// recorded in a global.
static std::vector<ExtSysInfoCall> g_ext_calls;
static int RecordExtSysInfo(const char* mountpoint, const char* key, char* buffer,
                            unsigned long size) {
    g_ext_calls.push_back({mountpoint ? mountpoint : "", key ? key : "", size});
    const std::string xml = Plist(Str("SerialNumber", "RECORDED0001"));
    // The comparison is >= because the terminating NUL needs a place too: a text of 100 characters
    // requires a size of at least 101. Returning 0 reports that there is no description, and the
    // buffer is left untouched.
    if (xml.size() >= size)
        return 0;
    // The extra byte copies the terminating NUL, so the library receives a complete C string.
    memcpy(buffer, xml.c_str(), xml.size() + 1);
    return 1;
}

TEST(ExtSysInfoRegistration, OnlyTheRegisteredFunctionIsAsked) {
    TempDir dir;
    MakeDirs(dir / "iPod_Control/Device");
    Identity id;
    id.sysinfo_key = "DEVINFO0001";
    // The record is global, so calls left over from an earlier run of this test would spoil the
    // count.
    g_ext_calls.clear();
    {
        DevicePtr device = OpenDevice(dir.path(), id);
        EXPECT_EQ(device->sysinfo_extended, nullptr);
    }
    itdb_set_ext_sysinfo_func(&RecordExtSysInfo);
    EXPECT_EQ(itdb_get_ext_sysinfo_func(), &RecordExtSysInfo);
    DevicePtr device = OpenDevice(dir.path(), id);
    // Unregistered before any ASSERT, because a failing one returns at once and would leave the
    // function in place for later tests. The device already has its description by now.
    itdb_set_ext_sysinfo_func(nullptr);
    // Opening asks exactly once. A call during the first open is impossible, as nothing was
    // registered then.
    ASSERT_EQ(g_ext_calls.size(), 1u);
    EXPECT_EQ(g_ext_calls[0].mountpoint, dir.path());
    EXPECT_EQ(g_ext_calls[0].key, "DEVINFO0001");
    EXPECT_GT(g_ext_calls[0].size, 0u);
    ASSERT_NE(device->sysinfo_extended, nullptr);
    EXPECT_STREQ(itdb_sysinfo_properties_get_serial_number(device->sysinfo_extended),
                 "RECORDED0001");
}

// ---------------------------------------------------------------------------
// Capabilities

struct CapabilityCase {
    // The table below fills these fields by position, so a new capability has to be added here and
    // in every row at the same place.
    const char* model;  // ModelNumStr
    int generation;
    bool video, photo, artwork, chapter, podcast, sqlite, sparse, shuffle, iphone;
    unsigned shadow;
    ItdbChecksumType checksum;
};

TEST(ItdbDeviceCapabilities, ByGeneration) {
    const bool T = true, F = false;
    // In these rows sparse artwork goes together with having a checksum, and SQLite with hash72 or
    // hashAB. Video does not follow from the others: generation 32 has photos, artwork and SQLite
    // but no video.
    const std::vector<CapabilityCase> cases = {
        // model     gen  video photo art chap podc sqlt sprs shuf ipho shadow checksum
        {nullptr,      0, F, F, F, F, F, F, F, F, F, 0, ITDB_CHECKSUM_NONE},
        {"M8513",      1, F, F, F, F, F, F, F, F, F, 0, ITDB_CHECKSUM_NONE},
        {"MA079",      5, F, T, T, F, T, F, F, F, F, 0, ITDB_CHECKSUM_NONE},
        {"xmobile1",   6, F, F, T, F, F, F, F, F, F, 0, ITDB_CHECKSUM_NONE},
        {"M9160",      7, F, F, F, F, T, F, F, F, F, 0, ITDB_CHECKSUM_NONE},
        {"M9724",      9, F, F, F, F, T, F, F, T, F, 1, ITDB_CHECKSUM_NONE},
        {"MA546",     10, F, F, F, F, T, F, F, T, F, 1, ITDB_CHECKSUM_NONE},
        {"MC306",     11, F, F, F, F, T, F, F, T, F, 2, ITDB_CHECKSUM_NONE},
        {"MA350",     12, F, T, T, F, T, F, F, F, F, 0, ITDB_CHECKSUM_NONE},
        {"MA978",     14, T, T, T, T, T, F, T, F, F, 0, ITDB_CHECKSUM_HASH58},
        {"MB480",     15, T, T, T, T, T, F, T, F, F, 0, ITDB_CHECKSUM_HASH58},
        {"MA002",     16, T, T, T, F, T, F, F, F, F, 0, ITDB_CHECKSUM_NONE},
        {"MB029",     18, T, T, T, T, T, F, T, F, F, 0, ITDB_CHECKSUM_HASH58},
        {"MA623",     20, T, T, T, F, T, T, T, F, T, 0, ITDB_CHECKSUM_HASH72},
        {"MA501",     21, T, T, T, F, T, T, T, F, T, 0, ITDB_CHECKSUM_HASH72},
        {"MC584",     22, F, F, F, F, T, F, F, T, F, 2, ITDB_CHECKSUM_NONE},
        {"MC293",     26, T, T, T, T, T, F, T, F, F, 0, ITDB_CHECKSUM_HASH58},
        {"MC027",     27, T, T, T, F, T, T, T, F, F, 0, ITDB_CHECKSUM_HASH72},
        {"MC008",     28, T, T, T, F, T, T, T, F, T, 0, ITDB_CHECKSUM_HASH72},
        {"MB292",     29, T, T, T, F, T, T, T, F, T, 0, ITDB_CHECKSUM_HASHAB},
        {"MC540",     31, T, T, T, F, T, T, T, F, T, 0, ITDB_CHECKSUM_HASHAB},
        {"MC525",     32, F, T, T, F, T, T, T, F, F, 0, ITDB_CHECKSUM_HASHAB},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The row without a model writes no file, so there is no Device folder either and the
        // device stays at generation 0.
        if (c.model)
            WriteDeviceFile(dir, "SysInfo", std::string("ModelNumStr: ") + c.model + "\n");
        DevicePtr device = OpenDevice(dir.path());
        const Itdb_Device* d = device.get();
        SCOPED_TRACE(c.model ? c.model : "(none)");
        // Checked first, because a wrong row would make the failures that follow misleading.
        EXPECT_EQ(itdb_device_get_ipod_info(d)->ipod_generation, c.generation);
        // The library returns integers used as truth values. Double negation turns any nonzero
        // value into true, which would otherwise not compare equal to, say, 4.
        EXPECT_EQ(!!itdb_device_supports_video(d), c.video);
        EXPECT_EQ(!!itdb_device_supports_photo(d), c.photo);
        EXPECT_EQ(!!itdb_device_supports_artwork(d), c.artwork);
        EXPECT_EQ(!!itdb_device_supports_chapter_image(d), c.chapter);
        EXPECT_EQ(!!itdb_device_supports_podcast(d), c.podcast);
        EXPECT_EQ(!!itdb_device_supports_sqlite_db(d), c.sqlite);
        EXPECT_EQ(!!itdb_device_supports_sparse_artwork(d), c.sparse);
        EXPECT_EQ(!!itdb_device_is_shuffle(d), c.shuffle);
        EXPECT_EQ(!!itdb_device_is_iphone_family(d), c.iphone);
        EXPECT_EQ(itdb_device_get_shadow_db_version(d), c.shadow);
        EXPECT_EQ(itdb_device_get_checksum_type(d), c.checksum);
    }
}

enum class Capability { Checksum, Sqlite, Podcast, Iphone, Shadow, Sparse, Photo, Artwork, Chapter, Video };

// The expected value is an int so that one field can hold a yes or no as 1 or 0, a shadow database
// version or a checksum type.
struct OverrideCase {
    const char* name;
    const char* serial;    // decides the model
    std::string extended;  // SysInfoExtended body
    Capability what;
    int expected;
};

TEST(ItdbDeviceCapabilities, ExtendedDescriptionOverrides) {
    // LG6 is a 1st-generation iPod, W4N an iPod touch, RS9 a 1st-generation shuffle.
    const std::vector<OverrideCase> cases = {
        {"dbVersion4", "XXXXXXXXLG6", Int("DBVersion", 4), Capability::Checksum, ITDB_CHECKSUM_HASH72},
        {"dbVersion3", "XXXXXXXXW4N", Int("DBVersion", 3), Capability::Checksum, ITDB_CHECKSUM_HASH58},
        {"dbVersion5", "XXXXXXXXLG6", Int("DBVersion", 5), Capability::Checksum, ITDB_CHECKSUM_HASHAB},
        {"dbVersion2", "XXXXXXXXW4N", Int("DBVersion", 2), Capability::Checksum, ITDB_CHECKSUM_NONE},
        {"dbVersion7", "XXXXXXXXW4N", Int("DBVersion", 7), Capability::Checksum, ITDB_CHECKSUM_UNKNOWN},
        {"dbVersionAsString", "XXXXXXXXW4N", Str("DBVersion", "4"), Capability::Checksum, ITDB_CHECKSUM_NONE},
        {"sqliteFalseIsFinal", "XXXXXXXXW4N", Bool("SQLiteDB", false), Capability::Sqlite, 0},
        {"sqliteMissing", "XXXXXXXXW4N", "", Capability::Sqlite, 0},
        {"sqliteTrue", "XXXXXXXXLG6", Bool("SQLiteDB", true), Capability::Sqlite, 1},
        {"podcastFalse", "XXXXXXXXW4N", Bool("PodcastsSupported", false), Capability::Podcast, 0},
        {"podcastTrue", "XXXXXXXXLG6", Bool("PodcastsSupported", true), Capability::Podcast, 1},
        {"familyAbove9999", "XXXXXXXXLG6", Int("FamilyID", 10001), Capability::Iphone, 1},
        {"family9999", "XXXXXXXXW4N", Int("FamilyID", 9999), Capability::Iphone, 0},
        {"shadowGiven", "XXXXXXXXLG6", Int("ShadowDBVersion", 2), Capability::Shadow, 2},
        {"shadowZeroFallsBack", "XXXXXXXXRS9", Int("ShadowDBVersion", 0), Capability::Shadow, 1},
        {"sparseTrue", "XXXXXXXXLG6", Bool("SupportsSparseArtwork", true), Capability::Sparse, 1},
        {"sparseFalseFallsBack", "XXXXXXXXW4N", Bool("SupportsSparseArtwork", false), Capability::Sparse, 1},
        {"ownPhotoFormats", "XXXXXXXXLG6", FormatArray("ImageSpecifications", {4242}), Capability::Photo, 1},
        {"noPhotoFormatsBuiltInNone", "XXXXXXXXLG6", "", Capability::Photo, 0},
        {"noPhotoFormatsBuiltInUsed", "XXXXXXXXW4N", "", Capability::Photo, 1},
        {"emptyCoverArtListBuiltInUsed", "XXXXXXXXW4N", "<key>AlbumArt</key><array></array>\n",
         Capability::Artwork, 1},
        {"ownCoverArt", "XXXXXXXXLG6", FormatArray("AlbumArt", {4243}), Capability::Artwork, 1},
        {"ownChapterImages", "XXXXXXXXW4N", FormatArray("ChapterImageSpecs", {4244}), Capability::Chapter, 1},
        {"videoNotConsulted", "XXXXXXXXLG6", Int("FamilyID", 10001), Capability::Video, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The serial is in every description, so the model is known and any difference from its
        // built-in answer comes from the added keys.
        WriteDeviceFile(dir, "SysInfoExtended", Plist(Str("SerialNumber", c.serial) + c.extended));
        DevicePtr device = OpenDevice(dir.path());
        ASSERT_NE(device->sysinfo_extended, nullptr) << c.name;
        const Itdb_Device* d = device.get();
        // No case expects this value, so a capability without a branch below fails instead of
        // passing by chance.
        int actual = -100;
        switch (c.what) {
        case Capability::Checksum: actual = itdb_device_get_checksum_type(d); break;
        case Capability::Sqlite: actual = !!itdb_device_supports_sqlite_db(d); break;
        case Capability::Podcast: actual = !!itdb_device_supports_podcast(d); break;
        case Capability::Iphone: actual = !!itdb_device_is_iphone_family(d); break;
        case Capability::Shadow: actual = static_cast<int>(itdb_device_get_shadow_db_version(d)); break;
        case Capability::Sparse: actual = !!itdb_device_supports_sparse_artwork(d); break;
        case Capability::Photo: actual = !!itdb_device_supports_photo(d); break;
        case Capability::Artwork: actual = !!itdb_device_supports_artwork(d); break;
        case Capability::Chapter: actual = !!itdb_device_supports_chapter_image(d); break;
        case Capability::Video: actual = !!itdb_device_supports_video(d); break;
        }
        EXPECT_EQ(actual, c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Thumbnail formats

TEST(ItdbDeviceFormats, BuiltInLists) {
    // The kind selects the list: 0 for cover art, 1 for photos, 2 for chapter images. Other
    // numbers, such as 3 and -1, give an empty list, as does a model that has no formats of the
    // kind.
    struct Case {
        const char* model;
        int kind;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {"MA079", 0, {1017, 1016}},
        {"MA079", 1, {1009, 1015, 1013, 1019}},
        {"MA079", 2, {}},
        {"MA002", 1, {1036, 1015, 1024, 1019}},
        {"MB480", 2, {1071, 1056, 1078, 1073, 1074}},
        {"MA978", 2, {1055, 1029}},
        {"MC027", 1, {1087, 1079, 1066}},
        {"xmobile1", 0, {2002, 2003}},
        {"xmobile1", 1, {}},
        {"MA623", 0, {3001, 3002, 3003, 3005, 3006, 3007}},
        {"MA623", 1, {3004, 3011, 3009, 3008}},
        {"M8513", 0, {}},
        {"MA623", 3, {}},
        {"MA623", -1, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteDeviceFile(dir, "SysInfo", std::string("ModelNumStr: ") + c.model + "\n");
        DevicePtr device = OpenDevice(dir.path());
        EXPECT_EQ(FormatIds(itdb_device_get_model_artwork_formats(device.get(), c.kind)), c.ids)
            << c.model << " kind " << c.kind;
    }
}

// Every generation of the model table: which have built-in formats, and that
// each format is complete. The artwork reader widens a format only when its
// display width exceeds its render width, which must never touch these.
TEST(ItdbDeviceFormats, BuiltInTableInvariants) {
    std::map<int, std::string> first_model_of_generation;
    for (const Itdb_IpodInfo* row = itdb_info_get_ipod_info_table(); row->model_number; ++row)
        first_model_of_generation.emplace(row->ipod_generation,
                                          std::string("x") + row->model_number);
    std::set<int> with_cover_art, with_photo, with_chapter;
    for (const auto& [generation, model] : first_model_of_generation) {
        Itdb_Device* device = itdb_device_new();
        // No mount point is set, so identification rests on these strings alone. The pointers lead
        // into the map, which stays unchanged while the device is in use.
        device->model_number = model.c_str();
        device->fallback_model = model.c_str();
        // The row is found again through its number, and a repeated number returns its later row,
        // so this confirms that the wanted generation really is the one under test.
        ASSERT_EQ(itdb_device_get_ipod_info(device)->ipod_generation, generation);
        for (int kind = 0; kind < 3; ++kind) {
            GList* formats = itdb_device_get_model_artwork_formats(device, kind);
            // An empty list is NULL, so only generations that have at least one format of the kind
            // are recorded.
            if (formats)
                (kind == 0 ? with_cover_art : kind == 1 ? with_photo : with_chapter).insert(generation);
            for (GList* l = formats; l; l = l->next) {
                auto* f = static_cast<const Itdb_ArtworkFormat*>(l->data);
                EXPECT_GT(f->format_id, 1000) << model;
                EXPECT_GT(f->render_width, 0) << model;
                EXPECT_GT(f->render_height, 0) << model;
                EXPECT_EQ(f->display_width, 0) << model;
                EXPECT_GE(f->pixel_format, 0) << model;
                EXPECT_LE(f->pixel_format, 21) << model;
            }
            // Frees only the list cells; the formats remain the library's.
            g_list_free(formats);
        }
        itdb_device_free(device);
    }
    // The expected cover art and photo sets differ only in generation 6, which has covers but no
    // photo formats. Every generation with chapter images also appears in the other two.
    EXPECT_EQ(with_cover_art, (std::set<int>{5, 6, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24,
                                             25, 26, 27, 28, 29, 30, 31, 32}));
    EXPECT_EQ(with_photo, (std::set<int>{5, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26,
                                         27, 28, 29, 30, 31, 32}));
    EXPECT_EQ(with_chapter, (std::set<int>{14, 15, 18, 19, 26}));
}

TEST(ItdbDeviceFormats, BuiltInFormatFields) {
    TempDir dir;
    WriteDeviceFile(dir, "SysInfo", "ModelNumStr: MA623\n");
    DevicePtr device = OpenDevice(dir.path());
    GList* photo = itdb_device_get_photo_formats(device.get());
    ASSERT_EQ(g_list_length(photo), 4u);
    // The pointer goes to the format, not to a copy, so its fields are read while the list is
    // still held.
    auto* first = static_cast<const Itdb_ArtworkFormat*>(photo->data);
    EXPECT_EQ(first->format_id, 3004);
    EXPECT_EQ(first->render_width, 56);
    EXPECT_EQ(first->render_height, 55);
    EXPECT_EQ(first->pixel_format, 8);
    EXPECT_EQ(first->padding, 8192);
    EXPECT_TRUE(first->crop);
    EXPECT_EQ(first->display_width, 0);
    auto* last = static_cast<const Itdb_ArtworkFormat*>(g_list_last(photo)->data);
    EXPECT_EQ(last->format_id, 3008);
    EXPECT_EQ(last->render_width, 640);
    EXPECT_EQ(last->render_height, 480);
    EXPECT_EQ(last->padding, 0);
    EXPECT_FALSE(last->crop);
    g_list_free(photo);

    GList* cover = itdb_device_get_cover_art_formats(device.get());
    // Index 5 is the sixth entry, format 3007, whose padding differs from the one checked above.
    auto* padded = static_cast<const Itdb_ArtworkFormat*>(g_list_nth_data(cover, 5));
    EXPECT_EQ(padded->format_id, 3007);
    EXPECT_EQ(padded->padding, 16384);
    EXPECT_EQ(padded->pixel_format, 8);
    g_list_free(cover);
}

TEST(ItdbDeviceFormats, ExtendedListsWinUnlessEmpty) {
    TempDir dir;
    // The three kinds are decided separately. Cover art has its own list, the photo list is
    // present but empty and so gives way to the touch's built-in one, and the chapter list is
    // missing and the touch has none built in.
    WriteDeviceFile(dir, "SysInfoExtended",
                    Plist(Str("SerialNumber", "XXXXXXXXW4N") + FormatArray("AlbumArt", {7001, 7002}) +
                          "<key>ImageSpecifications</key><array></array>\n"));
    DevicePtr device = OpenDevice(dir.path());
    // The property list's own order is reversed by its reader.
    EXPECT_EQ(FormatIds(itdb_device_get_cover_art_formats(device.get())),
              (std::vector<int>{7002, 7001}));
    EXPECT_EQ(FormatIds(itdb_device_get_photo_formats(device.get())),
              (std::vector<int>{3004, 3011, 3009, 3008}));
    EXPECT_EQ(FormatIds(itdb_device_get_chapter_image_formats(device.get())), std::vector<int>{});
}

// ---------------------------------------------------------------------------
// FireWire id

TEST(ItdbDevice, FirewireIdBytes) {
    struct Case {
        const char* guid;  // nullptr: none
        bool ok;
        // On failure these are the bytes decoded before the error. "0x000A2700123" has 11 digits:
        // five full pairs give 00 0A 27 00 12, and the single 3 left over makes the call fail.
        std::vector<unsigned> bytes;  // the first bytes; the rest are 0
    };
    // 40 digits fill the 20 bytes exactly and are accepted. 42 digits would need 21 bytes and are
    // refused before any byte is stored, so the expected output is all zeros.
    const std::vector<Case> cases = {
        {"0x000A27001234ABCD", true, {0x00, 0x0A, 0x27, 0x00, 0x12, 0x34, 0xAB, 0xCD}},
        {"0X0a27", true, {0x0A, 0x27}},
        {"000a27001234abcd", true, {0x00, 0x0A, 0x27, 0x00, 0x12, 0x34, 0xAB, 0xCD}},
        {"00112233445566778899AABBCCDDEEFF00112233", true,
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
          0xFF, 0x00, 0x11, 0x22, 0x33}},
        {"00112233445566778899AABBCCDDEEFF0011223344", false, {}},
        {"0x000A2700123", false, {0x00, 0x0A, 0x27, 0x00, 0x12}},
        {"AB0G", false, {0xAB}},
        {"0x", false, {}},
        {"", false, {}},
        {"0x 0A", false, {}},
        {nullptr, false, {}},
    };
    for (const auto& c : cases) {
        Itdb_Device* device = itdb_device_new();
        if (c.guid)
            itdb_device_set_sysinfo(device, "FirewireGuid", c.guid);
        guchar out[20];
        // The buffer starts with a value other than zero, so the zeros expected after the decoded
        // bytes prove that the function cleared it, even when it then fails.
        memset(out, 0x5A, sizeof out);
        const char* label = c.guid ? c.guid : "(none)";
        EXPECT_EQ(!!itdb_device_get_firewire_id_bytes(device, out), c.ok) << label;
        // With no GUID at all only the return value is checked, and the contents of the buffer are
        // left open.
        if (c.guid) {
            std::vector<unsigned> expected(20, 0);
            std::copy(c.bytes.begin(), c.bytes.end(), expected.begin());
            EXPECT_EQ(std::vector<unsigned>(out, out + 20), expected) << label;
        }
        itdb_device_free(device);
    }
}

// The description's own GUID wins over a SysInfo entry set afterwards.
TEST(ItdbDevice, FirewireIdFromDescriptionFirst) {
    TempDir dir;
    WriteDeviceFile(dir, "SysInfoExtended", Plist(Str("FireWireGUID", "000A2700AABBCCDD")));
    DevicePtr device = OpenDevice(dir.path());
    // If this later entry won, the result would be the single byte 0x11 followed by zeros.
    itdb_device_set_sysinfo(device.get(), "FirewireGuid", "0x11");
    EXPECT_STREQ(itdb_device_get_firewire_id(device.get()), "000A2700AABBCCDD");
    guchar out[20];
    ASSERT_TRUE(itdb_device_get_firewire_id_bytes(device.get(), out));
    const std::vector<unsigned> expected = {0x00, 0x0A, 0x27, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
    EXPECT_EQ(std::vector<unsigned>(out, out + 20), expected);
}

// ---------------------------------------------------------------------------
// Storage, byte order, music folders

TEST(ItdbDevice, StorageInfo) {
    TempDir dir;
    // The directory is empty, so the figures come from the file system that holds it and need no
    // iPod folders.
    DevicePtr device = OpenDevice(dir.path());
    guint64 capacity = 0, free_space = 0;
    ASSERT_TRUE(itdb_device_get_storage_info(device.get(), &capacity, &free_space));
    EXPECT_GT(capacity, 0u);
    EXPECT_GT(free_space, 0u);
    EXPECT_LE(free_space, capacity);

    // A path that does not exist can still be set as mount point; the failure shows only when the
    // file system is queried.
    DevicePtr gone = OpenDevice(dir / "missing");
    EXPECT_FALSE(itdb_device_get_storage_info(gone.get(), &capacity, &free_space));
}

TEST(ItdbDevice, ByteOrder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // relative path -> contents
        std::vector<std::string> folders;
        unsigned expected;
    };
    // The databases are asked first, and a file that is too short or has an unknown start passes
    // the question on. "mhbd" means little-endian and its reverse "dbhm" big-endian. Each file
    // counts only with its own magic: an ArtworkDB starting with "dbhm" is ignored and the photo
    // database decides. If no file decides, the place of the control folder does, and
    // little-endian is the default.
    const std::vector<Case> cases = {
        {"itunesdbLittle", {{"iPod_Control/iTunes/iTunesDB", "mhbd...."}}, {}, 1234},
        {"itunesdbBig", {{"iPod_Control/iTunes/iTunesDB", "dbhm...."}}, {}, 4321},
        {"itunesdbUndecidedArtworkBig",
         {{"iPod_Control/iTunes/iTunesDB", "xxxx"}, {"iPod_Control/Artwork/ArtworkDB", "dfhm"}},
         {},
         4321},
        {"shortFileThenPhotoDatabase",
         {{"iPod_Control/iTunes/iTunesDB", "mh"}, {"Photos/Photo Database", "dfhm"}},
         {},
         4321},
        {"artworkWithItunesMagicIgnored",
         {{"iPod_Control/Artwork/ArtworkDB", "dbhm"}, {"photos/photo database", "dfhm"}},
         {},
         4321},
        {"nestedControlFolderIsBig", {}, {"iTunes/iTunes_Control/iTunes"}, 4321},
        {"nestedControlFolderInCapitalsIsBig", {}, {"ITUNES/ITUNES_CONTROL"}, 4321},
        {"plainControlFolderIsLittle", {}, {"iPod_Control/iTunes"}, 1234},
        {"noControlFolderIsLittle", {}, {}, 1234},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.folders)
            MakeDirs(dir / f);
        for (const auto& [path, contents] : c.files)
            WriteFile(dir / path, contents);
        DevicePtr device = OpenDevice(dir.path());
        itdb_device_autodetect_endianess(device.get());
        EXPECT_EQ(device->byte_order, c.expected) << c.name;
    }
    // The real photo database decides even where the control folder would
    // say big-endian.
    TempDir real;
    CopyTree(SharedFixture("real/photos-2010"), real.path());
    // On its own this folder would give 4321, so the expected 1234 can only come from the photo
    // database.
    MakeDirs(real / "iTunes/iTunes_Control/iTunes");
    DevicePtr photos = OpenDevice(real.path());
    itdb_device_autodetect_endianess(photos.get());
    EXPECT_EQ(photos->byte_order, 1234u);

    // Only a control folder that ends in "iTunes/iTunes_Control" counts.
    TempDir outer;
    // Here the telling pair of names lies above the mount point, and the control folder itself
    // ends in mnt/iPod_Control, so the default applies.
    MakeDirs(outer / "iTunes/iTunes_Control/mnt/iPod_Control/iTunes");
    DevicePtr inside = OpenDevice(outer / "iTunes/iTunes_Control/mnt");
    itdb_device_autodetect_endianess(inside.get());
    EXPECT_EQ(inside->byte_order, 1234u);

    // With no mount point there is nothing to inspect, and the default is set without a failure.
    Itdb_Device* unmounted = itdb_device_new();
    itdb_device_autodetect_endianess(unmounted);
    EXPECT_EQ(unmounted->byte_order, 1234u);
    itdb_device_free(unmounted);
}

TEST(ItdbDevice, MusicFolderCount) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        int expected;
    };
    // Counting starts at F00 and stops at the first number that is not a folder: F00, F01 and F03
    // give 2, and F01 without F00 gives 0. Case is ignored, and a plain file named F01 ends the
    // count just as a gap does.
    const std::vector<Case> cases = {
        {"fourInMixedCase", {"iPod_Control/Music/F00", "iPod_Control/Music/F01", "iPod_Control/Music/f02",
                             "iPod_Control/Music/F03"}, {}, 4},
        {"stopsAtGap", {"iPod_Control/Music/F00", "iPod_Control/Music/F01", "iPod_Control/Music/F03"}, {}, 2},
        {"fileIsNoFolder", {"iPod_Control/Music/F00"}, {"iPod_Control/Music/F01"}, 1},
        {"noF00", {"iPod_Control/Music/F01"}, {}, 0},
        {"noMusicFolder", {"iPod_Control/iTunes"}, {}, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.folders)
            MakeDirs(dir / f);
        for (const auto& f : c.files)
            WriteFile(dir / f, "x");
        DevicePtr device = OpenDevice(dir.path());
        EXPECT_EQ(itdb_device_musicdirs_number(device.get()), c.expected) << c.name;
        // The count is also stored in the device, which is what lets the later call below skip
        // counting.
        EXPECT_EQ(device->musicdirs, c.expected) << c.name;
    }
    // A counted number is kept.
    TempDir dir;
    MakeDirs(dir / "iPod_Control/Music/F00");
    DevicePtr device = OpenDevice(dir.path());
    EXPECT_EQ(itdb_device_musicdirs_number(device.get()), 1);
    // The new folder goes unnoticed, because a nonzero count is not taken again. Code that adds
    // music folders cannot rely on this call to refresh the number.
    MakeDirs(dir / "iPod_Control/Music/F01");
    EXPECT_EQ(itdb_device_musicdirs_number(device.get()), 1);
}

// ---------------------------------------------------------------------------
// Preconditions

TEST(ItdbDevice, PreconditionsNameFunctionAndExpression) {
    // Serves the cases that need a valid device without a mount point. Their lambdas hold it by
    // reference, so it has to live until the loop is done.
    Itdb_Device* unmounted = itdb_device_new();
    // Each call checks its own return value, so a case proves both that the function gives its
    // harmless default and that its message names the function and the failed expression.
    struct Case {
        std::function<void()> call;
        std::vector<std::string> fragments;
    };
    const std::vector<Case> cases = {
        {[] { EXPECT_STREQ(itdb_device_get_ipod_info(nullptr)->model_number, "Invalid"); },
         {"itdb_device_get_ipod_info", "'device'"}},
        {[] { EXPECT_FALSE(itdb_device_supports_video(nullptr)); },
         {"itdb_device_supports_video", "'device'"}},
        {[] { EXPECT_FALSE(itdb_device_supports_photo(nullptr)); },
         {"itdb_device_supports_photo", "'device'"}},
        {[] { EXPECT_EQ(itdb_device_get_checksum_type(nullptr), ITDB_CHECKSUM_NONE); },
         {"itdb_device_get_checksum_type", "'device'"}},
        {[&] { EXPECT_FALSE(itdb_device_read_sysinfo(unmounted)); },
         {"itdb_device_read_sysinfo", "'device->mountpoint'"}},
        {[&] {
             // Left uninitialized because the call is expected to return before it uses them.
             guint64 a, b;
             EXPECT_FALSE(itdb_device_get_storage_info(unmounted, &a, &b));
         },
         {"itdb_device_get_storage_info", "'device->mountpoint'"}},
        {[] { EXPECT_EQ(itdb_ipod_info_from_serial(nullptr), nullptr); },
         {"itdb_ipod_info_from_serial", "'serial != NULL'"}},
        {[] { EXPECT_EQ(get_ipod_info_from_model_number(nullptr), nullptr); },
         {"get_ipod_info_from_model_number", "'model_number != NULL'"}},
        {[] { itdb_device_set_mountpoint(nullptr, "/"); },
         {"itdb_device_set_mountpoint", "'device'"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new capture for each case keeps the messages apart, so the count of one belongs to
        // this call alone.
        GLogCapture log;
        cases[i].call();
        // Must be an ASSERT: the lines below index the first message, which would not exist if
        // nothing had been logged.
        ASSERT_EQ(log.messages().size(), 1u) << "case " << i;
        // The level is a set of bits that may carry flags besides the severity, so the bit is
        // tested instead of comparing the whole value.
        EXPECT_TRUE(log.messages()[0].level & G_LOG_LEVEL_CRITICAL) << "case " << i;
        EXPECT_TRUE(log.Contains(cases[i].fragments)) << "case " << i << ": "
                                                      << log.messages()[0].text;
    }
    itdb_device_free(unmounted);
    // Freeing a null device must do nothing, as free itself does, so cleanup code needs no check
    // of its own.
    itdb_device_free(nullptr);
}

}  // namespace
